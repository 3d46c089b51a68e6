import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ListState, Row } from "../lists";
import { type ActionsHost, FrameActions } from "./frameActions";
import { makeFolder, makeThread } from "../test-support/records";

const row = (n: number, extra: Partial<Row> = {}): Row => makeThread({ account_id: 1, thread_id: `t${n}`, folder_id: 10, subject: `S${n}`, last_date: 100 - n, unread_count: 1, message_count: 2, ...extra });

function setup(settings: Record<string, string> = {}, fail: Partial<Record<string, string>> = {}, shown: { view?: unknown; tab?: string } = {}) {
  const log: string[] = [];
  const call = (name: string) =>
    vi.fn(async (...args: unknown[]): Promise<unknown> => {
      const first = args[0];
      const what = Array.isArray(first) ? `${name} ${args[1]}${args[2] ? ` ${args[2]}` : ""} x${first.length}` : `${name} ${args.join(" ")}`;
      log.push(what);
      if (fail[name]) throw new Error(fail[name]);
      return {};
    });
  const core = {
    bulkThreads: call("bulk"),
    markThreads: vi.fn(async (threads: unknown[], action: string, after?: () => void) => {
      log.push(`markThreads ${action} x${threads.length}`);
      after?.();
      return {};
    }),
    setThreadSeen: call("seen"),
    setThreadFlagged: call("flagged"),
    deleteForever: call("deleteForever"),
    listAll: call("listAll"),
    listThreads: call("listThreads"),
    sync: call("sync"),
    threadPriority: call("priority"),
    threadPin: call("pin"),
    threadMute: call("mute"),
    threadSnooze: call("snooze"),
    threadFollowUp: call("follow"),
    spamMark: call("spamMark"),
    spamClear: call("spamClear"),
    sortSender: call("sortSender"),
    senderPriority: call("senderPriority"),
    unsubscribe: call("unsubscribe"),
  };
  const rows = [row(0), row(1), row(2)];
  let open: Row | null = rows[0]!;
  const notices: (string | null)[] = [];
  const patches = new Map<string, (r: Row) => Row | null>();
  const place = { view: shown.view ?? { kind: "all" }, tab: shown.tab ?? "all" };
  const lists = {
    host: {
      view: () => place.view,
      smartTab: () => place.tab,
      setThreads: (shownRows: Row[]) => log.push(`order ${shownRows.map((r) => r.thread_id).join(",")}`),
    },
    reshow: () => {},
    hasSmartTabs: (v: { kind: string }) => v.kind === "all",
    changeTabCount: (tab: string, d: number) => log.push(`count ${tab} ${d}`),
    lists: new Map(),
    generation: 0,
    changeFolderUnread: (id: number, d: number) => log.push(`unread ${id} ${d}`),
    patchCachedLists: () => {},
    holdPatch: (r: Row, p: (r: Row) => Row | null) => {
      patches.set(r.thread_id, p);
      log.push(`hold ${r.thread_id}`);
    },
    releasePatch: (r: Row) => {
      patches.delete(r.thread_id);
      log.push(`release ${r.thread_id}`);
    },
    settleCachedLists: (settled: Row[], outcome: unknown) => {
      log.push(`settle ${JSON.stringify(outcome)}`);
      // As the shown answer takes a confirmed change.
      const keys = new Set(settled.map((r) => r.thread_id));
      if (outcome === "gone") rows.splice(0, rows.length, ...rows.filter((r) => !keys.has(r.thread_id)));
      else if (outcome !== "stale") rows.splice(0, rows.length, ...rows.map((r) => (keys.has(r.thread_id) ? { ...r, ...(outcome as object) } : r)));
    },
    loadList: async () => void log.push("load"),
    refreshFolders: async (id: number) => void log.push(`folders ${id}`),
    forgetCachedLists: () => log.push("forget cached"),
    holdMoves: (m: unknown[]) => log.push(`held ${m.length}`),
    releaseMoves: () => log.push("unheld"),
    openConversation: (r: Row) => {
      open = r;
      log.push(`open ${r.thread_id}`);
    },
  };
  const host: ActionsHost = {
    lists: () => lists as unknown as ListState,
    rows: () => onScreen(),
    open: () => open,
    closeReader: () => {
      open = null;
      log.push("close");
    },
    selection: () => new Set(),
    setSelection: () => {},
    setNotice: (t) => notices.push(t),
    setting: (n) => settings[n],
    folders: () => ({ 1: [makeFolder({ id: 10, account_id: 1, role: "inbox" }), makeFolder({ id: 11, account_id: 1, role: "trash" }), makeFolder({ id: 12, account_id: 1, role: "junk" })] }),
    accountIds: () => [1],
    unreadChanged: () => log.push("unread-changed"),
    mailChanged: () => {},
    laterChanged: () => log.push("later-counts"),
    rowElement: () => null,
    deleteEffect: () => {},
    changed: () => {},
    openPage: vi.fn((url: string) => {
      log.push(`open page ${url}`);
      return page.opening;
    }),
  };
  const page = { opening: "opened" as "opened" | "blocked" | "refused" };
  /** The rows as the list shows them through the held patches. */
  const onScreen = () => rows.flatMap((r) => (patches.get(r.thread_id) ?? ((x: Row) => x))(r) ?? []);
  return { actions: new FrameActions(core, host), core, host, log, notices, rows, place, page, onScreen, openNow: () => open };
}

