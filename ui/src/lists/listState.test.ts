import type { Folder, ListCursor } from "../generated/records";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SmartTab, View } from "../frame/frameState";
import { DetailCache, type Row, listKey, usableDetail } from "./keys";
import { type ListCore, type ListHost, ListState } from "./listState";
import { makeFolder, makeThread } from "../test-support/records";

function row(id: string, extra: Partial<Row> = {}): Row {
  return makeThread({ account_id: 1, thread_id: id, folder_id: 10, subject: id, last_date: 100, sort_date: 100, unread_count: 0, pinned: false, ...extra });
}

function rows(n: number): Row[] {
  return Array.from({ length: n }, (_, i) => row(`t${i}`));
}

/** A frame in memory plus a core whose list answers are given per call. */
function setup(opts: { smart?: boolean; team?: boolean; markRead?: string } = {}) {
  const frame = {
    view: { kind: "all" } as View,
    smartTab: "all" as SmartTab,
    unreadOnly: false,
    threads: [] as Row[],
    selection: new Set<string>() as ReadonlySet<string>,
    open: null as { account_id: number; thread_id: string; folder_id?: number } | null,
    messages: null as unknown[] | null,
    notices: [] as string[],
    folders: {
      1: [
        makeFolder({ id: 10, account_id: 1, role: "inbox", unread: 5 }),
        makeFolder({ id: 11, account_id: 1, role: "archive", unread: 0 }),
      ],
      2: [makeFolder({ id: 20, account_id: 2, role: "inbox", unread: 3 })],
    } as Record<number, Folder[]>,
  };
  const answer = (value: unknown) => vi.fn(async () => value);
  const core = {
    listAll: answer(rows(3)),
    listThreads: answer(rows(2)),
    tabCounts: answer({ needs_you: 2 }),
    getThread: answer([{ id: 1, seen: false }]),
    listFolders: answer([{ id: 10, account_id: 1, role: "inbox", unread: 5 }]),
    listLater: answer([row("later")]),
    taggedThreads: answer([]),
    listFrom: answer([]),
    mailWith: answer([]),
    listSenders: answer([]),
    markThreads: vi.fn(async (_t: unknown[], _a: string, after?: () => void) => {
      after?.();
      return { done: 1 };
    }),
  } satisfies ListCore;
  const host: ListHost = {
    view: () => frame.view,
    smartTab: () => frame.smartTab,
    unreadOnly: () => frame.unreadOnly,
    accountIds: () => [1, 2],
    folders: () => frame.folders,
    setFolders: (id, f) => {
      frame.folders = { ...frame.folders, [id]: f };
    },
    smartTabsOn: () => opts.smart === true,
    isTeamInbox: (id) => opts.team === true && id === 2,
    markRead: () => opts.markRead ?? "manual",
    setThreads: (r) => {
      frame.threads = r;
    },
    selection: () => frame.selection,
    setSelection: (keys) => {
      frame.selection = keys;
    },
    open: () => frame.open,
    setOpen: (r) => {
      frame.open = { account_id: r.account_id, thread_id: r.thread_id, folder_id: r.folder_id };
    },
    setMessages: (m) => {
      frame.messages = m;
    },
    setNotice: (t) => frame.notices.push(t),
    markingAllRead: () => false,
    unreadChanged: () => {},
  };
  const state = new ListState(core, host);
  return { frame, core, state };
}

