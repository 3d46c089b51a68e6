// The calendar's arithmetic, free of the screen: the month grid, the days an occurrence covers,
// the order of a day, the start of a new event, the editor's local texts and length, and the
// today strip's choice of events and meeting links. Days are named by their local date key
// ("2026-03-05"), which sorts as the days do.
import type { Occurrence } from "../generated/records";
import { translate } from "../i18n";
import { dateFormat } from "../lib";

export const DAY_SECONDS = 86_400;
/** Cells in the grid: six weeks. */
export const GRID_DAYS = 42;
/** Chips a cell draws before "{n} more". */
export const CELL_CHIPS = 3;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** The key of the local date of `d`. */
export function dayKey(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The key of the UTC date of `d`: how an all-day time names its day in every zone. */
function utcDayKey(d: Date): string {
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

/** The local midnight of a day key. */
export function dayOf(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  const day = new Date(0);
  day.setFullYear(y ?? 1970, (m ?? 1) - 1, d ?? 1);
  day.setHours(0, 0, 0, 0);
  return day;
}

/** The day key `n` days after `key` (calendar days, whatever the clocks do). */
export function addDays(key: string, n: number): string {
  const d = dayOf(key);
  d.setDate(d.getDate() + n);
  return dayKey(d);
}

/** The first of the month that holds `d`, at local midnight. */
export function monthOf(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), 1);
}

export function addMonths(month: Date, n: number): Date {
  return new Date(month.getFullYear(), month.getMonth() + n, 1);
}

/** The 42 day keys of the month's grid, from the Monday on or before its first day. */
export function gridDays(month: Date): string[] {
  const first = monthOf(month);
  const offset = (first.getDay() + 6) % 7;
  const start = dayKey(new Date(first.getFullYear(), first.getMonth(), 1 - offset));
  return Array.from({ length: GRID_DAYS }, (_, i) => addDays(start, i));
}

/** The window `calendar_events` is asked for: local midnight of the grid's first day to local
 * midnight after its last, in Unix seconds. */
export function gridRange(days: readonly string[]): { from: number; to: number } {
  const first = days[0] ?? dayKey(new Date());
  const last = days[days.length - 1] ?? first;
  return { from: dayOf(first).getTime() / 1000, to: dayOf(addDays(last, 1)).getTime() / 1000 };
}

/** The first and last day an occurrence covers: all-day times by their UTC dates, timed ones by
 * the local dates of the start and of one second before the (exclusive) end. A last day before
 * the first gives the first alone. */
export function occurrenceSpan(o: Pick<Occurrence, "starts" | "ends" | "all_day">): { first: string; last: string } {
  const first = o.all_day ? utcDayKey(new Date(o.starts * 1000)) : dayKey(new Date(o.starts * 1000));
  const last = o.all_day ? utcDayKey(new Date((o.ends - DAY_SECONDS) * 1000)) : dayKey(new Date((o.ends - 1) * 1000));
  return { first, last: last < first ? first : last };
}

/** A day's order: all-day first, then by start (then title, so equal starts keep one order). */
export function byDayOrder(a: Occurrence, b: Occurrence): number {
  if (a.all_day !== b.all_day) return a.all_day ? -1 : 1;
  return a.starts - b.starts || a.title.localeCompare(b.title);
}

/** The occurrences of each shown day, sorted. Only the shown days are visited, so an event that
 * lasts for years costs no more than one that fills the grid. */
export function byDay(list: readonly Occurrence[], days: readonly string[]): Map<string, Occurrence[]> {
  const out = new Map<string, Occurrence[]>(days.map((d) => [d, []]));
  const firstShown = days[0];
  const lastShown = days[days.length - 1];
  if (firstShown === undefined || lastShown === undefined) return out;
  for (const o of list) {
    const span = occurrenceSpan(o);
    if (span.last < firstShown || span.first > lastShown) continue;
    let day = span.first < firstShown ? firstShown : span.first;
    const last = span.last > lastShown ? lastShown : span.last;
    for (; day <= last; day = addDays(day, 1)) out.get(day)?.push(o);
  }
  for (const l of out.values()) l.sort(byDayOrder);
  return out;
}

/** What a cell draws: at most three chips and the count of the rest. */
export function cellChips(list: readonly Occurrence[]): { chips: Occurrence[]; more: number } {
  return { chips: list.slice(0, CELL_CHIPS), more: Math.max(0, list.length - CELL_CHIPS) };
}

