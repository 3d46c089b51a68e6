import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeAccount, makeFolder } from "../test-support/records";
import type { Account, Folder, WaitingDevice } from "../generated/records";
import { fakeCore } from "../test-support/testCore";
import { installFakeBridge, loadClient } from "../test-support/testkit";
import { DEVICES_EVERY_MS, DUE_EVERY_MS, MailDrivers, TEAM_IDLE_MS, VAULT_EVERY_MS, type DueAnswer, type TeamPollAnswer, type MailHost, type MailTransport, type SyncStats } from "./mailDrivers";

type SyncAnswer = SyncStats | { fail: { code?: string; message: string; coreText?: string } };

const INBOX = (account: number): Folder => makeFolder({ id: account * 10, account_id: account, name: "INBOX", role: "inbox", unread: 0 });

/** A fake core and frame: every command lands in `log` as a short line with the fake clock's time. */
function harness(options: { accounts?: Account[]; view?: "all" | "folder"; folderDelay?: number } = {}) {
  const log: string[] = [];
  const at = () => Date.now() - t0;
  const t0 = Date.now();
  let accounts: Account[] = options.accounts ?? [makeAccount({ id: 1, email: "a@example.org", prefs: { label: "Work" } })];
  let sync: (id: number, inboxOnly: boolean, n: number) => SyncAnswer | Promise<SyncAnswer> = () => ({});
  let wait: (id: number, n: number) => Promise<{ supported?: boolean; changed?: boolean }> = (id) =>
    new Promise((resolve) => waiting.set(id, () => resolve({ supported: true, changed: false })));
  let folders: (id: number, n: number) => Folder[] = (id) => [INBOX(id)];
  const waiting = new Map<number, () => void>();
  const counts = new Map<string, number>();
  const count = (k: string) => {
    const n = (counts.get(k) ?? 0) + 1;
    counts.set(k, n);
    return n;
  };
  const transport: MailTransport = {
    async listFolders(id) {
      log.push(`${at()} folders ${id}`);
      const n = count(`folders${id}`);
      if (options.folderDelay) await new Promise((r) => setTimeout(r, options.folderDelay));
      return folders(id, n);
    },
    async sync(id, _quiet, inboxOnly) {
      log.push(`${at()} sync ${id} ${inboxOnly ? "inbox" : "full"}`);
      const answer = await sync(id, inboxOnly, count(`sync${id}`));
      if ("fail" in answer) throw answer.fail;
      return answer;
    },
    mailWait(id) {
      log.push(`${at()} wait ${id}`);
      return wait(id, count(`wait${id}`));
    },
    async mailWaitStop(id) {
      log.push(`${at()} stop ${id}`);
      waiting.get(id)?.();
    },
    async mailHealth() {
      log.push(`${at()} health`);
      return { inboxes: [] };
    },
  };
  const state = { notice: null as string | null, needsSignIn: new Set<number>(), folders: {} as Record<number, Folder[]>, cleared: 0 };
  const host: MailHost = {
    accounts: () => accounts,
    quietNow: () => false,
    viewIsAll: () => (options.view ?? "all") === "all",
    folders: (id) => state.folders[id],
    setFolders: (id, f) => {
      state.folders[id] = f;
    },
    clearMail: () => {
      state.cleared += 1;
    },
    async loadList() {
      log.push(`${at()} list`);
    },
    notice: () => state.notice,
    setNotice: (t) => {
      state.notice = t;
    },
    addNeedsSignIn: (id) => state.needsSignIn.add(id),
    dropNeedsSignIn: (id) => state.needsSignIn.delete(id),
    setHealth: () => {},
    setRefreshing: () => {},
  };
  const drivers = new MailDrivers(transport, host);
  return {
    drivers,
    transport,
    host,
    log,
    state,
    lines: (word: string) => log.filter((l) => l.split(" ")[1] === word),
    setAccounts: (list: Account[]) => {
      accounts = list;
    },
    onSync: (fn: typeof sync) => {
      sync = fn;
    },
    onWait: (fn: typeof wait) => {
      wait = fn;
    },
    onFolders: (fn: typeof folders) => {
      folders = fn;
    },
  };
}