/** A promise with its resolve and reject outside. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("list keys", () => {
  it.each([
    [{ kind: "all" }, null, false, "all||false"],
    [{ kind: "folder", folderId: 12 }, "needs_you", false, "folder:12|needs_you|false"],
    [{ kind: "later", which: "snoozed" }, null, true, "later:snoozed||true"],
    [{ kind: "from", folderId: 3, address: "a@x.org", title: "", screened: true, back: { kind: "all" } }, null, false, "from:3:a@x.org:true||false"],
    [{ kind: "search" }, null, false, null],
    [{ kind: "tag", tagId: 1, name: "t" }, null, false, null],
    [{ kind: "drafts" }, null, false, null],
  ] as [View, string | null, boolean, string | null][])("%j tab %s unread %s -> %s", (view, tab, unread, key) => {
    expect(listKey(view, tab, unread)).toBe(key);
  });
});

describe("loading", () => {
  it("coalesces any number of identical loads into one extra run", async () => {
    const { core, state } = setup();
    const first = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => first.promise);
    const loads = [state.loadList(), state.loadList(), state.loadList(), state.loadList()];
    first.resolve(rows(1));
    await Promise.all(loads);
    expect(core.listAll).toHaveBeenCalledTimes(2);
  });

  it("does not store an answer once the generation moved", async () => {
    const { core, state } = setup();
    const answer = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => answer.promise);
    const load = state.loadList();
    state.forgetCachedLists();
    answer.resolve(rows(2));
    await load;
    expect(state.lists.has("all||false")).toBe(false);
  });

  it("stores but does not show an answer for a view left meanwhile", async () => {
    const { frame, core, state } = setup();
    const answer = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => answer.promise);
    const load = state.loadList();
    frame.view = { kind: "folder", folderId: 10 };
    answer.resolve(rows(4));
    await load;
    expect(state.lists.get("all||false")).toHaveLength(4);
    expect(frame.threads).toHaveLength(0);
  });

  it("is loading from the start until the first list answers, even with no rows", async () => {
    const { core, state } = setup();
    const answer = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => answer.promise);
    expect(state.snapshot.loading).toBe(true);
    const shown = state.showCachedList();
    await vi.advanceTimersByTimeAsync(1000);
    expect(state.snapshot.loading).toBe(true);
    answer.resolve([]);
    await shown;
    expect(state.snapshot.loading).toBe(false);
  });

  it("after the first answer, shows the loading state of a switch only after 150 ms without a cached list", async () => {
    const { core, state } = setup();
    await state.loadList();
    expect(state.snapshot.loading).toBe(false);
    state.forgetCachedLists();
    const answer = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => answer.promise);
    const shown = state.showCachedList();
    await vi.advanceTimersByTimeAsync(149);
    expect(state.snapshot.loading).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.snapshot.loading).toBe(true);
    answer.resolve(rows(1));
    await shown;
    expect(state.snapshot.loading).toBe(false);
  });

  it("keeps the counts of its folder through the loading state of a tab switch, even when they came first", async () => {
    const { frame, core, state } = setup({ smart: true });
    frame.smartTab = "needs_you";
    const list = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => list.promise);
    const shown = state.showCachedList();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.snapshot.tabCounts).toEqual({ needs_you: 2 });
    await vi.advanceTimersByTimeAsync(150);
    expect(state.snapshot).toMatchObject({ loading: true, tabCounts: { needs_you: 2 } });
    list.resolve(rows(1));
    await shown;
    expect(state.snapshot.tabCounts).toEqual({ needs_you: 2 });
    expect(core.tabCounts).toHaveBeenCalledTimes(1);
  });

  it("shows a cached list at once and then refreshes it (All -> folder -> All)", async () => {
    const { frame, core, state } = setup();
    await state.showCachedList();
    frame.view = { kind: "folder", folderId: 10 };
    await state.showCachedList();
    expect(frame.threads).toHaveLength(2);
    frame.view = { kind: "all" };
    core.listAll.mockImplementationOnce(() => new Promise(() => {}));
    void state.showCachedList();
    expect(frame.threads).toHaveLength(3);
    expect(core.listAll).toHaveBeenCalledTimes(2);
  });

  it("switching to a list not held draws its first screen before its page, and never after it", async () => {
    const { frame, core, state } = setup();
    await state.showCachedList();
    frame.view = { kind: "folder", folderId: 10 };
    const screen = deferred<Row[]>();
    const page = deferred<Row[]>();
    core.listThreads.mockImplementationOnce(() => screen.promise).mockImplementationOnce(() => page.promise);
    const switched = state.showCachedList();
    expect(core.listThreads.mock.calls.map((c) => (c as unknown[])[2])).toEqual([40, 200]);
    screen.resolve(rows(2));
    // Past the delayed loading state: drawn rows are not blanked for it.
    await vi.advanceTimersByTimeAsync(200);
    expect(frame.threads.map((r) => r.thread_id)).toEqual(["t0", "t1"]);
    expect(state.snapshot.loading).toBe(false);
    page.resolve(rows(5));
    await switched;
    expect(frame.threads).toHaveLength(5);
    expect(state.lists.get("folder:10||false")).toHaveLength(5);

    // The page answers first: the late first screen is dropped.
    frame.view = { kind: "folder", folderId: 11 };
    const late = deferred<Row[]>();
    core.listThreads.mockImplementationOnce(() => late.promise).mockImplementationOnce(async () => rows(4));
    await state.showCachedList();
    late.resolve(rows(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(frame.threads).toHaveLength(4);

    // A held list shows at once and is refreshed with its page alone.
    frame.view = { kind: "folder", folderId: 10 };
    const asked = core.listThreads.mock.calls.length;
    await state.showCachedList();
    expect(core.listThreads.mock.calls.slice(asked).map((c) => (c as unknown[])[2])).toEqual([200]);
  });

  it("fetches the other three smart tabs 800 ms after opening needs_you, once", async () => {
    const { frame, core, state } = setup({ smart: true });
    frame.smartTab = "needs_you";
    await state.loadList();
    expect(core.listAll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(799);
    expect(core.listAll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.listAll.mock.calls.map((c) => (c as unknown[])[1])).toEqual(["needs_you", undefined, "good_to_know", "rest"]);
    await state.loadList();
    await vi.advanceTimersByTimeAsync(800);
    expect(core.listAll).toHaveBeenCalledTimes(5);
  });

  it("counts the 800 ms of the tab prefetch from the tab's own answer, so a slow first page is asked alone", async () => {
    const { frame, core, state } = setup({ smart: true });
    frame.smartTab = "needs_you";
    let answer: (value: Row[]) => void = () => {};
    core.listAll.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const loaded = state.loadList();
    await vi.advanceTimersByTimeAsync(2000);
    expect(core.listAll).toHaveBeenCalledTimes(1);
    answer(rows(3));
    await loaded;
    await vi.advanceTimersByTimeAsync(799);
    expect(core.listAll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.listAll).toHaveBeenCalledTimes(4);
  });

  it("keeps the rows silently when a background reload fails and shows the notice on a view switch", async () => {
    const { frame, core, state } = setup();
    await state.loadList();
    core.listAll.mockRejectedValueOnce({ message: "Database is busy." });
    await state.loadList();
    expect(frame.threads).toHaveLength(3);
    expect(frame.notices).toEqual([]);
    core.listAll.mockRejectedValueOnce({ message: "Database is busy." });
    await state.showCachedList();
    expect(frame.threads).toHaveLength(3);
    expect(frame.notices).toEqual(["Database is busy."]);
  });

  it("drops selected keys no longer listed and refetches the open conversation", async () => {
    const { frame, core, state } = setup();
    frame.selection = new Set(["1:t0", "1:gone"]);
    frame.open = { account_id: 1, thread_id: "t1", folder_id: 10 };
    core.getThread.mockResolvedValueOnce([{ id: 9 }]);
    await state.loadList();
    await vi.advanceTimersByTimeAsync(0);
    expect([...frame.selection]).toEqual(["1:t0"]);
    expect(frame.messages).toEqual([{ id: 9 }]);
  });
});

describe("details", () => {
  it.each([
    ["three unread against two unseen cached", { unread_count: 3 }, [{ seen: false }, { seen: false }], null],
    ["older than the row", { last_date: 200 }, [{ seen: true }], null],
    ["no message", {}, [], null],
    ["usable", { unread_count: 1 }, [{ seen: false }, { seen: true }], [{ seen: false }, { seen: true }]],
    ["no unread mail shows cached unseen as seen", { unread_count: 0 }, [{ seen: false }], [{ seen: true }]],
  ])("%s", (_name, fields, messages, expected) => {
    expect(usableDetail({ messages, rowDate: 100 }, row("a", fields as Partial<Row>))).toEqual(expected);
  });

  it("evicts by storing order: reading an entry does not save it, storing does", () => {
    const cache = new DetailCache(2);
    cache.set("a", { messages: [1], rowDate: 0 });
    cache.set("b", { messages: [1], rowDate: 0 });
    cache.get("a");
    cache.set("c", { messages: [1], rowDate: 0 });
    expect(cache.get("a")).toBeUndefined();
    cache.set("b", { messages: [2], rowDate: 0 });
    cache.set("d", { messages: [1], rowDate: 0 });
    expect(cache.get("c")).toBeUndefined();
    expect(cache.get("b")?.messages).toEqual([2]);
  });

  it("prefetches the first 50 rows 300 ms after they show, one at a time 20 ms apart", async () => {
    const { core, state } = setup();
    core.listAll.mockResolvedValueOnce(rows(60));
    await state.loadList();
    await vi.advanceTimersByTimeAsync(299);
    expect(core.getThread).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(core.getThread).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20 * 49);
    expect(core.getThread).toHaveBeenCalledTimes(50);
  });
});

describe("unread counts and events", () => {
  it("lowers a count once for a thread leaving twice; staying for a stranger changes nothing", () => {
    const { frame, state } = setup();
    const t = { account_id: 1, thread_id: "x", folder_id: 10 };
    state.mailLeaving([t]);
    state.mailLeaving([t]);
    expect(frame.folders[1]![0]!.unread).toBe(4);
    state.mailStaying([{ account_id: 1, thread_id: "never", folder_id: 10 }]);
    expect(frame.folders[1]![0]!.unread).toBe(4);
    state.mailStaying([t]);
    expect(frame.folders[1]![0]!.unread).toBe(5);
  });

  it("keeps a leaving thread out of a reloaded folder's unread count", async () => {
    const { frame, state } = setup();
    state.mailLeaving([{ account_id: 1, thread_id: "x", folder_id: 10 }]);
    await state.refreshFolders(1);
    expect(frame.folders[1]![0]!.unread).toBe(4);
  });
});

describe("panel events", () => {
  it("mail-read all marks the shown inbox rows and zeroes the inbox counts of All Inbox accounts", async () => {
    const { frame, core, state } = setup();
    core.listAll.mockResolvedValueOnce([row("a", { unread_count: 2 }), row("b", { unread_count: 1, folder_id: 11 })]);
    await state.loadList();
    state.mailRead({ all: true }, (id) => id === 1);
    expect(frame.threads.map((r) => r.unread_count)).toEqual([0, 1]);
    expect([frame.folders[1]![0]!.unread, frame.folders[2]![0]!.unread]).toEqual([0, 3]);
    state.mailChanged([]);
    expect(frame.threads.map((r) => r.unread_count)).toEqual([2, 1]);
  });

  it("mail-read rows lowers the folder count only for rows not shown", async () => {
    const { frame, state } = setup();
    await state.loadList();
    state.mailRead({ rows: [{ account_id: 1, thread_id: "t0", folder_id: 10 }, { account_id: 1, thread_id: "elsewhere", folder_id: 10 }] }, () => true);
    expect(frame.folders[1]![0]!.unread).toBe(4);
  });
});

describe("settling and resets", () => {
  it("drops every Later list, and an unread-only list on {unread_count}", () => {
    const { state } = setup();
    state.lists.set("later:snoozed||false", [row("other")]);
    state.lists.set("later:muted||false", []);
    state.lists.set("all||true", [row("a")]);
    state.lists.set("all||false", [row("a", { unread_count: 2 })]);
    state.lists.set("folder:10||false", [row("b")]);
    state.settleCachedLists([row("a")], { unread_count: 0 });
    expect([...state.lists.keys()].sort()).toEqual(["all||false", "folder:10||false"]);
    expect(state.lists.get("all||false")![0]!.unread_count).toBe(0);
    state.settleCachedLists([row("b")], "gone");
    expect(state.lists.get("folder:10||false")).toEqual([]);
    state.settleCachedLists([row("a")], "stale");
    expect(state.lists.has("all||false")).toBe(false);
  });

  it("empties every cache on a reset", () => {
    const { state } = setup();
    state.lists.set("all||false", []);
    state.counts.set("null|false", {});
    state.storeDetail(row("a"), [1], 0);
    state.prefetchQueue = [row("a")];
    const generation = state.generation;
    state.reset();
    expect([state.lists.size, state.counts.size, state.details.size, state.prefetchQueue.length]).toEqual([0, 0, 0, 0]);
    expect(state.generation).toBe(generation + 1);
  });

  it("marks an opened conversation read at once with mark_read now; a failure settles stale", async () => {
    const ok = setup({ markRead: "now" });
    ok.state.lists.set("all||true", [row("a", { unread_count: 1 })]);
    ok.state.openConversation(row("a", { unread_count: 1 }), []);
    await vi.advanceTimersByTimeAsync(0);
    expect(ok.core.markThreads).toHaveBeenCalledWith([{ account_id: 1, thread_id: "a", folder_id: 10 }], "seen", expect.any(Function));
    expect(ok.state.lists.has("all||true")).toBe(false);

    const bad = setup({ markRead: "now" });
    bad.core.markThreads.mockRejectedValueOnce({ message: "offline" });
    bad.core.listAll.mockResolvedValueOnce([row("a", { unread_count: 1 })]);
    await bad.state.loadList();
    const settle = vi.spyOn(bad.state, "settleCachedLists");
    bad.state.openConversation(row("a", { unread_count: 1 }), bad.frame.threads);
    expect(bad.frame.threads[0]!.unread_count).toBe(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(settle).toHaveBeenCalledWith([expect.objectContaining({ thread_id: "a" })], "stale");
    expect(bad.state.lists.has("all||false")).toBe(false);
    expect(bad.state.patches.size).toBe(0);
    expect(bad.frame.threads[0]!.unread_count).toBe(1);
  });

  it("a confirmed mark-read stays on screen when the shown rows were never cached", async () => {
    const t = setup({ markRead: "now" });
    t.core.listAll.mockResolvedValueOnce([row("a", { unread_count: 1 })]);
    const loading = t.state.loadList();
    t.state.generation++; // an account set changed while the answer was on its way: shown, not cached
    await loading;
    expect(t.frame.threads[0]!.unread_count).toBe(1);
    expect([...t.state.lists.values()].some((rows) => rows.some((r) => r.thread_id === "a"))).toBe(false);
    t.state.openConversation(row("a", { unread_count: 1 }), t.frame.threads);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.state.patches.size).toBe(0);
    expect(t.frame.threads[0]!.unread_count).toBe(0);
  });

  it("marks read after 3 s with mark_read delay only while still open; manual never", async () => {
    const delayed = setup({ markRead: "delay" });
    delayed.state.openConversation(row("a", { unread_count: 1 }), []);
    await vi.advanceTimersByTimeAsync(2999);
    expect(delayed.core.markThreads).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(delayed.core.markThreads).toHaveBeenCalledTimes(1);
    const manual = setup({ markRead: "manual" });
    manual.state.openConversation(row("a", { unread_count: 1 }), []);
    await vi.advanceTimersByTimeAsync(5000);
    expect(manual.core.markThreads).not.toHaveBeenCalled();
  });
});

describe("warm-up", () => {
  it("waits 2 s, spaces fetches 200 ms, never fetches a team inbox and stops at the first failure", async () => {
    const { frame, core, state } = setup({ team: true });
    frame.folders[2] = [
      makeFolder({ id: 20, account_id: 2, role: "inbox" }),
      makeFolder({ id: 21, account_id: 2, role: "sent" }),
      makeFolder({ id: 22, account_id: 2, role: "archive" }),
    ];
    core.listThreads.mockResolvedValueOnce([]).mockRejectedValueOnce(new Error("down"));
    state.startWarmup(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(core.listAll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(core.listAll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.listThreads.mock.calls.map((c) => (c as unknown[])[0])).toEqual([21, 22]);
    expect(state.lists.has("folder:22||false")).toBe(false);
  });
});

/**
 * A core list of `n` rows answering (limit, offset, after) like the store: `after` a row's cursor
 * starts the page right after that row, then `offset` more. `arrive` puts new rows on top.
 */
