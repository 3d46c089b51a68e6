import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";

// The panel runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge("panel"));

import { UNDO_MS } from "../actions/moveUndo";
import type { BulkThread } from "../generated/records";
import type { Row } from "../lists/keys";
import { makeThread } from "../test-support/records";
import { PanelModel, type PanelTab } from "./model";
import { FOCUSED_EVERY_MS, HIDDEN_DELAY_MS } from "./schedule";

/** A row with the smart tab the fake core files it under. */
type TabbedRow = Row & { tab: PanelTab };
const row = (n: number, tab: PanelTab, unread = 1): TabbedRow => ({ ...makeThread({ account_id: 1, thread_id: `t${n}`, folder_id: 10, subject: `S${n}`, unread_count: unread }), tab });

/** Four needs_you rows, two good_to_know and one rest; "all" lists all seven. */
const ROWS = [row(1, "needs_you"), row(2, "needs_you"), row(3, "needs_you"), row(4, "needs_you"), row(5, "good_to_know"), row(6, "good_to_know"), row(7, "rest")];

function setUp(settings: Record<string, string> = {}, answers: Record<string, unknown> = {}) {
  let unreadRows = [...ROWS];
  const core = fakeCore(bridge, {
    list_accounts: [{ id: 1, email: "u1@example.org" }],
    image_senders: [],
    list_all: (a: Record<string, unknown>) => unreadRows.filter((r) => !a["tab"] || r.tab === a["tab"]).slice(0, Number(a["limit"])),
    tab_counts: () => {
      const counts: Record<string, number> = { all: unreadRows.length, needs_you: 0, good_to_know: 0, rest: 0 };
      for (const r of unreadRows) counts[r.tab] = (counts[r.tab] ?? 0) + 1;
      return counts;
    },
    bulk_threads: (a: Record<string, unknown>) => {
      if (a["action"] === "seen" && a["step"] === "here") {
        const keys = new Set((a["threads"] as BulkThread[]).map((t) => t.thread_id));
        unreadRows = unreadRows.filter((r) => !keys.has(r.thread_id));
      }
      return {};
    },
    get_thread: [{ id: 1, seen: false }],
    ...answers,
  });
  const model = new PanelModel({ setting: (name) => settings[name], reloadSettings: () => {} });
  return { core, model, setUnread: (rows: TabbedRow[]) => (unreadRows = rows) };
}

const emitted = (event: string) => bridge.emitted.filter((e) => e.event === event).map((e) => e.payload);
const keys = (rows: Row[] | undefined) => (rows ?? []).map((r) => r.thread_id);

let stop: (() => void) | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

describe("when the panel refreshes", () => {
  it("hidden: many new-mail and unread-changed events give one refresh 6 s after the first; lock and sign-in changes refresh at once", async () => {
    const { core, model } = setUp();
    stop = model.connect(false);
    await vi.advanceTimersByTimeAsync(0);
    const refreshes = () => core.calls("auth_status").length;
    expect(refreshes()).toBe(1);
    bridge.fire("new-mail", null);
    await vi.advanceTimersByTimeAsync(2000);
    bridge.fire("new-mail", null);
    bridge.fire("unread-changed", 3);
    await vi.advanceTimersByTimeAsync(HIDDEN_DELAY_MS - 2001);
    expect(refreshes()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes()).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refreshes()).toBe(2);
    bridge.fire("lock-changed", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes()).toBe(3);
    bridge.fire("sign-in-changed", "ready");
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes()).toBe(4);
  });

  it("started hidden: the first refresh waits like a hidden mail event, and showing the panel (its focus) brings it at once", async () => {
    for (const shownAfter of [null, 1000]) {
      const { core, model } = setUp();
      stop?.();
      stop = model.connect(false, true);
      const refreshes = () => core.calls("auth_status").length;
      await vi.advanceTimersByTimeAsync(0);
      expect(refreshes()).toBe(0);
      if (shownAfter === null) {
        await vi.advanceTimersByTimeAsync(HIDDEN_DELAY_MS);
        expect(refreshes()).toBe(1);
      } else {
        await vi.advanceTimersByTimeAsync(shownAfter);
        bridge.fire("window-focus", true);
        await vi.advanceTimersByTimeAsync(0);
        expect(refreshes()).toBe(1);
        // The waiting start refresh is not made again.
        await vi.advanceTimersByTimeAsync(HIDDEN_DELAY_MS);
        expect(refreshes()).toBe(1);
      }
      expect(core.calls("list_all").length).toBeGreaterThan(0);
    }
  });

  it("focused: mail events refresh at once, and every 10 s until focus goes; losing focus hides the window", async () => {
    const { core, model } = setUp();
    stop = model.connect(false);
    await vi.advanceTimersByTimeAsync(0);
    const refreshes = () => core.calls("auth_status").length;
    bridge.fire("new-mail", null);
    bridge.fire("window-focus", true);
    await vi.advanceTimersByTimeAsync(0);
    // The focus refresh takes the place of the one the hidden event left waiting.
    expect(refreshes()).toBe(2);
    await vi.advanceTimersByTimeAsync(HIDDEN_DELAY_MS);
    expect(refreshes()).toBe(2);
    bridge.fire("new-mail", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes()).toBe(3);
    await vi.advanceTimersByTimeAsync(FOCUSED_EVERY_MS * 2 - HIDDEN_DELAY_MS);
    expect(refreshes()).toBe(5);
    bridge.fire("window-focus", false);
    await vi.advanceTimersByTimeAsync(FOCUSED_EVERY_MS * 3);
    expect(refreshes()).toBe(5);
    expect(core.shellCalls("hide_this_window")).toHaveLength(1);
  });
});

