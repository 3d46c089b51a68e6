// What connected AI apps did, worked out from the activity rows: the week in a sentence or two, the
// reading done in a set of rows, each row's line in words, and the rows grouped into sessions per
// app and day with equal rows merged. Rows come newest first; times are Unix seconds.
import type { ActivityRow } from "../generated/records";
import { currentLocale, translate } from "../i18n";
import { dateFormat } from "../lib";

/** What a row's detail may carry; any field may be absent. */
export interface ActivityDetail {
  to?: string;
  cc?: string;
  query?: string;
  folder?: string;
  read?: boolean;
  needs_ok?: boolean;
  subject?: string;
}

export const WEEK_SECONDS = 604_800;
/** A session breaks after a longer gap than this. */
export const SESSION_GAP_SECONDS = 600;
/** More distinct successful reads than this in a session are folded. */
export const FOLD_ABOVE = 2;

export function detailOf(row: ActivityRow): ActivityDetail {
  const d = row.detail;
  return d && typeof d === "object" && !Array.isArray(d) ? (d as ActivityDetail) : {};
}

const done = (row: ActivityRow) => row.outcome === "done";
export const isSuccessfulRead = (row: ActivityRow) => row.kind === "reading" && done(row);

/** The user's language's list: "a, b and c" in English. */
function joinList(parts: readonly string[]): string {
  return new Intl.ListFormat(currentLocale(), { style: "long", type: "conjunction" }).format(parts);
}

/** The reading in `rows` in words ("searched twice, read 3 conversations and …"); "" when none. */
export function readingSummary(rows: readonly ActivityRow[]): string {
  const of = (tool: string) => rows.filter((r) => r.tool === tool);
  const parts: string[] = [];
  const searches = of("search_mail").length;
  if (searches === 1) parts.push(translate("searched once"));
  else if (searches > 1) parts.push(translate("searched {n} times", { n: searches }));
  const conversations = new Set(of("read_conversation").map((r) => `${r.account_id ?? ""}|${r.thread_id ?? ""}`)).size;
  if (conversations === 1) parts.push(translate("read 1 conversation"));
  else if (conversations > 1) parts.push(translate("read {n} conversations", { n: conversations }));
  const attachments = of("read_attachment").length;
  if (attachments === 1) parts.push(translate("opened 1 attachment"));
  else if (attachments > 1) parts.push(translate("opened {n} attachments", { n: attachments }));
  if (of("recent_mail").length > 0) parts.push(translate("looked at your newest mail"));
  if (of("spam_or_trash").length > 0) parts.push(translate("looked in spam or trash"));
  if (of("list_inboxes").length > 0) parts.push(translate("listed your inboxes"));
  if (of("list_folders").length > 0) parts.push(translate("listed your folders"));
  if (of("list_drafts").length > 0) parts.push(translate("listed your drafts"));
  return parts.length === 0 ? "" : joinList(parts);
}

export interface WeekSummary {
  headline: string;
  /** null when there is nothing more to say. */
  detail: string | null;
}

/** The last seven days before `now` in a headline and a detail line. */
export function activitySummary(rows: readonly ActivityRow[], now: number): WeekSummary {
  const week = rows.filter((r) => r.at >= now - WEEK_SECONDS);
  if (week.length === 0) return { headline: translate("No AI app has used your email this week."), detail: null };
  const changes = week.filter((r) => r.kind !== "reading" && done(r) && detailOf(r).needs_ok !== true).length;
  const refused = week.filter((r) => r.outcome === "refused").length;
  const apps = [...new Set(week.map((r) => r.app))];
  const lines: string[] = [];
  for (const app of apps) {
    const did = readingSummary(week.filter((r) => r.app === app && isSuccessfulRead(r)));
    if (did !== "") lines.push(translate("{app} {did}.", { app, did }));
  }
  if (refused === 1) lines.push(translate("1 request was refused."));
  else if (refused > 1) lines.push(translate("{n} requests were refused.", { n: refused }));
  if (changes > 0) {
    const headline =
      changes === 1 ? translate("1 change made to your email this week.") : translate("{n} changes made to your email this week.", { n: changes });
    return { headline, detail: lines.length > 0 ? lines.join(" ") : null };
  }
  const oneApp = apps.length === 1 ? apps[0]! : null;
  let headline: string;
  if (week.some(isSuccessfulRead)) {
    headline = oneApp !== null ? translate("{app} only read your email this week.", { app: oneApp }) : translate("AI apps only read your email this week.");
  } else {
    headline = oneApp !== null ? translate("{app} didn't change your email this week.", { app: oneApp }) : translate("AI apps didn't change your email this week.");
  }
  return { headline, detail: [...lines, translate("Nothing was moved, deleted or sent.")].join(" ") };
}

