import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Calendar, CalendarList, Occurrence } from "../generated/records";
import { makeOccurrence as occ } from "../test-support/records";
import { fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { CalendarView } from "./CalendarView";
import { STRIP_REFRESH_MS, TodayStrip } from "./TodayStrip";

const LOCAL: Calendar = { id: 1, account_id: null, kind: "local", name: "On this computer", hue: 210, problem: null };
const WORK: Calendar = { id: 2, account_id: 7, kind: "caldav", name: "Work", hue: 20, problem: "Server said no" };
const LIST: CalendarList = { calendars: [LOCAL], can_connect: [] };
const zoneBefore = process.env.TZ;

/** 10:10 on Friday 8 May 2026 in Berlin. */
function atBerlinMorning(fake: ("Date" | "setInterval" | "clearInterval")[] = ["Date"]) {
  process.env.TZ = "Europe/Berlin";
  vi.useFakeTimers({ toFake: fake });
  vi.setSystemTime(new Date("2026-05-08T10:10:00+02:00"));
}
const local = (d: number, h: number, m = 0) => new Date(2026, 4, d, h, m).getTime() / 1000;

beforeEach(() => atBerlinMorning());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  process.env.TZ = zoneBefore;
});

const cell = (label: RegExp) => screen.getByRole("gridcell", { name: label });
const chipsOf = (el: HTMLElement) => [...el.querySelectorAll(".calendar-chip")].map((c) => c.textContent);

