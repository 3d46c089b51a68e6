import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ListState, Row } from "../lists";
import { type ActionsHost, FrameActions } from "./frameActions";
import { makeFolder, makeThread } from "../test-support/records";

const row = (n: number, extra: Partial<Row> = {}): Row => makeThread({ account_id: 1, thread_id: `t${n}`, folder_id: 10, subject: `S${n}`, last_date: 100 - n, unread_count: 1, message_count: 2, ...extra });

function setup(settings: Record<string, string> = {}, fail: Partial<Record<string, string>> = {}) {
  const log: string[] = [];
  const call = (name: string) =>
    vi.fn(async (...args: unknown[]) => {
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
  };
  const rows = [row(0), row(1), row(2)];
  let open: Row | null = rows[0]!;
  const notices: (string | null)[] = [];
  const lists = {
    lists: new Map(),
    generation: 0,
    changeFolderUnread: (id: number, d: number) => log.push(`unread ${id} ${d}`),
    patchCachedLists: () => {},
    holdPatch: (r: Row) => log.push(`hold ${r.thread_id}`),
    releasePatch: (r: Row) => log.push(`release ${r.thread_id}`),
    settleCachedLists: (_r: Row[], outcome: unknown) => log.push(`settle ${JSON.stringify(outcome)}`),
    loadList: async () => void log.push("load"),
    refreshFolders: async (id: number) => void log.push(`folders ${id}`),
    holdMoves: (m: unknown[]) => log.push(`held ${m.length}`),
    releaseMoves: () => log.push("unheld"),
    openConversation: (r: Row) => {
      open = r;
      log.push(`open ${r.thread_id}`);
    },
  };
  const host: ActionsHost = {
    lists: () => lists as unknown as ListState,
    rows: () => rows,
    open: () => open,
    closeReader: () => {
      open = null;
      log.push("close");
    },
    selection: () => new Set(),
    setSelection: () => {},
    setNotice: (t) => notices.push(t),
    setting: (n) => settings[n],
    folders: () => ({ 1: [makeFolder({ id: 10, account_id: 1, role: "inbox" }), makeFolder({ id: 11, account_id: 1, role: "trash" })] }),
    accountIds: () => [1],
    unreadChanged: () => log.push("unread-changed"),
    mailChanged: () => {},
    rowElement: () => null,
    deleteEffect: () => {},
    changed: () => {},
  };
  return { actions: new FrameActions(core, host), log, notices, rows, openNow: () => open };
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