/** Longest title a chip, card or strip draws: a title of a megabyte is laid out no slower than a
 * line's worth. */
export const SHOWN_TITLE = 300;

/** The title as the grid and lists draw it: cut at a whole character. */
export function shownTitle(title: string): string {
  if (title.length <= SHOWN_TITLE) return title;
  const cut = title.slice(0, SHOWN_TITLE);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

/** A chip's time: the hour alone on the hour, else hour and minutes, in the interface's locale. */
export function chipTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return d.getMinutes() === 0
    ? dateFormat("cal-hour", { hour: "numeric" }).format(d)
    : dateFormat("cal-time", { hour: "numeric", minute: "2-digit" }).format(d);
}

/** Hour and two-digit minute in the interface's locale. */
export function shortTime(seconds: number): string {
  return dateFormat("cal-time", { hour: "numeric", minute: "2-digit" }).format(new Date(seconds * 1000));
}

/** Where a new event starts: the chosen day at 09:00, or today at the next full hour (23:00 at
 * the latest); it lasts one hour. */
export function newEventStart(chosen: string, now: Date): { starts: Date; ends: Date } {
  const starts = dayOf(chosen);
  starts.setHours(chosen === dayKey(now) ? Math.min(now.getHours() + 1, 23) : 9);
  const ends = new Date(starts);
  ends.setHours(starts.getHours() + 1);
  return { starts, ends };
}

// ---- The editor's times ----

/** The editor's start and end as local texts: dates "YYYY-MM-DD", times "HH:MM". */
export interface EditorTimes {
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
}

const timeText = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;

/** The texts of a new event at the given local times. */
export function timesFrom(starts: Date, ends: Date): EditorTimes {
  return { allDay: false, startDate: dayKey(starts), startTime: timeText(starts), endDate: dayKey(ends), endTime: timeText(ends) };
}

/** The texts of an opened occurrence; an all-day one by its UTC dates, its last day being the
 * day before the exclusive end. Its clock times, unused while all day, are the new event's. */
export function timesOf(o: Pick<Occurrence, "starts" | "ends" | "all_day">): EditorTimes {
  if (!o.all_day) return timesFrom(new Date(o.starts * 1000), new Date(o.ends * 1000));
  const span = occurrenceSpan(o);
  return { allDay: true, startDate: span.first, startTime: "09:00", endDate: span.last, endTime: "10:00" };
}

/** Minutes of a date and time text counted on the wall clock (as if no clock ever changed), so
 * that moving a start keeps the length the user sees. */
function wallMinutes(date: string, time: string): number {
  const [y, m, d] = date.split("-").map(Number);
  const [hh, mm] = time.split(":").map(Number);
  const at = new Date(0);
  at.setUTCFullYear(y ?? 1970, (m ?? 1) - 1, d ?? 1);
  at.setUTCHours(hh ?? 0, mm ?? 0, 0, 0);
  return at.getTime() / 60_000;
}

function wallText(minutes: number): { date: string; time: string } {
  const d = new Date(minutes * 60_000);
  return { date: utcDayKey(d), time: `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}` };
}

/** The local instant of a date and time text. */
function localInstant(date: string, time: string): Date {
  const d = dayOf(date);
  const [hh, mm] = time.split(":").map(Number);
  d.setHours(hh ?? 0, mm ?? 0, 0, 0);
  return d;
}

const validDate = (s: string) => /^\d{4,}-\d{2}-\d{2}$/.test(s);
const validTime = (s: string) => /^\d{2}:\d{2}$/.test(s);

/** Whether every text the range needs holds a date (and time). */
function complete(t: EditorTimes): boolean {
  return validDate(t.startDate) && validDate(t.endDate) && (t.allDay || (validTime(t.startTime) && validTime(t.endTime)));
}

/** A new start: the end moves with it, keeping the length, when it was not before the start. */
export function moveStart(t: EditorTimes, startDate: string, startTime: string): EditorTimes {
  const moved = { ...t, startDate, startTime };
  if (!complete(t) || !validDate(startDate) || !validTime(startTime)) return moved;
  const before = wallMinutes(t.startDate, t.startTime);
  const end = wallMinutes(t.endDate, t.endTime);
  if (end < before) return moved;
  const shifted = wallText(end + (wallMinutes(startDate, startTime) - before));
  return { ...moved, endDate: shifted.date, endTime: shifted.time };
}