describe("frame actions", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a mark sends the waiting move first, then marks through markThreads", async () => {
    const { actions, log, rows } = setup();
    actions.move([rows[2]!], "archive");
    await actions.mark([rows[1]!], "seen");
    const sent = log.filter((l) => l.startsWith("bulk") || l.startsWith("markThreads"));
    expect(sent).toEqual(["bulk move archive x1", "markThreads seen x1"]);
    expect(log).toContain('settle {"unread_count":0}');
  });

  it.each([
    [{}, "trash", ["bulk move trash x1"]],
    [{ after_code_copy: "archive" }, "archive", ["bulk move archive x1"]],
    [{ after_code_copy: "read" }, null, ["markThreads seen x1"]],
    [{ after_code_copy: "keep" }, null, []],
  ])("copying a code with %j", async (settings, waiting, sent) => {
    const { actions, log, rows } = setup(settings);
    actions.codeCopied(rows[1]!);
    expect(actions.undo.waiting?.to ?? null).toBe(waiting);
    if (waiting) expect(actions.undo.waiting?.note).toBe("OTP copied.");
    await vi.advanceTimersByTimeAsync(6000);
    expect(log.filter((l) => l.startsWith("bulk") || l.startsWith("markThreads"))).toEqual(sent);
  });

  it("archiving the open conversation with after_action previous at the top opens the one below", () => {
    const { actions, log, rows, openNow } = setup({ after_action: "previous" });
    actions.move([rows[0]!], "archive");
    expect(log.slice(0, 3)).toEqual(["close", "open t1", "unread 10 -1"]);
    expect(openNow()?.thread_id).toBe("t1");
  });

  it("a failed single mark shows its message and settles stale", async () => {
    const { actions, log, notices, rows } = setup({}, { flagged: "no connection" });
    await actions.setStar(rows[1]!, true);
    expect(notices).toContain("no connection");
    expect(log).toContain('settle "stale"');
    expect(log.indexOf("hold t1")).toBeLessThan(log.indexOf("flagged 1 t1 true"));
    expect(log.indexOf("release t1")).toBeGreaterThan(log.indexOf("flagged 1 t1 true"));
  });

  it("delete for good of the open conversation closes it and settles gone", async () => {
    const { actions, log, rows } = setup({ after_action: "list" });
    await actions.deleteOpenForever(rows[0]!);
    expect(log).toContain("close");
    expect(log).toContain("deleteForever 1 t0 10");
    expect(log).toContain('settle "gone"');
  });

  it("undo releases the held rows and reloads without sending", async () => {
    const { actions, log, rows } = setup();
    actions.move([rows[1]!, rows[2]!], "trash");
    actions.undoMove();
    await vi.advanceTimersByTimeAsync(6000);
    expect(log.filter((l) => l.startsWith("bulk"))).toEqual([]);
    expect(log).toEqual(expect.arrayContaining(["held 2", "unheld", "load", "folders 1"]));
  });
});