describe("what a refresh shows", () => {
  it.each([
    ["locked", { app_lock_state: { locked: true } }, { ready: false, locked: true }],
    ["signed out without mail accounts", { list_accounts: [] }, { ready: false, locked: false }],
    ["signed in to the service account", { auth_status: { state: "ready" } }, { ready: true, locked: false }],
    ["signed out with a mail account on this device", {}, { ready: true, locked: false }],
  ])("%s", async (_what, answers, want) => {
    const { model } = setUp({}, answers);
    await model.refresh();
    expect({ ready: model.state.ready, locked: model.state.locked }).toEqual(want);
    if (!want.ready) expect([model.state.accounts, model.state.rowsByTab]).toEqual([null, {}]);
  });

  it("a call that failed because the app locked under it leaves no notice once the lock shows", async () => {
    let locked = false;
    const { model } = setUp({}, {
      app_lock_state: () => ({ locked }),
      get_thread: () => {
        throw { code: "locked", message: "Velmio is locked. Unlock it with your password." };
      },
    });
    await model.refresh();
    locked = true;
    await model.open(ROWS[0]!);
    expect(model.state.notice).toBe("Velmio is locked. Unlock it with your password.");
    await model.refresh();
    expect([model.state.locked, model.state.notice]).toEqual([true, null]);
  });

  it("fetches 50 unread rows per smart tab with the unread counts, or All alone with smart tabs off", async () => {
    const on = setUp();
    await on.model.refresh();
    const lists = on.core.calls("list_all").map((c) => c.args);
    expect(lists.map((a) => a["tab"])).toEqual([undefined, "needs_you", "good_to_know", "rest"]);
    expect(lists.every((a) => a["role"] === "inbox" && a["limit"] === 50 && a["unread_only"] === true)).toBe(true);
    expect(on.core.calls("tab_counts").map((c) => c.args)).toEqual([{ folder_id: null, unread: true }]);
    on.model.pickTab("good_to_know");
    expect(keys(on.model.shownRows())).toEqual(["t5", "t6"]);
    await vi.advanceTimersByTimeAsync(0);

    const off = setUp({ smart_tabs: "off" });
    await off.model.refresh();
    expect(off.core.calls("list_all").map((c) => c.args["tab"])).toEqual([undefined]);
    expect(off.core.calls("tab_counts")).toHaveLength(0);
    expect(keys(off.model.shownRows())).toHaveLength(7);
  });

  it("a failed refresh shows its message and keeps the rows shown", async () => {
    const { core, model } = setUp();
    await model.refresh();
    core.answers["list_all"] = () => {
      throw { code: "db", message: "The store is busy." };
    };
    await model.refresh();
    expect(model.state.notice).toBe("The store is busy.");
    expect(keys(model.shownRows())).toHaveLength(7);
  });
});

