import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account } from "../generated/records";
import { makeAccount } from "../test-support/records";
import type { OpenConversation } from "../frame/slots";
import { Composer, type ComposerCore } from "./composer";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const ANN = makeAccount({ id: 1, email: "ann@x.io" });
const BEA = makeAccount({ id: 2, email: "bea@x.io" });
const ROW = { account_id: 2, thread_id: "t1", folder_id: 20 };
const OTHER_ROW = { account_id: 2, thread_id: "t2", folder_id: 20 };
const MESSAGE = { id: 50, account_id: 2, date: 1_700_000_000 };

type Setup = {
  accounts?: Account[];
  chosen?: number | null;
  open?: OpenConversation | null;
  settings?: Record<string, string>;
  core?: Partial<Record<keyof ComposerCore, (...args: never[]) => unknown>>;
};

/** A composer over a recording stand-in core and frame. */
function setup({ accounts = [ANN, BEA], chosen = 1, open = null, settings = { undo_send: "0" }, core = {} }: Setup = {}) {
  let nextDraft = 100;
  const calls: [string, ...unknown[]][] = [];
  const record =
    (name: keyof ComposerCore, answer: (...args: never[]) => unknown) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      return (answer as (...a: unknown[]) => unknown)(...args);
    };
  const fullCore: ComposerCore = {
    draftNew: record("draftNew", core.draftNew ?? (() => ({ id: nextDraft++ }))),
    draftSave: record("draftSave", core.draftSave ?? (() => ({}))),
    draftDiscard: record("draftDiscard", core.draftDiscard ?? (() => ({ discarded: true }))),
    draftFromMessage: record("draftFromMessage", core.draftFromMessage ?? (() => ({ id: 300 }))),
    getThread: record("getThread", core.getThread ?? (() => [{ id: 60, account_id: 2, date: 1_700_000_000 }, { id: 61, account_id: 2, date: 1_700_000_100 }])),
    sendDraft: record("sendDraft", core.sendDraft ?? (() => ({ warnings: [] }))),
    unscheduleDraft: record("unscheduleDraft", core.unscheduleDraft ?? (() => ({ id: 7 }))),
  };
  const frame = {
    open,
    notices: [] as (string | null)[],
    reloads: 0,
    lists: 0,
    syncs: 0,
    archived: [] as unknown[],
    settingsPage: null as string | null,
  };
  const composer = new Composer(fullCore, {
    accounts: () => accounts,
    chosenAccount: () => chosen,
    open: () => frame.open,
    setting: (name) => settings[name],
    notice: (text) => void frame.notices.push(text),
    reloadDrafts: async () => void frame.reloads++,
    reloadList: () => void frame.lists++,
    reloadAccounts: async () => undefined,
    syncAll: () => void frame.syncs++,
    openSettings: (page) => void (frame.settingsPage = page),
    showRow: (row) => void (frame.open = row),
    archive: (row) => void frame.archived.push(row),
  });
  const named = (name: string) => calls.filter((c) => c[0] === name);
  return { composer, calls, named, frame };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("starting a message", () => {
  const withDefault = makeAccount({ id: 3, email: "cid@x.io", prefs: { default_for_new: true } });
  it.each<[string, Setup, boolean, number | null]>([
    ["the message's account", { accounts: [ANN, BEA, withDefault] }, true, 2],
    ["the default account for new mail", { accounts: [ANN, BEA, withDefault], open: ROW }, false, 3],
    ["the open conversation's account", { open: ROW }, false, 2],
    ["the chosen account", {}, false, 1],
    ["none without accounts", { accounts: [], chosen: null }, false, null],
  ])("writes from %s", async (_name, given, withMessage, account) => {
    const { composer, named } = setup(given);
    await composer.compose(withMessage ? "reply" : "new", withMessage ? MESSAGE : undefined, withMessage ? ROW : undefined);
    expect(named("draftNew").map((c) => c[1])).toEqual(account === null ? [] : [account]);
  });

  it("makes one draft, blank, inline for a reply in its conversation, and passes the message's date", async () => {
    const { composer, named, frame } = setup();
    await composer.compose("reply", MESSAGE, ROW);
    expect(named("draftNew")[0]!.slice(1, 4)).toEqual([2, "reply", 50]);
    expect(typeof named("draftNew")[0]![4]).toBe("string");
    expect(composer.state).toMatchObject({ draftId: 100, inlineKey: expect.stringContaining("t1"), starting: false });
    expect(composer.blankDrafts.has(100)).toBe(true);
    expect(frame.reloads).toBe(1);
  });

  it("makes one draft when a second start comes while the first is being made, keeping the start text", async () => {
    let made: (v: unknown) => void = () => undefined;
    const { composer, named } = setup({ core: { draftNew: () => new Promise((r) => (made = r)) } });
    const first = composer.compose("reply", MESSAGE, ROW);
    expect(composer.state.starting).toBe(true);
    await composer.replyWith({ text: "Thanks!" }, MESSAGE, ROW);
    made({ id: 7 });
    await first;
    expect(named("draftNew")).toHaveLength(1);
    expect(composer.state).toMatchObject({ draftId: 7, start: { text: "Thanks!" }, starting: false });
  });

  it("starts a quick reply as a reply or, when asked, a reply to all", async () => {
    for (const mode of [undefined, "reply_all"] as const) {
      const { composer, named } = setup();
      await composer.replyWith({ note: "Yes." }, MESSAGE, ROW, mode);
      expect(named("draftNew")[0]!.slice(1, 4)).toEqual([2, mode ?? "reply", 50]);
      expect(composer.state.start).toEqual({ note: "Yes." });
    }
  });

  it("hands the start to the inline reply of the same conversation instead of a second draft", async () => {
    const { composer, named, frame } = setup({ open: ROW });
    await composer.compose("reply", MESSAGE, ROW);
    await composer.replyWith({ text: "Sounds good." }, MESSAGE, ROW);
    expect(named("draftNew")).toHaveLength(1);
    expect(composer.state).toMatchObject({ start: { text: "Sounds good." }, startAgain: 1 });
    composer.started();
    expect(composer.state.start).toBeNull();
    // A note for the assistant goes the same way, raising the counter again.
    await composer.replyWith({ note: "Say yes, politely." }, MESSAGE, ROW);
    expect(composer.state).toMatchObject({ start: { note: "Say yes, politely." }, startAgain: 2 });
    expect(named("draftNew")).toHaveLength(1);
    expect(frame.notices).toEqual([]);
  });

  it("asks to finish the open message before starting another elsewhere", async () => {
    const { composer, named, frame } = setup({ open: ROW });
    await composer.compose("reply", MESSAGE, ROW);
    await composer.compose("reply", { ...MESSAGE, id: 51 }, OTHER_ROW);
    await composer.compose("new");
    expect(named("draftNew")).toHaveLength(1);
    expect(frame.notices).toEqual(["Finish or close the message you're writing first.", "Finish or close the message you're writing first."]);
  });

  it("shows a failure to make the draft and drops the start text", async () => {
    const { composer, frame } = setup({ core: { draftNew: () => Promise.reject({ code: "auth", message: "Sign in again." }) } });
    await composer.replyWith({ text: "x" }, MESSAGE, ROW);
    expect(frame.notices).toEqual(["Sign in again."]);
    expect(composer.state).toMatchObject({ draftId: null, start: null, starting: false });
  });

  it("closes an inline reply when its conversation is left; the draft stays in Drafts", async () => {
    const { composer, named, frame } = setup({ open: ROW });
    await composer.compose("reply", MESSAGE, ROW);
    composer.conversationChanged(ROW);
    expect(composer.state.draftId).toBe(100);
    composer.conversationChanged(OTHER_ROW);
    expect(composer.state).toMatchObject({ draftId: null, inlineKey: null });
    expect(named("draftDiscard")).toEqual([]);
    expect(frame.reloads).toBe(2);
  });

  it("writes to one address in a window, with the subject", async () => {
    const { composer, named } = setup();
    await composer.writeTo("dan@y.io", "Hello", 2);
    expect(named("draftNew")[0]!.slice(1)).toEqual([2, "new", null, null]);
    expect(named("draftSave")[0]![1]).toMatchObject({ id: 100, to: [{ name: "", address: "dan@y.io" }], subject: "Hello" });
    expect(composer.state).toMatchObject({ draftId: 100, inlineKey: null });
  });
});

