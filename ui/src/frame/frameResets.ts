// A place for page-wide caches that belong to one signed-in state to register their reset; the
// main frame runs them all when it goes, so nothing of one state shows in the next. Nothing
// registers here today: the one such cache, the reader's picture senders, is cleared by the main
// frame itself.
const resets = new Set<() => void>();

/** Registers a reset; answers the function that removes it. */
export function onFrameGone(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

/** Runs every registered reset (a failing one does not stop the others). */
export function frameGone(): void {
  for (const reset of [...resets]) {
    try {
      reset();
    } catch {
      // A cache that can't empty itself is still dropped with the next page load.
    }
  }
}
