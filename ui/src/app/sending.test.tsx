import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import type { Draft } from "../generated/records";
import { stubLayout } from "../test-support/layout";
import { makeAccount, makeMessage, makeThread } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "./Root";
import { FrameSidebar } from "../sidebar/FrameSidebar";
import { ListColumn } from "../thread-list/ListColumn";
import { ReaderColumn } from "../reader/ReaderColumn";
import { drainPendingWork, resetPendingForTesting } from "../lib/pending";
import { composeView } from "./lazyParts";

beforeAll(stubLayout);
// The composer's chunk is in before the first test, as the frame fetches it once the start settles.
beforeAll(() => composeView.load());

afterEach(() => {
  cleanup();
  resetPendingForTesting();
});

const ACCOUNTS = [makeAccount({ id: 1, email: "ann@x.io" })];

function draft(id: number): Partial<Draft> {
  return {
    id,
    account_id: 1,
    mode: "new",
    parent_message_id: null,
    from_address: "",
    to: [{ name: "Bob", address: "bob@y.io" }],
    cc: [],
    bcc: [],
    subject: `Plan ${id}`,
    html: "<p>See you then.</p>",
    text: "See you then.",
    quoted_html: "",
    quoted_text: "",
    attachments: [],
    send_at: null,
    send_problem: null,
    made_by_ai: false,
    encrypt: false,
    sign: false,
    from_encrypted: false,
    plain_ok: false,
  };
}

/** The root with the frame handed out, over a core holding drafts 7 and 8. */
async function renderFrame(answers: Record<string, unknown> = {}, columns = false) {
  const core = fakeCore(bridge, {
    list_accounts: ACCOUNTS,
    app_settings: { undo_send: "10" },
    draft_list: [draft(7), draft(8)],
    draft_get: (args: Record<string, unknown>) => draft(Number(args.id)),
    draft_save: {},
    my_templates: [],
    team_templates: [],
    pgp_can_encrypt: { own_key: false, missing: [] },
    send_draft: { rfc_id: "<a@x>", sent: true, warnings: [] },
    bulk_threads: { done: 1 },
    list_all: [],
    list_threads: [],
    draft_new: (args: Record<string, unknown>) => ({ ...draft(9), mode: args.mode, to: args.mode === "new" ? [] : [{ name: "Bea", address: "bea@y.io" }], subject: "" }),
    get_thread: [makeMessage({ id: 40, account_id: 1, thread_id: "t1", folder_id: 3, subject: "Lunch", from: { name: "Bea", address: "bea@y.io" } })],
    draft_discard: { discarded: true },
    ...answers,
  });
  const seen: { frame: FrameApi | null; draws: number } = { frame: null, draws: 0 };
  render(
    <Root
      slots={{
        sidebar: (frame) => {
          seen.frame = frame;
          seen.draws++;
          return columns ? <FrameSidebar frame={frame} /> : null;
        },
        list: columns ? (frame) => <ListColumn frame={frame} /> : undefined,
        reader: columns ? (frame) => <ReaderColumn frame={frame} /> : undefined,
      }}
    />,
  );
  await waitFor(() => expect(seen.frame?.drafts).toHaveLength(2));
  return { core, frame: () => seen.frame!, draws: () => seen.draws };
}

const draftIds = (frame: FrameApi) => (frame.drafts as Draft[]).map((d) => d.id);

/** Opens the draft in the frame's compose window and presses Send. */
async function sendDraft(frame: () => FrameApi, id: number) {
  act(() => frame().openDraft(id));
  const send = await screen.findByRole("button", { name: "Send" });
  await waitFor(() => expect(screen.getByRole("dialog", { name: "New message" })).toBeTruthy());
  fireEvent.click(send);
  await waitFor(() => expect(screen.queryByRole("dialog", { name: "New message" })).toBeNull());
}

