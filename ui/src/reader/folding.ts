// Which messages of a conversation show, and which start open.

export interface SeenLike {
  seen?: boolean;
}

/** The index of the first unseen message; the last message when all are seen. */
export function firstUnseenIndex(messages: readonly SeenLike[]): number {
  const at = messages.findIndex((m) => !m.seen);
  return at < 0 ? messages.length - 1 : at;
}

/**
 * The folded run of a conversation of `n` messages whose first unseen one is at `u`: the
 * messages from index 1 up to (not including) `end` hide behind one button. Null when nothing
 * folds: four messages or fewer, or no message between the first and the one before `u`.
 */
export function foldedRun(n: number, u: number): { end: number; count: number } | null {
  if (n <= 4) return null;
  const end = Math.max(1, Math.min(u, n - 1) - 1);
  const count = end - 1;
  return count > 0 ? { end, count } : null;
}

/** The newest message and every unseen one start open. */
export function startsOpen(messages: readonly SeenLike[], index: number): boolean {
  return index === messages.length - 1 || !messages[index]?.seen;
}
