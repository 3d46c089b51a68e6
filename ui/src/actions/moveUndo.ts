// Moves wait six seconds behind an undo toast before the core is told. At most one move waits;
// commits run one after another through a chain so a later move's requests never overtake an
// earlier one's.
import { threadKey } from "../frame/frameState";
import type { Row } from "../lists/keys";
import { type BulkCall, itemOf, problemOf } from "./patches";
import { messageOf } from "../lib/errors";

export const UNDO_MS = 6000;
export const MOVE_CHUNK = 500;

export interface WaitingMove {
  threads: Row[];
  /** "inbox", "archive", "trash", "junk" or a folder path. */
  to: string;
  note: string | null;
}

export interface GoneEntry {
  thread: Row;
  to: string;
  move: WaitingMove;
}

export type MoveDone = (threads: Row[], problem: string | null, to: string) => void;

export class MoveUndo {
  waiting: WaitingMove | null = null;
  readonly gone = new Map<string, GoneEntry>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();
  private listeners = new Set<() => void>();

  constructor(
    private readonly bulk: BulkCall,
    private readonly done: MoveDone,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of this.listeners) l();
  }

  /** Commits any waiting move, then holds this one for the undo window. */
  move(threads: Row[], to: string, note: string | null = null): Promise<void> {
    const previous = this.moveNow();
    const move: WaitingMove = { threads, to, note };
    for (const t of threads) this.gone.set(threadKey(t), { thread: t, to, move });
    this.waiting = move;
    this.timer = setTimeout(() => void this.moveNow(), UNDO_MS);
    this.changed();
    return previous;
  }

  /** Sends the waiting move (after any earlier commit); resolves when its commit has finished. */
  moveNow(): Promise<void> {
    const move = this.waiting;
    if (!move) return this.chain;
    this.stopTimer();
    this.waiting = null;
    this.changed();
    this.chain = this.chain.then(() => this.commit(move));
    return this.chain;
  }

  /** Drops the waiting move: nothing is sent and its rows come back. */
  undo(): WaitingMove | null {
    const move = this.waiting;
    if (!move) return null;
    this.stopTimer();
    this.waiting = null;
    for (const t of move.threads) {
      const key = threadKey(t);
      if (this.gone.get(key)?.move === move) this.gone.delete(key);
    }
    this.changed();
    return move;
  }

  /** Stops the timer without sending (the frame going away). */
  stop(): void {
    this.stopTimer();
  }

  private stopTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async commit(move: WaitingMove): Promise<void> {
    let problem: string | null = null;
    const items = move.threads.map(itemOf);
    for (let i = 0; i < items.length; i += MOVE_CHUNK) {
      try {
        const answer = await this.bulk(items.slice(i, i + MOVE_CHUNK), "move", move.to);
        problem ??= problemOf(answer);
      } catch (e) {
        problem ??= messageOf(e);
      }
    }
    for (const t of move.threads) {
      const key = threadKey(t);
      if (this.gone.get(key)?.move === move) this.gone.delete(key);
    }
    try {
      this.done(move.threads, problem, move.to);
    } catch {
      // A failing callback must not block the commits after it.
    }
  }
}
