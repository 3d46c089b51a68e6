// The main frame's view record and its history, kept as plain data and pure functions so the
// rules (what is recorded, what is dropped, where a vanished folder leads) are testable alone.
import type { Folder } from "../generated/records";

export type LaterKind = "snoozed" | "reminders" | "muted" | "no_reply" | "deadlines" | "purchases";

/** What the main panel shows. The six list views come first. */
export type View =
  | { kind: "all" }
  | { kind: "folder"; folderId: number }
  | { kind: "later"; which: LaterKind }
  | {
      kind: "from";
      folderId: number | null;
      address: string;
      title: string;
      screened: boolean;
      /** The conversations exchanged with these addresses, in one account or (null) in all. */
      with?: { account: number | null; addresses: string[] };
      back: View;
    }
  | { kind: "search" }
  | { kind: "tag"; tagId: number; name: string }
  | { kind: "drafts" }
  | { kind: "scheduled" }
  | { kind: "screener" }
  | { kind: "senders"; folderIds: number[]; title: string; back: View }
  | { kind: "calendar" }
  | { kind: "ask"; about?: { account_id: number; thread_id: string; label: string } }
  | { kind: "contacts" }
  | { kind: "newsletters"; place?: NewslettersPlace }
  | { kind: "subscriptions" };

export type ViewKind = View["kind"];

/** Where the user was in the newsletters view when they opened a sender's mail, so Back returns
 * them to the same tab, order, search, number of lines and scroll position. */
export interface NewslettersPlace {
  tab: "subscribed" | "unsubscribed";
  sort: "latest" | "emails";
  query: string;
  rows: number;
  scroll: number;
}

export const ALL: View = { kind: "all" };

const LIST_KINDS: ReadonlySet<ViewKind> = new Set(["all", "folder", "later", "from", "search", "tag"]);

/** The six list views, where keyboard shortcuts and list actions work. */
export function isListView(view: View): boolean {
  return LIST_KINDS.has(view.kind);
}

/** Views compared field by field (nested records too); key order does not matter. */
export function sameView(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameView((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** One history entry: the view and the account chosen with it. */
export interface HistoryEntry {
  view: View;
  account: number | null;
}

export interface History {
  back: HistoryEntry[];
  ahead: HistoryEntry[];
}

export const HISTORY_LIMIT = 50;

export const EMPTY_HISTORY: History = { back: [], ahead: [] };

/**
 * The history after switching from `current` to `next` while recording: the current entry is
 * pushed (the last 50 kept) and ahead cleared, unless the current view is search or nothing
 * changes.
 */
export function recordSwitch(history: History, current: HistoryEntry, next: View): History {
  if (current.view.kind === "search" || sameView(current.view, next)) return history;
  return { back: [...history.back, current].slice(-HISTORY_LIMIT), ahead: [] };
}

/** A step back or forward: the entry to go to and the history after it, or null when none. */
export function travel(history: History, current: HistoryEntry, direction: "back" | "forward"): { to: HistoryEntry; history: History } | null {
  const from = direction === "back" ? history.back : history.ahead;
  const to = from[from.length - 1];
  if (!to) return null;
  const rest = from.slice(0, -1);
  const other = direction === "back" ? history.ahead : history.back;
  const pushed = current.view.kind === "search" ? other : [...other, current];
  return {
    to,
    history: direction === "back" ? { back: rest, ahead: pushed } : { back: pushed.slice(-HISTORY_LIMIT), ahead: rest },
  };
}

/** The folder fields the rules below read. */
export type FolderLike = Pick<Folder, "id" | "role" | "unread">;

/** Whether a folder id is in any account's folder list. */
export function folderExists(foldersByAccount: Record<number, FolderLike[] | undefined>, folderId: number): boolean {
  return Object.values(foldersByAccount).some((list) => list?.some((f) => f.id === folderId) ?? false);
}

/**
 * Where an entry actually leads: a folder view whose folder no longer exists (once folders are
 * known) becomes All.
 */
export function landingView(view: View, foldersByAccount: Record<number, FolderLike[] | undefined>, foldersKnown: boolean): View {
  if (view.kind === "folder" && foldersKnown && !folderExists(foldersByAccount, view.folderId)) return ALL;
  return view;
}

/** The sum of the unread counts of every account's inbox folders. */
export function unreadTotal(foldersByAccount: Record<number, FolderLike[] | undefined>): number {
  let total = 0;
  for (const list of Object.values(foldersByAccount)) {
    for (const f of list ?? []) if (f.role === "inbox") total += Number(f.unread ?? 0) || 0;
  }
  return total;
}

/** The badge number: the total only when the dock badge setting is on. */
export function badgeNumber(total: number, dockBadge: string | undefined): number {
  return dockBadge === "on" ? total : 0;
}

export type SmartTab = "all" | "needs_you" | "good_to_know" | "rest";

const SMART_TABS: readonly string[] = ["all", "needs_you", "good_to_know", "rest"];

/** The tab at frame start: open_tab when smart tabs are on and it names a tab, else "all". */
export function startTab(settings: Record<string, string>): SmartTab {
  const tab = settings["open_tab"] ?? "";
  return settings["smart_tabs"] === "on" && SMART_TABS.includes(tab) ? (tab as SmartTab) : "all";
}

/** The pane data attribute: the narrow navigation, the reader, or the list. */
export function paneOf(navOpen: boolean, selectionEmpty: boolean, conversationOpen: boolean): "nav" | "reader" | "list" {
  if (navOpen) return "nav";
  if (selectionEmpty && conversationOpen) return "reader";
  return "list";
}

/** The rail flag from local storage ("on"); any failure reads as off. */
export function readRail(): boolean {
  try {
    return window.localStorage.getItem("sidebar-rail") === "on";
  } catch {
    return false;
  }
}

export function writeRail(on: boolean): void {
  try {
    window.localStorage.setItem("sidebar-rail", on ? "on" : "off");
  } catch {
    // Storage refused: the rail still toggles for this page load.
  }
}

/** A conversation's key in the selection. */
export function threadKey(t: { account_id: number; thread_id: string }): string {
  return `${t.account_id}:${t.thread_id}`;
}
