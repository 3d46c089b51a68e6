import type { Row } from "../lists/keys";
import { threadKey } from "../frame/frameState";

/**
 * The conversation to open after acting on `row`, after setting after_action: "list" opens
 * nothing, "previous" the row above (else below), "next" (the default) the row below (else above).
 * Nothing when the row is no longer listed.
 */
export function neighbourAfterAction(rows: readonly Row[], row: { account_id: number; thread_id: string }, afterAction: string): Row | null {
  if (afterAction === "list") return null;
  const key = threadKey(row);
  const i = rows.findIndex((r) => threadKey(r) === key);
  if (i < 0) return null;
  const above = rows[i - 1] ?? null;
  const below = rows[i + 1] ?? null;
  return afterAction === "previous" ? (above ?? below) : (below ?? above);
}
