// "Mark all as read": pages of unread conversations are marked here first (so the list empties at
// once), then the servers are told in large calls; its undo marks the same items unread.
import type { BulkThread } from "../generated/records";
import { threadKey } from "../frame/frameState";
import type { Row } from "../lists/keys";
import { type BulkCall, itemOf, problemOf } from "./patches";
import { messageOf } from "../lib/errors";

export const MARK_ALL_PAGE = 5000;
export const MARK_ALL_PASSES = 60;
export const MARK_ALL_TOAST_MS = 6000;

export interface MarkAllResult {
  firstPage: Row[] | null;
  marked: BulkThread[];
  problem: string | null;
  /** The fetching failed before anything was marked: put the list back and show this. */
  fetchError: string | null;
}

/**
 * Marks every unread conversation of the current list read. `fetchPage(limit)` answers the
 * unread-only rows from the list's start.
 */
export async function markAllRead(
  bulk: BulkCall,
  fetchPage: (limit: number) => Promise<Row[]>,
  afterLocal: (items: BulkThread[]) => void,
  onProgress: (count: number) => void,
): Promise<MarkAllResult> {
  const marked: BulkThread[] = [];
  let firstPage: Row[] | null = null;
  let problem: string | null = null;
  let previousFirst: string | null = null;
  onProgress(0);
  try {
    for (let pass = 0; pass < MARK_ALL_PASSES; pass++) {
      const page = await fetchPage(MARK_ALL_PAGE);
      if (page.length === 0) break;
      const first = threadKey(page[0]!);
      if (first === previousFirst) break;
      previousFirst = first;
      firstPage ??= page;
      const items = page.map(itemOf);
      problem ??= problemOf(await bulk(items, "seen", undefined, "here"));
      marked.push(...items);
      onProgress(marked.length);
      if (page.length < MARK_ALL_PAGE) break;
    }
  } catch (e) {
    if (marked.length === 0) return { firstPage, marked, problem, fetchError: messageOf(e) };
    problem ??= messageOf(e);
  }
  if (marked.length === 0) return { firstPage, marked, problem, fetchError: null };
  afterLocal(marked);
  problem ??= await sendToServers(bulk, marked, "seen");
  return { firstPage, marked, problem, fetchError: null };
}

/** Sends items with the given step in calls of 5,000; answers the first problem or null. */
async function inCalls(bulk: BulkCall, items: BulkThread[], action: string, step: string): Promise<string | null> {
  let problem: string | null = null;
  for (let i = 0; i < items.length; i += MARK_ALL_PAGE) {
    try {
      problem ??= problemOf(await bulk(items.slice(i, i + MARK_ALL_PAGE), action, undefined, step));
    } catch (e) {
      problem ??= messageOf(e);
    }
  }
  return problem;
}

/** Sends items with step "servers" in calls of 5,000; answers the first problem or null. */
export function sendToServers(bulk: BulkCall, items: BulkThread[], action: string): Promise<string | null> {
  return inCalls(bulk, items, action, "servers");
}

/** Undo of "Mark all as read": unseen here in calls of 5,000, the hook, then the servers. */
export async function unmarkAll(bulk: BulkCall, items: BulkThread[], afterLocal: () => void): Promise<string | null> {
  const problem = await inCalls(bulk, items, "unseen", "here");
  afterLocal();
  const servers = await sendToServers(bulk, items, "unseen");
  return problem ?? servers;
}
