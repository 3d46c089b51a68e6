// The order of the main frame's start. The window is judged by how soon its first rows show, and
// the core answers the first page of a list in milliseconds when that read is alone; sent beside
// the folder lists, counts, health and syncs of every account it waits for their cold reads. So
// the frame asks for its accounts and its first list first, and starts everything else (the
// folders, the background drivers, drafts, tags, counts) once that list has been painted.

/** Calls `then` once the browser has painted what is in the DOM now; answers a cancel. */
export type AfterPaint = (then: () => void) => () => void;

/** The next animation frame (the DOM is drawn right after it), then a task, so the paint is not
 * held up by whatever `then` starts. */
export const afterPaint: AfterPaint = (then) => {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

/**
 * The first list normally answers in milliseconds, and on a cold disk in a second or two, which
 * the rest is worth waiting for (sent beside it, the rest makes it slower still). A core that has
 * not answered it by then no longer keeps the sidebar and the syncs waiting.
 */
export const START_CAP_MS = 10_000;

/** Runs the rest of the start once: after the first list is painted, or at once when told that
 * there is no list to wait for. */
export class StartOrder {
  private phase: "waiting" | "painting" | "started" | "stopped" = "waiting";
  private cancelPaint: (() => void) | null = null;
  private cap: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly rest: () => void,
    private readonly paint: AfterPaint = afterPaint,
  ) {
    this.cap = setTimeout(() => this.now(), START_CAP_MS);
  }

  /** The first list reached the frame, as rows or as a failure: the rest follows its paint. */
  listShown(): void {
    if (this.phase !== "waiting") return;
    this.phase = "painting";
    this.cancelPaint = this.paint(() => {
      this.cancelPaint = null;
      this.now();
    });
  }

  /** There is no list to wait for (no accounts, the connect screen, no list column): now. */
  now(): void {
    if (this.phase === "started" || this.phase === "stopped") return;
    this.clear();
    this.phase = "started";
    this.rest();
  }

  /** The frame went before its start: nothing runs. */
  stop(): void {
    this.clear();
    this.phase = "stopped";
  }

  private clear(): void {
    this.cancelPaint?.();
    this.cancelPaint = null;
    if (this.cap) clearTimeout(this.cap);
    this.cap = null;
  }
}