describe("needs me", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("Done on two rows on the Needs-you tab lowers the count by 2 at once, removes both and tells the core one row after the other", async () => {
    const { actions, core, log, rows, onScreen } = setup({}, {}, { tab: "needs_you" });
    rows[1]!.needs_you = true;
    rows[2]!.needs_you = true;
    const answers: (() => void)[] = [];
    core.threadPriority = vi.fn((...args: unknown[]) => {
      log.push(`priority ${args.join(" ")}`);
      return new Promise<unknown>((done) => answers.push(() => done({ ok: true })));
    });
    const running = actions.needsMe([rows[1]!, rows[2]!], false);
    expect(log).toContain("count needs_you -2");
    expect(onScreen().map((r) => r.thread_id)).toEqual(["t0"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(log.filter((l) => l.startsWith("priority"))).toEqual(["priority 1 t1 good_to_know"]);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.filter((l) => l.startsWith("priority"))).toEqual(["priority 1 t1 good_to_know", "priority 1 t2 good_to_know"]);
    answers.shift()!();
    await running;
    expect(log).toContain('settle "gone"');
  });

  it.each([
    // [shown tab, on, rows that need the user, count change, row stays with needs_you]
    ["good_to_know", true, 0, "count needs_you 1", null],
    ["all", true, 0, "count needs_you 1", true],
    ["needs_you", true, 1, null, true],
    ["all", false, 1, "count needs_you -1", false],
  ] as const)("on the %s tab, needs me %s on a row (needing: %i)", async (tab, on, needing, count, stays) => {
    const { actions, log, rows, onScreen } = setup({}, {}, { tab });
    rows[1]!.needs_you = needing === 1;
    const running = actions.needsMe([rows[1]!], on);
    const counts = log.filter((l) => l.startsWith("count"));
    expect(counts).toEqual(count ? [count] : []);
    const row = onScreen().find((r) => r.thread_id === "t1");
    expect(row?.needs_you ?? null).toBe(stays);
    await running;
    expect(log).toContain(`priority 1 t1 ${on ? "needs_you" : "good_to_know"}`);
  });

  it("a failed call puts the row back and shows the core's message", async () => {
    const { actions, log, notices, rows, onScreen } = setup({}, { priority: "That conversation is gone." }, { tab: "needs_you" });
    rows[1]!.needs_you = true;
    await actions.needsMe([rows[1]!], false);
    expect(notices).toContain("That conversation is gone.");
    expect(onScreen().map((r) => r.thread_id)).toEqual(["t0", "t1", "t2"]);
    expect(log).toContain('settle "stale"');
    expect(log).toContain("load");
  });
});

describe("archive all of the rest", () => {
  const page = (n: number, from = 0) => Array.from({ length: n }, (_, i) => row(from + i));

  it("a tab of exactly 5,000 rows fetches a second, empty page and counts 5,000, leaving out a waiting move", async () => {
    const { actions, core, log } = setup({}, {}, { tab: "rest" });
    const pages = [page(5000), []];
    core.listAll = vi.fn(async (...args: unknown[]) => {
      log.push(`listAll ${args.join(" ")}`);
      return pages.shift();
    });
    expect(await actions.countRest()).toBe(5000);
    expect(log.filter((l) => l.startsWith("listAll"))).toEqual(["listAll inbox rest 5000 false 0", "listAll inbox rest 5000 false 5000"]);

    pages.push(page(3));
    actions.move([row(1)], "trash");
    expect(await actions.countRest()).toBe(2);
    actions.archiveRest();
    expect(actions.undo.waiting?.to).toBe("archive");
    expect(actions.undo.waiting?.threads.map((r) => r.thread_id)).toEqual(["t0", "t2"]);
  });

  it("stops after 40 full pages", async () => {
    const { actions, core } = setup({}, {}, { tab: "rest" });
    const full = page(5000);
    core.listAll = vi.fn(async () => full);
    expect(await actions.countRest()).toBe(200_000);
    expect(core.listAll).toHaveBeenCalledTimes(40);
  });

  it("archives nothing once the tab or the view changed before the answer", async () => {
    const { actions, core, place } = setup({}, {}, { tab: "rest" });
    core.listAll = vi.fn(async () => page(2));
    expect(await actions.countRest()).toBe(2);
    place.tab = "good_to_know";
    actions.archiveRest();
    expect(actions.undo.waiting).toBeNull();

    place.tab = "rest";
    expect(await actions.countRest()).toBe(2);
    place.view = { kind: "folder", folderId: 10 };
    actions.archiveRest();
    expect(actions.undo.waiting).toBeNull();
    place.view = { kind: "all" };
    actions.archiveRest();
    expect(actions.undo.waiting).toBeNull();
  });

  it("a failed count shows its message, counts 0 and archives nothing", async () => {
    const { actions, notices } = setup({}, { listAll: "The store is busy." }, { tab: "rest" });
    expect(await actions.countRest()).toBe(0);
    expect(notices).toContain("The store is busy.");
    actions.archiveRest();
    expect(actions.undo.waiting).toBeNull();
  });
});

