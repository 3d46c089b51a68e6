import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Row } from "../lists/keys";
import { makeFolder, makeThread } from "../test-support/records";
import { completeMove } from "./completion";
import { MARK_ALL_PAGE, markAllRead, unmarkAll } from "./markAll";
import { actedRows, mainEntries, menuFlags, moreEntries } from "./menu";
import { MoveUndo, UNDO_MS } from "./moveUndo";
import { neighbourAfterAction } from "./neighbour";
import { defaultOutcome, markOutcome, patchFor, unreadDeltas } from "./patches";
import { afterCodeCopy, moveToastText } from "./texts";

const row = (n: number, extra: Partial<Row> = {}): Row => makeThread({ account_id: 1, thread_id: `t${n}`, folder_id: 10, subject: `S${n}`, last_date: n, unread_count: 0, message_count: 3, ...extra });
const rows = (count: number, from = 0) => Array.from({ length: count }, (_, i) => row(from + i));

describe("patches and outcomes", () => {
  it.each([
    ["seen", { unread_count: 2 }, { unread_count: 0 }],
    ["unseen", { unread_count: 0, message_count: 3 }, { unread_count: 3 }],
    ["unseen", { unread_count: 0, message_count: 0 }, { unread_count: 1 }],
    ["star", { flagged: false }, { flagged: true }],
    ["unstar", { flagged: true }, { flagged: false }],
    ["archive", { unread_count: 2 }, { unread_count: 2 }],
  ])("%s patches the row", (action, before, after) => {
    expect(patchFor(action)(row(1, before))).toMatchObject(after);
  });
  it("delete_forever removes the row and defaults to gone; other patches to stale", () => {
    expect(patchFor("delete_forever")(row(1))).toBeNull();
    expect(defaultOutcome([row(1), row(2)], patchFor("delete_forever"))).toBe("gone");
    expect(defaultOutcome([row(1)], patchFor("seen"))).toBe("stale");
  });
  it.each([
    ["seen", null, { unread_count: 0 }],
    ["star", null, { flagged: true }],
    ["delete_forever", null, "gone"],
    ["unseen", null, "stale"],
    ["unstar", null, "stale"],
    ["seen", "server said no", "stale"],
    ["delete_forever", "server said no", "stale"],
  ])("mark %s with problem %s settles on %j", (action, problem, outcome) => {
    expect(markOutcome(action, problem)).toEqual(outcome);
  });
  it("unread counts move by one per row whose unread state changes", () => {
    const rs = [row(1, { unread_count: 2 }), row(2, { unread_count: 0 }), row(3, { unread_count: 1, folder_id: 11 })];
    expect([...unreadDeltas(rs, patchFor("seen"))]).toEqual([[10, -1], [11, -1]]);
    expect([...unreadDeltas(rs, patchFor("unseen"))]).toEqual([[10, 1]]);
    expect([...unreadDeltas(rs, patchFor("star"))]).toEqual([]);
  });
});

