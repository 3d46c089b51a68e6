import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { fixClock } from "../test-support/clock";
import { makeMessage } from "../test-support/records";
import { DueDateCard, dayBeforeAt, dueCardShown } from "./DueDateCard";

/** Engine answers by command name; an Error is a failure. */
let answers: Record<string, unknown> = {};
// Wednesday 18 March 2026, 10:00 UTC.
const NOW = Date.parse("2026-03-18T10:00:00Z");
fixClock("2026-03-18T10:00:00Z");
beforeEach(() => {
  answers = {};
  bridge.invoked.length = 0;
  bridge.answer = (cmd, args) => {
    if (cmd !== "call") return null;
    const answer = answers[(args as { cmd: string }).cmd];
    if (answer instanceof Error) throw { code: "failed", message: answer.message };
    return answer ?? {};
  };
});
afterEach(() => cleanup());

const sent = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);
const at = (iso: string) => Date.parse(iso) / 1000;
const due = (dueAt: number) =>
  makeMessage({ id: 5, account_id: 1, thread_id: "t", subject: "Invoice", from: { name: "Ana", address: "ana@example.org" }, due_at: dueAt });

describe("the due-date card", () => {
  it.each([
    ["due tomorrow", at("2026-03-19T00:00:00Z"), true],
    ["due yesterday, 23 h ago", at("2026-03-17T11:00:00Z"), true],
    ["exactly a day ago", at("2026-03-17T10:00:00Z"), true],
    ["more than a day ago", at("2026-03-17T09:59:59Z"), false],
  ])("%s: shown %s", (_name, dueAt, shown) => {
    expect(dueCardShown(dueAt, NOW / 1000)).toBe(shown);
  });

  it.each([
    // The day before at 09:00 local, when that is more than an hour away.
    ["due in three days", at("2026-03-21T00:00:00Z"), at("2026-03-20T09:00:00Z")],
    // Due today: the morning before is gone, so an hour from now.
    ["due today", at("2026-03-18T17:00:00Z"), NOW / 1000 + 3600],
    ["due tomorrow, the morning before already past", at("2026-03-19T08:00:00Z"), NOW / 1000 + 3600],
  ])("Remind me the day before, %s", (_name, dueAt, want) => {
    expect(dayBeforeAt(dueAt, NOW)).toBe(want);
  });

  it("names the due day, snoozes on Remind me the day before and reports it; no calendar, no calendar button", async () => {
    answers["calendar_list"] = new Error("not here");
    const snoozed = vi.fn();
    render(<DueDateCard message={due(at("2026-03-18T17:00:00Z"))} snoozed={snoozed} />);
    expect(screen.getByText("Wednesday, March 18")).toBeTruthy();
    await waitFor(() => expect(sent("calendar_list")).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Add to calendar" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remind me the day before" }));
    await screen.findByText("Snoozed: it leaves your inbox now and comes back the morning before.");
    expect(sent("thread_snooze")).toEqual([{ account_id: 1, thread_id: "t", at: NOW / 1000 + 3600 }]);
    expect(snoozed).toHaveBeenCalledOnce();
    expect(screen.queryByRole("button", { name: "Remind me the day before" })).toBeNull();
  });

  it("keeps the buttons and shows a failure under them", async () => {
    answers["thread_snooze"] = new Error("The store is locked.");
    answers["calendar_list"] = [{ id: 3, problem: "Signed out" }];
    render(<DueDateCard message={due(at("2026-03-21T00:00:00Z"))} />);
    fireEvent.click(screen.getByRole("button", { name: "Remind me the day before" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The store is locked.");
    expect(screen.getByRole("button", { name: "Remind me the day before" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add to calendar" })).toBeNull();
  });

  it("adds an all-day event on the due day to the first calendar without a problem", async () => {
    answers["calendar_list"] = [{ id: 3, problem: "Signed out" }, { id: 4 }];
    render(<DueDateCard message={due(at("2026-03-21T00:00:00Z"))} />);
    fireEvent.click(await screen.findByRole("button", { name: "Add to calendar" }));
    await screen.findByText("Added to your calendar.");
    const starts = at("2026-03-21T00:00:00Z");
    expect(sent("calendar_save")).toEqual([
      { event: { calendar_id: 4, title: "Invoice", location: "", notes: "From an email from Ana", starts, ends: starts + 86_400, all_day: true } },
    ]);
  });
});