describe("the month", () => {
  it("asks for the grid's window and draws chips, the rest as a count, and the chosen day's cards", async () => {
    const day = [9, 10, 11, 12].map((h) => occ({ title: `at ${h}`, starts: local(8, h, h === 10 ? 30 : 0), ends: local(8, h + 1) }));
    const holiday = occ({ title: "Holiday", all_day: true, starts: Date.UTC(2026, 4, 8) / 1000, ends: Date.UTC(2026, 4, 9) / 1000 });
    const declined = occ({ title: "Review", my_status: "DECLINED", location: "Room 4", starts: local(8, 16), ends: local(8, 17) });
    const core = fakeCore(bridge, { calendar_list: LIST, calendar_events: [...day, declined, holiday] });
    render(<CalendarView />);
    await screen.findByText("Review");
    // Grid of May 2026: Monday 27 April to Sunday 7 June, local midnights.
    expect(core.calls("calendar_events")[0]?.args).toEqual({ from: new Date(2026, 3, 27).getTime() / 1000, to: new Date(2026, 5, 8).getTime() / 1000 });
    expect(screen.getByRole("heading", { name: "May 2026" })).toBeTruthy();
    const friday = cell(/Friday, May 8, 2026/);
    expect(friday.getAttribute("aria-selected")).toBe("true");
    expect(friday.hasAttribute("data-today")).toBe(true);
    expect(chipsOf(friday)).toEqual(["Holiday", "9 AM at 9", "10:30 AM at 10"]);
    expect(within(friday).getByText("3 more")).toBeTruthy();
    expect(cell(/Saturday, May 9/).hasAttribute("data-weekend")).toBe(true);
    expect(cell(/Monday, April 27/).hasAttribute("data-other")).toBe(true);
    const column = screen.getByRole("complementary", { name: "Selected day" });
    expect(within(column).getByText("Today")).toBeTruthy();
    expect(within(column).getAllByRole("heading").map((h) => h.textContent)).toEqual(["All day", "Schedule"]);
    const review = within(column).getByText("Review").closest("button")!;
    expect(review.hasAttribute("data-declined")).toBe(true);
    expect(within(review).getByText("Declined")).toBeTruthy();
    expect(review.querySelector(".event-card-meta")?.textContent).toBe("4:00 PM – 5:00 PM · Room 4");
  });

  it("shows only the last month's answer when the months change fast, and an error keeps the grid", async () => {
    const answers = [held<Occurrence[]>(), held<Occurrence[]>(), held<Occurrence[]>()];
    let n = 0;
    fakeCore(bridge, { calendar_list: LIST, calendar_events: () => answers[n++]!.promise });
    render(<CalendarView />);
    await waitFor(() => expect(n).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    await waitFor(() => expect(n).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    await waitFor(() => expect(n).toBe(3));
    await act(async () => answers[2]!.resolve([occ({ title: "July thing", starts: local(8, 9) + 61 * 86_400, ends: local(8, 10) + 61 * 86_400 })]));
    // The June answer comes late and holds an event on a day the July grid shows too.
    await act(async () => answers[1]!.resolve([occ({ title: "June thing", starts: new Date(2026, 5, 30, 9).getTime() / 1000, ends: new Date(2026, 5, 30, 10).getTime() / 1000 })]));
    await act(async () => answers[0]!.resolve([occ({ title: "May thing", starts: local(8, 9), ends: local(8, 10) })]));
    expect(screen.getByRole("heading", { name: "July 2026" })).toBeTruthy();
    expect(chipsOf(cell(/July 8, 2026/))).toEqual(["9 AM July thing"]);
    expect(document.body.textContent).not.toContain("June thing");
    expect(document.body.textContent).not.toContain("May thing");
  });

  it("lists each calendar's problem and a load failure, keeping what the grid showed", async () => {
    let fail = false;
    fakeCore(bridge, {
      calendar_list: { calendars: [LOCAL, WORK], can_connect: [] },
      calendar_events: () => (fail ? Promise.reject({ code: "db", message: "Disk trouble" }) : [occ({ title: "Kept", starts: local(8, 9), ends: local(8, 10) })]),
    });
    render(<CalendarView />);
    await screen.findByText("Work couldn't refresh: Server said no");
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Today" }));
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    fireEvent.click(screen.getByRole("button", { name: "Previous month" }));
    await screen.findByText("Disk trouble");
    expect(chipsOf(cell(/May 8, 2026/))).toEqual(["9 AM Kept"]);
  });
});

describe("the event dialog", () => {
  async function openNew(answers: Record<string, unknown> = {}) {
    const core = fakeCore(bridge, { calendar_list: { calendars: [LOCAL, { ...WORK, problem: null }], can_connect: [] }, calendar_events: [], ...answers });
    render(<CalendarView />);
    await screen.findByText("Nothing planned");
    fireEvent.click(screen.getByRole("button", { name: "New event" }));
    return { core, dialog: screen.getByRole("dialog", { name: "New event" }) };
  }

  it("keeps Add event off without a title or with a wrong range, and sends a weekly event from the local times", async () => {
    const { core, dialog } = await openNew({ calendar_save: { id: 5 } });
    const add = within(dialog).getByRole("button", { name: "Add event" }) as HTMLButtonElement;
    // Today at 10:10: the next full hour.
    expect((within(dialog).getByLabelText("Start time") as HTMLInputElement).value).toBe("11:00");
    expect(within(dialog).getByText("1 hr")).toBeTruthy();
    expect(add.disabled).toBe(true);
    fireEvent.input(within(dialog).getByPlaceholderText("Add a title"), { target: { value: "Standup" } });
    fireEvent.input(within(dialog).getByLabelText("End time"), { target: { value: "10:30" } });
    expect(within(dialog).getByText("It ends before it starts.")).toBeTruthy();
    expect(add.disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText("End time"), { target: { value: "11:30" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Repeats" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Every week" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Calendar" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Work" }));
    fireEvent.click(add);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.calls("calendar_save")[0]?.args).toEqual({
      event: { id: null, calendar_id: 2, title: "Standup", location: "", notes: "", all_day: false, starts: local(8, 11), ends: local(8, 11, 30), repeat: "weekly" },
    });
    // Saved: the view asks again.
    expect(core.calls("calendar_events")).toHaveLength(2);
  });

  it("sends an all-day event as UTC midnights and shows a refusal in the dialog", async () => {
    const { core, dialog } = await openNew({ calendar_save: () => Promise.reject({ code: "conflict", message: "This was changed somewhere else just now, so here's the latest. Try your change again." }) });
    fireEvent.input(within(dialog).getByPlaceholderText("Add a title"), { target: { value: "Trip" } });
    fireEvent.click(within(dialog).getByRole("switch", { name: "All day" }));
    fireEvent.input(within(dialog).getByLabelText("Ends"), { target: { value: "2026-05-10" } });
    expect(within(dialog).getByText("3 days")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Add event" }));
    await within(dialog).findByText(/changed somewhere else/);
    expect(core.calls("calendar_save")[0]?.args["event"]).toMatchObject({ all_day: true, starts: Date.UTC(2026, 4, 8) / 1000, ends: Date.UTC(2026, 4, 11) / 1000 });
  });

  it("changes a repeating event from the opened time, and asks before deleting every time", async () => {
    const weekly = occ({ event_id: 40, title: "Standup", repeats: true, starts: local(8, 9), ends: local(8, 10), organizer: "boss@x.io", attendees: [{ name: "", address: "ann@x.io", status: "" }, { name: "Bo", address: "bo@x.io", status: "" }] });
    const core = fakeCore(bridge, { calendar_list: LIST, calendar_events: [weekly], calendar_save: { id: 40 }, calendar_delete: { deleted: true } });
    render(<CalendarView />);
    fireEvent.click((await screen.findAllByText("Standup")).find((e) => e.closest(".event-card"))!);
    const dialog = screen.getByRole("dialog", { name: "Event" });
    expect(within(dialog).getByText("Repeats. Changes apply to every time.")).toBeTruthy();
    expect(within(dialog).getByText("ann@x.io, Bo")).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: "Repeats" })).toBeNull();
    fireEvent.input(within(dialog).getByLabelText("Start time"), { target: { value: "10:00" } });
    expect((within(dialog).getByLabelText("End time") as HTMLInputElement).value).toBe("11:00");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(core.calls("calendar_save")).toHaveLength(1));
    expect(core.calls("calendar_save")[0]?.args["event"]).toEqual({
      id: 40, calendar_id: 1, title: "Standup", location: "", notes: "", all_day: false, starts: local(8, 10), ends: local(8, 11), occurrence: local(8, 9),
    });
    fireEvent.click((await screen.findAllByText("Standup")).find((e) => e.closest(".event-card"))!);
    fireEvent.click(within(screen.getByRole("dialog", { name: "Event" })).getByRole("button", { name: "Delete" }));
    const ask = screen.getByRole("dialog", { name: "Delete Standup?" });
    expect(within(ask).getByText("Every time it repeats will go too.")).toBeTruthy();
    fireEvent.click(within(ask).getByRole("button", { name: "Yes, delete" }));
    await waitFor(() => expect(core.calls("calendar_delete")[0]?.args).toEqual({ id: 40 }));
  });

  it("opens a changed time of a repeating event read-only, without delete", async () => {
    const moved = occ({ title: "Moved", is_override: true, starts: local(8, 14), ends: local(8, 15) });
    fakeCore(bridge, { calendar_list: LIST, calendar_events: [moved] });
    render(<CalendarView />);
    fireEvent.click((await screen.findAllByText("Moved")).find((e) => e.closest(".event-card"))!);
    const dialog = screen.getByRole("dialog", { name: "Event" });
    expect(within(dialog).getByText(/one changed time of a repeating event/)).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(dialog).getByPlaceholderText("Add a title") as HTMLInputElement).matches(":disabled")).toBe(true);
    expect(within(dialog).queryByRole("button", { name: "Delete" })).toBeNull();
  });
});