/** The icon a line carries, by tool. */
export type ActivityIcon = "search" | "read" | "unread" | "attachment" | "folder" | "draft" | "archive" | "move" | "bin" | "send" | "other";

export function activityIcon(row: ActivityRow): ActivityIcon {
  switch (row.tool) {
    case "search_mail":
      return "search";
    case "read_conversation":
    case "recent_mail":
    case "list_inboxes":
      return "read";
    case "read_attachment":
      return "attachment";
    case "list_folders":
    case "spam_or_trash":
      return "folder";
    case "list_drafts":
    case "save_draft":
      return "draft";
    case "mark_read":
      return detailOf(row).read === false ? "unread" : "read";
    case "archive_conversation":
      return "archive";
    case "move_conversation":
      return "move";
    case "delete_conversation":
    case "delete_forever":
      return "bin";
    case "send_email":
      return "send";
    default:
      return "other";
  }
}

/** {to} of a writing row: the recipients, then ", cc …" when there are copies. */
function toText(d: ActivityDetail): string {
  const to = d.to ?? "";
  return d.cc ? `${to}, ${translate("cc {who}", { who: d.cc })}` : to;
}

/** A row's line in words, as done or as tried. */
export function activityWords(row: ActivityRow): string {
  const d = detailOf(row);
  const ok = done(row);
  // Both texts are worded here so that every one is a literal the translation check sees.
  const pick = (yes: string, no: string) => (ok ? yes : no);
  switch (row.tool) {
    case "search_mail":
      return pick(translate("Searched for “{query}”", { query: d.query ?? "" }), translate("Tried to search for “{query}”", { query: d.query ?? "" }));
    case "read_conversation":
      return pick(translate("Read"), translate("Tried to read"));
    case "recent_mail":
      return pick(translate("Looked at your newest mail"), translate("Tried to look at your newest mail"));
    case "list_inboxes":
      return pick(translate("Listed your inboxes"), translate("Tried to list your inboxes"));
    case "list_folders":
      return pick(translate("Listed your folders"), translate("Tried to list your folders"));
    case "list_drafts":
      return pick(translate("Listed your drafts"), translate("Tried to list your drafts"));
    case "read_attachment":
      return pick(translate("Opened an attachment"), translate("Tried to open an attachment"));
    case "spam_or_trash":
      return pick(translate("Looked in spam or trash"), translate("Tried to look in spam or trash"));
    case "mark_read":
      return d.read === false ? pick(translate("Marked unread"), translate("Tried to mark unread")) : pick(translate("Marked read"), translate("Tried to mark read"));
    case "archive_conversation":
      return pick(translate("Archived"), translate("Tried to archive"));
    case "move_conversation":
      return d.folder
        ? pick(translate("Moved to {folder}", { folder: d.folder }), translate("Tried to move to {folder}", { folder: d.folder }))
        : pick(translate("Moved to another folder"), translate("Tried to move to another folder"));
    case "delete_conversation":
      return pick(translate("Moved to Trash"), translate("Tried to move to Trash"));
    case "delete_forever":
      return pick(translate("Deleted for good"), translate("Tried to delete for good"));
    case "save_draft":
      return pick(translate("Saved a draft to {to}", { to: toText(d) }), translate("Tried to save a draft to {to}", { to: toText(d) }));
    case "send_email":
      return d.needs_ok === true
        ? pick(translate("Asked you to approve sending to {to}", { to: toText(d) }), translate("Tried to send to {to}", { to: toText(d) }))
        : pick(translate("Sent to {to}", { to: toText(d) }), translate("Tried to send to {to}", { to: toText(d) }));
    default:
      return pick(translate("Used your email"), translate("Tried to use your email"));
  }
}

/** Whether `a` and `b` fall on the same local day. */
function sameDay(a: number, b: number): boolean {
  return new Date(a * 1000).toDateString() === new Date(b * 1000).toDateString();
}