describe("moves and the main window", () => {
  it("archiving an unread row: it leaves with its count, the main window hears mail-leaving; Undo brings both back with mail-staying", async () => {
    const { core, model } = setUp();
    await model.refresh();
    model.pickTab("needs_you");
    await vi.advanceTimersByTimeAsync(0);
    model.move(ROWS[0]!, "archive");
    expect(keys(model.shownRows())).toEqual(["t2", "t3", "t4"]);
    expect(model.shownCounts()?.["needs_you"]).toBe(3);
    expect(model.shownCounts()?.["all"]).toBe(6);
    expect(emitted("mail-leaving")).toEqual([[{ account_id: 1, thread_id: "t1", folder_id: 10 }]]);
    model.undoMove();
    expect(emitted("mail-staying")).toEqual([[{ account_id: 1, thread_id: "t1", folder_id: 10 }]]);
    expect(keys(model.shownRows())).toEqual(["t1", "t2", "t3", "t4"]);
    await vi.advanceTimersByTimeAsync(UNDO_MS * 2);
    expect(core.calls("bulk_threads")).toHaveLength(0);
  });

  it("a move carried out tells the core, then the main window with the threads; a row read in the panel first sends no mail-leaving", async () => {
    const { core, model } = setUp({ mark_read: "now" });
    await model.refresh();
    await model.open(ROWS[1]!);
    expect(model.state.reading?.seen).toBe(true);
    model.move(ROWS[1]!, "trash");
    expect(model.state.reading).toBeNull();
    expect(emitted("mail-leaving")).toEqual([]);
    await vi.advanceTimersByTimeAsync(UNDO_MS);
    const move = core.calls("bulk_threads").find((c) => c.args["action"] === "move");
    expect(move?.args).toMatchObject({ to: "trash", threads: [{ thread_id: "t2" }] });
    expect(emitted("mail-changed")).toContainEqual([{ account_id: 1, thread_id: "t2", folder_id: 10 }]);
  });

  it.each([
    ["now", 0, true],
    ["delay", 3000, true],
    ["delay", 2999, false],
    ["manual", 60_000, false],
  ])("reading with mark_read %s marks it seen after %i ms: %s", async (when, ms, marked) => {
    const { core, model } = setUp({ mark_read: when });
    await model.refresh();
    await model.open(ROWS[4]!);
    await vi.advanceTimersByTimeAsync(ms);
    const seen = core.calls("bulk_threads").filter((c) => c.args["action"] === "seen");
    expect(seen.map((c) => c.args["step"])).toEqual(marked ? ["here", "servers"] : []);
    expect(emitted("mail-changed").length > 0).toBe(marked);
  });
});

describe("spam from the reading view", () => {
  it.each([
    // [spam, the command sent, rows shown at once]
    [true, "spam_mark", ["t2", "t3", "t4"]],
    [false, "spam_clear", ["t1", "t2", "t3", "t4"]],
  ])("spam %s sends %s without blocking, goes back to the list and tells the main window", async (on, command, shown) => {
    const { core, model } = setUp({ mark_read: "manual" }, { spam_mark: { done: 1 }, spam_clear: { done: 1 } });
    await model.refresh();
    model.pickTab("needs_you");
    await model.open(ROWS[0]!);
    const running = model.spam(ROWS[0]!, on);
    expect(model.state.reading).toBeNull();
    expect(keys(model.shownRows())).toEqual(shown);
    await running;
    const sent = core.calls(command).map((c) => c.args);
    expect(sent).toEqual([on ? { threads: [{ account_id: 1, thread_id: "t1", folder_id: 10 }], block: false } : { threads: [{ account_id: 1, thread_id: "t1", folder_id: 10 }] }]);
    expect(emitted("mail-changed")).toContainEqual([{ account_id: 1, thread_id: "t1", folder_id: 10 }]);
  });

  it("a failed spam mark shows the message and the refresh brings the row back", async () => {
    const { model } = setUp({}, { spam_mark: () => { throw { code: "store", message: "The store is locked." }; } });
    await model.refresh();
    model.pickTab("needs_you");
    await model.spam(ROWS[0]!, true);
    expect(model.state.notice).toBe("The store is locked.");
    expect(keys(model.shownRows())).toEqual(["t1", "t2", "t3", "t4"]);
  });
});