const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 5, 12, 0, 0));
});
afterEach(() => vi.useRealTimers());

describe("the sync timer", () => {
  it.each([
    ["all", ["0 folders 1", "0 list", "100 sync 1 full"]],
    ["folder", ["0 folders 1", "100 list", "100 sync 1 full"]],
  ] as const)("starts with the folders, the list (at once in %s) and a full pass that reads those folders", async (view, expected) => {
    const h = harness({ view, folderDelay: 100 });
    let loaded = 0;
    h.drivers = new MailDrivers(h.transport, { ...h.host, foldersLoaded: () => void (loaded += 1) });
    h.drivers.start();
    h.drivers.accountsChanged();
    await tick(250);
    expect(h.log.filter((l) => !/ (wait|health)$| wait /.test(l))).toEqual(expected);
    expect(loaded).toBe(1);
    h.drivers.stop();
  });

  it.each([
    ["with no folders yet (a new account)", (id: number, n: number) => (n === 1 ? [] : [INBOX(id)]), 1 + 1],
    ["whose folders failed to load", (id: number, n: number) => (n === 1 ? Promise.reject(new Error("busy")) : n === 2 ? [] : [INBOX(id)]), 1 + 1 + 1],
  ])("the first pass still finds an account %s and polls its folders while it syncs", async (_name, folders, asked) => {
    const h = harness();
    h.onFolders(folders as (id: number, n: number) => Folder[]);
    h.onSync(() => new Promise((r) => setTimeout(() => r({}), 1_500)));
    h.drivers.accountsChanged();
    await tick(1_050);
    expect(h.state.folders[1]).toEqual([INBOX(1)]);
    // The first round, the step's own ask when it had no answer to read, and one poll.
    expect(h.lines("folders").length).toBe(asked);
    h.drivers.stop();
  });

  it("runs ticks 1 to 4 inbox only and every fifth as a full pass", async () => {
    const h = harness();
    h.drivers.accountsChanged();
    await tick(5 * 60_000 + 10);
    expect(h.lines("sync").map((l) => l.split(" ").slice(0, 1).concat(l.split(" ")[3]!).join(" "))).toEqual([
      "0 full",
      "60000 inbox",
      "120000 inbox",
      "180000 inbox",
      "240000 inbox",
      "300000 full",
    ]);
    h.drivers.stop();
  });

  it("clears folders and rows and starts nothing without accounts", async () => {
    const h = harness({ accounts: [] });
    h.drivers.accountsChanged();
    await tick(120_000);
    expect(h.state.cleared).toBe(1);
    expect(h.log).toEqual([]);
  });

  it("stops every loop and timer with the frame", async () => {
    const h = harness();
    h.drivers.start();
    h.drivers.accountsChanged();
    await tick(10);
    const before = h.log.length;
    h.drivers.stop();
    await tick(10 * 60_000);
    expect(h.log.slice(before).map((l) => l.split(" ").slice(1).join(" "))).toEqual(["stop 1"]);
  });
});

