// A thin hook over the virtualiser: only the rows near the visible part of the list are mounted,
// plus the rows that must stay mounted while scrolled away (the open row and the focused row, so
// focus and the reader's anchor survive scrolling).
//
// Fast wheel scrolling must never show the list without rows. Two things see to that:
// - Heights are known before layout. Rows of one kind (a day label, a three-line row, a row with
//   a replying line...) share one height, so once one of a kind is measured every other row of
//   that kind is laid out with that height. A deep row drawn for the first time then sits where
//   the layout said it would, and nothing above it shifts (which would also move the scroll
//   position under the wheel, and make going back to the top a fight).
// - The overscan follows the scroll speed. The browser moves the content on its own thread while
//   the page draws the next rows; the rows the next frames scroll into view are mounted ahead, in
//   the direction of the scroll, as many as the current speed brings in.
import {
  type Range,
  type Rect,
  Virtualizer,
  defaultRangeExtractor,
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
} from "@tanstack/virtual-core";
import { useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";

export interface VirtualRowsOptions {
  count: number;
  /** The guess before an item of its kind is measured. */
  estimate: (index: number) => number;
  /** Keep the same function while the items stay the same (useCallback): a new one lays out every item again. */
  key: (index: number) => string;
  /** Items of one kind have one height: once one is measured, the others are laid out with it. */
  kind?: (index: number) => string;
  /** Indexes kept mounted whatever the scroll position (negative ones are ignored). */
  keep: readonly number[];
  overscan?: number;
}

/** How far ahead of the scroll the rows are mounted, in milliseconds of scrolling at the current speed. */
export const AHEAD_MS = 250;
/** At most this many rows mounted ahead of the visible ones (bounds the mounted rows at any speed). */
export const MOST_AHEAD = 40;

/** The rows to mount ahead of the scroll for a speed (pixels per millisecond) and a typical row height. */
export function rowsAhead(speed: number, rowHeight: number): number {
  if (!(speed > 0) || !(rowHeight > 0)) return 0;
  return Math.min(MOST_AHEAD, Math.ceil((speed * AHEAD_MS) / rowHeight));
}

/**
 * The range to mount: the visible range with its overscan, stretched by `ahead` rows in the
 * direction of the scroll, plus the kept indexes, in order.
 */
export function withKept(range: Range, keep: readonly number[], ahead = 0, direction: "forward" | "backward" | null = null): number[] {
  const stretched: Range =
    ahead <= 0 || direction === null
      ? range
      : direction === "forward"
        ? { ...range, endIndex: Math.min(range.count - 1, range.endIndex + ahead) }
        : { ...range, startIndex: Math.max(0, range.startIndex - ahead) };
  const out = new Set(defaultRangeExtractor(stretched));
  for (const i of keep) if (i >= 0 && i < range.count) out.add(i);
  return [...out].sort((a, b) => a - b);
}

/** The scroll speed, from the scroll positions the browser reports, easing off when scrolling stops. */
export class ScrollSpeed {
  private offset = 0;
  private at = -1;
  private speed = 0;

  /** A new position at a time (ms); answers the speed in pixels per millisecond. */
  sample(offset: number, at: number): number {
    if (this.at >= 0 && at > this.at) {
      const now = Math.abs(offset - this.offset) / (at - this.at);
      // A short memory: a burst of wheel steps keeps the speed up between its events, a pause
      // (a long gap) brings it down to the new, slow reading.
      const gap = at - this.at;
      const weight = gap > 100 ? 1 : 0.5;
      this.speed = weight * now + (1 - weight) * this.speed;
    } else if (this.at < 0) {
      this.speed = 0;
    }
    this.offset = offset;
    this.at = at;
    return this.speed;
  }

  /** The speed now (ms): none once the last position is older than a pause. */
  current(at: number): number {
    return this.at >= 0 && at - this.at <= 150 ? this.speed : 0;
  }
}

// A list that has no size yet (hidden, or laid out later) still draws a first screen of rows.
const FALLBACK: Rect = { width: 400, height: 800 };

export function useVirtualRows(options: VirtualRowsOptions) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  const latest = useRef(options);
  latest.current = options;
  // The measured height of each kind of item (the latest measurement of one of that kind).
  const heights = useRef(new Map<string, number>());
  const speed = useRef(new ScrollSpeed());
  const ahead = useRef<{ direction: "forward" | "backward" | null; rows: number }>({ direction: null, rows: 0 });
  const kindOf = (i: number) => latest.current.kind?.(i) ?? null;
  const estimateSize = (i: number) => {
    const kind = kindOf(i);
    return (kind !== null ? heights.current.get(kind) : undefined) ?? latest.current.estimate(i);
  };
  const build = () => ({
    count: options.count,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    // The caller's own function: the virtualiser lays out every item again only when it changes
    // (a new function on every render would redo the layout of the whole list on every scroll).
    getItemKey: options.key,
    rangeExtractor: (range: Range) => {
      const direction = virtualizerRef.current?.scrollDirection ?? null;
      const wanted = rowsAhead(speed.current.current(performance.now()), estimateSize(range.startIndex));
      // The rows ahead only grow while the scroll keeps its direction, and stay through the
      // pauses between wheel bursts: shrinking there would unmount rows the next burst mounts
      // again. A scroll the other way starts over.
      const last = ahead.current;
      if (direction !== null) ahead.current = { direction, rows: direction === last.direction ? Math.max(last.rows, wanted) : wanted };
      return withKept(range, latest.current.keep, ahead.current.rows, ahead.current.direction);
    },
    overscan: options.overscan ?? 8,
    scrollToFn: elementScroll,
    observeElementRect: (instance: Virtualizer<HTMLDivElement, HTMLElement>, cb: (rect: Rect) => void) =>
      observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : FALLBACK)),
    observeElementOffset: (instance: Virtualizer<HTMLDivElement, HTMLElement>, cb: (offset: number, isScrolling: boolean) => void) =>
      observeElementOffset(instance, (offset, isScrolling) => {
        speed.current.sample(offset, performance.now());
        cb(offset, isScrolling);
      }),
    measureElement: (el: HTMLElement, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLDivElement, HTMLElement>) => {
      const kind = kindOf(instance.indexFromElement(el));
      const known = kind !== null ? heights.current.get(kind) : undefined;
      // A row mounting (no observer entry yet) of a kind already measured takes that height
      // without reading the layout: reading it there would lay the page out once per render, in
      // the middle of a scroll. The observer reports the row's own size after the layout.
      if (!entry && known !== undefined) return known;
      const size = measureElement(el, entry, instance);
      if (kind !== null && size > 0) heights.current.set(kind, size);
      return size;
    },
    initialRect: FALLBACK,
    onChange: () => redraw(0),
  });
  const virtualizerRef = useRef<Virtualizer<HTMLDivElement, HTMLElement> | null>(null);
  const [virtualizer] = useState(() => new Virtualizer<HTMLDivElement, HTMLElement>(build()));
  virtualizerRef.current = virtualizer;
  virtualizer.setOptions({ ...virtualizer.options, ...build() });
  useLayoutEffect(() => virtualizer._didMount(), []);
  useLayoutEffect(() => {
    virtualizer._willUpdate();
  });
  return {
    scrollRef,
    items: virtualizer.getVirtualItems(),
    totalSize: virtualizer.getTotalSize(),
    measure: (el: HTMLElement | null) => {
      if (el) virtualizer.measureElement(el);
    },
    virtualizer,
  };
}

/** The near-end rule: past the content height less three visible heights. */
export function nearEnd(scrollTop: number, visible: number, content: number): boolean {
  return scrollTop + visible > content - 3 * visible;
}