describe("mark all as read", () => {
  it("on needs_you empties only that tab's rows and count, tells the main window the shown rows, and Undo puts the first page back", async () => {
    const { core, model } = setUp();
    await model.refresh();
    model.pickTab("needs_you");
    await vi.advanceTimersByTimeAsync(0);
    model.askMarkAll();
    expect(model.state.confirmMarkAll).toBe(true);
    await model.markAll();
    expect(emitted("mail-read")).toEqual([{ rows: ["t1", "t2", "t3", "t4"].map((t) => ({ account_id: 1, thread_id: t, folder_id: 10 })), all: false }]);
    expect(core.calls("list_all").at(-5)?.args).toMatchObject({ tab: "needs_you", limit: 5000, unread_only: true });
    expect(keys(model.state.rowsByTab.needs_you)).toEqual([]);
    expect(keys(model.state.rowsByTab.all)).toEqual(["t5", "t6", "t7"]);
    expect(keys(model.state.rowsByTab.rest)).toEqual(["t7"]);
    expect(model.state.counts).toMatchObject({ needs_you: 0, good_to_know: 2, rest: 1 });
    expect(model.state.readUndo?.marked).toHaveLength(4);

    const undo = model.undoMarkAll();
    expect(keys(model.state.rowsByTab.needs_you)).toEqual(["t1", "t2", "t3", "t4"]);
    await undo;
    const unseen = core.calls("bulk_threads").filter((c) => c.args["action"] === "unseen");
    expect(unseen.map((c) => c.args["step"])).toEqual(["here", "servers"]);
  });

  it("a failure before anything was marked puts the rows back and shows the message", async () => {
    const { core, model } = setUp();
    await model.refresh();
    core.answers["list_all"] = () => {
      throw { code: "db", message: "The store is busy." };
    };
    await model.markAll();
    expect(model.state.notice).toBe("The store is busy.");
    expect(keys(model.state.rowsByTab.all)).toHaveLength(7);
    expect(model.state.readUndo).toBeNull();
    expect(model.state.marking).toBe(false);
  });

  it("with one row shown it marks without asking, and with smart tabs off it marks all and empties every count", async () => {
    const { core, model, setUnread } = setUp({ smart_tabs: "off" });
    setUnread([ROWS[6]!]);
    await model.refresh();
    model.askMarkAll();
    expect(model.state.confirmMarkAll).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(emitted("mail-read")).toEqual([{ rows: [{ account_id: 1, thread_id: "t7", folder_id: 10 }], all: true }]);
    expect(core.calls("list_all").filter((c) => c.args["limit"] === 5000).every((c) => c.args["tab"] === undefined)).toBe(true);
    expect(model.state.readUndo?.marked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(6000);
    expect(model.state.readUndo).toBeNull();
  });
});

describe("the restart handshake", () => {
  it("answers before-restart with the same id once the waiting move has been carried out", async () => {
    let release!: () => void;
    const { model } = setUp({}, {
      bulk_threads: () => new Promise((r) => (release = () => r({}))),
    });
    stop = model.connect(false);
    await vi.advanceTimersByTimeAsync(0);
    model.move(ROWS[0]!, "archive");
    bridge.fire("before-restart", "17-42");
    await vi.advanceTimersByTimeAsync(100);
    expect(emitted("ready-to-restart")).toEqual([]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.emitted.filter((e) => e.event === "ready-to-restart")).toEqual([{ label: "main", event: "ready-to-restart", payload: { asked: "17-42", finished: "done" } }]);
  });
});

describe("writing from the panel", () => {
  const draftAnswers = {
    draft_new: (a: Record<string, unknown>) => ({ id: a["mode"] === "new" ? 90 : 91 }),
    send_draft: { rfc_id: "<a@x>", sent: true, warnings: [] },
    get_thread: [
      { id: 1, date: 1_700_000_000, seen: false },
      { id: 2, date: 1_700_000_100, seen: false },
    ],
  };

  it.each([
    ["the setting's default, to the newest message", {}, undefined, "reply", 2],
    ["reply all by reply_default", { reply_default: "reply_all" }, undefined, "reply_all", 2],
    ["a message's own forward", {}, "forward", "forward", 1],
  ] as const)("replies with %s", async (_name, settings, mode, sentMode, messageId) => {
    const { core, model } = setUp(settings, draftAnswers);
    stop = model.connect(true);
    await vi.advanceTimersByTimeAsync(0);
    await model.reply(ROWS[0]!, mode ? { id: 1, date: 1_700_000_000 } : undefined, mode);
    expect(core.calls("draft_new").map((c) => [c.args["mode"], c.args["message_id"]])).toEqual([[sentMode, messageId]]);
    expect(model.state.composing).toMatchObject({ draftId: 91, thread: { thread_id: "t1" } });
    expect(model.blankDrafts.has(91)).toBe(true);
    // One at a time: a second start while writing makes nothing.
    await model.reply(ROWS[1]!);
    await model.newMessage();
    expect(core.calls("draft_new")).toHaveLength(1);
  });

  it("replies to the conversation being read from the messages it shows, without fetching them again", async () => {
    const { core, model } = setUp({}, draftAnswers);
    stop = model.connect(true);
    await vi.advanceTimersByTimeAsync(0);
    await model.open(ROWS[0]!);
    expect(core.calls("get_thread")).toHaveLength(1);
    await model.reply(ROWS[0]!);
    expect(core.calls("get_thread")).toHaveLength(1);
    expect(core.calls("draft_new").map((c) => [c.args["mode"], c.args["message_id"]])).toEqual([["reply", 2]]);
  });

  it("keeps the panel open while a reply is written; otherwise losing focus hides it", async () => {
    const { model } = setUp({}, draftAnswers);
    stop = model.connect(true);
    await vi.advanceTimersByTimeAsync(0);
    await model.reply(ROWS[0]!);
    bridge.invoked.length = 0;
    bridge.fire("window-focus", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoked.filter((i) => i.cmd === "hide_this_window")).toEqual([]);
    model.closeComposer();
    bridge.fire("window-focus", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoked.filter((i) => i.cmd === "hide_this_window")).toHaveLength(1);
  });

  it("sends a queued reply after the delay and marks its conversation read; a new message tells the main window", async () => {
    const { core, model } = setUp({ undo_send: "5" }, draftAnswers);
    stop = model.connect(true);
    await vi.advanceTimersByTimeAsync(0);
    await model.reply(ROWS[0]!);
    model.queueSend(91);
    expect(model.state.composing).toBeNull();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(core.calls("send_draft")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_250);
    expect(core.calls("send_draft").map((c) => c.args["id"])).toEqual([91]);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls("bulk_threads").some((c) => c.args["action"] === "seen")).toBe(true);
    await model.newMessage();
    model.queueSend(90);
    const before = emitted("mail-changed").length;
    await vi.advanceTimersByTimeAsync(5_250);
    expect(emitted("mail-changed").length).toBeGreaterThan(before);
  });

  it("Undo and a failed send bring the draft back, or leave it in Drafts with a notice while another is open", async () => {
    const { model } = setUp({ undo_send: "10" }, { ...draftAnswers, send_draft: () => Promise.reject({ code: "smtp_auth", message: "Refused." }) });
    stop = model.connect(true);
    await vi.advanceTimersByTimeAsync(0);
    await model.reply(ROWS[0]!);
    model.queueSend(91);
    model.undoSend(91);
    expect(model.state.composing).toMatchObject({ draftId: 91, thread: { thread_id: "t1" } });
    model.queueSend(91);
    await model.newMessage();
    model.undoSend(91);
    expect(model.state.notice).toBe("Your message went back to Drafts.");
    model.closeComposer();
    model.queueSend(91);
    await vi.advanceTimersByTimeAsync(10_250);
    expect(model.state.composing).toMatchObject({ draftId: 91, problem: { text: "Refused.", code: "smtp_auth" } });
  });

  it("a restart asked of the panel sends what waits in its queue first", async () => {
    const { core, model } = setUp({ undo_send: "30" }, draftAnswers);
    stop = model.connect(false);
    await vi.advanceTimersByTimeAsync(0);
    await model.newMessage();
    model.queueSend(90);
    bridge.fire("before-restart", "9-9");
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls("send_draft").map((c) => c.args["id"])).toEqual([90]);
    expect(emitted("ready-to-restart")).toEqual([{ asked: "9-9", finished: "done" }]);
  });
});
