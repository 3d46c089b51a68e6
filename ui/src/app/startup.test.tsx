import { cleanup, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeThread } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

// App mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { App } from "../App";
import { askStartEarly, firstListTab } from "./earlyStart";

afterEach(() => cleanup());

const accounts = [
  { id: 1, email: "a@example.org", prefs: { in_all_inbox: true } },
  { id: 2, email: "b@example.org", prefs: { in_all_inbox: true } },
];
const folders = (args: Record<string, unknown>) =>
  args["account_id"] === 1
    ? [
        { id: 11, account_id: 1, name: "INBOX", path: "INBOX", role: "inbox", unread: 1 },
        { id: 12, account_id: 1, name: "Receipts", path: "Receipts", role: "folder", unread: 0 },
      ]
    : [{ id: 21, account_id: 2, name: "INBOX", path: "INBOX", role: "inbox", unread: 0 }];
const row = makeThread({ account_id: 1, thread_id: "t1", folder_id: 11, subject: "Quarterly figures", last_date: 1_700_000_000 });

/** What the page shows of the first list: its row, or the notice of its failure. */
const firstListShown = () => document.querySelector('[data-key="1:t1"]') !== null || document.querySelector(".notice-toast") !== null;

describe("the main window's start", () => {
  it.each([
    ["rows", () => [row]],
    // Slower than the list's loading state, which empties the rows shown meanwhile.
    ["rows after 300 ms", () => new Promise((answer) => setTimeout(() => answer([row]), 300))],
    [
      "a failure",
      () => {
        throw { code: "store", message: "The list could not be read." };
      },
    ],
  ])("sends the first list alone, and the rest once it is on the page (the list answers %s)", async (_what, listAll) => {
    // For every command after the first list: whether the page already showed that list.
    const afterFirst: { cmd: string; shown: boolean }[] = [];
    let listed = false;
    const seen = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
      if (listed) afterFirst.push({ cmd, shown: firstListShown() });
      return answer(args);
    };
    const core = fakeCore(bridge, {
      list_accounts: accounts,
      app_settings: { smart_tabs: "on" },
      list_all: () => {
        if (listed) return [row];
        listed = true;
        return listAll();
      },
      list_folders: seen("list_folders", folders),
      tab_counts: seen("tab_counts", () => ({ all: 1, needs_you: 0, good_to_know: 0, rest: 0 })),
      mail_health: seen("mail_health", () => ({ inboxes: [] })),
      draft_list: seen("draft_list", () => []),
      tags_list: seen("tags_list", () => []),
      sync_account: seen("sync_account", () => ({})),
      mail_wait: seen("mail_wait", () => new Promise(() => {})),
      mail_wait_stop: {},
    });
    render(<App panel={false} />);

    // The sidebar fills, and the background loops start (generous waits: a busy machine runs
    // the whole page here).
    const patient = { timeout: 4_000 };
    await screen.findByText("Receipts", undefined, patient);
    await waitFor(() => expect(core.calls("mail_wait")).toHaveLength(2), patient);
    await waitFor(() => expect(core.calls("sync_account")).toHaveLength(2), patient);

    // The root's and the frame's accounts, then the first list: nothing went beside it.
    const names = core.calls().map((c) => c.cmd);
    const frameAccounts = names.lastIndexOf("list_accounts");
    expect(names.slice(frameAccounts, frameAccounts + 2)).toEqual(["list_accounts", "list_all"]);
    expect(names.slice(0, frameAccounts + 1)).not.toContain("list_folders");
    // Everything else came after the page showed that list.
    expect(afterFirst.map((c) => c.cmd)).toEqual(expect.arrayContaining(["list_folders", "tab_counts", "mail_health", "draft_list", "tags_list", "sync_account", "mail_wait"]));
    expect(afterFirst.filter((c) => !c.shown)).toEqual([]);
    // Each account's folders were asked for once: the frame and the drivers' first pass share them.
    expect(core.calls("list_folders").map((c) => c.args["account_id"])).toEqual([1, 2]);
  });

  it.each([
    ["All", {}],
    ["smart tabs, opening on Needs you", { smart_tabs: "on", open_tab: "needs_you" }],
  ])("asked early, the start's questions go once each and the first list is the one asked early (%s)", async (_what, settings) => {
    let shownAt = -1;
    const core = fakeCore(bridge, {
      auth_status: { state: "signed_out" },
      list_accounts: accounts,
      app_settings: settings,
      app_lock_state: { locked: false },
      list_all: () => [row],
      list_folders: folders,
      tab_counts: { all: 1, needs_you: 0, good_to_know: 0, rest: 0 },
      mail_health: { inboxes: [] },
      draft_list: [],
      tags_list: [],
      sync_account: {},
      mail_wait: () => new Promise(() => {}),
      mail_wait_stop: {},
    });
    askStartEarly();
    render(<App panel={false} />);
    await waitFor(() => {
      expect(firstListShown()).toBe(true);
      shownAt = core.calls().length;
    }, { timeout: 4_000 });
    const before = core.calls().slice(0, shownAt).map((c) => c.cmd);
    for (const cmd of ["auth_status", "app_settings", "app_lock_state", "list_all"]) {
      expect(before.filter((c) => c === cmd), cmd).toHaveLength(1);
    }
    expect(core.calls("list_all")[0]!.args["tab"]).toBe(firstListTab(settings) ?? undefined);
  });

  it.each([
    [{}, null],
    [{ smart_tabs: "on" }, null],
    [{ smart_tabs: "on", open_tab: "needs_you" }, "needs_you"],
    [{ smart_tabs: "on", open_tab: "rest" }, "rest"],
    [{ smart_tabs: "on", open_tab: "all" }, null],
    [{ smart_tabs: "off", open_tab: "rest" }, null],
    [{ smart_tabs: "on", open_tab: "nonsense" }, null],
  ])("the first list's tab with the settings %j is %s", (settings, tab) => {
    expect(firstListTab(settings)).toBe(tab);
  });
});
