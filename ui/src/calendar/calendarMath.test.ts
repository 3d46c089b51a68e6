import { afterEach, describe, expect, it, vi } from "vitest";
import { makeOccurrence } from "../test-support/records";
import {
  byDay,
  cellChips,
  dayKey,
  gridDays,
  gridRange,
  joinLink,
  lengthText,
  meetingLink,
  moveStart,
  newEventStart,
  occurrenceSpan,
  rangeWrong,
  savedTimes,
  shownTitle,
  stripEvents,
  stripWhen,
  timesOf,
} from "./calendarMath";

const ZONES = ["Europe/Berlin", "America/Los_Angeles"];
const zoneBefore = process.env.TZ;
function inZone(zone: string) {
  process.env.TZ = zone;
}
afterEach(() => {
  process.env.TZ = zoneBefore;
  vi.useRealTimers();
});

/** Unix seconds of a local wall time in the current zone. */
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
const utc = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 1000;

const occ = makeOccurrence;

describe("the grid", () => {
  it.each(ZONES)("starts on the Monday on or before the first, six weeks long (%s)", (zone) => {
    inZone(zone);
    // June 2026 begins on a Monday, March 2026 on a Sunday.
    const june = gridDays(new Date(2026, 5, 17));
    expect([june[0], june.length, june[41]]).toEqual(["2026-06-01", 42, "2026-07-12"]);
    expect(gridDays(new Date(2026, 2, 1))[0]).toBe("2026-02-23");
    // Across the spring clock change every day is still listed once.
    const march = gridDays(new Date(2026, 2, 1));
    expect(new Set(march).size).toBe(42);
    expect(march).toContain("2026-03-29");
    expect(march).toContain("2026-03-08");
    const { from, to } = gridRange(march);
    expect([from, to]).toEqual([local(2026, 2, 23), local(2026, 4, 6)]);
  });
});

describe("the days an occurrence covers", () => {
  it.each(ZONES)("timed by local dates, all-day by UTC dates (%s)", (zone) => {
    inZone(zone);
    expect(occurrenceSpan(occ({ starts: local(2026, 5, 4, 23), ends: local(2026, 5, 5, 1) }))).toEqual({ first: "2026-05-04", last: "2026-05-05" });
    expect(occurrenceSpan(occ({ starts: local(2026, 5, 4, 23), ends: local(2026, 5, 5, 0) }))).toEqual({ first: "2026-05-04", last: "2026-05-04" });
    const oneDay = occ({ all_day: true, starts: utc(2026, 5, 4), ends: utc(2026, 5, 5) });
    expect(occurrenceSpan(oneDay)).toEqual({ first: "2026-05-04", last: "2026-05-04" });
    // An end before its start shows the first day alone.
    expect(occurrenceSpan(occ({ starts: local(2026, 5, 4, 10), ends: local(2026, 5, 2, 10) }))).toEqual({ first: "2026-05-04", last: "2026-05-04" });
    expect(occurrenceSpan(occ({ all_day: true, starts: utc(2026, 5, 4), ends: utc(2026, 5, 4) }))).toEqual({ first: "2026-05-04", last: "2026-05-04" });
  });

  it("buckets a day all-day first, then by start, and clips long events to the grid", () => {
    inZone("Europe/Berlin");
    const days = gridDays(new Date(2026, 4, 1));
    const late = occ({ title: "late", starts: local(2026, 5, 6, 15), ends: local(2026, 5, 6, 16) });
    const early = occ({ title: "early", starts: local(2026, 5, 6, 8), ends: local(2026, 5, 6, 9) });
    const holiday = occ({ title: "holiday", all_day: true, starts: utc(2026, 5, 6), ends: utc(2026, 5, 7) });
    // Forty years long: only the shown days are visited.
    const era = occ({ title: "era", starts: local(2000, 1, 1), ends: local(2040, 1, 1) });
    const buckets = byDay([late, early, era, holiday], days);
    expect(buckets.get("2026-05-06")?.map((o) => o.title)).toEqual(["holiday", "era", "early", "late"]);
    expect(days.every((d) => buckets.get(d)?.includes(era))).toBe(true);
    expect(buckets.get("2026-05-07")?.map((o) => o.title)).toEqual(["era"]);
  });

  it("cuts a huge title at a whole character", () => {
    expect(shownTitle("short")).toBe("short");
    expect(shownTitle("x".repeat(1 << 20))).toHaveLength(300);
    const pairs = `${"x".repeat(299)}😀😀`;
    expect(shownTitle(pairs)).toBe("x".repeat(299));
  });

  it("draws three chips and counts the rest", () => {
    const four = [1, 2, 3, 4].map((h) => occ({ starts: h * 3600 }));
    expect(cellChips(four)).toEqual({ chips: four.slice(0, 3), more: 1 });
    expect(cellChips(four.slice(0, 3)).more).toBe(0);
  });
});

