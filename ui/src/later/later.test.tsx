import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ContextMenu } from "../components";
import { laterChoices, tomorrowMorning } from "./choices";
import { DateTimeDialog } from "./DateTimeDialog";
import { LaterChoiceItems } from "./LaterChoiceItems";

const zoneBefore = process.env.TZ;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  process.env.TZ = zoneBefore;
});

const shown = (at: number) => new Date(at * 1000).toISOString().slice(0, 16);

describe("laterChoices", () => {
  // 2026-03-18 is a Wednesday. The Berlin case is the Saturday before the clocks go forward.
  it.each([
    ["UTC", "2026-03-18T05:30:00Z", [["This morning", "2026-03-18T09:00"], ["This evening", "2026-03-18T18:00"], ["Tomorrow morning", "2026-03-19T09:00"], ["This weekend", "2026-03-21T09:00"], ["Next week", "2026-03-23T09:00"]]],
    ["UTC", "2026-03-20T10:00:00Z", [["Later today", "2026-03-20T13:00"], ["This evening", "2026-03-20T18:00"], ["Tomorrow morning", "2026-03-21T09:00"], ["Next week", "2026-03-23T09:00"]]],
    ["UTC", "2026-03-21T10:00:00Z", [["Later today", "2026-03-21T13:00"], ["This evening", "2026-03-21T18:00"], ["Tomorrow morning", "2026-03-22T09:00"], ["Next week", "2026-03-23T09:00"]]],
    ["UTC", "2026-03-22T10:00:00Z", [["Later today", "2026-03-22T13:00"], ["This evening", "2026-03-22T18:00"], ["Tomorrow morning", "2026-03-23T09:00"], ["Next weekend", "2026-03-28T09:00"]]],
    ["UTC", "2026-03-18T17:00:00Z", [["This evening", "2026-03-18T18:00"], ["Tomorrow morning", "2026-03-19T09:00"], ["This weekend", "2026-03-21T09:00"], ["Next week", "2026-03-23T09:00"]]],
    ["UTC", "2026-03-18T17:59:30Z", [["Tomorrow morning", "2026-03-19T09:00"], ["This weekend", "2026-03-21T09:00"], ["Next week", "2026-03-23T09:00"]]],
    ["UTC", "2026-03-19T20:00:00Z", [["Tomorrow morning", "2026-03-20T09:00"], ["This weekend", "2026-03-21T09:00"], ["Next week", "2026-03-23T09:00"]]],
    // 05:30 local on Saturday 28 March in Berlin (UTC+1); from Sunday it is UTC+2, so 09:00 is 07:00 UTC.
    ["Europe/Berlin", "2026-03-28T04:30:00Z", [["This morning", "2026-03-28T08:00"], ["This evening", "2026-03-28T17:00"], ["Tomorrow morning", "2026-03-29T07:00"], ["Next week", "2026-03-30T07:00"]]],
  ])("%s %s", (zone, at, want) => {
    process.env.TZ = zone;
    const now = new Date(at);
    expect(laterChoices(now).map((c) => [c.label, shown(c.at)])).toEqual(want);
    expect(shown(tomorrowMorning(now))).toBe(want.find(([label]) => label === "Tomorrow morning")?.[1]);
  });

  it("keeps a choice only when it is more than 60 s away, and hints with weekday, hour and minute", () => {
    process.env.TZ = "UTC";
    expect(laterChoices(new Date("2026-03-18T17:58:59Z"))[0]?.label).toBe("This evening");
    expect(laterChoices(new Date("2026-03-18T17:59:00Z"))[0]?.label).toBe("Tomorrow morning");
    expect(laterChoices(new Date("2026-03-18T05:30:00Z"))[0]?.hint).toBe("Wed 9:00 AM");
  });
});

describe("LaterChoiceItems", () => {
  it("closes the menu and passes the time, or asks for another", () => {
    process.env.TZ = "UTC";
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-18T05:30:00Z"));
    const close = vi.fn();
    const pick = vi.fn();
    const other = vi.fn();
    render(
      <ContextMenu label="Snooze until" x={0} y={0} close={close}>
        <LaterChoiceItems close={close} pick={pick} other={other} />
      </ContextMenu>,
    );
    const items = screen.getAllByRole("menuitem").map((b) => b.textContent);
    expect(items).toEqual([
      "This morningWed 9:00 AM",
      "This eveningWed 6:00 PM",
      "Tomorrow morningThu 9:00 AM",
      "This weekendSat 9:00 AM",
      "Next weekMon 9:00 AM",
      "Pick a date and time",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Tomorrow morning/ }));
    expect(pick).toHaveBeenCalledWith(Date.parse("2026-03-19T09:00:00Z") / 1000);
    fireEvent.click(screen.getByRole("menuitem", { name: "Pick a date and time" }));
    expect(other).toHaveBeenCalledOnce();
    expect(close).toHaveBeenCalledTimes(2);
  });
});

describe("DateTimeDialog", () => {
  beforeEach(() => {
    process.env.TZ = "UTC";
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-18T10:07:45Z"));
  });

  const open = () => {
    const pick = vi.fn();
    const close = vi.fn();
    const props = { title: "Snooze until", confirmLabel: "Snooze", note: "Comes back then.", pick, close };
    const view = render(<DateTimeDialog {...props} />);
    const field = screen.getByLabelText("Date and time") as HTMLInputElement;
    const confirm = screen.getByRole("button", { name: "Snooze" }) as HTMLButtonElement;
    return { pick, close, field, confirm, redraw: () => view.rerender(<DateTimeDialog {...props} />) };
  };

  it("starts an hour ahead to the minute and passes the picked time on Enter", () => {
    const { pick, field, confirm } = open();
    expect(field.value).toBe("2026-03-18T11:07");
    expect(screen.getByText("Comes back then.")).toBeTruthy();
    fireEvent.input(field, { target: { value: "2026-03-19T08:30" } });
    fireEvent.submit(confirm.form!);
    expect(pick).toHaveBeenCalledWith(Date.parse("2026-03-19T08:30:00Z") / 1000);
  });

  it("refuses a time in the past, also one that passed while the dialog was open", () => {
    const { pick, close, field, confirm, redraw } = open();
    fireEvent.input(field, { target: { value: "2026-03-18T10:07" } });
    expect(confirm.disabled).toBe(true);
    expect(screen.getByText("Pick a time that's still to come.")).toBeTruthy();
    expect(screen.queryByText("Comes back then.")).toBeNull();
    fireEvent.submit(confirm.form!);
    expect(pick).not.toHaveBeenCalled();

    fireEvent.input(field, { target: { value: "2026-03-18T10:09" } });
    expect(confirm.disabled).toBe(false);
    vi.setSystemTime(new Date("2026-03-18T10:09:00Z"));
    redraw();
    expect(confirm.disabled).toBe(true);

    fireEvent.input(field, { target: { value: "" } });
    expect(confirm.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(close).toHaveBeenCalledOnce();
  });
});
