// Pure rules of the conversation lists: which tab a view sends, the cache keys, the row filter
// that applies actions still on their way, and when cached conversation details may be shown.
import type { Folder, ThreadSummary } from "../generated/records";
import type { SmartTab, View } from "../frame/frameState";
import { threadKey } from "../frame/frameState";

export type TeamTab = "team_open" | "team_mine" | "team_unassigned" | "team_done";
export const SMART_TABS: readonly SmartTab[] = ["all", "needs_you", "good_to_know", "rest"];
export const TEAM_TABS: readonly TeamTab[] = ["team_open", "team_mine", "team_unassigned", "team_done"];

/** A conversation row as the list commands answer it. */
export type Row = ThreadSummary;

/** The folder of that id among every account's folders. */
export function findFolder<F extends { id: number }>(byAccount: Readonly<Record<number, readonly F[] | undefined>>, id: number): F | undefined {
  for (const list of Object.values(byAccount)) {
    const f = list?.find((x) => x.id === id);
    if (f) return f;
  }
  return undefined;
}

/** What decides the tab of a view: the tab bars' state and whether the view has tabs. */
export interface TabContext {
  smartTab: SmartTab;
  teamTab: TeamTab;
  /** The view has smart tabs (All or an inbox folder, smart_tabs on, not a shared team inbox). */
  smartTabs: boolean;
  /** The view is a shared team inbox's folder. */
  teamInbox: boolean;
}

/** The tab a load sends: the team tab, the smart tab (none for "all"), or none. */
export function tabOf(ctx: TabContext): string | null {
  if (ctx.teamInbox) return ctx.teamTab;
  if (ctx.smartTabs && ctx.smartTab !== "all") return ctx.smartTab;
  return null;
}

/** The view part of a list key, or null for views that are never cached. */
export function viewPart(view: View): string | null {
  switch (view.kind) {
    case "all":
      return "all";
    case "folder":
      return `folder:${view.folderId}`;
    case "later":
      return `later:${view.which}`;
    case "from":
      return `from:${view.folderId ?? ""}:${view.address}:${view.screened ? "true" : "false"}`;
    default:
      return null;
  }
}

/** view part | tab (empty when none) | unread-only flag; null when the view is not cached. */
export function listKey(view: View, tab: string | null, unreadOnly: boolean): string | null {
  const part = viewPart(view);
  return part === null ? null : `${part}|${tab ?? ""}|${unreadOnly ? "true" : "false"}`;
}

/** The tab-count cache key: the folder id (null for All) and the unread-only flag. */
export function countKey(folderId: number | null, unreadOnly: boolean): string {
  return `${folderId ?? "null"}|${unreadOnly ? "true" : "false"}`;
}

/** The detail cache key: the conversation and the folder it was opened from. */
export function detailKey(row: { account_id: number; thread_id: string; folder_id?: number }): string {
  return `${threadKey(row)}:${row.folder_id ?? ""}`;
}

/** A patch of an action on its way: the changed row, or null to hide it. */
export type ThreadPatch = (row: Row) => Row | null;

export interface HeldMove {
  row: Row;
  /** "archive", "trash", "inbox" or a folder path. */
  target: string;
  batch: number;
}

/**
 * The rows as they should be shown: held moves drop their rows, held patches change or drop
 * theirs, and a folder view gains the complete rows moved into it (then sorted newest first).
 */
export function filterRows(
  rows: readonly Row[],
  patches: ReadonlyMap<string, ThreadPatch>,
  moves: readonly HeldMove[],
  folder: Folder | null,
): Row[] {
  const moved = new Set(moves.map((m) => threadKey(m.row)));
  const out: Row[] = [];
  const apply = (row: Row) => {
    const patch = patches.get(threadKey(row));
    const shown = patch ? patch(row) : row;
    if (shown) out.push(shown);
  };
  for (const row of rows) if (!moved.has(threadKey(row))) apply(row);
  let added = false;
  if (folder) {
    for (const m of moves) {
      if (m.row.account_id !== folder.account_id || typeof m.row.subject !== "string") continue;
      if (m.target !== folder.role && m.target !== folder.path) continue;
      apply({ ...m.row, folder_id: folder.id });
      added = true;
    }
  }
  if (added) out.sort((a, b) => Number(b.last_date ?? 0) - Number(a.last_date ?? 0));
  return out;
}

export interface CachedDetail {
  messages: unknown[];
  rowDate: number;
}

function unseen(message: unknown): boolean {
  const m = message as { seen?: boolean; flags?: string[] | string } | null;
  if (m && typeof m.seen === "boolean") return !m.seen;
  const flags = m?.flags;
  if (Array.isArray(flags)) return !flags.includes("\\Seen") && !flags.includes("seen");
  if (typeof flags === "string") return !/\\?seen/i.test(flags);
  return false;
}

/**
 * The cached messages to show for a row, or null when the entry is not usable: it needs a message
 * at least, must not be older than the row, and must hold no fewer unseen messages than the row's
 * unread count. A row without unread mail shows its cached messages as seen.
 */
export function usableDetail(entry: CachedDetail | undefined, row: Row): unknown[] | null {
  if (!entry || entry.messages.length === 0) return null;
  if (entry.rowDate < Number(row.last_date ?? 0)) return null;
  const unread = Number(row.unread_count ?? 0);
  const cachedUnseen = entry.messages.filter(unseen).length;
  if (cachedUnseen < unread) return null;
  if (unread === 0 && cachedUnseen > 0) return entry.messages.map((m) => (unseen(m) ? markSeen(m) : m));
  return entry.messages;
}

function markSeen(message: unknown): unknown {
  const m = message as Record<string, unknown>;
  if (typeof m.seen === "boolean") return { ...m, seen: true };
  if (Array.isArray(m.flags)) return { ...m, flags: [...(m.flags as string[]), "\\Seen"] };
  return { ...m, seen: true };
}

/** A bounded map where only storing makes an entry the newest; reading leaves the order alone. */
export class DetailCache {
  private entries = new Map<string, CachedDetail>();
  constructor(private readonly limit = 300) {}
  get(key: string): CachedDetail | undefined {
    return this.entries.get(key);
  }
  set(key: string, value: CachedDetail): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }
  dropThread(tkey: string): void {
    for (const key of [...this.entries.keys()]) if (key.startsWith(`${tkey}:`)) this.entries.delete(key);
  }
  clear(): void {
    this.entries.clear();
  }
  get size(): number {
    return this.entries.size;
  }
}