describe("MoveUndo", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answer: (threads: unknown[], n: number) => unknown = () => ({})) {
    const calls: { threads: unknown[]; action: string; to?: string; started: number }[] = [];
    const order: string[] = [];
    const done: { threads: Row[]; problem: string | null; to: string }[] = [];
    let n = 0;
    const bulk = vi.fn(async (threads: unknown[], action: string, to?: string) => {
      const i = n++;
      calls.push({ threads, action, to, started: i });
      order.push(`start ${to}`);
      await Promise.resolve();
      await Promise.resolve();
      order.push(`end ${to}`);
      return answer(threads, i);
    });
    const mu = new MoveUndo(bulk, (threads, problem, to) => done.push({ threads, problem, to }));
    return { mu, calls, done, order };
  }

  it("sends after 6 s in calls of 500, 500 and 234, and the gone map empties", async () => {
    const { mu, calls, done } = setup();
    void mu.move(rows(1234), "archive", null);
    expect(mu.gone.size).toBe(1234);
    await vi.advanceTimersByTimeAsync(UNDO_MS - 1);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.threads.length)).toEqual([500, 500, 234]);
    expect(calls.every((c) => c.action === "move" && c.to === "archive")).toBe(true);
    expect(done).toEqual([{ threads: expect.any(Array), problem: null, to: "archive" }]);
    expect(mu.gone.size).toBe(0);
    expect(mu.waiting).toBeNull();
  });

  it("undo within the window sends nothing and gives the rows back", async () => {
    const { mu, calls, done } = setup();
    void mu.move(rows(3), "archive", null);
    expect(mu.undo()?.threads).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(UNDO_MS * 2);
    expect(calls).toHaveLength(0);
    expect(done).toHaveLength(0);
    expect(mu.gone.size).toBe(0);
  });

  it("a second move commits the first at once and starts its own window; commits run one after another", async () => {
    const { mu, calls, order } = setup();
    void mu.move([row(1)], "archive", null);
    await vi.advanceTimersByTimeAsync(3000);
    void mu.move([row(2)], "trash", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.to)).toEqual(["archive"]);
    expect(mu.waiting?.to).toBe("trash");
    expect(mu.gone.has("1:t2")).toBe(true);
    void mu.moveNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["start archive", "end archive", "start trash", "end trash"]);
  });

  it("a failed chunk does not stop the others and the first problem is reported", async () => {
    const { mu, calls, done } = setup((_t, i) => {
      if (i === 0) throw new Error("offline");
      return { problem: "later problem" };
    });
    void mu.move(rows(1200), "trash", null);
    await mu.moveNow();
    expect(calls).toHaveLength(3);
    expect(done[0]?.problem).toBe("offline");
  });

  it("a mark waits for the waiting move's commit", async () => {
    const { mu, order } = setup();
    void mu.move([row(1)], "archive", null);
    const marked = mu.moveNow().then(() => order.push("mark"));
    await marked;
    expect(order).toEqual(["start archive", "end archive", "mark"]);
  });

  it("rows moved again stay gone until their newest move commits", async () => {
    const { mu } = setup();
    void mu.move([row(1)], "archive", null);
    const first = mu.moveNow();
    void mu.move([row(1)], "trash", null);
    await first;
    expect(mu.gone.get("1:t1")?.to).toBe("trash");
  });
});

describe("mark all read", () => {
  function server(unread: number, { stuck = false, failFirst = false } = {}) {
    let left = rows(unread);
    const bulk = vi.fn(async (threads: { thread_id: string }[], action: string, _to?: string, step?: string) => {
      if (action === "seen" && step === "here" && !stuck) {
        const ids = new Set(threads.map((t) => t.thread_id));
        left = left.filter((r) => !ids.has(r.thread_id));
      }
      return {};
    });
    const fetchPage = vi.fn(async (limit: number) => {
      if (failFirst) throw new Error("fetch failed");
      return left.slice(0, limit);
    });
    return { bulk, fetchPage };
  }

  it("12,000 unread -> pages of 5,000, 5,000 and 2,000, then the servers in the same sizes", async () => {
    const { bulk, fetchPage } = server(12000);
    const progress: number[] = [];
    const afterLocal = vi.fn();
    const result = await markAllRead(bulk, fetchPage, afterLocal, (n) => progress.push(n));
    expect(fetchPage).toHaveBeenCalledTimes(3);
    const here = bulk.mock.calls.filter((c) => c[3] === "here").map((c) => c[0].length);
    const servers = bulk.mock.calls.filter((c) => c[3] === "servers").map((c) => c[0].length);
    expect(here).toEqual([5000, 5000, 2000]);
    expect(servers).toEqual([5000, 5000, 2000]);
    expect(progress).toEqual([0, 5000, 10000, 12000]);
    expect(afterLocal).toHaveBeenCalledTimes(1);
    expect(result.marked).toHaveLength(12000);
    expect(result.firstPage).toHaveLength(MARK_ALL_PAGE);
  });

  it("stops early when a page starts with the previous page's first row", async () => {
    const { bulk, fetchPage } = server(12000, { stuck: true });
    const result = await markAllRead(bulk, fetchPage, () => {}, () => {});
    expect(fetchPage).toHaveBeenCalledTimes(2);
    expect(result.marked).toHaveLength(5000);
  });

  it("a failed first fetch marks nothing and asks for the list back", async () => {
    const { bulk, fetchPage } = server(10, { failFirst: true });
    const afterLocal = vi.fn();
    const result = await markAllRead(bulk, fetchPage, afterLocal, () => {});
    expect(result).toMatchObject({ marked: [], fetchError: "fetch failed" });
    expect(afterLocal).not.toHaveBeenCalled();
    expect(bulk).not.toHaveBeenCalled();
  });

  it("unmarkAll sends unseen here in chunks of 5,000, the hook, then the servers", async () => {
    const order: string[] = [];
    const bulk = vi.fn(async (threads: unknown[], action: string, _to?: string, step?: string) => {
      order.push(`${action} ${step} ${threads.length}`);
      return {};
    });
    await unmarkAll(bulk, rows(7000), () => order.push("hook"));
    expect(order).toEqual(["unseen here 5000", "unseen here 2000", "hook", "unseen servers 5000", "unseen servers 2000"]);
  });
});

