// The thread list's texts that follow rules: day sections, the waiting and due labels, the pills
// of a row in their order, the names shown for the participants and the tab counts.
import type { ThreadSummary, ThreadTag } from "../generated/records";
import { threadKey } from "../frame/frameState";
import { currentLocale, translate } from "../i18n";
import { dateFormat, formatNumber } from "../lib/format";

/** A thread summary as the list reads it. */
export type Thread = ThreadSummary;

export { threadKey };

const DAY = 86_400_000;

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Today, Yesterday, the weekday within a week, the month this year, else month and year. */
export function dayLabel(seconds: number, now: Date = new Date()): string {
  const when = new Date(seconds * 1000);
  const days = Math.round((midnight(now) - midnight(when)) / DAY);
  if (days <= 0) return translate("Today");
  if (days === 1) return translate("Yesterday");
  if (days < 7) return dateFormat("weekday", { weekday: "long" }).format(when);
  if (when.getFullYear() === now.getFullYear()) return dateFormat("month", { month: "long" }).format(when);
  return dateFormat("month year", { month: "long", year: "numeric" }).format(when);
}

/** "Waiting 1 day" / "Waiting {n} days" after a whole day; none before. */
export function waitingLabel(seconds: number, now: Date = new Date()): string | null {
  const days = Math.floor((now.getTime() - seconds * 1000) / DAY);
  if (days < 1) return null;
  return days === 1 ? translate("Waiting 1 day") : translate("Waiting {n} days", { n: days });
}

/** Overdue, Due today, Due tomorrow, else "Due" and the short date. */
export function dueLabel(seconds: number, now: Date = new Date()): string {
  const days = Math.ceil((seconds * 1000 - now.getTime()) / DAY);
  if (days < 0) return translate("Overdue");
  if (days === 0) return translate("Due today");
  if (days === 1) return translate("Due tomorrow");
  const date = dateFormat("day", { month: "short", day: "numeric" }).format(new Date(seconds * 1000));
  return translate("Due {0}", { 0: date });
}

/** The label of a row's section that does not follow from its date, or null for a dated row. */
function standingLabel(t: Thread): string | null {
  if (t.best_match) return translate("Best matches");
  if (t.pinned) return translate("Pinned");
  if (t.follow_due || (t.returned_at !== null && t.returned_at !== undefined)) return translate("Needs a look");
  return null;
}

/** The label of a row's section. */
export function sectionLabel(t: Thread, now: Date = new Date()): string {
  return standingLabel(t) ?? dayLabel(Number(t.last_date ?? 0), now);
}

/**
 * Day labels by local day: a list is in date order, so most rows fall on the day the one before
 * them fell on, and their label is the one already made. Building dates and formatting one per
 * row made every page appended to a long list cost a date format for each of its thousands of
 * rows.
 */
class DayLabels {
  private from = 0;
  private to = -1;
  private label = "";

  constructor(private readonly now: Date) {}

  of(seconds: number): string {
    const ms = seconds * 1000;
    if (ms >= this.from && ms < this.to) return this.label;
    const when = new Date(ms);
    this.from = midnight(when);
    this.to = new Date(when.getFullYear(), when.getMonth(), when.getDate() + 1).getTime();
    this.label = dayLabel(seconds, this.now);
    return this.label;
  }
}

export interface Section {
  label: string;
  key: string;
  threads: Thread[];
}

/** Rows in the order given, a new section whenever the label changes. */
export function sections(threads: readonly Thread[], now: Date = new Date()): Section[] {
  const out: Section[] = [];
  const days = new DayLabels(now);
  for (const t of threads) {
    const label = standingLabel(t) ?? days.of(Number(t.last_date ?? 0));
    const last = out[out.length - 1];
    if (last && last.label === label) last.threads.push(t);
    else out.push({ label, key: `${label}|${threadKey(t)}`, threads: [t] });
  }
  return out;
}

/** The participants line: the names joined, or "(unknown sender)". */
export function participantsText(t: Thread): string {
  const names = t.participants ?? [];
  return names.length > 0 ? names.join(", ") : translate("(unknown sender)");
}

/** The avatar's name: the first participant who is not "me", else the first, else "?". */
export function avatarName(t: Thread): string {
  const names = t.participants ?? [];
  return names.find((n) => n !== "me") ?? names[0] ?? "?";
}