describe("sending from the main window", () => {
  it("keeps a queued message out of the drafts until Undo brings it back to the composer", async () => {
    const { core, frame } = await renderFrame();
    await sendDraft(frame, 7);
    await screen.findByText("Sending in 10s");
    expect(draftIds(frame())).toEqual([8]);
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await screen.findByRole("dialog", { name: "New message" });
    expect(screen.queryByText(/Sending in/)).toBeNull();
    expect(draftIds(frame())).toEqual([7, 8]);
    expect(core.calls("send_draft")).toEqual([]);
  });

  it("redraws only the toast, not the frame, while the countdown ticks", async () => {
    const { frame, draws } = await renderFrame();
    await sendDraft(frame, 7);
    await screen.findByText("Sending in 9s", undefined, { timeout: 3_000 });
    const before = draws();
    await screen.findByText("Sending in 8s", undefined, { timeout: 3_000 });
    expect(draws()).toBe(before);
  });

  it("sends every queued message and carries out a held move before a restart", async () => {
    const { core, frame } = await renderFrame();
    await sendDraft(frame, 7);
    await sendDraft(frame, 8);
    // Two queued toasts; on a busy machine the first may already count a second down.
    expect(screen.getAllByText(/^Sending in 1?\ds$/)).toHaveLength(2);
    const row = makeThread({ account_id: 1, thread_id: "t1", folder_id: 3 });
    act(() => {
      frame().set({ threads: [row] });
      frame().actions.move([row], "archive");
    });
    expect(core.calls("bulk_threads")).toEqual([]);
    await act(async () => {
      expect(await drainPendingWork()).toBe("done");
    });
    expect(core.calls("send_draft").map((c) => c.args.id).sort()).toEqual([7, 8]);
    expect(core.calls("bulk_threads")).toHaveLength(1);
    expect(screen.queryByText(/Sending in/)).toBeNull();
  });

  it("sends nothing while locked, and says the message went back to Drafts after the unlock", async () => {
    let locked = false;
    const { core, frame } = await renderFrame({ app_lock_state: () => ({ locked }), unlock_app: true });
    await sendDraft(frame, 7);
    await screen.findByText("Sending in 10s");
    locked = true;
    act(() => bridge.fire("lock-changed", null));
    await screen.findByText("Velmio is locked");
    await act(async () => {
      expect(await drainPendingWork()).toBe("done");
    });
    locked = false;
    act(() => bridge.fire("lock-changed", null));
    await screen.findByText("Your message went back to Drafts.");
    expect(core.calls("send_draft")).toEqual([]);
    await waitFor(() => expect(draftIds(frame())).toEqual([7, 8]));
  });
});

describe("where messages are started and reopened", () => {
  it("New message in the sidebar makes a draft and opens it in a window", async () => {
    const { core } = await renderFrame({}, true);
    fireEvent.click(await screen.findByRole("button", { name: "New message" }));
    await screen.findByRole("dialog", { name: "New message" });
    expect(core.calls("draft_new").map((c) => [c.args.account_id, c.args.mode, c.args.message_id ?? null])).toEqual([[1, "new", null]]);
  });

  it("a draft in the Drafts view opens on a click and is thrown away from its menu", async () => {
    const { core, frame } = await renderFrame({}, true);
    act(() => frame().switchView({ kind: "drafts" }));
    fireEvent.click(await screen.findByText("Plan 8"));
    await screen.findByRole("dialog", { name: "New message" });
    expect(core.calls("draft_get").at(-1)!.args).toEqual({ id: 8 });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.contextMenu(screen.getByText("Plan 7"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Discard draft" }));
    await waitFor(() => expect(core.calls("draft_discard").map((c) => c.args.id)).toContain(7));
  });

  it("Reply in the reader opens the composer inline under the conversation, which closes with it", async () => {
    const { core, frame } = await renderFrame({}, true);
    const row = makeThread({ account_id: 1, thread_id: "t1", folder_id: 3 });
    act(() => {
      frame().set({ threads: [row] });
      frame().openConversation(row);
    });
    const reader = document.querySelector("[data-slot=reader]") as HTMLElement;
    fireEvent.click(await within(reader).findByRole("button", { name: "Reply to this message" }));
    await waitFor(() => expect(core.calls("draft_new")).toHaveLength(1));
    await waitFor(() => expect(reader.querySelector("[role=region].compose-inline")).not.toBeNull());
    expect(core.calls("draft_new").map((c) => [c.args.mode, c.args.message_id])).toEqual([["reply", 40]]);
    expect(document.querySelector(".reader-reply")).toBeNull();
    act(() => frame().closeConversation());
    await waitFor(() => expect(document.querySelector(".compose-inline")).toBeNull());
    expect(frame().composing.draftId).toBeNull();
  });

  it("Ctrl+N and c on the window start a new message; c waits while one is open", async () => {
    const { core } = await renderFrame({ app_settings: { undo_send: "10", keyboard_keys: "on" } }, true);
    fireEvent.keyDown(document.body, { key: "n", ctrlKey: true });
    await screen.findByRole("dialog", { name: "New message" });
    fireEvent.keyDown(document.body, { key: "c" });
    expect(core.calls("draft_new")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New message" })).toBeNull());
    fireEvent.keyDown(document.body, { key: "c" });
    await screen.findByRole("dialog", { name: "New message" });
    expect(core.calls("draft_new")).toHaveLength(2);
  });
});