describe("completion of a move", () => {
  const folders = { 1: [makeFolder({ id: 10, account_id: 1, role: "inbox" }), makeFolder({ id: 20, account_id: 1, role: "archive", path: "Archive" })] };
  function host(problem: string | null) {
    const lists = new Map<string, Row[]>([
      ["folder:10||false", [row(1), row(2)]],
      ["all|needs_you|false", [row(1)]],
      ["folder:20||false", [row(5, { folder_id: 20 }), row(0, { folder_id: 20 })]],
      ["folder:20|rest|false", [row(6, { folder_id: 20 })]],
    ]);
    const log: string[] = [];
    const h = {
      lists,
      bumpGeneration: () => log.push("generation"),
      folders: () => folders,
      setNotice: (t: string) => log.push(`notice ${t}`),
      loadList: () => log.push("load"),
      refreshFolders: (id: number) => log.push(`folders ${id}`),
      sync: (id: number) => log.push(`sync ${id}`),
    };
    completeMove(h, [row(1)], problem, "archive");
    return { lists, log };
  }
  it("without a problem the rows leave every list and join the target's untabbed lists, newest first", () => {
    const { lists, log } = host(null);
    expect(lists.get("folder:10||false")?.map((r) => r.thread_id)).toEqual(["t2"]);
    expect(lists.get("all|needs_you|false")).toEqual([]);
    expect(lists.get("folder:20||false")?.map((r) => [r.thread_id, r.folder_id])).toEqual([["t5", 20], ["t1", 20], ["t0", 20]]);
    expect(lists.get("folder:20|rest|false")?.map((r) => r.thread_id)).toEqual(["t6"]);
    expect(log).toEqual(["generation", "load", "folders 1", "sync 1"]);
  });
  it("with a problem the notice shows it and the caches stay", () => {
    const { lists, log } = host("Archive failed");
    expect(lists.get("folder:10||false")).toHaveLength(2);
    expect(lists.get("folder:20||false")).toHaveLength(2);
    expect(log).toEqual(["notice Archive failed", "load", "folders 1", "sync 1"]);
  });
});

describe("neighbourAfterAction", () => {
  const list = rows(3);
  it.each([
    ["next", 0, "t1"],
    ["next", 2, "t1"],
    ["next", 1, "t2"],
    ["previous", 0, "t1"],
    ["previous", 2, "t1"],
    ["previous", 1, "t0"],
    ["list", 1, null],
  ])("%s from row %i opens %s", (setting, at, expected) => {
    expect(neighbourAfterAction(list, list[at]!, setting)?.thread_id ?? null).toBe(expected);
  });
  it("opens nothing when the row has left the list", () => {
    expect(neighbourAfterAction(list, row(9), "next")).toBeNull();
  });
});

describe("texts and the one-time code", () => {
  it.each([
    [1, "trash", "OTP copied.", "OTP copied. Conversation moved to Trash."],
    [1, "archive", null, "Conversation archived."],
    [3, "inbox", null, "3 conversations moved to Inbox."],
    [2, "Receipts", null, "2 conversations moved."],
  ])("%i to %s with note %s reads %s", (count, to, note, text) => {
    expect(moveToastText(count, to, note)).toBe(text);
  });
  it.each([
    [undefined, { kind: "move", to: "trash", note: "OTP copied." }],
    ["trash", { kind: "move", to: "trash", note: "OTP copied." }],
    ["archive", { kind: "move", to: "archive", note: "OTP copied." }],
    ["read", { kind: "mark", action: "seen" }],
    ["keep", null],
  ])("after_code_copy %s", (setting, step) => {
    expect(afterCodeCopy(setting)).toEqual(step);
  });
});

