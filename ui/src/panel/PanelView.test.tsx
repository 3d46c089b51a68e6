import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeBody, makeMessage } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge("panel"));

import { SettingsProvider } from "../frame/SettingsContext";
import { clearPictureSenders } from "../reader";
import { PanelView } from "./PanelView";

afterEach(() => {
  cleanup();
  clearPictureSenders();
});

const ROW = { account_id: 1, thread_id: "t1", folder_id: 10, subject: "Lunch?", participants: ["Ann"], unread_count: 1, last_date: 1_700_000_000, code: "482913" };
const MESSAGE = makeMessage({
  id: 5,
  account_id: 1,
  thread_id: "t1",
  subject: "Lunch?",
  from: { name: "Ann", address: "ann@example.org" },
  date: 1_700_000_000,
  seen: false,
  body: makeBody({ text: "At noon." }),
});

function show(answers: Record<string, unknown> = {}) {
  const core = fakeCore(bridge, {
    list_accounts: [{ id: 1, email: "u1@example.org" }],
    app_settings: { smart_tabs: "off", mark_read: "manual" },
    image_senders: [],
    list_all: [ROW],
    bulk_threads: {},
    get_thread: [MESSAGE],
    ...answers,
  });
  render(
    <SettingsProvider>
      <PanelView />
    </SettingsProvider>,
  );
  return core;
}

const emittedEvents = () => bridge.emitted.map((e) => [e.label, e.event]);

describe("the panel view", () => {
  it("reads a row as message cards; Escape goes back to the list, then hides the panel", async () => {
    const core = show();
    fireEvent.click(await screen.findByText("Lunch?"));
    await screen.findByText("At noon.");
    expect(document.querySelector(".panel-reading .code-chip")).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(document.querySelector(".panel-reading")).toBeNull());
    expect(core.shellCalls("hide_this_window")).toHaveLength(0);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(core.shellCalls("hide_this_window")).toHaveLength(1);
  });

  it("opens things in the main window: the title shows unread mail, Open in Velmio the conversation, Settings the settings", async () => {
    const core = show();
    fireEvent.click(await screen.findByRole("button", { name: "Open unread email in Velmio" }));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByText("Lunch?"));
    fireEvent.click(await screen.findByRole("button", { name: "Open in Velmio" }));
    expect(emittedEvents()).toEqual([
      ["main", "show-unread"],
      ["main", "open-settings"],
      ["main", "open-thread"],
    ]);
    expect(bridge.emitted[2]!.payload).toMatchObject({ thread_id: "t1" });
    expect(core.shellCalls("show_main_window")).toHaveLength(3);
  });

  it.each([
    ["trash (the default)", {}, "OTP copied. Conversation moved to Trash."],
    ["read", { after_code_copy: "read" }, null],
  ])("copying a row's code with after_code_copy %s", async (_what, extra, toast) => {
    const core = show({ app_settings: { smart_tabs: "off", mark_read: "manual", ...extra } });
    core.shell["copy_text"] = true;
    fireEvent.click(await screen.findByRole("button", { name: "Copy OTP 482913" }));
    if (toast) {
      await screen.findByText(toast);
      expect(emittedEvents()).toContainEqual(["main", "mail-leaving"]);
    } else {
      await waitFor(() => expect(core.calls("bulk_threads").map((c) => c.args["action"])).toEqual(["seen", "seen"]));
    }
    expect(core.shellCalls("copy_text")).toEqual([{ text: "482913" }]);
  });

  it.each([
    ["locked", { app_lock_state: { locked: true } }, "Velmio is locked"],
    ["no mail account and not signed in", { list_accounts: [] }, "Connect your email"],
    ["nothing unread", { list_all: [] }, "You're all caught up"],
  ])("%s", async (_what, answers, text) => {
    show(answers);
    await screen.findByText(text);
  });
});

describe("writing in the panel", () => {
  const account = { id: 1, email: "u1@example.org", prefs: { aliases: [], signatures: [] } };
  const draft = (id: number, mode: string) => ({
    id, account_id: 1, mode, parent_message_id: null, from_address: "", to: mode === "new" ? [] : [{ name: "Ann", address: "ann@example.org" }],
    cc: [], bcc: [], subject: "", html: "", text: "", quoted_html: "", quoted_text: "", attachments: [], send_at: null, send_problem: null,
    made_by_ai: false, encrypt: false, sign: false, from_encrypted: false, plain_ok: false,
  });
  const answers = {
    list_accounts: [account],
    draft_new: (a: Record<string, unknown>) => ({ id: a["mode"] === "new" ? 90 : 91 }),
    draft_get: (a: Record<string, unknown>) => draft(Number(a["id"]), a["id"] === 90 ? "new" : "reply"),
    draft_discard: {},
    draft_save: {},
    my_templates: [],
    team_templates: [],
    pgp_can_encrypt: { own_key: false, missing: [] },
  };

  it("the row's Reply writes under a quote of the conversation; Back returns to the list", async () => {
    const core = show(answers);
    fireEvent.click(await screen.findByRole("button", { name: "Reply Lunch?" }));
    await waitFor(() => expect(document.querySelector(".panel-writing [role=region].compose-inline")).not.toBeNull());
    expect(document.querySelector(".panel-quote")?.textContent).toContain("Lunch?");
    expect(core.calls("draft_new").map((c) => [c.args["mode"], c.args["message_id"]])).toEqual([["reply", 5]]);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.querySelector(".panel-writing")).toBeNull());
    await screen.findByText("Lunch?");
  });

  it("Reply in the reading view's footer, and New message over the list", async () => {
    const core = show(answers);
    fireEvent.click(await screen.findByText("Lunch?"));
    await screen.findByText("At noon.");
    fireEvent.click(document.querySelector(".panel-reply")!);
    await waitFor(() => expect(document.querySelector(".panel-writing")).not.toBeNull());
    // Back from the reply returns to the conversation it answered, and from there to the list.
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.querySelector(".panel-reading")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(await screen.findByRole("button", { name: "New message" }));
    await screen.findByRole("dialog", { name: "New message" });
    expect(document.querySelector(".panel-list")).not.toBeNull();
    expect(core.calls("draft_new").map((c) => c.args["mode"])).toEqual(["reply", "new"]);
  });
});
