// A thin hook over the virtualiser: only the rows near the visible part of the list are mounted,
// each measured once drawn (one to three lines, density, preview lines and section labels differ),
// plus the rows that must stay mounted while scrolled away (the open row and the focused row, so
// focus and the reader's anchor survive scrolling).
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
  /** The guess before an item is measured. */
  estimate: (index: number) => number;
  key: (index: number) => string;
  /** Indexes kept mounted whatever the scroll position (negative ones are ignored). */
  keep: readonly number[];
  overscan?: number;
}

/** The range to mount: the visible range with its overscan, plus the kept indexes, in order. */
export function withKept(range: Range, keep: readonly number[]): number[] {
  const out = new Set(defaultRangeExtractor(range));
  for (const i of keep) if (i >= 0 && i < range.count) out.add(i);
  return [...out].sort((a, b) => a - b);
}

// A list that has no size yet (hidden, or laid out later) still draws a first screen of rows.
const FALLBACK: Rect = { width: 400, height: 800 };

export function useVirtualRows(options: VirtualRowsOptions) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  const latest = useRef(options);
  latest.current = options;
  const build = () => ({
    count: options.count,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i: number) => latest.current.estimate(i),
    getItemKey: (i: number) => latest.current.key(i),
    rangeExtractor: (range: Range) => withKept(range, latest.current.keep),
    overscan: options.overscan ?? 8,
    scrollToFn: elementScroll,
    observeElementRect: (instance: Virtualizer<HTMLDivElement, HTMLElement>, cb: (rect: Rect) => void) =>
      observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : FALLBACK)),
    observeElementOffset,
    measureElement,
    initialRect: FALLBACK,
    onChange: () => redraw(0),
  });
  const [virtualizer] = useState(() => new Virtualizer<HTMLDivElement, HTMLElement>(build()));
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
