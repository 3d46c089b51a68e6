// Row patches of the optimistic actions: the row as it should look (or nothing when it leaves)
// while the core is still being told, and what the cached lists settle on afterwards.
import type { BulkThread } from "../generated/records";
import type { Row, ThreadPatch } from "../lists/keys";

export type MarkAction = "seen" | "unseen" | "star" | "unstar" | "delete_forever" | string;

export type BulkCall = (threads: BulkThread[], action: string, to?: string, step?: string) => Promise<unknown>;

/** The problem an answer reports, or null. */
export function problemOf(answer: unknown): string | null {
  const p = (answer as { problem?: unknown } | null)?.problem;
  return typeof p === "string" && p !== "" ? p : null;
}

export type Outcome = "gone" | "stale" | Record<string, unknown>;

/** The conversation as the bulk commands take it: the thread and the folder it was listed in. */
export function itemOf(row: BulkThread): BulkThread {
  return { account_id: row.account_id, thread_id: row.thread_id, folder_id: row.folder_id };
}

/** The patch of an action; actions without one leave the row as it is until the list reloads. */
export function patchFor(action: MarkAction): ThreadPatch {
  switch (action) {
    case "seen":
      return (r) => ({ ...r, unread_count: 0 });
    case "unseen":
      return (r) => ({ ...r, unread_count: Math.max(1, Number(r.message_count ?? 0)) });
    case "star":
      return (r) => ({ ...r, flagged: true });
    case "unstar":
      return (r) => ({ ...r, flagged: false });
    case "delete_forever":
      return () => null;
    default:
      return (r) => r;
  }
}

/** "gone" when the patch removed every row, else "stale". */
export function defaultOutcome(rows: readonly Row[], patch: ThreadPatch): Outcome {
  return rows.length > 0 && rows.every((r) => patch(r) === null) ? "gone" : "stale";
}

/** What a mark settles the caches on; a problem the core reported leaves them stale. */
export function markOutcome(action: MarkAction, problem: string | null | undefined): Outcome {
  if (problem) return "stale";
  if (action === "delete_forever") return "gone";
  if (action === "seen") return { unread_count: 0 };
  if (action === "star") return { flagged: true };
  return "stale";
}

/**
 * How each folder's unread count moves under a patch: one for every row whose unread state
 * the patch changes (a removed unread row counts as read).
 */
export function unreadDeltas(rows: readonly Row[], patch: ThreadPatch): Map<number, number> {
  const out = new Map<number, number>();
  for (const r of rows) {
    if (r.folder_id === undefined) continue;
    const before = Number(r.unread_count ?? 0) > 0;
    const p = patch(r);
    const after = p ? Number(p.unread_count ?? 0) > 0 : false;
    if (before === after) continue;
    out.set(r.folder_id, (out.get(r.folder_id) ?? 0) + (after ? 1 : -1));
  }
  return out;
}