describe("the per-account step", () => {
  it("retries already_running every 2 s as a full pass until it runs, and not once the account is gone", async () => {
    const h = harness();
    h.onSync((_id, _inbox, n) => (n < 4 ? { already_running: true } : { new_messages: 1 }));
    void h.drivers.syncAccounts({ inboxOnly: true });
    await tick(10_000);
    expect(h.lines("sync")).toEqual(["0 sync 1 inbox", "2000 sync 1 full", "4000 sync 1 full", "6000 sync 1 full"]);

    const g = harness();
    g.onSync(() => ({ already_running: true }));
    void g.drivers.syncAccounts({});
    await tick(4_100);
    g.setAccounts([]);
    await tick(10_000);
    expect(g.lines("sync")).toEqual(["0 sync 1 full", "2000 sync 1 full", "4000 sync 1 full"]);
  });

  it("follows more_to_download with one light run 1.5 s later", async () => {
    const h = harness();
    h.onSync((_id, _inbox, n) => (n === 1 ? { more_to_download: true, new_messages: 5 } : {}));
    void h.drivers.syncAccounts({ inboxOnly: true });
    await tick(5_000);
    expect(h.lines("sync")).toEqual(["0 sync 1 inbox", "1500 sync 1 full"]);
  });

  it("shows a new account's folders within about a second, while its first sync runs", async () => {
    const h = harness();
    h.onFolders((id, n) => (n === 1 ? [] : [INBOX(id)]));
    h.onSync(() => new Promise((r) => setTimeout(() => r({ new_messages: 3 }), 5_000)));
    void h.drivers.syncAccounts({});
    await tick(1_050);
    expect(h.state.folders[1]).toEqual([INBOX(1)]);
    expect(h.lines("list")).toEqual(["1000 list"]);
    await tick(10_000);
    // The poll ended with the sync: after it only the step's own refresh.
    expect(h.lines("folders").length).toBe(1 + 5 + 1);
  });

  it("refreshes nothing for flag changes in a light run within 15 s of the last refresh", async () => {
    const h = harness();
    h.onSync(() => ({ flags_changed: 2 }));
    await h.drivers.syncAccounts({});
    expect(h.lines("list")).toEqual(["0 list"]);
    await tick(10_000);
    await h.drivers.syncAccounts({ account: 1, light: true });
    expect(h.lines("list")).toEqual(["0 list"]);
    await tick(10_000);
    await h.drivers.syncAccounts({ account: 1, light: true });
    expect(h.lines("list")).toEqual(["0 list", "20000 list"]);
  });

  it("refreshes nothing when nothing is new", async () => {
    const h = harness();
    await h.drivers.syncAccounts({});
    expect(h.lines("list")).toEqual([]);
  });
});

describe("sync errors and the notice", () => {
  const unreachable = { fail: { message: "Could not reach the mail server: connection refused" } };

  it("puts the text of an account into the notice at once when asked to", async () => {
    const cases: [Account, SyncAnswer, string][] = [
      [makeAccount({ id: 1, email: "a@example.org", prefs: { label: "Work" } }), unreachable, "Couldn't reach the mail server for Work: connection refused"],
      [makeAccount({ id: 1, email: "a@example.org", prefs: { label: "Work" } }), { fail: { message: "Login refused" } }, "Couldn't refresh Work: Login refused"],
      [makeAccount({ id: 1, email: "a@example.org" }), { errors: ["Folder gone"] }, "Couldn't refresh a@example.org: Folder gone"],
    ];
    for (const [account, answer, text] of cases) {
      const h = harness({ accounts: [account] });
      h.onSync(() => answer);
      await h.drivers.syncAccounts({ showAtOnce: true });
      expect(h.state.notice).toBe(text);
    }
  });

  it("shows a background failure on the third run in a row; a clean run clears only its own notice", async () => {
    const h = harness();
    let failing = true;
    h.onSync(() => (failing ? unreachable : {}));
    await h.drivers.syncAccounts({});
    await h.drivers.syncAccounts({});
    expect(h.state.notice).toBeNull();
    await h.drivers.syncAccounts({});
    expect(h.state.notice).toBe("Couldn't reach the mail server for Work: connection refused");
    failing = false;
    await h.drivers.syncAccounts({});
    expect(h.state.notice).toBeNull();

    failing = true;
    for (let i = 0; i < 3; i++) await h.drivers.syncAccounts({});
    expect(h.state.notice).not.toBeNull();
    h.state.notice = "Moved to Archive.";
    failing = false;
    await h.drivers.syncAccounts({});
    expect(h.state.notice).toBe("Moved to Archive.");
  });

  it("notes needs_signin without an error text; the next answered sync takes it out", async () => {
    const h = harness();
    let fail = true;
    h.onSync(() => (fail ? { fail: { code: "needs_signin", message: "a@example.org" } } : ({} as SyncAnswer)));
    await h.drivers.syncAccounts({ showAtOnce: true });
    await h.drivers.syncAccounts({ showAtOnce: true });
    expect([...h.state.needsSignIn]).toEqual([1]);
    expect(h.state.notice).toBeNull();
    fail = false;
    await h.drivers.syncAccounts({});
    expect(h.state.needsSignIn.size).toBe(0);
  });
});

