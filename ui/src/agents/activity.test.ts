import { afterEach, describe, expect, it } from "vitest";
import type { ActivityRow } from "../generated/records";
import { makeActivityRow } from "../test-support/records";
import { chooseLanguageForTesting } from "../i18n";
import { fixClock } from "../test-support/clock";
import { activitySummary, activityWords, capitalised, daysOf, readingSummary, sessionSpan, sessionsOf } from "./activity";

fixClock("2026-03-10T15:00:00Z");
afterEach(() => chooseLanguageForTesting("en"));

const NOW = Date.UTC(2026, 2, 10, 15) / 1000;
let nextId = 1;

/** A row `ago` seconds before NOW. */
const row = (ago: number, extra: Partial<ActivityRow> = {}): ActivityRow => makeActivityRow({ id: nextId++, at: NOW - ago, ...extra });

const search = (ago: number, query = "plan", extra: Partial<ActivityRow> = {}) => row(ago, { tool: "search_mail", thread_id: null, subject: null, detail: { query }, ...extra });
const send = (ago: number, needsOk: boolean, outcome = "done") =>
  row(ago, { tool: "send_email", kind: "sending", outcome, detail: { to: "ann@example.org", cc: "", subject: "Hi", needs_ok: needsOk } });
const archive = (ago: number, outcome = "done") => row(ago, { tool: "archive_conversation", kind: "organizing", outcome });

describe("the weekly summary", () => {
  it.each<[string, ActivityRow[], string, string | null]>([
    ["nothing", [], "No AI app has used your email this week.", null],
    ["rows older than a week only", [row(604_801)], "No AI app has used your email this week.", null],
    [
      "one app reading",
      [row(10), row(20), row(30, { thread_id: "t2" }), search(40)],
      "Claude only read your email this week.",
      "Claude searched once and read 2 conversations. Nothing was moved, deleted or sent.",
    ],
    [
      "a send that waited for approval is no change",
      [send(10, true), row(20)],
      "Claude only read your email this week.",
      "Claude read 1 conversation. Nothing was moved, deleted or sent.",
    ],
    ["a send without approval is a change", [send(10, false), row(20)], "1 change made to your email this week.", "Claude read 1 conversation."],
    [
      "two apps, one change and two refusals",
      [archive(5), archive(6, "refused"), row(10, { app: "Cursor", tool: "list_folders" }), row(15, { outcome: "refused" })],
      "1 change made to your email this week.",
      "Cursor listed your folders. 2 requests were refused.",
    ],
    ["two changes", [archive(5), archive(6)], "2 changes made to your email this week.", null],
    [
      "two apps only reading",
      [row(5), row(6, { app: "Cursor", tool: "recent_mail" })],
      "AI apps only read your email this week.",
      "Claude read 1 conversation. Cursor looked at your newest mail. Nothing was moved, deleted or sent.",
    ],
    ["one app, nothing that worked", [archive(5, "refused")], "Claude didn't change your email this week.", "1 request was refused. Nothing was moved, deleted or sent."],
    ["two apps, only failures", [archive(5, "failed"), archive(6, "failed"), row(7, { app: "Cursor", outcome: "failed" })], "AI apps didn't change your email this week.", "Nothing was moved, deleted or sent."],
  ])("%s", (_, rows, headline, detail) => {
    expect(activitySummary(rows, NOW)).toEqual({ headline, detail });
  });

  it("names the reading in its fixed order, whatever the order of the rows", () => {
    const tools = ["list_drafts", "list_folders", "list_inboxes", "spam_or_trash", "recent_mail", "read_attachment", "read_attachment", "read_conversation", "search_mail", "search_mail", "search_mail"];
    const rows = tools.map((tool, i) => row(i, { tool, thread_id: `t${i}` }));
    expect(readingSummary(rows)).toBe(
      "searched 3 times, read 1 conversation, opened 2 attachments, looked at your newest mail, looked in spam or trash, listed your inboxes, listed your folders, and listed your drafts",
    );
    expect(readingSummary([])).toBe("");
    chooseLanguageForTesting("de");
    expect(readingSummary([search(1), row(2)])).toBe("hat einmal gesucht und hat 1 Unterhaltung gelesen");
  });
});