/** Equal rows of a session shown once, with how many there were; `row` is the newest of them. */
export interface MergedLine {
  row: ActivityRow;
  count: number;
}

export interface Session {
  app: string;
  /** Newest first. */
  rows: ActivityRow[];
  /** The lines that are not successful reads, then the successful reads. */
  others: MergedLine[];
  reads: MergedLine[];
  oldest: number;
  newest: number;
}

function mergeKey(row: ActivityRow): string {
  return JSON.stringify([row.tool, row.outcome, row.account_id, row.thread_id, row.detail ?? null]);
}

function merged(rows: readonly ActivityRow[]): MergedLine[] {
  const lines = new Map<string, MergedLine>();
  for (const row of rows) {
    const key = mergeKey(row);
    const line = lines.get(key);
    if (line) line.count++;
    else lines.set(key, { row, count: 1 });
  }
  return [...lines.values()];
}

/** The rows (newest first) walked into sessions: same app, no gap over ten minutes, same day. */
export function sessionsOf(rows: readonly ActivityRow[]): Session[] {
  const groups: ActivityRow[][] = [];
  let current: ActivityRow[] | null = null;
  for (const row of rows) {
    const oldest = current?.[current.length - 1];
    if (current && oldest && oldest.app === row.app && oldest.at - row.at <= SESSION_GAP_SECONDS && sameDay(oldest.at, row.at)) {
      current.push(row);
    } else {
      current = [row];
      groups.push(current);
    }
  }
  return groups.map((group) => {
    const lines = merged(group);
    return {
      app: group[0]!.app,
      rows: group,
      others: lines.filter((l) => !isSuccessfulRead(l.row)),
      reads: lines.filter((l) => isSuccessfulRead(l.row)),
      oldest: group[group.length - 1]!.at,
      newest: group[0]!.at,
    };
  });
}

export interface DayGroup {
  title: string;
  sessions: Session[];
}

/** "Today", "Yesterday", or the long weekday with the short month and day. */
export function dayTitle(at: number, now: number): string {
  if (sameDay(at, now)) return translate("Today");
  const yesterday = new Date(now * 1000);
  yesterday.setDate(yesterday.getDate() - 1);
  if (new Date(at * 1000).toDateString() === yesterday.toDateString()) return translate("Yesterday");
  return dateFormat("activity-day", { weekday: "long", month: "short", day: "numeric" }).format(new Date(at * 1000));
}

/** The sessions under the day titles of their newest rows, in order. */
export function daysOf(sessions: readonly Session[], now: number): DayGroup[] {
  const days: DayGroup[] = [];
  for (const session of sessions) {
    const title = dayTitle(session.newest, now);
    const last = days[days.length - 1];
    if (last && last.title === title) last.sessions.push(session);
    else days.push({ title, sessions: [session] });
  }
  return days;
}

/** A time in hours and minutes. */
export function clockTime(at: number): string {
  return dateFormat("time", { hour: "numeric", minute: "2-digit" }).format(new Date(at * 1000));
}

/** A session's span: one time, or the oldest and the newest with an en dash between. */
export function sessionSpan(session: Session): string {
  const from = clockTime(session.oldest);
  const to = clockTime(session.newest);
  return from === to ? from : `${from} – ${to}`;
}

/** The text with its first letter in capitals (the fold's label). */
export function capitalised(text: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const letter = String.fromCodePoint(first);
  return letter.toLocaleUpperCase(currentLocale()) + text.slice(letter.length);
}

/** The kinds the page's filter offers, each with what it keeps. */
export const KIND_FILTERS: readonly { value: string; label: string; keeps: (row: ActivityRow) => boolean }[] = [
  { value: "all", label: "All activity", keeps: () => true },
  { value: "reading", label: "Reading", keeps: (r) => r.kind === "reading" },
  { value: "organizing", label: "Organizing", keeps: (r) => r.kind === "organizing" },
  { value: "sending", label: "Sending", keeps: (r) => r.kind === "sending" },
  { value: "refused", label: "Refused", keeps: (r) => r.outcome === "refused" },
];

export const ALL_APPS = "";

export function filtered(rows: readonly ActivityRow[], app: string, kind: string): ActivityRow[] {
  const keeps = KIND_FILTERS.find((k) => k.value === kind)?.keeps ?? (() => true);
  return rows.filter((r) => (app === ALL_APPS || r.app === app) && keeps(r));
}