function pagedCore(n: number) {
  let list = rows(n);
  const calls: { limit: number; offset: number; after?: string }[] = [];
  const answer = async (limit: number, offset = 0, after?: ListCursor) => {
    calls.push(after ? { limit, offset, after: after.thread_id } : { limit, offset });
    const start = (after ? list.findIndex((r) => r.thread_id === after.thread_id) + 1 : 0) + offset;
    return list.slice(start, start + limit);
  };
  return {
    calls,
    listAll: vi.fn((_role: string, _tab: string | undefined, limit: number, _unread: boolean, offset?: number, after?: ListCursor) =>
      answer(limit, offset, after),
    ),
    listThreads: vi.fn((_folder: number, _tab: string | undefined, limit: number, _unread: boolean, offset?: number, after?: ListCursor) =>
      answer(limit, offset, after),
    ),
    arrive(count: number) {
      list = [...Array.from({ length: count }, (_, i) => row(`new${list.length + i}`)), ...list];
    },
  };
}

/** Scrolls to the end: reports near-end after every page until the list stops growing. */
async function scrollToEnd(state: ListState, frame: { threads: Row[] }, most = 100) {
  for (let i = 0; i < most; i++) {
    const paged = state.nearEnd(frame.threads.length);
    if (!paged) return;
    await paged;
  }
}

