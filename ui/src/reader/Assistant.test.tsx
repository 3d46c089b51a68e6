import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { answerByCommand, calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { vi } from "vitest";
import { explanationOf, type ReaderAi, summaryOf } from "./Assistant";
import { ConversationReader, type ConversationReaderProps } from "./ConversationReader";
import { makeBody, makeMessage } from "../test-support/records";
import type { MessageDetail } from "./types";

/** Engine answers by command name (null is a real answer: nothing kept). */
let answers: Record<string, unknown> = {};
beforeEach(() => {
  answers = {};
  bridge.invoked.length = 0;
  answerByCommand(bridge, () => answers, "ai_blocked");
});
afterEach(() => cleanup());

const sent = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);
const AI: ReaderAi = { summaries: true, translate: true, language: "German" };

function message(id: number): MessageDetail {
  return makeMessage({
    id,
    account_id: 3,
    thread_id: "t9",
    subject: "Plans",
    from: { name: `Sender ${id}`, address: `s${id}@example.org` },
    date: 1_700_000_000 + id,
    seen: true,
    body: makeBody({ text: `body of ${id}` }),
  });
}

function props(messages: MessageDetail[], ai: ReaderAi | null = AI): ConversationReaderProps {
  const nothing = () => {};
  return {
    messages,
    loading: false,
    folder: { id: 10, name: "Inbox", role: "inbox" },
    folders: [{ id: 10, name: "Inbox", role: "inbox" }],
    starred: false,
    unread: false,
    onArchive: nothing,
    onDelete: nothing,
    onDeleteForever: nothing,
    onMove: nothing,
    onMarkRead: nothing,
    onMarkUnread: nothing,
    onStar: nothing,
    onPhoneBack: nothing,
    ai: ai ?? undefined,
  };
}

const openMore = () => fireEvent.click(screen.getByRole("button", { name: "More actions" }));
const menuEntries = () => screen.queryAllByRole("menuitem").map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);

/** A promise the test settles itself. */
function pending() {
  let settle!: (value: unknown) => void;
  let refuse!: (error: unknown) => void;
  const promise = new Promise((resolve, reject) => {
    settle = resolve;
    refuse = reject;
  });
  return { promise, settle, refuse };
}

describe("what an answer shows", () => {
  it.each([
    ["an object of the shape", { summary: "S", points: ["a", "b"], next: "N", needs_reply: true }, { summary: "S", points: ["a", "b"], next: "N", needsReply: true }],
    ["fields of other kinds", { summary: 5, points: ["a", 3, null, ""], next: {}, needs_reply: "yes" }, { summary: undefined, points: ["a"], next: undefined, needsReply: false }],
    ["points that are no list", { points: "a" }, { summary: undefined, points: [], next: undefined, needsReply: false }],
    ["an array", ["x"], null],
    ["a text", "x", null],
    ["null", null, null],
  ])("a summary: %s", (_, answer, shown) => {
    expect(summaryOf(answer)).toEqual(shown);
  });

  it.each([
    ["an object of the shape", { meaning: "M", wants: "W", tone: "calm", watch_out: "O" }, { meaning: "M", wants: "W", tone: "calm", watchOut: "O" }],
    ["fields of other kinds", { meaning: ["M"], wants: 1, tone: true, watch_out: "" }, { meaning: undefined, wants: undefined, tone: undefined, watchOut: undefined }],
    ["an array", [{ meaning: "M" }], null],
  ])("an explanation: %s", (_, answer, shown) => {
    expect(explanationOf(answer)).toEqual(shown);
  });
});