describe("the actions menu", () => {
  const folders = {
    1: [makeFolder({ id: 10, account_id: 1, role: "inbox" }), makeFolder({ id: 11, account_id: 1, role: "trash" }), makeFolder({ id: 12, account_id: 1, role: "junk" }), makeFolder({ id: 13, account_id: 1, role: "archive" }), makeFolder({ id: 14, account_id: 1, role: "folder", path: "Receipts" })],
    2: [makeFolder({ id: 20, account_id: 2, role: "inbox" })],
  };
  const list = rows(5);
  const ids = (es: ReturnType<typeof mainEntries>) => es.flatMap((e) => (e.kind === "item" ? [e.id] : []));

  it("a right click on an unselected row while three others are selected acts on that row alone", () => {
    const sel = new Set(["1:t1", "1:t2", "1:t3"]);
    const acted = actedRows(list[0]!, sel, list);
    expect(acted.map((r) => r.thread_id)).toEqual(["t0"]);
    const entries = mainEntries(list[0]!, false, menuFlags(acted, folders));
    expect(entries[0]?.kind).toBe("item");
    expect(ids(entries)).toEqual(["reply", "forward", "unseen", "star", "snooze", "needs_me", "archive", "move", "trash", "more"]);
    const needing = { ...list[0]!, needs_you: true };
    expect(ids(mainEntries(needing, false, menuFlags([needing], folders)))).toContain("not_needs_me");
  });

  it("offers the Later marks after the row's own: snooze or bring back, remind or cancel, pin, mute", () => {
    const plain = list[0]!;
    const marked = { ...plain, snooze_until: 5000, follow_at: 7000, pinned: true, muted: true };
    const one = menuFlags([plain], folders);
    expect(ids(mainEntries(plain, false, one))).toContain("snooze");
    expect(ids(mainEntries(marked, false, one))).toContain("unsnooze");
    expect(ids(moreEntries(plain, false, false))).toEqual(["select", "select_all", "reply_all", "follow", "pin", "mute", "sort", "spam", "block"]);
    expect(ids(moreEntries(marked, true, true, true))).toEqual(["reply_all", "unfollow", "unpin", "unmute"]);
    expect(ids(moreEntries({ ...plain, follow_due: true }, true, true))).toContain("unfollow");
  });

  it("a click on one of the selected rows acts on the selection in list order", () => {
    const sel = new Set(["1:t3", "1:t1"]);
    const acted = actedRows(list[3]!, sel, list);
    expect(acted.map((r) => r.thread_id)).toEqual(["t1", "t3"]);
    const entries = mainEntries(list[3]!, true, menuFlags(acted, folders));
    expect(entries[0]).toEqual({ kind: "title", count: 2 });
    expect(ids(entries)).toEqual(["clear_selection", "unseen", "seen", "star", "unstar", "archive", "move", "spam", "trash"]);
  });

  it.each([
    // [what, rows acted on, the clicked row's risk, spam entries of the main page]
    ["one plain row", [10], 0, []],
    ["one risk-1 row", [10], 1, ["not_spam"]],
    ["several rows", [10, 10], 0, ["spam"]],
    ["several rows, the clicked one warned", [10, 10], 2, ["not_spam"]],
    ["one row in Spam", [12], 0, ["not_spam"]],
    ["several rows in Spam", [12, 12], 0, ["not_spam"]],
  ])("the spam entries for %s", (_what, folderIds, risk, want) => {
    const acted = folderIds.map((f, i) => row(i, { folder_id: f, risk: i === 0 ? risk : 0 }));
    const spamIds = ids(mainEntries(acted[0]!, acted.length > 1, menuFlags(acted, folders))).filter((id) => id.includes("spam"));
    expect(spamIds).toEqual(want);
  });

  it("rows of two accounts get no folder list (the four role targets)", () => {
    const flags = menuFlags([row(1), row(2, { account_id: 2, folder_id: 20 })], folders);
    expect(flags.folders).toBeNull();
    expect(menuFlags([row(1)], folders).folders).toHaveLength(5);
  });

  it.each([
    [[11], { inBin: true, inJunk: false, inArchive: false, canGoToInbox: true }],
    [[12], { inBin: true, inJunk: true, inArchive: false, canGoToInbox: false }],
    [[11, 12], { inBin: true, inJunk: false, inArchive: false, canGoToInbox: false }],
    [[13], { inBin: false, inJunk: false, inArchive: true, canGoToInbox: true }],
    [[14], { inBin: false, inJunk: false, inArchive: false, canGoToInbox: true }],
    [[11, 13, 14], { inBin: false, inJunk: false, inArchive: false, canGoToInbox: true }],
    [[10], { inBin: false, inJunk: false, inArchive: false, canGoToInbox: false }],
  ])("rows in folders %j -> %j", (folderIds, flags) => {
    expect(menuFlags(folderIds.map((f, i) => row(i, { folder_id: f })), folders)).toMatchObject(flags);
  });

  it("in the bin the delete entry deletes for good; in the archive there is no Archive", () => {
    const bin = mainEntries(row(1, { folder_id: 11 }), false, menuFlags([row(1, { folder_id: 11 })], folders));
    expect(ids(bin)).toContain("delete_forever");
    expect(ids(bin)).toContain("inbox");
    const arch = mainEntries(row(1, { folder_id: 13 }), false, menuFlags([row(1, { folder_id: 13 })], folders));
    expect(ids(arch)).not.toContain("archive");
  });
});