describe("paging", () => {
  it.each([
    ["all", { kind: "all" }, "listAll"],
    ["a folder", { kind: "folder", folderId: 10 }, "listThreads"],
  ] as [string, View, "listAll" | "listThreads"][])("scrolling 5,000 rows of %s asks for 25 pages of 200, each after the last row", async (_name, view, method) => {
    const { frame, core, state } = setup();
    const paged = pagedCore(5000);
    core[method].mockImplementation(paged[method] as never);
    frame.view = view;
    await state.loadList();
    await scrollToEnd(state, frame);
    expect(frame.threads.map((r) => r.thread_id)).toEqual(rows(5000).map((r) => r.thread_id));
    expect(paged.calls).toEqual([
      { limit: 200, offset: 0 },
      ...Array.from({ length: 24 }, (_, i) => ({ limit: 200, offset: 0, after: `t${200 * (i + 1) - 1}` })),
      // The page past the end: empty, and the last one asked for.
      { limit: 200, offset: 0, after: "t4999" },
    ]);
    expect(state.nearEnd(frame.threads.length)).toBeNull();
  });

  it("never pages a list shorter than its page size, nor views without paging", async () => {
    const { frame, core, state } = setup();
    core.listAll.mockResolvedValueOnce(rows(150));
    await state.loadList();
    expect(state.nearEnd(150)).toBeNull();
    frame.view = { kind: "later", which: "muted" };
    expect(state.nearEnd(1000)).toBeNull();
    expect(core.listAll).toHaveBeenCalledTimes(1);
  });

  it("pages on after the last held row when new rows arrive on top", async () => {
    const { frame, core, state } = setup();
    const paged = pagedCore(1000);
    core.listAll.mockImplementation(paged.listAll as never);
    await state.loadList();
    // Three new conversations on top move every row down: counting rows would show the first
    // page's last three again; the cursor starts the page at the row after the last one held.
    paged.arrive(3);
    await state.nearEnd(frame.threads.length);
    expect(frame.threads.map((r) => r.thread_id)).toEqual(rows(400).map((r) => r.thread_id));
    await state.nearEnd(frame.threads.length);
    expect(paged.calls.at(-1)).toEqual({ limit: 200, offset: 0, after: "t399" });
    expect(frame.threads.map((r) => r.thread_id)).toEqual(rows(600).map((r) => r.thread_id));
  });

  it("shows a row the core ranks on both sides of the seam once", async () => {
    const { frame, core, state } = setup();
    core.listAll.mockResolvedValueOnce(rows(200));
    await state.loadList();
    // The next page repeats a held row (it moved down meanwhile): it stays where it was shown.
    core.listAll.mockResolvedValueOnce([row("t5"), ...rows(400).slice(200)]);
    await state.nearEnd(frame.threads.length);
    const keys = frame.threads.map((r) => r.thread_id);
    expect(keys).toEqual(rows(400).map((r) => r.thread_id));
  });

  it("counts the rows held when the last one has no place in the order", async () => {
    const { frame, core, state } = setup();
    core.listAll.mockResolvedValueOnce(rows(200).map((r) => ({ ...r, sort_date: undefined })));
    await state.loadList();
    await state.nearEnd(frame.threads.length);
    expect(core.listAll.mock.calls.at(-1)?.slice(2)).toEqual([200, false, 200, undefined]);
  });

  it("reloads every loaded row in one call after paging", async () => {
    const { frame, core, state } = setup();
    const paged = pagedCore(1000);
    core.listAll.mockImplementation(paged.listAll as never);
    await state.loadList();
    await state.nearEnd(frame.threads.length);
    await state.nearEnd(frame.threads.length);
    state.newMail();
    await vi.advanceTimersByTimeAsync(0);
    expect(paged.calls.at(-1)).toEqual({ limit: 600, offset: 0 });
    expect(frame.threads).toHaveLength(600);
  });

  it("keeps a page that lands while a reload of the shorter list runs", async () => {
    const { frame, core, state } = setup();
    const paged = pagedCore(1000);
    core.listAll.mockImplementation(paged.listAll as never);
    await state.loadList();
    const slow = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => slow.promise);
    const reload = state.loadList();
    await state.nearEnd(frame.threads.length);
    expect(frame.threads).toHaveLength(400);
    slow.resolve(rows(200));
    await reload;
    await vi.advanceTimersByTimeAsync(0);
    expect(frame.threads).toHaveLength(400);
    expect(paged.calls.at(-1)).toEqual({ limit: 400, offset: 0 });
  });

  it("appends nothing when the view changed while the page was on its way", async () => {
    const { frame, core, state } = setup();
    const paged = pagedCore(1000);
    core.listAll.mockImplementation(paged.listAll as never);
    await state.loadList();
    const page = deferred<Row[]>();
    core.listAll.mockImplementationOnce(() => page.promise);
    const paging = state.nearEnd(frame.threads.length);
    frame.view = { kind: "folder", folderId: 11 };
    page.resolve(rows(400).slice(200));
    await paging;
    expect(frame.threads).toHaveLength(200);
    expect(state.lists.get("all||false")).toHaveLength(200);
  });
});

describe("counts and rows moved by hand", () => {
  it("a hand-moved tab count never goes below 0, and counts asked before it are not shown", async () => {
    const { core, state } = setup({ smart: true });
    await state.refreshTabCounts();
    expect(state.snapshot.tabCounts).toEqual({ needs_you: 2 });
    const late = deferred<unknown>();
    core.tabCounts.mockImplementationOnce(() => late.promise as Promise<{ needs_you: number }>);
    const asking = state.refreshTabCounts();
    state.changeTabCount("needs_you", -3);
    expect(state.snapshot.tabCounts).toEqual({ needs_you: 0 });
    late.resolve({ needs_you: 2 });
    await asking;
    expect(state.snapshot.tabCounts).toEqual({ needs_you: 0 });
  });

  it("rows settled gone stay off the shown list once their held patch goes", async () => {
    const { frame, state } = setup();
    await state.loadList();
    const [gone] = frame.threads;
    state.holdPatch(gone!, () => null);
    state.settleCachedLists([gone!], "gone");
    state.releasePatch(gone!);
    expect(frame.threads.map((r) => r.thread_id)).not.toContain(gone!.thread_id);
    expect(frame.threads).toHaveLength(2);
  });
});