describe("replying from a row", () => {
  it("opens the row and answers its conversation's newest message, inline", async () => {
    const { composer, named, frame } = setup();
    await composer.composeFromRow("forward", ROW);
    expect(frame.open).toEqual(ROW);
    expect(named("draftNew")[0]!.slice(1, 4)).toEqual([2, "forward", 61]);
    expect(composer.state.inlineKey).not.toBeNull();
  });

  it("shows a failure to read the conversation and starts nothing", async () => {
    const { composer, named, frame } = setup({ core: { getThread: () => Promise.reject({ code: "offline", message: "No connection." }) } });
    await composer.composeFromRow("reply", ROW);
    expect(named("draftNew")).toEqual([]);
    expect(frame.notices).toEqual(["No connection."]);
  });
});

describe("drafts", () => {
  it("opens a Drafts-folder row through its last message, once at a time", async () => {
    const { composer, calls, frame } = setup();
    const opening = composer.openDraftRow(ROW);
    await composer.openDraftRow(ROW);
    await opening;
    expect(calls.map((c) => c[0])).toEqual(["getThread", "draftFromMessage"]);
    expect(calls[1]).toEqual(["draftFromMessage", 61]);
    expect([frame.reloads, frame.lists, composer.state.draftId]).toEqual([1, 1, 300]);
  });

  it("discards a draft and reloads the drafts, showing a failure", async () => {
    const { composer, frame } = setup({ core: { draftDiscard: () => Promise.reject({ code: "not_found", message: "That draft is gone." }) } });
    await composer.discardDraft(9);
    expect(frame.notices).toEqual(["That draft is gone."]);
    expect(frame.reloads).toBe(1);
  });
});