describe("a row's words", () => {
  it.each<[Partial<ActivityRow>, string]>([
    [{ tool: "search_mail", detail: { query: "invoices" } }, "Searched for “invoices”"],
    [{ tool: "search_mail", detail: null, outcome: "refused" }, "Tried to search for “”"],
    [{ tool: "mark_read", detail: { read: false } }, "Marked unread"],
    [{ tool: "mark_read", detail: { read: true }, outcome: "failed" }, "Tried to mark read"],
    [{ tool: "move_conversation", detail: { folder: "Receipts" } }, "Moved to Receipts"],
    [{ tool: "move_conversation", detail: { folder: "" } }, "Moved to another folder"],
    [{ tool: "save_draft", detail: { to: "ann@example.org", cc: "bo@example.org" } }, "Saved a draft to ann@example.org, cc bo@example.org"],
    [{ tool: "send_email", detail: { to: "ann@example.org", cc: "", needs_ok: true } }, "Asked you to approve sending to ann@example.org"],
    [{ tool: "send_email", detail: { to: "ann@example.org", needs_ok: true }, outcome: "refused" }, "Tried to send to ann@example.org"],
    [{ tool: "send_email", detail: { to: "ann@example.org", needs_ok: false } }, "Sent to ann@example.org"],
    [{ tool: "delete_forever", outcome: "refused" }, "Tried to delete for good"],
    [{ tool: "something_new" }, "Used your email"],
  ])("%j reads %j", (extra, words) => {
    expect(activityWords(row(0, extra))).toBe(words);
  });
});

describe("sessions and days", () => {
  it.each<[string, number[], number]>([
    ["10 minutes apart, one session", [0, 600], 1],
    ["11 minutes apart, two sessions", [0, 660], 2],
    // The gap counts from the session's oldest row so far, not its newest.
    ["a chain of short gaps stays one session", [0, 500, 1000, 1500], 1],
  ])("%s", (_, agos, count) => {
    expect(sessionsOf(agos.map((a, i) => row(a, { thread_id: `t${i}` }))).length).toBe(count);
  });

  it("breaks on another app even within the gap", () => {
    const sessions = sessionsOf([row(0), row(60, { app: "Cursor" }), row(120)]);
    expect(sessions.map((s) => s.app)).toEqual(["Claude", "Cursor", "Claude"]);
  });

  it("puts actions either side of midnight in two sessions under two day titles", () => {
    const midnight = Date.UTC(2026, 2, 10) / 1000;
    const rows = [row(NOW - midnight - 120), row(NOW - midnight + 120), row(NOW - midnight + 86_400 * 2)];
    const days = daysOf(sessionsOf(rows), NOW);
    expect(days.map((d) => [d.title, d.sessions.length])).toEqual([
      ["Today", 1],
      ["Yesterday", 1],
      ["Sunday, Mar 8", 1],
    ]);
    expect(sessionSpan(days[0]!.sessions[0]!)).toBe("12:02 AM");
  });

  it("merges equal rows with a count, puts other lines first and keeps successful reads apart", () => {
    const [session] = sessionsOf([row(0), archive(30), row(60), row(90), search(100), row(120, { outcome: "refused" })]);
    expect(session!.others.map((l) => [activityWords(l.row), l.count])).toEqual([
      ["Archived", 1],
      ["Tried to read", 1],
    ]);
    expect(session!.reads.map((l) => [activityWords(l.row), l.count])).toEqual([
      ["Read", 3],
      ["Searched for “plan”", 1],
    ]);
    expect(sessionSpan(session!)).toBe("2:58 PM – 3:00 PM");
  });

  it("capitalises the first letter only", () => {
    expect(capitalised("searched once and read 2 conversations")).toBe("Searched once and read 2 conversations");
    expect(capitalised("")).toBe("");
  });
});
