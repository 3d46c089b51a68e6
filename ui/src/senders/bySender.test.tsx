import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { h } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";
import type { FrameApi } from "../frame/slots";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "../app/Root";
import { ListColumn } from "../thread-list";

afterEach(() => cleanup());

const accounts = [
  { id: 1, email: "a@example.org" },
  { id: 2, email: "b@example.org" },
  { id: 3, email: "team@example.org", prefs: { team_shared: true } },
];
const inbox = (id: number, account_id: number) => ({ id, account_id, name: "INBOX", path: "INBOX", role: "inbox", unread: 0 });
const sender = (address: string, account_id: number, folder_id: number, last_date: number) => ({
  address,
  name: address.split("@")[0],
  threads: 1,
  unread: 0,
  last_date,
  subject: `From ${address}`,
  account_id,
  folder_id,
});

function renderFrame() {
  const seen: { frame: FrameApi | null } = { frame: null };
  function Probe({ frame }: { frame: FrameApi }) {
    seen.frame = frame;
    return null;
  }
  render(<Root slots={{ sidebar: (frame) => <Probe frame={frame} />, list: (frame) => h(ListColumn, { frame }) }} />);
  return seen;
}

describe("All Inbox by sender", () => {
  it("merges every inbox but a team's, newest first, opens a sender's conversations and goes back", async () => {
    const core = fakeCore(bridge, {
      list_accounts: accounts,
      list_folders: (a: Record<string, unknown>) => [inbox(10 + Number(a["account_id"]), Number(a["account_id"]))],
      list_all: [{ account_id: 1, thread_id: "t1", folder_id: 11, subject: "An email", participants: ["Ann"], last_date: 5 }],
      list_senders: (a: Record<string, unknown>) =>
        a["folder_id"] === 11 ? [sender("old@x.example", 1, 11, 100)] : a["folder_id"] === 12 ? [sender("new@x.example", 2, 12, 200)] : [sender("team@x.example", 3, 13, 300)],
      list_from: [{ account_id: 2, thread_id: "n1", folder_id: 12, subject: "Their email", participants: ["new"], last_date: 200 }],
    });
    const seen = renderFrame();
    await screen.findByText("An email");
    await waitFor(() => expect(Object.keys(seen.frame!.foldersByAccount)).toHaveLength(3));
    fireEvent.click(screen.getByRole("button", { name: "Filter" }));
    fireEvent.click(await screen.findByText("Group by sender"));

    await waitFor(() => expect([...document.querySelectorAll<HTMLElement>("[data-sender]")].map((r) => r.dataset["sender"])).toEqual(["new@x.example", "old@x.example"]));
    expect(core.calls("list_senders").map((c) => c.args["folder_id"]).sort()).toEqual([11, 12]);
    expect(screen.getByRole("heading").textContent).toBe("All Inbox");

    fireEvent.click(screen.getByText("new"));
    await screen.findByText("Their email");
    expect(core.calls("list_from").at(-1)!.args).toEqual({ folder_id: 12, address: "new@x.example", screened: false });
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.querySelector("[data-sender]")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Back to emails" }));
    await screen.findByText("An email");
    expect(seen.frame!.view).toEqual({ kind: "all" });
  });
});