describe("the manual refresh and the health", () => {
  it("refreshes every inbox at once with errors shown, then runs a full pass", async () => {
    const h = harness({
      accounts: [
        makeAccount({ id: 1, email: "a@example.org" }),
        makeAccount({ id: 2, email: "b@example.org" }),
      ],
    });
    h.onSync((id, inboxOnly) => (id === 2 && inboxOnly ? { fail: { message: "Login refused" } } : ({} as SyncAnswer)));
    await h.drivers.refreshMail();
    expect(h.lines("sync").map((l) => l.split(" ").slice(2).join(" "))).toEqual(["1 inbox", "2 inbox", "1 full", "2 full"]);
    // The failure showed at once; the clean full pass that followed cleared it.
    expect(h.state.notice).toBeNull();
  });

  it("asks for the health at start and every 30 s, at most once per 15 s unless forced", async () => {
    const h = harness();
    h.drivers.start();
    await tick(10);
    void h.drivers.refreshHealth(false);
    await tick(10_000);
    void h.drivers.refreshHealth(true);
    await tick(70_000);
    expect(h.lines("health").map((l) => Number(l.split(" ")[0]))).toEqual([0, 10_010, 30_000, 60_000]);
    h.drivers.stop();
  });
});

describe("the mail waits", () => {
  it("restarts on a change of the account set and stops the old set's waits", async () => {
    const two = [
      makeAccount({ id: 1, email: "a@example.org" }),
      makeAccount({ id: 2, email: "b@example.org" }),
    ];
    const h = harness({ accounts: two });
    h.drivers.accountsChanged();
    await tick(10);
    expect(h.lines("wait")).toEqual(["0 wait 1", "0 wait 2"]);
    h.drivers.accountsChanged(); // same set: nothing restarts
    h.setAccounts([two[0]!]);
    h.drivers.accountsChanged();
    await tick(10);
    expect(h.lines("stop")).toEqual(["10 stop 1", "10 stop 2"]);
    expect(h.lines("wait")).toEqual(["0 wait 1", "0 wait 2", "10 wait 1"]);
    h.drivers.stop();
  });

  it("syncs the inbox on a change and waits 3 s between answered waits", async () => {
    const h = harness();
    h.onWait(async (_id, n) => ({ supported: true, changed: n === 1 }));
    h.drivers.accountsChanged();
    await tick(7_000);
    expect(h.lines("wait")).toEqual(["0 wait 1", "3000 wait 1", "6000 wait 1"]);
    expect(h.lines("sync")).toContain("0 sync 1 inbox");
    h.drivers.stop();
  });

  it("backs off 15, 30, 60, 120, 240, 300, 300 s after failures", async () => {
    const h = harness();
    h.onWait(async () => {
      throw { code: "network", message: "down" };
    });
    h.drivers.accountsChanged();
    await tick(1_300_000);
    const times = h.lines("wait").map((l) => Number(l.split(" ")[0]));
    expect(times.slice(1).map((t, i) => (t - times[i]!) / 1000)).toEqual([15, 30, 60, 120, 240, 300, 300]);
    h.drivers.stop();
  });

  it("waits again after supported false while the account's inbox is not known yet", async () => {
    const h = harness();
    h.onWait(async () => ({ supported: false }));
    h.drivers.accountsChanged();
    await tick(7_000);
    // The start-up loads the folders meanwhile; from then on supported false is final.
    expect(h.lines("wait").length).toBeLessThanOrEqual(2);
    const g = harness();
    g.onFolders(() => []);
    g.onWait(async () => ({ supported: false }));
    g.drivers.accountsChanged();
    await tick(6_100);
    expect(g.lines("wait").map((l) => l.split(" ")[0])).toEqual(["0", "3000", "6000"]);
    g.drivers.stop();
    h.drivers.stop();
  });

  it("shows a new account's folders after a first sync that found nothing", async () => {
    const h = harness();
    h.onFolders((id, n) => (n === 1 ? [] : [INBOX(id)]));
    await h.drivers.syncAccounts({});
    expect(h.state.folders[1]).toEqual([INBOX(1)]);
    expect(h.lines("list")).toEqual(["0 list"]);
  });

  it.each([
    ["supported false", async () => ({ supported: false })],
    ["auth", async () => Promise.reject({ code: "auth", message: "no" })],
    ["needs_signin", async () => Promise.reject({ code: "needs_signin", message: "no" })],
  ])("ends the loop for good on %s", async (_name, answer) => {
    const h = harness();
    h.onWait(answer);
    h.drivers.accountsChanged();
    await tick(1_000_000);
    expect(h.lines("wait")).toEqual(["0 wait 1"]);
    h.drivers.stop();
  });
});