describe("connecting", () => {
  it("disables every row while one connects, shows a failure, and loads again", async () => {
    const answer = held<unknown>();
    const core = fakeCore(bridge, {
      calendar_list: { calendars: [LOCAL], can_connect: [{ account_id: 7, email: "alice@example.test" }, { account_id: 8, email: "bob@example.test" }] },
      calendar_events: [],
      calendar_connect: () => answer.promise,
    });
    render(<CalendarView />);
    await screen.findByText("alice@example.test");
    fireEvent.click(screen.getAllByRole("button", { name: "Connect" })[0]!);
    expect(screen.getAllByRole("button", { name: "Connect" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(core.calls("calendar_connect")[0]?.args).toEqual({ account_id: 7 });
    await act(async () => answer.resolve(Promise.reject({ code: "not_found", message: "No calendar here." })));
    await screen.findByText("No calendar here.");
    expect(screen.getAllByRole("button", { name: "Connect" }).some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    await waitFor(() => expect(core.calls("calendar_list")).toHaveLength(2));
  });
});

describe("today's strip", () => {
  it("asks for today at once and every minute, and offers Join from 15 minutes before the call", async () => {
    atBerlinMorning(["Date", "setInterval", "clearInterval"]);
    vi.setSystemTime(new Date("2026-05-08T10:40:00+02:00"));
    const call = occ({ title: "Weekly sync", starts: local(8, 11), ends: local(8, 11, 30), notes: "Join at https://acme.zoom.us/j/77 please" });
    const fake = occ({ title: "Look-alike", starts: local(8, 10, 50), ends: local(8, 12), location: "https://notzoom.us/j/1" });
    const declined = occ({ title: "Skipped", my_status: "DECLINED", starts: local(8, 10), ends: local(8, 12) });
    const core = fakeCore(bridge, { calendar_events: [call, fake, declined, occ({ title: "", all_day: true, starts: Date.UTC(2026, 4, 8) / 1000, ends: Date.UTC(2026, 4, 9) / 1000 })] });
    render(<TodayStrip />);
    const strip = await screen.findByRole("list", { name: "Today's calendar" });
    expect(core.calls("calendar_events")[0]?.args).toEqual({ from: local(8, 0), to: local(8, 0) + 86_400 });
    expect([...strip.querySelectorAll(".today-event")].map((e) => e.textContent)).toEqual(["All day(no title)", "10:50 AM" + "Look-alike", "11:00 AM" + "Weekly sync"]);
    expect(within(strip).queryByRole("link", { name: "Join" })).toBeNull();
    // Twenty minutes away: no Join; six minutes later, at the next refresh, Join.
    vi.setSystemTime(new Date("2026-05-08T10:46:00+02:00"));
    await act(async () => {
      vi.advanceTimersByTime(STRIP_REFRESH_MS);
    });
    await waitFor(() => expect(within(strip).getByRole("link", { name: "Join" }).getAttribute("href")).toBe("https://acme.zoom.us/j/77"));
    expect(core.calls("calendar_events")).toHaveLength(2);
    // Under way: "Now, until", marked; a failed refresh keeps the list.
    core.answers["calendar_events"] = () => Promise.reject({ code: "db", message: "x" });
    vi.setSystemTime(new Date("2026-05-08T11:05:00+02:00"));
    await act(async () => {
      vi.advanceTimersByTime(STRIP_REFRESH_MS);
    });
    await waitFor(() => expect(screen.getByText("Now, until 11:30 AM").closest(".today-event")?.hasAttribute("data-now")).toBe(true));
  });

  it("draws nothing when nothing is left today", async () => {
    const core = fakeCore(bridge, { calendar_events: [occ({ my_status: "declined", starts: local(8, 11), ends: local(8, 12) })] });
    const { container } = render(<TodayStrip />);
    await waitFor(() => expect(core.calls("calendar_events")).toHaveLength(1));
    expect(container.innerHTML).toBe("");
  });
});