describe("a new event's start", () => {
  it.each([
    ["another day", "2026-05-08T14:10", "2026-05-09", "2026-05-09T09:00", "2026-05-09T10:00"],
    ["today, at the next full hour", "2026-05-08T14:10", "2026-05-08", "2026-05-08T15:00", "2026-05-08T16:00"],
    ["today at 23:30, at 23:00", "2026-05-08T23:30", "2026-05-08", "2026-05-08T23:00", "2026-05-09T00:00"],
  ])("%s", (_, now, chosen, starts, ends) => {
    inZone("America/Los_Angeles");
    const got = newEventStart(chosen, new Date(now));
    const text = (d: Date) => `${dayKey(d)}T${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    expect([text(got.starts), text(got.ends)]).toEqual([starts, ends]);
  });
});

describe("the editor's times", () => {
  it.each(ZONES)("shows a one-day all-day event as one date, one day, and saves it back unchanged (%s)", (zone) => {
    inZone(zone);
    const o = occ({ all_day: true, starts: utc(2026, 5, 4), ends: utc(2026, 5, 5) });
    const t = timesOf(o);
    expect([t.startDate, t.endDate, lengthText(t)]).toEqual(["2026-05-04", "2026-05-04", "1 day"]);
    expect(savedTimes(t)).toEqual({ starts: o.starts, ends: o.ends });
  });

  it("moves the end with the start keeping the length, but not when the range was wrong", () => {
    inZone("Europe/Berlin");
    const t = timesOf(occ({ starts: local(2026, 3, 28, 10), ends: local(2026, 3, 28, 12) }));
    // Across the clock change of the 29th the end stays two wall-clock hours later.
    const moved = moveStart(t, "2026-03-29", "10:00");
    expect([moved.endDate, moved.endTime]).toEqual(["2026-03-29", "12:00"]);
    const late = moveStart(t, "2026-03-28", "23:30");
    expect([late.endDate, late.endTime]).toEqual(["2026-03-29", "01:30"]);
    const wrong = { ...t, endDate: "2026-03-27" };
    expect(rangeWrong(wrong)).toBe(true);
    expect(lengthText(wrong)).toBeNull();
    expect(moveStart(wrong, "2026-03-26", "10:00")).toMatchObject({ endDate: "2026-03-27", endTime: "12:00" });
    expect(savedTimes(moved)).toEqual({ starts: local(2026, 3, 29, 10), ends: local(2026, 3, 29, 12) });
  });

  it.each([
    [false, "2026-05-04", "10:00", "2026-05-04", "11:30", "1 hr 30 min"],
    [false, "2026-05-04", "10:00", "2026-05-06", "10:00", "2 days"],
    [false, "2026-05-04", "10:00", "2026-05-04", "13:00", "3 hr"],
    [false, "2026-05-04", "10:00", "2026-05-04", "10:45", "45 min"],
    [false, "2026-05-04", "10:00", "2026-05-04", "10:00", null],
    [true, "2026-05-04", "10:00", "2026-05-06", "09:00", "3 days"],
    [true, "2026-05-04", "10:00", "2026-05-03", "11:00", null],
    [false, "2026-05-04", "", "2026-05-04", "11:00", null],
  ])("all day %s, %s %s to %s %s: %s", (allDay, startDate, startTime, endDate, endTime, want) => {
    inZone("America/Los_Angeles");
    expect(lengthText({ allDay, startDate, startTime, endDate, endTime })).toBe(want);
  });
});

describe("today's strip", () => {
  const NOW = Date.UTC(2026, 4, 8, 9, 0) / 1000;

  it.each([
    ["https://zoom.us/j/1", "https://zoom.us/j/1"],
    ["call https://acme.zoom.us/j/2?pwd=x now", "https://acme.zoom.us/j/2?pwd=x"],
    ["https://teams.microsoft.com/l/meetup", "https://teams.microsoft.com/l/meetup"],
    ["https://MEET.GOOGLE.COM/abc", "https://MEET.GOOGLE.COM/abc"],
    ["https://notzoom.us/j/1", null],
    ["https://zoom.us.evil.example/j/1", null],
    ["https://zoom.us@evil.example/", null],
    ["http://zoom.us/j/1", null],
    ["<https://whereby.com/room>", "https://whereby.com/room"],
    ["https://example.com/a then https://x.webex.com/b", "https://x.webex.com/b"],
  ])("finds the meeting link in %j", (text, want) => {
    expect(meetingLink(text, "")).toBe(want);
  });

  it("finds a link in the notes after a megabyte of text", () => {
    expect(meetingLink("Room 4", `${"x ".repeat(500_000)} https://teams.live.com/meet/9`)).toBe("https://teams.live.com/meet/9");
  });

  it("leaves out past and declined events (also running ones), orders and keeps six", () => {
    const running = occ({ title: "running", starts: NOW - 600, ends: NOW + 600 });
    const declinedRunning = occ({ title: "declined", my_status: "DECLINED", starts: NOW - 600, ends: NOW + 600 });
    const over = occ({ title: "over", starts: NOW - 7200, ends: NOW - 3600 });
    const allDay = occ({ title: "holiday", all_day: true, starts: utc(2026, 5, 8), ends: utc(2026, 5, 9) });
    const later = [1, 2, 3, 4, 5].map((h) => occ({ title: `later ${h}`, starts: NOW + h * 3600, ends: NOW + h * 3600 + 600 }));
    const shown = stripEvents([...later, over, declinedRunning, running, allDay], NOW);
    expect(shown.map((o) => o.title)).toEqual(["holiday", "running", "later 1", "later 2", "later 3", "later 4"]);
    expect(stripEvents([occ({ my_status: "declined", starts: NOW + 60, ends: NOW + 120 })], NOW)).toEqual([]);
  });

  it("says when, and offers Join from 15 minutes before a timed call", () => {
    inZone("UTC");
    const call = (inS: number) => occ({ starts: NOW + inS, ends: NOW + inS + 1800, location: "https://zoom.us/j/5" });
    expect(joinLink(call(20 * 60), NOW)).toBeNull();
    expect(joinLink(call(14 * 60), NOW)).toBe("https://zoom.us/j/5");
    expect(joinLink(call(-600), NOW)).toBe("https://zoom.us/j/5");
    expect(joinLink({ ...call(60), all_day: true }, NOW)).toBeNull();
    expect(stripWhen(call(-600), NOW)).toBe("Now, until 9:20 AM");
    expect(stripWhen(call(20 * 60), NOW)).toBe("9:20 AM");
    expect(stripWhen({ ...call(0), all_day: true }, NOW)).toBe("All day");
  });
});
