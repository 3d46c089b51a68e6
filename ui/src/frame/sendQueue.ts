// The undo-send queue: messages the compose window handed over, each sent once its delay is over
// unless the user takes it back first. State only, no screen: the main frame and the panel each keep
// one and draw a `SendingToast` per entry from `state`.
import { type CommandError, toCommandError } from "../lib/errors";
import type { Store } from "./useStore";

/** How often the countdown moves and due entries go. */
export const TICK_MS = 250;

export type QueueEntry<T = undefined> = {
  draftId: number;
  /** When it was queued and when it goes, in ms. */
  from: number;
  sendAt: number;
  /** What the owner keeps with the entry (the panel: the conversation it answers). */
  data: T;
};

export type SendQueueState<T = undefined> = {
  entries: readonly QueueEntry<T>[];
  /** The time the toasts count down against. */
  clock: number;
};

export type SendQueueHooks<T> = {
  /** Hands the draft to the core; the answer's warnings are passed on to `sent`. */
  send: (draftId: number) => Promise<{ warnings?: string[] } | null | undefined>;
  sent: (entry: QueueEntry<T>, warnings: string[]) => void;
  failed: (entry: QueueEntry<T>, error: CommandError) => void;
  now?: () => number;
};

/** The undo_send setting as a delay: whole seconds, 0 when it is not a number. */
export function undoDelayMs(setting: string | undefined): number {
  const seconds = Number(setting ?? "");
  return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 0;
}

export class SendQueue<T = undefined> implements Store<SendQueueState<T>> {
  state: SendQueueState<T> = { entries: [], clock: 0 };
  /** Drafts already handed to the core: never handed over twice. */
  private readonly sending = new Set<number>();
  private readonly listeners = new Set<() => void>();
  private ticker: ReturnType<typeof setInterval> | null = null;
  private readonly hooks: SendQueueHooks<T>;
  private readonly now: () => number;

  constructor(hooks: SendQueueHooks<T>) {
    this.hooks = hooks;
    this.now = hooks.now ?? Date.now;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Whether the draft waits in the queue (the Drafts view leaves it out, so it can't be sent twice). */
  has(draftId: number): boolean {
    return this.state.entries.some((e) => e.draftId === draftId);
  }

  /**
   * Queues the draft to go after `delayMs`. A draft has one entry at most: queued again, its newer
   * entry replaces the older one, so no entry is left behind waiting for a send that already ran.
   */
  queue(draftId: number, delayMs: number, data: T): void {
    const now = this.now();
    this.sending.delete(draftId);
    const entry: QueueEntry<T> = { draftId, from: now, sendAt: now + delayMs, data };
    this.set([...this.state.entries.filter((e) => e.draftId !== draftId), entry], now);
    if (delayMs <= 0) void this.go(entry);
  }

  /** Takes the draft back; answers its entry, or null when it had already gone. */
  undo(draftId: number): QueueEntry<T> | null {
    const entry = this.state.entries.find((e) => e.draftId === draftId) ?? null;
    if (entry) this.set(this.state.entries.filter((e) => e !== entry), this.state.clock);
    return entry;
  }

  /** Sends the draft's entry at once. */
  sendNow(draftId: number): void {
    const entry = this.state.entries.find((e) => e.draftId === draftId);
    if (entry) void this.go(entry);
  }

  /** Sends every entry at once; resolves when those sends have settled (a restart waits for it). */
  flush(): Promise<unknown> {
    return Promise.allSettled(this.state.entries.map((e) => this.go(e)));
  }

  /** The owner goes away: the entries are dropped unsent (they stay in Drafts) and answered. */
  drop(): QueueEntry<T>[] {
    const dropped = [...this.state.entries];
    this.set([], this.state.clock);
    return dropped;
  }

  private set(entries: readonly QueueEntry<T>[], clock: number): void {
    this.state = { entries, clock };
    if (entries.length > 0 && !this.ticker) this.ticker = setInterval(() => this.tick(), TICK_MS);
    if (entries.length === 0 && this.ticker) {
      clearInterval(this.ticker);
      this.ticker = null;
    }
    for (const listener of [...this.listeners]) listener();
  }

  private tick(): void {
    const now = this.now();
    const due = this.state.entries.filter((e) => e.sendAt <= now);
    if (due.length === 0) {
      // Only the clock moves: the entries stay the same list, so what reads them alone is not redrawn.
      if (this.state.entries.length > 0) this.set(this.state.entries, now);
      return;
    }
    this.state = { ...this.state, clock: now };
    for (const entry of due) void this.go(entry);
  }

  /** Sends one entry; an entry whose draft is already being sent is only dropped. */
  private async go(entry: QueueEntry<T>): Promise<void> {
    this.set(this.state.entries.filter((e) => e !== entry), Math.max(this.state.clock, this.now()));
    if (this.sending.has(entry.draftId)) return;
    this.sending.add(entry.draftId);
    let answer: Awaited<ReturnType<SendQueueHooks<T>["send"]>>;
    try {
      answer = await this.hooks.send(entry.draftId);
    } catch (e) {
      this.hooks.failed(entry, toCommandError(e));
      return;
    }
    this.hooks.sent(entry, answer?.warnings ?? []);
  }
}