describe("the Later marks", () => {
  /** Runs one mark and gives the rows on screen while the core is told and after it answered. */
  async function mark(
    view: unknown,
    act: (a: FrameActions, rows: Row[]) => Promise<void>,
    fail: Partial<Record<string, string>> = {},
    extra: Partial<Row> = {},
  ) {
    const s = setup({}, fail, { view });
    s.rows[1] = { ...s.rows[1]!, ...extra };
    let during: Row[] = [];
    for (const name of ["threadPin", "threadMute", "threadSnooze", "threadFollowUp"] as const) {
      const inner = s.core[name];
      s.core[name] = vi.fn(async (...args: unknown[]) => {
        during = s.onScreen();
        return inner(...args);
      });
    }
    await act(s.actions, s.rows);
    const marks = (r: Row | undefined) => (r ? { pinned: r.pinned, muted: r.muted, snooze_until: r.snooze_until, follow_at: r.follow_at, follow_due: r.follow_due } : null);
    const t1 = (list: Row[]) => marks(list.find((r) => r.thread_id === "t1"));
    return { ...s, during: t1(during), after: t1(s.onScreen()) };
  }

  const snoozed = { kind: "later", which: "snoozed" };
  const muted = { kind: "later", which: "muted" };
  const reminders = { kind: "later", which: "reminders" };
  const all = { kind: "all" };
  const base = { pinned: false, muted: false, snooze_until: null, follow_at: null, follow_due: false };

  it.each([
    ["a new snooze time in Snoozed keeps the row with it", snoozed, (a: FrameActions, r: Row[]) => a.snooze(r[1]!, 9000), { snooze_until: 5000 }, { ...base, snooze_until: 9000 }, "snooze 1 t1 9000"],
    ["Bring back now in Snoozed removes it", snoozed, (a: FrameActions, r: Row[]) => a.snooze(r[1]!, null), { snooze_until: 5000 }, null, "snooze 1 t1 "],
    ["snoozing elsewhere removes it", all, (a: FrameActions, r: Row[]) => a.snooze(r[1]!, 9000), {}, null, "snooze 1 t1 9000"],
    ["bringing back elsewhere keeps it without a time", all, (a: FrameActions, r: Row[]) => a.snooze(r[1]!, null), { snooze_until: 5000 }, base, "snooze 1 t1 "],
    ["muting in Muted keeps the row", muted, (a: FrameActions, r: Row[]) => a.mute(r[1]!, true), {}, { ...base, muted: true }, "mute 1 t1 true"],
    ["unmuting in Muted removes it", muted, (a: FrameActions, r: Row[]) => a.mute(r[1]!, false), { muted: true }, null, "mute 1 t1 false"],
    ["muting elsewhere removes it", all, (a: FrameActions, r: Row[]) => a.mute(r[1]!, true), {}, null, "mute 1 t1 true"],
    ["a reminder keeps the row with its time, not yet due", all, (a: FrameActions, r: Row[]) => a.followUp(r[1]!, 7000), { follow_due: true }, { ...base, follow_at: 7000 }, "follow 1 t1 7000"],
    ["cancelling in Reminders removes it", reminders, (a: FrameActions, r: Row[]) => a.followUp(r[1]!, null), { follow_at: 7000 }, null, "follow 1 t1 "],
    ["cancelling elsewhere keeps it with no reminder", all, (a: FrameActions, r: Row[]) => a.followUp(r[1]!, null), { follow_at: 7000, follow_due: true }, base, "follow 1 t1 "],
  ])("%s", async (_name, view, act, extra, want, sent) => {
    const { log, during, after } = await mark(view, act, {}, extra as Partial<Row>);
    expect(during).toEqual(want);
    expect(after).toEqual(want);
    expect(log).toContain(sent);
    // The confirmation reloads the list, the folders and the Later counts.
    expect(log.slice(-3)).toEqual(["load", "folders 1", "later-counts"]);
  });

  it("pinning in All Inbox puts the row first at once and after the answer; elsewhere the order stays", async () => {
    const inbox = await mark(all, (a, r) => a.pin(r[2]!, true));
    expect(inbox.log.filter((l) => l.startsWith("order"))).toEqual(["order t2,t0,t1", "order t2,t0,t1"]);
    expect(inbox.log).toContain("pin 1 t2 true");
    const later = await mark(snoozed, (a, r) => a.pin(r[2]!, true));
    expect(later.log.filter((l) => l.startsWith("order"))).toEqual([]);
  });

  it("a failed mark puts the row back as it was and shows the engine's message", async () => {
    const { during, after, notices, log } = await mark(all, (a, r) => a.mute(r[1]!, true), { mute: "The store is locked." });
    expect(during).toBeNull();
    expect(after).toEqual(base);
    expect(notices.at(-1)).toBe("The store is locked.");
    expect(log).toContain('settle "stale"');
  });
});

