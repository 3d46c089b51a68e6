// The first-rows paint mark of the window benchmark: a performance mark named FIRST_ROWS set in
// the first animation frame after the thread list first committed rows. Only pages built with
// VITE_VELMIO_PAINT_MARK=1 call it (PAINT_MARK is a build-time constant, so other builds drop the
// call and this module); the benchmark reads the mark as performance.timeOrigin plus its startTime.
export const FIRST_ROWS = "velmio-first-rows";

export const PAINT_MARK: boolean = import.meta.env.VITE_VELMIO_PAINT_MARK === "1";

let marked = false;

/** Called after a commit of the thread list that shows rows; marks only the first time. */
export function markFirstRows(): void {
  if (marked) return;
  marked = true;
  requestAnimationFrame(() => performance.mark(FIRST_ROWS));
}