describe("the due-work tick", () => {
  /** The harness's drivers with a due tick answering `answer` (the nth call, from 1), logged as "due". */
  function withTick(
    answer: (n: number) => DueAnswer | Promise<DueAnswer>,
    options: Parameters<typeof harness>[0] = {},
    host: Partial<MailHost> = {},
    transport: Partial<MailTransport> = {},
  ) {
    const h = harness(options);
    const t0 = Date.now();
    let n = 0;
    const quiet: boolean[] = [];
    h.drivers = new MailDrivers(
      {
        ...h.transport,
        ...transport,
        dueTick: async (q) => {
          h.log.push(`${Date.now() - t0} due`);
          quiet.push(q);
          n += 1;
          return answer(n);
        },
      },
      { ...h.host, quietNow: () => true, ...host },
    );
    const due = () => h.lines("due").map((l) => Number(l.split(" ")[0]));
    return { ...h, due, quiet };
  }

  it("runs with the frame at once and every 30 s with quiet now, and stops with it", async () => {
    const h = withTick(() => ({ changed: false, failed: [] }));
    h.drivers.accountsChanged();
    h.drivers.start();
    await tick(2 * DUE_EVERY_MS + 10);
    expect(h.due()).toEqual([0, 30_000, 60_000]);
    expect(h.quiet.every((q) => q)).toBe(true);
    h.drivers.stop();
    await tick(5 * DUE_EVERY_MS);
    expect(h.due()).toHaveLength(3);
  });

  it("starts again at once when the set of account ids changes, not when the same set comes again", async () => {
    const h = withTick(() => ({ changed: false }));
    h.drivers.accountsChanged();
    h.drivers.start();
    await tick(10_000);
    h.drivers.accountsChanged();
    await tick(10_000);
    h.setAccounts([makeAccount({ id: 1, email: "a@example.org" }), makeAccount({ id: 2, email: "b@example.org" })]);
    h.drivers.accountsChanged();
    await tick(DUE_EVERY_MS + 10);
    // One tick at start, one at the change, the next 30 s after the change (not after the start).
    expect(h.due()).toEqual([0, 20_000, 50_000]);
    h.drivers.stop();
  });

  it("reloads the drafts, the list, every account's folders and the Later counts when something changed, and shows a failed send", async () => {
    const two = [makeAccount({ id: 1, email: "a@example.org" }), makeAccount({ id: 2, email: "b@example.org" })];
    let countsAsked = 0;
    let draftLoads = 0;
    const shown: unknown[] = [];
    const h = withTick(
      (n) => (n === 1 ? { changed: false, failed: [] } : { changed: true, failed: [{ problem: "The server said no." }, { problem: "Later." }] }),
      { accounts: two },
      { setLaterCounts: (c) => void shown.push(c), reloadDrafts: async () => void (draftLoads += 1) },
      { laterCounts: async () => ({ snoozed: ++countsAsked }) },
    );
    h.drivers.start();
    await tick(10);
    expect(h.lines("list")).toEqual([]);
    expect(h.lines("folders")).toEqual([]);
    expect(h.state.notice).toBeNull();
    expect(shown).toEqual([{ snoozed: 1 }]); // the frame's own load at start
    expect(draftLoads).toBe(0);
    await tick(DUE_EVERY_MS);
    expect(draftLoads).toBe(1);
    expect(h.lines("list")).toHaveLength(1);
    expect(h.lines("folders").map((l) => l.split(" ")[2])).toEqual(["1", "2"]);
    expect(shown).toEqual([{ snoozed: 1 }, { snoozed: 2 }]);
    expect(h.state.notice).toBe("A scheduled message went back to Drafts: The server said no.");
    h.drivers.stop();
  });

  it("ignores a failing tick, and a list that fails to load shows its failure", async () => {
    let listFails = false;
    const h = withTick((n) => (n === 1 ? Promise.reject({ code: "network", message: "down" }) : { changed: true }), {}, {
      loadList: async () => {
        if (listFails) throw new Error("The list could not be read.");
      },
    });
    h.drivers.start();
    await tick(10);
    expect(h.state.notice).toBeNull();
    listFails = true;
    await tick(DUE_EVERY_MS);
    expect(h.due()).toHaveLength(2);
    expect(h.state.notice).toBe("The list could not be read.");
    h.drivers.stop();
  });

  it("sends due_tick with quiet_now through the core transport", async () => {
    const bridge = installFakeBridge();
    const core = fakeCore(bridge, { due_tick: { changed: false, sent: 0, failed: [] } });
    await loadClient(bridge);
    const { coreTransport } = await import("./useMailDrivers");
    await expect(coreTransport.dueTick!(true)).resolves.toEqual({ changed: false, sent: 0, failed: [] });
    expect(core.calls("due_tick")).toEqual([{ cmd: "due_tick", args: { quiet_now: true } }]);
  });
});