describe("spam, not spam and sorting a sender", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    // [what, folder of the rows, act, rows shown while the core is told, call sent]
    ["spam outside Spam", 10, (a: FrameActions, r: Row[]) => a.spam([r[1]!, r[2]!], true), ["t0"], "spamMark false x2"],
    ["block sender", 10, (a: FrameActions, r: Row[]) => a.spam([r[1]!], true, true), ["t0", "t2"], "spamMark true x1"],
    ["spam on rows already in Spam", 12, (a: FrameActions, r: Row[]) => a.spam([r[1]!], true), ["t0", "t2"], "spamMark false x1"],
    ["not spam in Spam", 12, (a: FrameActions, r: Row[]) => a.spam([r[1]!], false), ["t0", "t2"], "spamClear undefined x1"],
    ["not spam outside Spam", 10, (a: FrameActions, r: Row[]) => a.spam([r[1]!], false), ["t0", "t1", "t2"], "spamClear undefined x1"],
  ])("%s", async (_what, folder, act, during, sent) => {
    const s = setup();
    for (const r of s.rows) r.folder_id = folder;
    s.rows[1]!.risk = 2;
    let shown: Row[] = [];
    const inner = { mark: s.core.spamMark, clear: s.core.spamClear };
    s.core.spamMark = vi.fn(async (...args: unknown[]) => ((shown = s.onScreen()), inner.mark(...args)));
    s.core.spamClear = vi.fn(async (...args: unknown[]) => ((shown = s.onScreen()), inner.clear(...args)));
    await act(s.actions, s.rows);
    expect(shown.map((r) => r.thread_id)).toEqual(during);
    expect(s.log).toContain(sent);
    // The row kept outside Spam has lost its warning; the account syncs after the answer.
    if (during.includes("t1")) expect(s.onScreen().find((r) => r.thread_id === "t1")?.risk).toBe(0);
    expect(s.log.indexOf("sync 1")).toBeGreaterThan(s.log.indexOf(sent));
  });

  it("a failed spam mark shows the message and puts the rows back", async () => {
    const { actions, log, notices, rows, onScreen } = setup({}, { spamMark: "The store is locked." });
    await actions.spam([rows[1]!], true);
    expect(notices.at(-1)).toBe("The store is locked.");
    expect(log).toContain('settle "stale"');
    expect(log).toContain("load");
    expect(onScreen().map((r) => r.thread_id)).toEqual(["t0", "t1", "t2"]);
  });

  it("a problem in the answer shows too and leaves the caches stale", async () => {
    const { actions, core, log, notices, rows } = setup();
    core.spamMark = vi.fn(async () => ({ done: 0, problem: "Spam folder not found." }));
    await actions.spam([rows[1]!], true);
    expect(notices.at(-1)).toBe("Spam folder not found.");
    expect(log).toContain('settle "stale"');
  });

  it.each([
    // [tab, category, the sender's rows after, priority group]
    ["good_to_know", "general", ["t0", "t1", "t2"], "good_to_know"],
    ["good_to_know", "promotions", ["t1"], "rest"],
    ["all", "promotions", ["t0", "t1", "t2"], "rest"],
  ] as const)("on the %s tab, always putting the sender on %s", async (tab, category, after, group) => {
    const { actions, log, rows, onScreen } = setup({}, {}, { tab });
    rows[0]!.lead_address = "News@shop.test";
    rows[0]!.needs_you = true;
    rows[1]!.lead_address = "friend@home.test";
    rows[2]!.lead_address = "news@shop.test";
    const running = actions.sortSender(rows[2]!, category);
    expect(onScreen().map((r) => r.thread_id)).toEqual(after);
    await running;
    expect(log).toEqual(expect.arrayContaining([`sortSender news@shop.test ${category}`, `senderPriority news@shop.test ${group}`]));
    expect(log.at(-1)).toBe("forget cached");
    for (const r of onScreen()) if (r.thread_id !== "t1") expect(r.needs_you).toBe(false);
  });
});