describe("the reader's assistant", () => {
  it("asks quietly for what is kept on opening and on every new newest message, and shows it", async () => {
    answers["ai_summarize"] = { summary: "Lunch is set.", points: ["Friday"], next: "Confirm", needs_reply: false };
    answers["ai_explain"] = null;
    const shown = render(<ConversationReader {...props([message(1)])} />);
    await screen.findByText("Lunch is set.");
    expect(sent("ai_summarize")).toEqual([{ account_id: 3, thread_id: "t9", language: "German", saved_only: true }]);
    expect(sent("ai_explain")).toEqual([{ account_id: 3, thread_id: "t9", language: "German", saved_only: true }]);
    expect(screen.queryByText("Waiting on you")).toBeNull();
    expect(screen.queryByRole("region", { name: "What this means" })).toBeNull();
    // The explanation is still missing: the subject line offers it.
    fireEvent.click(screen.getByRole("button", { name: "AI" }));
    expect(menuEntries()).toEqual([["Explain this email", false]]);

    // A new message in the open conversation: asked again; what comes back shows.
    answers["ai_summarize"] = null;
    shown.rerender(<ConversationReader {...props([message(1), message(2)])} />);
    await waitFor(() => expect(sent("ai_summarize")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Lunch is set.")).toBeNull());
    expect(sent("ai_summarize")[1]).toMatchObject({ saved_only: true });
  });

  it("asks nothing and offers nothing without a model, and no summaries while they are off", async () => {
    render(<ConversationReader {...props([message(1)], null)} />);
    openMore();
    expect(screen.queryByRole("menuitem", { name: "Summarize" })).toBeNull();
    expect(screen.queryByRole("menuitem", { name: /Translate into/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "AI" })).toBeNull();
    cleanup();

    render(<ConversationReader {...props([message(1)], { summaries: false, translate: true, language: "German" })} />);
    openMore();
    expect(screen.queryByRole("menuitem", { name: "Summarize" })).toBeNull();
    expect(screen.getByRole("menuitem", { name: "Translate into German" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "AI" })).toBeNull();
    await act(async () => {});
    expect(sent("ai_summarize")).toEqual([]);
    expect(sent("ai_explain")).toEqual([]);
  });

  it("reads one request at a time, then shows the summary with its mark", async () => {
    answers["ai_summarize"] = (a: Record<string, unknown>) => (a["saved_only"] ? null : asking.promise);
    answers["ai_explain"] = null;
    const asking = pending();
    render(<ConversationReader {...props([message(1), message(2)])} />);
    openMore();
    fireEvent.click(screen.getByRole("menuitem", { name: "Summarize" }));
    await screen.findByText("Reading…");
    expect(sent("ai_summarize").at(-1)).toEqual({ account_id: 3, thread_id: "t9", language: "German", saved_only: false });
    openMore();
    expect(menuEntries().slice(-3)).toEqual([
      ["Summarize", true],
      ["Explain this email", true],
      ["Translate into German", true],
    ]);
    await act(async () => asking.settle({ summary: "Ana waits for your answer.", points: ["Due Friday"], next: "Reply to Ana", needs_reply: true }));
    const card = await screen.findByRole("region", { name: "Summary" });
    expect(within(card).getByText("Waiting on you")).toBeTruthy();
    expect(within(card).getByText("Ana waits for your answer.")).toBeTruthy();
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Due Friday"]);
    expect(within(card).getByText("Reply to Ana")).toBeTruthy();
    expect(screen.queryByText("Reading…")).toBeNull();

    fireEvent.click(within(card).getByRole("button", { name: "Close summary" }));
    expect(screen.queryByRole("region", { name: "Summary" })).toBeNull();
  });

  it("shows a refusal as the problem text and keeps the earlier cards", async () => {
    answers["ai_summarize"] = (a: Record<string, unknown>) => (a["saved_only"] ? null : new Error("This email is encrypted, so it isn't sent to AI."));
    answers["ai_explain"] = { meaning: "They want a date.", wants: "Pick a day", tone: "friendly", watch_out: "" };
    render(<ConversationReader {...props([message(1)])} />);
    const card = await screen.findByRole("region", { name: "What this means" });
    expect(within(card).getByText("friendly")).toBeTruthy();
    openMore();
    fireEvent.click(screen.getByRole("menuitem", { name: "Summarize" }));
    expect((await screen.findByRole("alert")).textContent).toContain("This email is encrypted, so it isn't sent to AI.");
    expect(screen.getByRole("region", { name: "What this means" })).toBeTruthy();
    expect(screen.queryByText("Reading…")).toBeNull();
  });

  it("translates the newest message into its own card", async () => {
    answers["ai_summarize"] = null;
    answers["ai_explain"] = null;
    answers["ai_translate"] = { text: "Hallo\nWelt" };
    const { container } = render(<ConversationReader {...props([message(1), message(2)])} />);
    openMore();
    fireEvent.click(screen.getByRole("menuitem", { name: "Translate into German" }));
    const section = await screen.findByRole("region", { name: "Translation" });
    expect(sent("ai_translate")).toEqual([{ message_id: 2, language: "German" }]);
    expect(section.closest("[data-message]")?.getAttribute("data-message")).toBe("2");
    expect(section.querySelector("p")?.textContent).toBe("Hallo\nWelt");
    expect(container.querySelectorAll(".message-card-translation")).toHaveLength(1);
  });

  it("shows a hostile answer as text, and no card for one that is not an object", async () => {
    const attack = '<img src="x" onerror="window.__ran = true">';
    answers["ai_summarize"] = { summary: attack, points: ["a", 3] };
    answers["ai_explain"] = ["x"];
    const { container } = render(<ConversationReader {...props([message(1)])} />);
    const card = await screen.findByRole("region", { name: "Summary" });
    expect(within(card).getByText(attack)).toBeTruthy();
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a"]);
    expect(container.querySelector("img")).toBeNull();
    expect((window as { __ran?: boolean }).__ran).toBeUndefined();
    expect(screen.queryByRole("region", { name: "What this means" })).toBeNull();

    answers["ai_summarize"] = { summary: 5, points: ["a", 3] };
    cleanup();
    render(<ConversationReader {...props([message(1)])} />);
    const odd = await screen.findByRole("region", { name: "Summary" });
    expect(odd.textContent).not.toContain("5");
    expect(within(odd).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a"]);
  });
});