describe("the vault sync", () => {
  /** The harness's drivers with a vault sync answering `answer` (the nth call, from 1), logged as "vault". */
  function withVault(answer: (n: number) => { changed?: boolean } | Promise<{ changed?: boolean }>) {
    const h = harness();
    const t0 = Date.now();
    let n = 0;
    const seen = { reloads: 0, settings: 0, signedOut: 0 };
    h.drivers = new MailDrivers(
      {
        ...h.transport,
        vaultSync: async () => {
          h.log.push(`${Date.now() - t0} vault`);
          n += 1;
          return answer(n);
        },
      },
      {
        ...h.host,
        reloadAccounts: async () => void (seen.reloads += 1),
        reloadSettings: async () => void (seen.settings += 1),
        signedOut: () => void (seen.signedOut += 1),
      },
    );
    const runs = () => h.lines("vault").map((l) => Number(l.split(" ")[0]));
    return { ...h, runs, seen };
  }

  it("runs with the frame at once and a minute after each run ends, reloads the accounts and settings it changed, and stops with the frame", async () => {
    const h = withVault((n) => {
      if (n === 2) return new Promise((resolve) => setTimeout(() => resolve({ changed: true }), 90_000));
      if (n === 3) return Promise.reject({ code: "network", message: "Your devices are changing accounts at the same time." });
      return { changed: false };
    });
    h.drivers.start();
    await tick(10);
    expect(h.runs()).toEqual([0]);
    // The second run takes 90 s: no other starts meanwhile; the third follows a minute after it.
    await tick(VAULT_EVERY_MS + 90_000 + VAULT_EVERY_MS);
    expect(h.runs()).toEqual([0, 60_000, 210_000]);
    expect(h.seen.reloads).toBe(1);
    expect(h.seen.settings).toBe(1);
    // A failed run shows nothing and the loop goes on.
    expect(h.state.notice).toBeNull();
    await tick(VAULT_EVERY_MS);
    expect(h.runs()).toHaveLength(4);
    h.drivers.stop();
    await tick(5 * VAULT_EVERY_MS);
    expect(h.runs()).toHaveLength(4);
    expect(h.seen.signedOut).toBe(0);
  });

  it("a revoked session signs this window out and ends the loop", async () => {
    const h = withVault(() => Promise.reject({ code: "session_revoked", message: "Signed out." }));
    h.drivers.start();
    await tick(3 * VAULT_EVERY_MS);
    expect(h.runs()).toEqual([0]);
    expect(h.seen.signedOut).toBe(1);
    expect(h.seen.reloads).toBe(0);
    h.drivers.stop();
  });

  it("sends vault_sync through the core transport", async () => {
    const bridge = installFakeBridge();
    const core = fakeCore(bridge, { vault_sync: { changed: false } });
    await loadClient(bridge);
    const { coreTransport } = await import("./useMailDrivers");
    await expect(coreTransport.vaultSync!()).resolves.toEqual({ changed: false });
    expect(core.calls("vault_sync")).toEqual([{ cmd: "vault_sync", args: {} }]);
  });
});

