// The quick answer inside the whole frame: the command bar's "Ask AI" row only while ai_chat is
// on, the dialog it opens over the frame, and a row that opens its conversation.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeAccount, makeFolder } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { frameSlots } from "../app/frameSlots";
import { Root } from "../app/Root";

afterEach(() => cleanup());

const source = { id: 41, account_id: 1, thread_id: "t41", folder_id: 11, subject: "Flight to Oslo", from: "Air", date: 1_700_000_000 };

function renderFrame(aiChat: string) {
  const core = fakeCore(bridge, {
    app_settings: { ai_chat: aiChat },
    list_accounts: [makeAccount({ id: 1, email: "me@x.io" })],
    list_folders: [makeFolder({ id: 11, account_id: 1, name: "INBOX", role: "inbox" })],
    list_all: [],
    list_threads: [],
    ai_ask_sources: { sources: [source] },
    ai_ask: { headline: "Your flight cost €180.", items: [{ ...source, title: "Oslo", value: "€180" }] },
    get_thread: [],
  });
  render(<Root slots={frameSlots} />);
  return core;
}

async function typeInBar(text: string) {
  await screen.findByRole("button", { name: /All Inbox/ });
  fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
  fireEvent.input(screen.getByRole("textbox", { name: "Type a command" }), { target: { value: text } });
}

describe("the quick answer in the frame", () => {
  it("Ask AI opens the dialog with the trimmed question; a row closes it and opens the conversation", async () => {
    const core = renderFrame("on");
    await typeInBar("  how much did I spend on flights ");
    fireEvent.click(screen.getByRole("option", { name: "Ask AI: how much did I spend on flights" }));
    expect(screen.queryByRole("dialog", { name: "Command bar" })).toBeNull();
    const dialog = await screen.findByRole("dialog", { name: "Answer" });
    await screen.findByText("Your flight cost €180.");
    expect(core.calls("ai_ask_sources").map((c) => [c.args.question, c.args.filters])).toEqual([["how much did I spend on flights", null]]);
    expect(core.calls("ai_ask").map((c) => c.args.ids)).toEqual([[41]]);
    fireEvent.click(screen.getByRole("button", { name: /Oslo/ }));
    await waitFor(() => expect(dialog.isConnected).toBe(false));
    await waitFor(() => expect(core.calls("get_thread").map((c) => c.args.thread_id)).toContain("t41"));
  });

  it("with ai_chat off the bar has no Ask AI row", async () => {
    renderFrame("off");
    await typeInBar("flights");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Search email for “flights”"]);
  });
});