/** A tab count: as is under 1,000, compact with one fraction digit under 10,000, else none. */
export function compactCount(n: number): { text: string; tip: string | null } {
  const locale = currentLocale();
  if (n < 1000) return { text: String(n), tip: null };
  const digits = n < 10_000 ? 1 : 0;
  const text = new Intl.NumberFormat(locale, { notation: "compact", maximumFractionDigits: digits }).format(n);
  return { text, tip: formatNumber(n) };
}

export interface Pill {
  text: string;
  class?: string;
  tip?: string;
  label?: string;
  assignee?: string;
  /** The row's tags, drawn as one pill each from the list of all tags. */
  tags?: readonly ThreadTag[];
}

function shortDate(seconds: number, withTime: boolean): string {
  const options: Intl.DateTimeFormatOptions = withTime
    ? { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }
    : { month: "short", day: "numeric" };
  return new Date(seconds * 1000).toLocaleString(currentLocale(), options);
}

const set = (v: unknown) => v !== null && v !== undefined;

/** The pills of the three-line row, in their order. */
export function pills(t: Thread, now: Date = new Date()): Pill[] {
  const out: Pill[] = [];
  const waiting = t.needs_you ? waitingLabel(Number(t.last_date ?? 0), now) : null;
  if (t.needs_you && set(t.due_at)) out.push({ text: dueLabel(Number(t.due_at), now), class: "pill-later" });
  if (t.needs_you && waiting) out.push({ text: waiting, tip: t.why ?? undefined });
  if (t.needs_you && !waiting && t.why) out.push({ text: t.why });
  if (t.follow_due) out.push({ text: translate("No reply yet"), class: "pill-later" });
  if (set(t.returned_at) && !t.follow_due) out.push({ text: translate("Back"), class: "pill-later" });
  if (set(t.snooze_until)) out.push({ text: shortDate(Number(t.snooze_until), true) });
  if (set(t.follow_at) && !set(t.snooze_until)) out.push({ text: shortDate(Number(t.follow_at), false), tip: translate("You'll be reminded if there's no reply") });
  const risk = Number(t.risk ?? 0);
  if (risk > 0) out.push({ text: risk === 2 ? translate("Looks like spam") : translate("Be careful"), class: "pill-risk" });
  if (t.label && risk === 0) out.push({ text: t.label === "receipt" ? translate("Receipt") : translate("Needs reply") });
  if (t.tags && t.tags.length > 0) out.push({ text: "", tags: t.tags });
  const team = t.team;
  if (team?.done) out.push({ text: translate("Done") });
  const notes = Number(team?.comments ?? 0);
  if (notes > 0) {
    out.push({
      text: notes === 1 ? translate("1 note") : translate("{n} notes", { n: notes }),
      label: translate("{0} team notes", { 0: notes }),
      tip: translate("Team notes"),
    });
  }
  if (team?.assignee_email) {
    const who = team.mine ? translate("Assigned to you") : translate("Assigned to {0}", { 0: team.assignee_email });
    out.push({ text: "", label: who, tip: who, assignee: team.assignee_email });
  }
  if (Number(t.message_count ?? 0) > 1) out.push({ text: String(t.message_count), class: "pill-count" });
  return out;
}

/** The one-line row's single pill: the first that applies. */
export function oneLinePill(t: Thread, now: Date = new Date()): Pill | null {
  const risk = Number(t.risk ?? 0);
  if (risk > 0) return { text: risk === 2 ? translate("Looks like spam") : translate("Be careful"), class: "pill-risk" };
  const waiting = t.needs_you ? waitingLabel(Number(t.last_date ?? 0), now) : null;
  if (waiting) return { text: waiting, tip: t.why ?? undefined };
  if (t.needs_you && t.why) return { text: t.why };
  if (t.follow_due) return { text: translate("No reply yet"), class: "pill-later" };
  return null;
}

/** "{who} is replying" for one name, "{who} are replying" for several. */
export function replyingText(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  const who = names.join(", ");
  return names.length === 1 ? translate("{who} is replying", { who }) : translate("{who} are replying", { who });
}

/** Whether the avatar may show the sender's picture: pictures on and a clean row. */
export function showsPicture(t: Thread, pictures: boolean): boolean {
  return pictures && Number(t.risk ?? 0) === 0;
}

/** The subject or its stand-in, for labels naming the conversation. */
export function subjectOrConversation(t: Thread): string {
  return t.subject && t.subject.trim() !== "" ? t.subject : translate("conversation");
}
