import { act, cleanup, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";

// App mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => {
  const { fakeBridge } = await import("../test-support/testkit");
  const b = fakeBridge("main");
  window.__VELMIO__ = b;
  return b;
});

import { App } from "../App";

afterEach(() => cleanup());

const one = [{ id: 1, email: "a@example.org", prefs: { label: "Work", in_all_inbox: true } }];
const DRIVER_COMMANDS = ["sync_account", "mail_wait", "mail_wait_stop", "mail_health"];

function core(extra: Record<string, unknown> = {}) {
  return fakeCore(bridge, {
    list_accounts: one,
    list_folders: [{ id: 10, account_id: 1, name: "INBOX", role: "inbox", unread: 0, path: "INBOX" }],
    sync_account: {},
    mail_health: { inboxes: [] },
    // The core holds a wait; here it never answers until stopped.
    mail_wait: () => new Promise(() => {}),
    mail_wait_stop: {},
    ...extra,
  });
}

const sent = (c: ReturnType<typeof core>) => c.calls().map((x) => x.cmd).filter((n) => DRIVER_COMMANDS.includes(n));

describe("the drivers in the page", () => {
  it("run in the main frame only once the lock gate lets it show, and stop with it", async () => {
    const c = core({ app_lock_state: { locked: true } });
    c.shell["unlock_app"] = () => {
      throw "no";
    };
    render(<App panel={false} />);
    await screen.findByText("Velmio is locked");
    await new Promise((r) => setTimeout(r, 50));
    expect(sent(c)).toEqual([]);

    c.answers["app_lock_state"] = { locked: false };
    act(() => bridge.fire("lock-changed", null));
    await screen.findByRole("navigation", { name: "Mailboxes" });
    await waitFor(() => expect(sent(c)).toEqual(expect.arrayContaining(["mail_health", "mail_wait", "sync_account"])));
    expect(c.calls("sync_account")[0]!.args).toEqual({ account_id: 1, quiet_now: false, inbox_only: false });

    c.answers["app_lock_state"] = { locked: true };
    act(() => bridge.fire("lock-changed", null));
    await screen.findByText("Velmio is locked");
    expect(c.calls("mail_wait_stop").map((x) => x.args)).toEqual([{ account_id: 1 }]);
  });

  it("never run in the panel", async () => {
    const c = core();
    render(<App panel={true} />);
    await new Promise((r) => setTimeout(r, 100));
    expect(sent(c)).toEqual([]);
  });
});
