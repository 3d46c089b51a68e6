import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivityRow } from "../generated/records";
import { makeActivityRow } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { ACTIVITY_EVERY_MS, AgentActivityPage } from "./AgentActivityPage";

const NOW = Date.UTC(2026, 2, 10, 15) / 1000;

beforeEach(() => {
  process.env.TZ = "UTC";
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
  vi.setSystemTime(NOW * 1000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

let nextId = 1;
/** A row `ago` seconds before NOW. */
const row = (ago: number, extra: Partial<ActivityRow> = {}): ActivityRow => makeActivityRow({ id: nextId++, at: NOW - ago, ...extra });

function draw(answer: () => unknown) {
  const core = fakeCore(bridge, { agent_activity: answer, agent_activity_clear: {} });
  const opened: ActivityRow[] = [];
  render(<AgentActivityPage onOpenThread={(r) => opened.push(r)} />);
  return { core, opened };
}

const lineTexts = (within_: HTMLElement) =>
  [...within_.querySelectorAll(".activity-line")].map((l) => [l.querySelector(".activity-words")!.textContent, l.querySelector(".activity-count")?.textContent ?? ""]);

describe("the AI activity page", () => {
  it("shows Nothing yet with no rows", async () => {
    draw(() => []);
    await screen.findByText("Nothing yet");
    expect(screen.getByText("When a connected AI app uses your email, everything it does shows here.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Clear activity" })).toBeNull();
  });

  it("shows three reads and a search as one session: the headline, Read × 3 and the search", async () => {
    draw(() => [row(10), row(20), row(30), row(40, { tool: "search_mail", thread_id: null, subject: null, detail: { query: "plan" } })]);
    await screen.findByText("Claude only read your email this week.");
    expect(screen.getByText("Claude searched once and read 1 conversation. Nothing was moved, deleted or sent.")).toBeTruthy();
    const sessions = document.querySelectorAll(".activity-session");
    expect(sessions.length).toBe(1);
    expect(lineTexts(sessions[0] as HTMLElement)).toEqual([
      ["Read", "× 3"],
      ["Searched for “plan”", ""],
    ]);
    expect(screen.getByRole("heading", { name: "Today" })).toBeTruthy();
    // One app: no app chooser.
    expect(screen.queryByRole("button", { name: "Show which app" })).toBeNull();
  });

  it("folds more than two different reading lines behind their summary, first letter capital", async () => {
    draw(() => [row(10), row(20, { tool: "recent_mail", thread_id: null }), row(30, { tool: "list_folders", thread_id: null }), row(40, { tool: "archive_conversation", kind: "organizing" })]);
    const fold = await screen.findByRole("button", { name: "Read 1 conversation, looked at your newest mail, and listed your folders" });
    expect(fold.getAttribute("aria-expanded")).toBe("false");
    const session = document.querySelector(".activity-session") as HTMLElement;
    expect(lineTexts(session)).toEqual([["Archived", ""]]);
    fireEvent.click(fold);
    expect(lineTexts(session).map(([w]) => w)).toEqual(["Archived", "Read", "Looked at your newest mail", "Listed your folders"]);
  });

  it("marks refused and failed rows with the problem as tooltip, and opens only lines about a conversation", async () => {
    const refused = row(10, { tool: "delete_forever", kind: "organizing", outcome: "refused", problem: "Deleting for good isn't allowed." });
    const failed = row(20, { tool: "search_mail", outcome: "failed", problem: "The search timed out.", thread_id: null, subject: null, detail: { query: "x" } });
    const { opened } = draw(() => [refused, failed]);
    const pill = await screen.findByText("Refused", { selector: ".pill" });
    expect(pill.getAttribute("title")).toBe("Deleting for good isn't allowed.");
    expect(screen.getByText("Didn't work", { selector: ".pill" }).getAttribute("title")).toBe("The search timed out.");
    const open = screen.getByRole("button", { name: /Tried to delete for good/ });
    fireEvent.click(open);
    expect(opened.map((r) => r.id)).toEqual([refused.id]);
    expect(screen.queryByRole("button", { name: /Tried to search/ })).toBeNull();
  });

  it("filters by app and kind, says when nothing is of that kind", async () => {
    draw(() => [row(10), row(20, { app: "Cursor" }), row(30, { app: "Cursor", tool: "archive_conversation", kind: "organizing", outcome: "refused" })]);
    fireEvent.click(await screen.findByRole("button", { name: "Show which kind" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Refused" }));
    expect([...document.querySelectorAll(".activity-app")].map((e) => e.textContent)).toEqual(["Cursor"]);
    fireEvent.click(screen.getByRole("button", { name: "Show which app" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Claude" }));
    expect(screen.getByText("None of this kind")).toBeTruthy();
    expect(screen.getByText("Choose All activity to see everything.")).toBeTruthy();
    // The summary is of the whole week, whatever the filters.
    expect(screen.getByText("AI apps only read your email this week.")).toBeTruthy();
  });

  it("asks again every 5 seconds and keeps the rows when a read fails", async () => {
    let answer: unknown = [row(10)];
    const { core } = draw(() => {
      if (answer instanceof Error) throw { code: "db", message: answer.message };
      return answer;
    });
    await screen.findByText("Claude only read your email this week.");
    answer = new Error("busy");
    await act(async () => void (await vi.advanceTimersByTimeAsync(ACTIVITY_EVERY_MS)));
    expect(core.calls("agent_activity").length).toBe(2);
    expect(screen.getByText("Claude only read your email this week.")).toBeTruthy();
    answer = [row(5, { app: "Cursor", tool: "archive_conversation", kind: "organizing" }), row(10)];
    await act(async () => void (await vi.advanceTimersByTimeAsync(ACTIVITY_EVERY_MS)));
    await screen.findByText("1 change made to your email this week.");
  });

  it("clears after its confirmation: the page empties at once", async () => {
    const { core } = draw(() => [row(10)]);
    fireEvent.click(await screen.findByRole("button", { name: "Clear activity" }));
    const ask = screen.getByRole("dialog", { name: "Clear all AI activity?" });
    expect(ask.textContent).toContain("This only clears the record here. It doesn't undo anything the apps did.");
    fireEvent.click(within(ask).getByRole("button", { name: "Clear" }));
    expect(screen.getByText("Nothing yet")).toBeTruthy();
    await waitFor(() => expect(core.calls("agent_activity_clear").length).toBe(1));
  });

  it("draws app names, subjects and queries as text", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    draw(() => [row(10, { app: hostile, subject: hostile, who: hostile }), row(20, { app: hostile, tool: "search_mail", detail: { query: hostile } })]);
    await screen.findByText(`${hostile} only read your email this week.`);
    expect(document.querySelector(".settings-page img")).toBeNull();
    expect(screen.getByText(`Searched for “${hostile}”`)).toBeTruthy();
    expect(screen.getByText(hostile, { selector: ".activity-app" })).toBeTruthy();
  });
});