/** The range is wrong when, all day, the end date is before the start date, or, timed, the end
 * is not after the start. Unfinished texts are wrong too. */
export function rangeWrong(t: EditorTimes): boolean {
  if (!complete(t)) return true;
  if (t.allDay) return t.endDate < t.startDate;
  return localInstant(t.endDate, t.endTime).getTime() <= localInstant(t.startDate, t.startTime).getTime();
}

const daysText = (n: number) => (n === 1 ? translate("1 day") : translate("{n} days", { n }));

/** The length line of a right range, or null. */
export function lengthText(t: EditorTimes): string | null {
  if (rangeWrong(t)) return null;
  if (t.allDay) {
    const days = Math.round((wallMinutes(t.endDate, "00:00") - wallMinutes(t.startDate, "00:00")) / 1440) + 1;
    return daysText(days);
  }
  const minutes = Math.round((localInstant(t.endDate, t.endTime).getTime() - localInstant(t.startDate, t.startTime).getTime()) / 60_000);
  if (minutes <= 0) return null;
  if (minutes % 1440 === 0) return daysText(minutes / 1440);
  if (minutes < 60) return translate("{n} min", { n: minutes });
  if (minutes % 60 === 0) return translate("{n} hr", { n: minutes / 60 });
  return translate("{h} hr {m} min", { h: Math.floor(minutes / 60), m: minutes % 60 });
}

/** The starts and ends sent on save: local instants, or for all day 00:00 UTC of the start date
 * and 00:00 UTC of the day after the end date. */
export function savedTimes(t: EditorTimes): { starts: number; ends: number } {
  if (t.allDay) {
    return { starts: wallMinutes(t.startDate, "00:00") * 60, ends: wallMinutes(t.endDate, "00:00") * 60 + DAY_SECONDS };
  }
  return {
    starts: localInstant(t.startDate, t.startTime).getTime() / 1000,
    ends: localInstant(t.endDate, t.endTime).getTime() / 1000,
  };
}

// ---- Today's strip ----

/** The strip's longest list. */
export const STRIP_EVENTS = 6;
/** A video call's Join shows from this many seconds before it starts. */
export const JOIN_BEFORE_S = 900;

/** The video-meeting hosts: Zoom, Google Meet, Whereby, Webex, and Teams for work and personal
 * accounts. A link counts when its host is one of them or a sub-domain of one. */
export const MEETING_HOSTS = ["zoom.us", "meet.google.com", "whereby.com", "webex.com", "teams.microsoft.com", "teams.live.com"];

const HTTPS_LINK = /https:\/\/[^\s"'<>]+/g;

/** The first https address in the location and notes whose host is a meeting host. */
export function meetingLink(location: string, notes: string): string | null {
  for (const [url] of `${location} ${notes}`.matchAll(HTTPS_LINK)) {
    let host: string;
    try {
      host = new URL(url).hostname.toLowerCase();
    } catch {
      continue;
    }
    if (MEETING_HOSTS.some((m) => host === m || host.endsWith(`.${m}`))) return url;
  }
  return null;
}

/** The day's events the strip shows: all day or not yet over, none the user declined (the core
 * writes "DECLINED"), all-day first then by start, six at most. */
export function stripEvents(list: readonly Occurrence[], nowS: number): Occurrence[] {
  return list
    .filter((o) => (o.all_day || o.ends > nowS) && o.my_status.toLowerCase() !== "declined")
    .sort(byDayOrder)
    .slice(0, STRIP_EVENTS);
}

/** The strip's time for an event. */
export function stripWhen(o: Occurrence, nowS: number): string {
  if (o.all_day) return translate("All day");
  if (o.starts <= nowS && nowS < o.ends) return translate("Now, until {time}", { time: shortTime(o.ends) });
  return shortTime(o.starts);
}

/** The meeting link to Join now: a timed event with a link, starting in under 15 minutes or
 * already under way. */
export function joinLink(o: Occurrence, nowS: number): string | null {
  if (o.all_day || o.starts - nowS >= JOIN_BEFORE_S) return null;
  return meetingLink(o.location, o.notes);
}