describe("scheduled drafts", () => {
  it("takes a scheduled draft off the schedule before it opens, or shows why it couldn't", async () => {
    const { composer, calls, frame } = setup();
    await composer.openScheduled(7);
    expect(calls).toEqual([["unscheduleDraft", 7]]);
    expect(frame.reloads).toBe(1);
    expect(frame.notices).toEqual(["Taken off the schedule while you change it. Send or schedule it again when you're done."]);
    expect(composer.state.draftId).toBe(7);

    const failing = setup({ core: { unscheduleDraft: () => Promise.reject({ code: "not_found", message: "draft" }) } });
    await failing.composer.openScheduled(7);
    expect(failing.frame.notices).toEqual(["draft"]);
    expect(failing.composer.state.draftId).toBeNull();
  });

  it("closes the composer when its draft was scheduled and says when it goes", async () => {
    const { composer, frame } = setup();
    composer.openDraft(7);
    composer.scheduled(1_900_000_000);
    expect(composer.state.draftId).toBeNull();
    expect(frame.reloads).toBe(1);
    expect(frame.notices[0]).toMatch(/^Scheduled for .+\. It goes as long as this app is open then\.$/);
  });
});

describe("sending through the queue", () => {
  it.each([
    ["0", 0],
    ["abc", 0],
    ["10", 10_000],
  ])("undo_send %s holds the message %d ms", async (undo, ms) => {
    const { composer, named, frame } = setup({ settings: { undo_send: undo } });
    composer.openDraft(7);
    composer.queueSend(7);
    expect(composer.state.draftId).toBeNull();
    if (ms > 0) {
      await vi.advanceTimersByTimeAsync(ms - 250);
      expect(named("sendDraft")).toEqual([]);
    }
    await vi.advanceTimersByTimeAsync(250);
    expect(named("sendDraft")).toEqual([["sendDraft", 7]]);
    expect(frame.syncs).toBe(1);
  });

  it("Undo brings the draft back to the composer, or leaves it in Drafts with a notice when one is open", async () => {
    const { composer, named, frame } = setup({ settings: { undo_send: "10" } });
    composer.queueSend(7);
    composer.queueSend(8);
    composer.undoSend(7);
    expect(composer.state.draftId).toBe(7);
    composer.undoSend(8);
    expect(composer.state.draftId).toBe(7);
    expect(frame.notices.at(-1)).toBe("Your message went back to Drafts.");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(named("sendDraft")).toEqual([]);
  });

  it("a failed send reopens the draft with the problem, or says so when a composer is open", async () => {
    const refused = { code: "smtp_auth", message: "The outgoing server refused the password." };
    const { composer, frame } = setup({ core: { sendDraft: () => Promise.reject(refused) } });
    composer.queueSend(7);
    await settle();
    expect(composer.state).toMatchObject({ draftId: 7, initialProblem: { text: refused.message, code: "smtp_auth" } });
    composer.queueSend(7);
    composer.openDraft(8);
    await settle();
    expect(composer.state.draftId).toBe(8);
    expect(frame.notices.at(-1)).toBe(`Your message went back to Drafts: ${refused.message}`);
  });

  it("a frame that goes away with a send waiting sends nothing, and the next one says the message went back", async () => {
    const first = setup({ settings: { undo_send: "10" } });
    first.composer.queueSend(7);
    first.composer.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(first.named("sendDraft")).toEqual([]);
    const next = setup();
    expect(next.frame.notices).toEqual(["Your message went back to Drafts."]);
    expect(setup().frame.notices).toEqual([]);
  });
});

describe("the compose window's callbacks", () => {
  it("opens an inbox's settings after reloading the accounts, and archives the conversation of a reply sent and finished", async () => {
    const { composer, frame } = setup({ open: ROW });
    await composer.openSettingsFor(2);
    expect(frame.settingsPage).toBe("inbox:2");
    composer.sendDone();
    expect(frame.archived).toEqual([ROW]);
  });

  it("says the message went with an inbox that is no longer shared", () => {
    const { composer, frame } = setup();
    composer.openDraft(7);
    composer.inboxGone();
    expect(composer.state.draftId).toBeNull();
    expect(frame.notices.at(-1)).toBe("That inbox is no longer shared with you, so the message you were writing went with it.");
  });
});