describe("the devices waiting to be linked", () => {
  /** The harness's drivers with a vault and a device poll, each answering by its call number. */
  function withDevices(devices: (n: number) => WaitingDevice[] | Promise<WaitingDevice[]>, vault: () => Promise<{ changed?: boolean }> = async () => ({ changed: false })) {
    const h = harness();
    const t0 = Date.now();
    let n = 0;
    const seen = { lists: [] as WaitingDevice[][], signedOut: 0 };
    h.drivers = new MailDrivers(
      {
        ...h.transport,
        vaultSync: vault,
        pendingDevices: async () => {
          h.log.push(`${Date.now() - t0} devices`);
          n += 1;
          return devices(n);
        },
      },
      { ...h.host, setPendingDevices: (list) => void seen.lists.push(list), signedOut: () => void (seen.signedOut += 1) },
    );
    const runs = () => h.lines("devices").map((l) => Number(l.split(" ")[0]));
    return { ...h, runs, seen };
  }
  const laptop: WaitingDevice = { id: 7, name: "Work laptop", number: "482913", created_at: 1 };

  it("asks at once and every 5 s, each answer replacing the list; failures are silent; it stops with the frame", async () => {
    const h = withDevices((n) => (n === 2 ? Promise.reject({ code: "network", message: "Couldn't reach the account server." }) : n === 3 ? [laptop] : []));
    h.drivers.start();
    await tick(10);
    expect(h.runs()).toEqual([0]);
    await tick(2 * DEVICES_EVERY_MS);
    expect(h.runs()).toEqual([0, 5_000, 10_000]);
    expect(h.seen.lists).toEqual([[], [laptop]]);
    expect(h.state.notice).toBeNull();
    h.drivers.stop();
    await tick(5 * DEVICES_EVERY_MS);
    expect(h.runs()).toHaveLength(3);
    expect(h.seen.signedOut).toBe(0);
  });

  it.each([
    ["the device poll", () => Promise.reject({ code: "session_revoked", message: "Signed out." }), async () => ({ changed: false })],
    ["the vault", () => [], () => Promise.reject({ code: "session_revoked", message: "Signed out." })],
    ["both", () => Promise.reject({ code: "session_revoked", message: "Signed out." }), () => Promise.reject({ code: "session_revoked", message: "Signed out." })],
  ] as const)("session_revoked from %s signs the frame out once", async (_, devices, vault) => {
    const h = withDevices(devices as () => Promise<WaitingDevice[]>, vault as () => Promise<{ changed?: boolean }>);
    h.drivers.start();
    await tick(3 * VAULT_EVERY_MS);
    expect(h.seen.signedOut).toBe(1);
    h.drivers.stop();
  });

  it("sends pending_devices through the core transport", async () => {
    const bridge = installFakeBridge();
    const core = fakeCore(bridge, { pending_devices: [laptop] });
    await loadClient(bridge);
    const { coreTransport } = await import("./useMailDrivers");
    await expect(coreTransport.pendingDevices!()).resolves.toEqual([laptop]);
    expect(core.calls("pending_devices")).toEqual([{ cmd: "pending_devices", args: {} }]);
  });
});

