// Reordering a sidebar list by dragging a row with the mouse, or with Alt+Up / Alt+Down on a
// focused row. A press only becomes a drag after 4 px of vertical travel, so a small slip while
// clicking still opens the row; the click that ends a real drag does not.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export const DRAG_THRESHOLD_PX = 4;

/** Where a row dragged `dy` px lands: the travel kept inside the list and the target index. */
export function dragTarget(index: number, count: number, step: number, dy: number): { offset: number; target: number } {
  if (step <= 0) return { offset: 0, target: index };
  const offset = Math.max(-index * step, Math.min((count - 1 - index) * step, dy));
  return { offset, target: index + Math.round(offset / step) };
}

/** How far another row moves aside while one is dragged from `from` to `to`. */
export function shiftOf(i: number, from: number, to: number, step: number): number {
  if (to > from && i > from && i <= to) return -step;
  if (to < from && i >= to && i < from) return step;
  return 0;
}

interface Session {
  index: number;
  startY: number;
  step: number;
  count: number;
  dragging: boolean;
}

export interface DragRowProps {
  "data-drag-row": string;
  "aria-keyshortcuts": string;
  class: string;
  style: JSX.CSSProperties;
  onPointerDown: (e: PointerEvent) => void;
  onClickCapture: (e: MouseEvent) => void;
  onKeyDown: (e: KeyboardEvent) => void;
}

export function useDragReorder(count: number, move: (from: number, to: number) => void) {
  const listRef = useRef<HTMLUListElement>(null);
  const session = useRef<Session | null>(null);
  const swallowClick = useRef(false);
  const [drag, setDrag] = useState<{ index: number; offset: number; target: number; step: number } | null>(null);
  const moveRef = useRef(move);
  moveRef.current = move;
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);

  const start = (index: number, e: PointerEvent) => {
    if (e.pointerType !== "mouse" || e.button !== 0) return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>(":scope > [data-drag-row]") ?? [])];
    const step = rows.length >= 2 ? rows[1]!.getBoundingClientRect().top - rows[0]!.getBoundingClientRect().top : 0;
    session.current = { index, startY: e.clientY, step, count: rows.length, dragging: false };
    const onMove = (ev: PointerEvent) => {
      const s = session.current;
      if (!s) return;
      const dy = ev.clientY - s.startY;
      if (!s.dragging && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
      s.dragging = true;
      ev.preventDefault();
      const { offset, target } = dragTarget(s.index, s.count, s.step, dy);
      setDrag({ index: s.index, offset, target, step: s.step });
    };
    const onUp = (ev: PointerEvent) => {
      const s = session.current;
      stop();
      if (!s?.dragging) return;
      swallowClick.current = true;
      // A release outside the row gives no click; forget the swallow once this event is done.
      setTimeout(() => (swallowClick.current = false), 0);
      const { target } = dragTarget(s.index, s.count, s.step, ev.clientY - s.startY);
      setDrag(null);
      if (target !== s.index) moveRef.current(s.index, target);
    };
    const stop = () => {
      session.current = null;
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", cancel);
      cleanup.current = null;
    };
    const cancel = () => {
      stop();
      setDrag(null);
    };
    cleanup.current?.();
    cleanup.current = stop;
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", cancel);
  };

  const listProps = { ref: listRef, class: drag ? "nav-list nav-dragging" : "nav-list" };

  const rowProps = (index: number): DragRowProps => {
    let style: JSX.CSSProperties = {};
    let cls = "nav-row";
    if (drag) {
      if (index === drag.index) {
        cls += " nav-item-moving";
        style = { transform: `translateY(${drag.offset}px)` };
      } else {
        const shift = shiftOf(index, drag.index, drag.target, drag.step);
        if (shift !== 0) style = { transform: `translateY(${shift}px)` };
      }
    }
    return {
      "data-drag-row": String(index),
      "aria-keyshortcuts": "Alt+ArrowUp Alt+ArrowDown",
      class: cls,
      style,
      onPointerDown: (e) => start(index, e),
      onClickCapture: (e) => {
        if (!swallowClick.current) return;
        swallowClick.current = false;
        e.preventDefault();
        e.stopPropagation();
      },
      onKeyDown: (e) => {
        if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
        e.preventDefault();
        const to = e.key === "ArrowUp" ? index - 1 : index + 1;
        if (to < 0 || to >= count) return;
        moveRef.current(index, to);
        // The moved row keeps the focus at its new place.
        requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`:scope > [data-drag-row="${to}"] button`)?.focus());
      },
    };
  };

  return { listProps, rowProps, dragging: drag !== null };
}
