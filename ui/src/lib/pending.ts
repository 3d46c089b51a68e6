// Work a restart must wait for: flushers (drafts held for undo, moves held for undo) and sends in
// flight. Each window has its own registries for the life of the page.
import { inApp } from "./bridge";
import { emitToPanel, onShellEvent } from "./events";

export const FLUSH_LIMIT_MS = 20_000;
export const SEND_LIMIT_MS = 60_000;
export const PANEL_ANSWER_LIMIT_MS = 90_000;

export type DrainResult = "done" | "timeout" | "sending";

const flushers = new Set<() => Promise<unknown>>();
const sends = new Set<Promise<unknown>>();

/** Adds a flusher; answers the function that removes it again. */
export function registerFlusher(flush: () => Promise<unknown>): () => void {
  const entry = () => flush();
  flushers.add(entry);
  return () => {
    flushers.delete(entry);
  };
}

/** Tracks a send until it settles either way; hands the same promise back. */
export function trackSend<T>(send: Promise<T>): Promise<T> {
  sends.add(send);
  const forget = () => {
    sends.delete(send);
  };
  send.then(forget, forget);
  return send;
}

/** Resolves true when every promise settled before the limit, false when the limit came first. */
function settleWithin(promises: Promise<unknown>[], limitMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    Promise.allSettled(promises).then(() => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/** Runs every flusher, then waits for the sends; answers how it went. */
export async function drainPendingWork(): Promise<DrainResult> {
  const flushing = [...flushers].map((flush) => {
    try {
      return flush();
    } catch (e) {
      return Promise.reject(e);
    }
  });
  const flushedInTime = await settleWithin(flushing, FLUSH_LIMIT_MS);
  await settleWithin([...sends], SEND_LIMIT_MS);
  if (sends.size > 0) return "sending";
  return flushedInTime ? "done" : "timeout";
}

/** Main window: asks the panel to drain its own work before a restart and answers its result. */
export async function askPanelToDrain(): Promise<DrainResult> {
  if (!inApp) return "done";
  const id = `${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
  let finish!: (result: DrainResult) => void;
  const answered = new Promise<DrainResult>((resolve) => {
    finish = resolve;
  });
  let unlisten: () => void;
  try {
    unlisten = onShellEvent("ready-to-restart", (payload) => {
      const p = payload as { asked?: unknown; finished?: unknown } | null;
      if (!p || p.asked !== id) return;
      const f = p.finished;
      finish(f === "timeout" || f === "sending" ? f : "done");
    });
  } catch {
    return "done";
  }
  const timer = setTimeout(() => finish("done"), PANEL_ANSWER_LIMIT_MS);
  emitToPanel("before-restart", id);
  const result = await answered;
  clearTimeout(timer);
  unlisten();
  return result;
}

/**
 * Main window: answers the shell's "before-quit" with the work a restart waits for, this window's
 * and the panel's at once, so a message still in its undo window goes before the app ends. The
 * shell ends the app when the answer settles. Answers the unsubscribe function.
 */
export function drainBeforeQuit(): () => void {
  return onShellEvent("before-quit", () => Promise.allSettled([drainPendingWork(), askPanelToDrain()]));
}

/** Tests only: empties both registries. */
export function resetPendingForTesting(): void {
  flushers.clear();
  sends.clear();
}
