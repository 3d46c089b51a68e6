import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { h } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";
import type { FrameApi } from "../frame/slots";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "../app/Root";
import { ReaderColumn } from "../reader/ReaderColumn";
import { makeMessage } from "../test-support/records";
import { ListColumn } from "../thread-list";

afterEach(() => cleanup());

const accounts = [
  { id: 1, email: "a@example.org", prefs: {} },
  { id: 2, email: "b@example.org", prefs: {} },
];
const folders = [
  { id: 11, account_id: 1, name: "INBOX", role: "inbox", unread: 0 },
  { id: 12, account_id: 1, name: "Receipts", role: "folder", unread: 0 },
];
const row = (id: string, subject: string, folder_id: number) => ({ account_id: 1, thread_id: id, folder_id, subject, participants: ["Ann"], last_date: 1_700_000_000 });
const FILTERS = { words: ["invoice"], include_bin: false, account: null };

function renderFrame() {
  const core = fakeCore(bridge, {
    list_accounts: accounts,
    list_folders: folders,
    list_all: [row("a1", "Lunch on Friday", 11)],
    list_threads: [row("r1", "Receipt from the shop", 12)],
    search_mail: { threads: [row("s1", "Invoice 12", 11)], filters: FILTERS, in_bin: 2 },
    search_servers: { threads: [row("s1", "Invoice 12", 11), row("s2", "Old invoice", 11)], extra_ids: [7], unreached: ["c@example.org"], in_bin: 2 },
    get_thread: [makeMessage({ id: 40, account_id: 1, thread_id: "a1", folder_id: 11, subject: "Lunch on Friday", from: { name: "Bea", address: "bea@y.io" } })],
  });
  const seen: { frame: FrameApi | null } = { frame: null };
  render(
    <Root
      slots={{
        sidebar: (frame) => {
          seen.frame = frame;
          return null;
        },
        list: (frame) => h(ListColumn, { frame }),
        reader: (frame) => h(ReaderColumn, { frame }),
      }}
    />,
  );
  return { core, frame: () => seen.frame! };
}

describe("search in the main window", () => {
  it("typing shows local results, then the servers' with the unreached account; Escape returns to the inbox", async () => {
    const { core, frame } = renderFrame();
    await screen.findByText("Lunch on Friday");
    const box = screen.getByRole("searchbox", { name: "Search all email" });
    fireEvent.input(box, { target: { value: "invoice" } });
    await screen.findByText("Invoice 12");
    expect(frame().view).toEqual({ kind: "search" });
    expect(screen.getByText("Results")).toBeTruthy();
    await screen.findByText("Old invoice");
    expect(screen.getByText("Couldn't check older email in c@example.org.")).toBeTruthy();
    expect(screen.getByText(/2 more in Trash or Spam/)).toBeTruthy();
    expect(core.calls("search_mail")[0]!.args).toMatchObject({ text: "invoice", account: null });
    fireEvent.keyDown(box, { key: "Escape" });
    await screen.findByText("Lunch on Friday");
    expect(frame().view).toEqual({ kind: "all" });
    expect((box as HTMLInputElement).value).toBe("");
  });

  it("the bar's Find and Print act on the open conversation", async () => {
    renderFrame();
    fireEvent.click(await screen.findByText("Lunch on Friday"));
    await screen.findByText("Bea");
    const run = (label: string) => {
      fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
      fireEvent.input(screen.getByRole("textbox", { name: "Type a command" }), { target: { value: label } });
      fireEvent.click(screen.getByRole("option", { name: label }));
    };
    expect(screen.queryByRole("searchbox", { name: "Find in this conversation" })).toBeNull();
    run("Find in this conversation");
    await screen.findByRole("searchbox", { name: "Find in this conversation" });
    run("Print");
    await waitFor(() => expect(document.querySelector(".print-sheet")?.textContent).toContain("Lunch on Friday"));
  });

  it("Ctrl+K, a folder's name and Enter show that folder; the bar's search fills the box", async () => {
    const { core, frame } = renderFrame();
    await screen.findByText("Lunch on Friday");
    await waitFor(() => expect(frame().foldersByAccount[1]).toBeDefined());
    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
    const input = screen.getByRole("textbox", { name: "Type a command" });
    fireEvent.input(input, { target: { value: "receip" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("Receipt from the shop");
    expect(frame().view).toEqual({ kind: "folder", folderId: 12 });
    expect(screen.queryByRole("dialog", { name: "Command bar" })).toBeNull();

    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
    const again = screen.getByRole("textbox", { name: "Type a command" });
    fireEvent.input(again, { target: { value: "invoice" } });
    fireEvent.click(screen.getByRole("option", { name: "Search email for “invoice”" }));
    await screen.findByText("Invoice 12");
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("invoice");
    // Searched from a folder of one account: limited to it.
    expect(core.calls("search_mail").at(-1)!.args).toMatchObject({ text: "invoice", account: 1 });
  });
});