describe("the team feed", () => {
  /** The harness's drivers with a team poll answering by its call number, logged as "team". */
  function withFeed(answer: (n: number) => TeamPollAnswer | Promise<TeamPollAnswer>) {
    const h = harness();
    const t0 = Date.now();
    let n = 0;
    const seen = { ticks: 0, reloads: 0 };
    h.drivers = new MailDrivers(
      {
        ...h.transport,
        teamPoll: async () => {
          h.log.push(`${Date.now() - t0} team`);
          n += 1;
          return answer(n);
        },
      },
      { ...h.host, raiseTeamTick: () => void (seen.ticks += 1), reloadAccounts: async () => void (seen.reloads += 1) },
    );
    const polls = () => h.lines("team").map((l) => Number(l.split(" ")[0]));
    return { ...h, polls, seen };
  }
  const never = () => new Promise<TeamPollAnswer>(() => {});

  it("polls again 200 ms after an active answer, 15 s after an inactive one and 5 s after a failure; a change raises the tick and reloads accounts and list", async () => {
    const h = withFeed((n) => {
      if (n === 1) return { active: true, changed: false };
      if (n === 2) return { active: true, changed: true };
      if (n === 3) return Promise.reject({ code: "network", message: "Couldn't reach the account server." });
      if (n === 4) return { active: false, changed: false };
      return never();
    });
    h.drivers.start();
    await tick(10);
    expect(h.polls()).toEqual([0]);
    await tick(30_000);
    expect(h.polls()).toEqual([0, 200, 400, 5_400, 20_400]);
    expect(h.seen).toEqual({ ticks: 1, reloads: 1 });
    expect(h.lines("list")).toHaveLength(1);
    expect(h.state.notice).toBeNull();
    h.drivers.stop();
  });

  it("a team change starts a new loop at once; the old one ends when its held poll answers, without acting on it", async () => {
    let release: (a: TeamPollAnswer) => void = () => {};
    const h = withFeed((n) => {
      if (n === 1) return new Promise<TeamPollAnswer>((resolve) => (release = resolve));
      if (n === 2) return { active: false, changed: false };
      return never();
    });
    h.drivers.start();
    await tick(1_000);
    h.drivers.restartTeamFeed();
    await tick(10);
    expect(h.polls()).toEqual([0, 1_000]);
    release({ active: true, changed: true });
    await tick(TEAM_IDLE_MS + 1_000);
    // Only the new loop goes on: its one inactive answer, then its next poll 15 s later.
    expect(h.polls()).toEqual([0, 1_000, 16_000]);
    expect(h.seen.ticks).toBe(0);
    h.drivers.stop();
    await tick(60_000);
    expect(h.polls()).toHaveLength(3);
  });

  it("a restart before the frame started, or after it stopped, starts nothing", async () => {
    const h = withFeed(() => ({ active: true }));
    h.drivers.restartTeamFeed();
    await tick(1_000);
    expect(h.polls()).toEqual([]);
    h.drivers.start();
    h.drivers.stop();
    h.drivers.restartTeamFeed();
    await tick(1_000);
    expect(h.polls()).toEqual([1_000]);
  });

  it("sends team_poll with wait true through the core transport", async () => {
    const bridge = installFakeBridge();
    const core = fakeCore(bridge, { team_poll: { active: true, changed: false } });
    await loadClient(bridge);
    const { coreTransport } = await import("./useMailDrivers");
    await expect(coreTransport.teamPoll!()).resolves.toEqual({ active: true, changed: false });
    expect(core.calls("team_poll")).toEqual([{ cmd: "team_poll", args: { wait: true } }]);
  });
});
