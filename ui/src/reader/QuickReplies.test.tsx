import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { answerByCommand, calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { vi } from "vitest";
import { ConversationReader, type ConversationReaderProps } from "./ConversationReader";
import { forgetQuickReplies, noReplyPattern, type QuickReplySettings, type QuickStart } from "./QuickReplies";
import { makeBody, makeMessage } from "../test-support/records";
import type { MessageDetail } from "./types";

/** Engine answers by command name; a function may throw a refusal of its own code. */
let answers: Record<string, unknown> = {};
beforeEach(() => {
  answers = {};
  bridge.invoked.length = 0;
  forgetQuickReplies();
  answerByCommand(bridge, () => answers);
});
afterEach(() => cleanup());

const asked = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);
const refusal = (code: string) => () => {
  throw { code, message: `refused: ${code}` };
};
const ON: QuickReplySettings = { replies: true, draftAhead: false };

function message(id: number, from = `s${id}@example.org`): MessageDetail {
  return makeMessage({ id, account_id: 3, thread_id: "t9", subject: "Plans", from: { name: "Zur", address: from }, date: 1_700_000_000 + id, seen: true, body: makeBody({ text: `body of ${id}` }) });
}

function open(m: MessageDetail, more: Partial<ConversationReaderProps> = {}) {
  const used: QuickStart[] = [];
  const nothing = () => {};
  const view = render(
    <ConversationReader
      messages={[m]}
      loading={false}
      folder={{ id: 10, name: "Inbox", role: "inbox" }}
      folders={[{ id: 10, name: "Inbox", role: "inbox" }]}
      starred={false}
      unread={false}
      needsYou
      aiAvailable
      quickReplies={ON}
      onReplyWith={(_, start) => used.push(start)}
      onArchive={nothing}
      onDelete={nothing}
      onDeleteForever={nothing}
      onMove={nothing}
      onMarkRead={nothing}
      onMarkUnread={nothing}
      onStar={nothing}
      onPhoneBack={nothing}
      {...more}
    />,
  );
  return { used, close: () => view.unmount() };
}

const chips = () => screen.queryAllByRole("button").filter((b) => b.classList.contains("quick-chip")).map((b) => b.textContent);

describe("quick replies", () => {
  it("asks for the reply ahead only with ai_draft_ahead on, and for nothing with ai_replies off", async () => {
    answers = { ai_short_replies: { replies: ["Yes."] }, ai_write_reply: { reply: "Dear Zur, yes." } };
    const a = open(message(1));
    expect(await screen.findByRole("button", { name: "Yes." })).toBeTruthy();
    expect(asked("ai_short_replies")).toEqual([{ message_id: 1 }]);
    expect(asked("ai_write_reply")).toEqual([]);
    a.close();

    open(message(2), { quickReplies: { replies: true, draftAhead: true } });
    expect(await screen.findByText("Dear Zur, yes.")).toBeTruthy();
    expect(asked("ai_write_reply")).toEqual([{ message_id: 2, instruction: "" }]);
    cleanup();

    open(message(3), { quickReplies: { replies: false, draftAhead: true } });
    await Promise.resolve();
    expect(asked("ai_short_replies").map((a) => a["message_id"])).toEqual([1, 2]);
    expect(asked("ai_write_reply")).toHaveLength(1);
    expect(screen.queryByText("Quick reply")).toBeNull();
  });

  it("hides on ai_key and asks again next time; another failure offers Write a reply once", async () => {
    answers = { ai_short_replies: refusal("ai_key") };
    const first = open(message(1));
    await waitFor(() => expect(asked("ai_short_replies")).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText("Writing quick replies")).toBeNull());
    expect(screen.queryByText("Quick reply")).toBeNull();
    expect(chips()).toEqual([]);
    first.close();

    answers = { ai_short_replies: refusal("ai_failed") };
    const second = open(message(1));
    fireEvent.click(await screen.findByRole("button", { name: "Write a reply" }));
    expect(second.used).toEqual([{ note: "" }]);
    expect(asked("ai_short_replies")).toHaveLength(2);
    second.close();

    open(message(1));
    expect(screen.getByRole("button", { name: "Write a reply" })).toBeTruthy();
    expect(asked("ai_short_replies")).toHaveLength(2);
  });

  it("shows the wait, then one chip per reply giving its note; an answer after closing is kept, not asked again", async () => {
    let answer!: (value: unknown) => void;
    answers = { ai_short_replies: () => new Promise((resolve) => (answer = resolve)) };
    const first = open(message(1));
    expect(await screen.findByText("Writing quick replies")).toBeTruthy();
    first.close();
    answer({ replies: ["Yes, Friday works.", "Can we do Monday?", 7] });

    const second = open(message(1));
    expect(await screen.findByRole("button", { name: "Yes, Friday works." })).toBeTruthy();
    expect(chips()).toEqual(["Yes, Friday works.", "Can we do Monday?"]);
    fireEvent.click(screen.getByRole("button", { name: "Can we do Monday?" }));
    expect(second.used).toEqual([{ note: "Can we do Monday?" }]);
    expect(asked("ai_short_replies")).toHaveLength(1);
  });

  it("Reply ready: Use this hands over the text, Not this hides the card while open", async () => {
    answers = { ai_short_replies: { replies: [] }, ai_write_reply: { reply: "Dear Zur,\n\nFriday works." } };
    const a = open(message(1), { quickReplies: { replies: true, draftAhead: true } });
    fireEvent.click(await screen.findByRole("button", { name: "Use this" }));
    expect(a.used).toEqual([{ text: "Dear Zur,\n\nFriday works." }]);
    fireEvent.click(screen.getByRole("button", { name: "Not this" }));
    expect(screen.queryByText("Reply ready")).toBeNull();
    a.close();
    open(message(1), { quickReplies: { replies: true, draftAhead: true } });
    expect(await screen.findByText("Reply ready")).toBeTruthy();
    expect(asked("ai_write_reply")).toHaveLength(1);
  });

  it("shows only when nothing is being written, the mail needs the user, AI answers and the sender is a person", async () => {
    answers = { ai_short_replies: { replies: ["Yes."] } };
    const cases: [string, MessageDetail, Partial<ConversationReaderProps>][] = [
      ["a reply box open", message(1), { replyBox: <div>box</div> }],
      ["not needing the user", message(2), { needsYou: false }],
      ["no AI", message(3), { aiAvailable: false }],
      ["no handler", message(4), { onReplyWith: undefined }],
      ["a no-reply sender", message(5, "No-Reply@shop.example"), {}],
    ];
    for (const [name, m, more] of cases) {
      const a = open(m, more);
      expect(screen.queryByText("Quick reply"), name).toBeNull();
      a.close();
    }
    expect(asked("ai_short_replies")).toEqual([]);
  });

  it("noReplyPattern finds machine senders anywhere, in any case", () => {
    const cases: [string, boolean][] = [
      ["No-Reply@shop.example", true],
      ["donotreply@bank.example", true],
      ["do-notreply@bank.example", true],
      ["team-noreply@x.example", true],
      ["notifications@github.example", true],
      ["notification@x.example", true],
      ["MAILER-DAEMON@mx.example", true],
      ["failed-payments@x.example", true],
      ["billing@acme.example", true],
      ["receipts@shop.example", true],
      ["bill@acme.example", false],
      ["notify@x.example", false],
      ["zur@adler.dev", false],
    ];
    for (const [address, match] of cases) expect(noReplyPattern.test(address), address).toBe(match);
  });
});
