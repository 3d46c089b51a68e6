// The selection rules the frame applies on the list's callbacks.
import { type Thread, threadKey } from "./labels";

export interface Selection {
  keys: ReadonlySet<string>;
  anchor: string | null;
}

/**
 * Toggling one row; with Shift and an anchor still listed, every row from the anchor to the
 * clicked one is added (only the clicked row when the anchor left the list). The clicked row
 * becomes the anchor.
 */
export function toggleSelection(sel: Selection, rows: readonly Thread[], clicked: Thread, withShift: boolean): Selection {
  const key = threadKey(clicked);
  const keys = new Set(sel.keys);
  const from = sel.anchor === null ? -1 : rows.findIndex((r) => threadKey(r) === sel.anchor);
  const to = rows.findIndex((r) => threadKey(r) === key);
  if (withShift && sel.anchor !== null) {
    if (from >= 0 && to >= 0) {
      const [a, b] = from <= to ? [from, to] : [to, from];
      for (const r of rows.slice(a, b + 1)) keys.add(threadKey(r));
    } else keys.add(key);
  } else if (keys.has(key)) keys.delete(key);
  else keys.add(key);
  return { keys, anchor: key };
}

export function selectAll(rows: readonly Thread[]): Selection {
  return { keys: new Set(rows.map(threadKey)), anchor: null };
}