describe("unsubscribing from the reader", () => {
  it.each([
    ["done", { kind: "done" }, "opened", "You're unsubscribed. It can take a few days to stop.", null],
    ["sent", { kind: "sent" }, "opened", "You're unsubscribed. It can take a few days to stop.", null],
    ["opened by the app", { kind: "opened" }, "opened", "Their unsubscribe page opened in your browser.", null],
    ["a page this page opens", { kind: "open", url: "https://list.test/bye" }, "opened", "Their unsubscribe page opened in a new tab.", "https://list.test/bye"],
    ["a page the browser blocks", { kind: "open", url: "https://list.test/bye" }, "blocked", "Your browser blocked their unsubscribe page. Allow pop-ups for Velmio and try again.", "https://list.test/bye"],
    ["a page that is not https", { kind: "open", url: "javascript:alert(1)" }, "refused", "This sender doesn't offer a safe way to unsubscribe.", "javascript:alert(1)"],
  ] as const)("%s: the status line, then the list reloads", async (_name, answer, opening, text, opened) => {
    const { actions, core, log, notices, page } = setup();
    page.opening = opening;
    core.unsubscribe.mockResolvedValueOnce(answer);
    await actions.unsubscribe(42);
    expect(core.unsubscribe).toHaveBeenCalledWith(42, false);
    expect(notices.at(-1)).toBe(text);
    expect(log.filter((l) => l.startsWith("open page"))).toEqual(opened ? [`open page ${opened}`] : []);
    expect(log.at(-1)).toBe("load");
  });

  it("shows a refusal's message, and ignores a second request while one runs", async () => {
    const { actions, core, notices } = setup({}, { unsubscribe: "This sender doesn't offer a way to unsubscribe." });
    const first = actions.unsubscribe(1);
    await actions.unsubscribe(2);
    await first;
    expect(core.unsubscribe).toHaveBeenCalledTimes(1);
    expect(notices.at(-1)).toBe("This sender doesn't offer a way to unsubscribe.");
    // Once it has ended, the next one goes.
    await actions.unsubscribe(3);
    expect(core.unsubscribe).toHaveBeenCalledTimes(2);
  });
});
