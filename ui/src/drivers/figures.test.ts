import { describe, expect, it } from "vitest";
import { makeAccount } from "../test-support/records";
import type { Account } from "../generated/records";
import { downloadFigures, quietNow, searchUpdate, staleInboxes, syncErrorText, type HealthFolder, type MailHealth } from "./figures";

describe("quiet hours", () => {
  it.each([
    ["22", "7", 23, 0, true],
    ["22", "7", 6, 59, true],
    ["22", "7", 7, 0, false],
    ["22", "7", 12, 0, false],
    ["8", "8", 8, 0, false],
    ["8", "8", 3, 0, false],
    ["1", "5", 3, 0, true],
    ["1", "5", 5, 0, false],
  ])("from %s to %s at %i:%i quiet is %s", (start, end, h, m, quiet) => {
    const at = new Date(2026, 0, 5, h, m);
    expect(quietNow({ quiet_hours: "on", quiet_start: start, quiet_end: end }, at)).toBe(quiet);
    expect(quietNow({ quiet_hours: "off", quiet_start: start, quiet_end: end }, at)).toBe(false);
  });

  it("uses 22 and 7 when the hours are not set", () => {
    expect(quietNow({ quiet_hours: "on" }, new Date(2026, 0, 5, 23, 0))).toBe(true);
    expect(quietNow({ quiet_hours: "on" }, new Date(2026, 0, 5, 7, 0))).toBe(false);
  });
});

describe("sync error texts", () => {
  const work: Account = makeAccount({ id: 1, email: "w@example.org", prefs: { label: "Work" } });
  it.each([
    [work, "Could not reach the mail server: connection refused", "Couldn't reach the mail server for Work: connection refused"],
    [work, "IMAP: Could not reach the mail server: timed out", "Couldn't reach the mail server for Work: timed out"],
    [work, "Mailbox is full", "Couldn't refresh Work: Mailbox is full"],
    [makeAccount({ id: 1, email: "w@example.org" }), "Mailbox is full", "Couldn't refresh w@example.org: Mailbox is full"],
    [makeAccount({ id: 1, email: "w@example.org", prefs: { label: "" } }), "x", "Couldn't refresh w@example.org: x"],
    [undefined, "x", "Couldn't refresh an inbox: x"],
  ])("%o %s", (account, text, shown) => {
    expect(syncErrorText(account, text)).toBe(shown);
  });
});

const folder = (f: Partial<HealthFolder>): HealthFolder => ({ role: "inbox", server_total: 0, saved: 0, bodies_to_come: 0, last_synced_at: 100, ...f });

describe("download figures", () => {
  const health = (...inboxes: MailHealth["inboxes"]): MailHealth => ({ inboxes });
  const inbox = (id: number, folders: HealthFolder[], more: Partial<MailHealth["inboxes"][0]> = {}) => ({
    account_id: id,
    email: `${id}@example.org`,
    last_ok: 1000,
    problem: null,
    folders,
    ...more,
  });

  it.each([
    ["health not known", null, [1], { total: 0, remaining: 0, firstLoading: false, progress: null }],
    ["a concerned account without an entry", health(), [1], { total: 0, remaining: 0, firstLoading: true, progress: { done: 0, total: null } }],
    ["an account outside the view", health(), [], { total: 0, remaining: 0, firstLoading: false, progress: null }],
    [
      "an inbox still downloading its first mail",
      health(inbox(1, [folder({ server_total: 3000, saved: 200 })], { last_ok: null })),
      [1],
      { total: 3000, remaining: 2800, firstLoading: true, progress: { done: 200, total: 3000 } },
    ],
    [
      "an inbox with a good sync but a large backlog elsewhere",
      health(inbox(1, [folder({ server_total: 50, saved: 50 }), folder({ role: "archive", server_total: 500, saved: 300, bodies_to_come: 20 })])),
      [1],
      { total: 550, remaining: 220, firstLoading: false, progress: { done: 330, total: 550 } },
    ],
    [
      "a small backlog after the first load",
      health(inbox(1, [folder({ server_total: 60, saved: 50 })])),
      [1],
      { total: 60, remaining: 10, firstLoading: false, progress: null },
    ],
    [
      "server total unknown counts the saved mail; done never goes below 0",
      health(inbox(1, [folder({ server_total: null, saved: 40, bodies_to_come: 120 })])),
      [1],
      { total: 40, remaining: 120, firstLoading: false, progress: { done: 0, total: 40 } },
    ],
    [
      "an inbox with a problem is left out",
      health(inbox(1, [folder({ server_total: 900, saved: 0 })], { problem: "down", last_ok: null })),
      [1],
      { total: 0, remaining: 0, firstLoading: false, progress: null },
    ],
    [
      "a healthy inbox without an inbox folder and no good sync yet",
      health(inbox(1, [], { last_ok: null })),
      [1],
      { total: 0, remaining: 0, firstLoading: true, progress: { done: 0, total: null } },
    ],
  ])("%s", (_name, h, concerned, expected) => {
    expect(downloadFigures(h as MailHealth | null, concerned as number[])).toEqual(expected);
  });

  it.each([
    ["no health yet", null, null],
    ["no update running", { inboxes: [] }, null],
    ["halfway", { inboxes: [], search_update: { done: 400, total: 1000 } }, { done: 400, total: 1000 }],
    ["every message moved", { inboxes: [], search_update: { done: 1000, total: 1000 } }, null],
    ["nothing to count", { inboxes: [], search_update: { done: 0, total: 0 } }, null],
  ])("search update: %s", (_name, h, expected) => {
    expect(searchUpdate(h as MailHealth | null)).toEqual(expected);
  });

  it("lists the inboxes with a problem and no good sync for a day, unless they need a sign-in", () => {
    const now = 1_000_000;
    const h = health(
      inbox(1, [], { problem: "down", last_ok: now - 90_000 }),
      inbox(2, [], { problem: "down", last_ok: now - 3_600 }),
      inbox(3, [], { problem: "down", last_ok: null }),
      inbox(4, [], { problem: null, last_ok: null }),
    );
    expect(staleInboxes(h, new Set([3]), now).map((i) => i.account_id)).toEqual([1]);
  });
});

describe("the refresh button's tip", () => {
  it("reads checking, the oldest good sync, or plain", async () => {
    const { refreshTip } = await import("./figures");
    const now = Date.now() / 1000;
    const inbox = (last_ok: number | null) => ({ account_id: 1, email: "a@example.org", last_ok, problem: null, folders: [] });
    expect(refreshTip(true, { inboxes: [inbox(now)] })).toBe("Checking for new mail");
    expect(refreshTip(false, { inboxes: [inbox(now - 300), inbox(now - 60), inbox(null)] })).toBe("Refresh mail · Updated 5 min ago");
    expect(refreshTip(false, { inboxes: [inbox(null)] })).toBe("Refresh mail");
    expect(refreshTip(false, null)).toBe("Refresh mail");
  });
});
