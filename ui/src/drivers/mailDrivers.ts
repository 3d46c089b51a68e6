// The main window's background mail work. The core runs no timers, so while the frame is shown
// these loops keep every account synced: a sync timer with a full pass every fifth minute, one
// IMAP IDLE wait loop per account, the mail health poll, the due-work tick, the vault sync with
// the user's other computers, the devices waiting to be linked and the team change feed. Everything goes through a small
// transport and host so the rules run under fake timers with a fake core.
import type { Account, Folder, WaitingDevice } from "../generated/records";
import { translate } from "../i18n";
import { messageOf } from "../lib/errors";
import { syncErrorText } from "./figures";

export interface SyncStats {
  new_messages?: number;
  removed_messages?: number;
  flags_changed?: number;
  filtered?: number;
  older_saved?: number;
  bodies_fetched?: number;
  more_to_download?: boolean;
  already_running?: boolean;
  errors?: string[];
}

/** The core commands the mail drivers send. */
export interface MailTransport {
  listFolders(accountId: number): Promise<Folder[]>;
  sync(accountId: number, quietNow: boolean, inboxOnly: boolean): Promise<SyncStats>;
  mailWait(accountId: number): Promise<{ supported?: boolean; changed?: boolean }>;
  mailWaitStop(accountId: number): Promise<unknown>;
  mailHealth(): Promise<unknown>;
  /** Absent until the core routes the later counts; then the step reloads them after new mail. */
  laterCounts?: () => Promise<unknown>;
  /** The due-work tick (scheduled sends, returns, drafts kept on the server); absent: no tick. */
  dueTick?: (quietNow: boolean) => Promise<DueAnswer>;
  /** The vault sync with the user's other computers; absent: no vault loop. */
  vaultSync?: () => Promise<{ changed?: boolean }>;
  /** The devices waiting for this one to allow them; absent: no device loop. */
  pendingDevices?: () => Promise<WaitingDevice[]>;
  /** The team change feed, held by the core until a team changes; absent: no team feed. */
  teamPoll?: () => Promise<TeamPollAnswer>;
}

/** What a team poll heard: whether teams are polled at all, and whether one changed. */
export interface TeamPollAnswer {
  active?: boolean;
  changed?: boolean;
}

/** What a due tick did, as far as the window is concerned. */
export interface DueAnswer {
  changed?: boolean;
  failed?: { problem: string }[];
}

/** What the drivers read from and hand back to the main frame. */
export interface MailHost {
  accounts(): Account[];
  quietNow(): boolean;
  viewIsAll(): boolean;
  /** The account's folders as last loaded (undefined when not loaded yet). */
  folders(accountId: number): Folder[] | undefined;
  setFolders(accountId: number, folders: Folder[]): void;
  /** The list column's own folder reload (it keeps counts of mail on its way out), when it has one. */
  refreshFolders?(accountId: number): Promise<void>;
  /** No accounts: the folder lists and rows go. */
  clearMail(): void;
  /** Every account's folders have been asked for once (the first round of an account set). */
  foldersLoaded?(): void;
  /** Reloads the conversation list of the current view; rejects with the failure. */
  loadList(): Promise<void>;
  notice(): string | null;
  setNotice(text: string | null): void;
  addNeedsSignIn(accountId: number): void;
  dropNeedsSignIn(accountId: number): void;
  setHealth(health: unknown): void;
  setLaterCounts?(counts: unknown): void;
  /** Reloads the frame's drafts (a scheduled one may have gone or come back). */
  reloadDrafts?(): Promise<void>;
  /** Reloads the account list (the vault brought, changed or removed an account). */
  reloadAccounts?(): Promise<void>;
  /** Reloads the app settings (the vault brought settings made on another computer). */
  reloadSettings?(): Promise<void>;
  /** The devices waiting to be allowed, as last answered. */
  setPendingDevices?(devices: WaitingDevice[]): void;
  /** The account server ended this computer's session (this copy has been wiped). */
  signedOut?(): void;
  /** A team changed: the open conversation's team panel loads its view again. */
  raiseTeamTick?(): void;
  setRefreshing(on: boolean): void;
}

export interface SyncOptions {
  account?: number;
  light?: boolean;
  inboxOnly?: boolean;
  showAtOnce?: boolean;
}

export const TICK_MS = 60_000;
export const FULL_EVERY = 5;
export const RETRY_MS = 2_000;
export const FOLLOW_UP_MS = 1_500;
export const NEW_ACCOUNT_POLL_MS = 1_000;
export const LIGHT_WINDOW_MS = 15_000;
export const REPORT_AFTER = 3;
export const WAIT_GAP_MS = 3_000;
export const BACKOFF_FIRST_MS = 15_000;
export const BACKOFF_MAX_MS = 300_000;
export const HEALTH_FLOOR_MS = 15_000;
export const HEALTH_EVERY_MS = 30_000;
export const DUE_EVERY_MS = 30_000;
export const VAULT_EVERY_MS = 60_000;
export const DEVICES_EVERY_MS = 5_000;
/** The next team poll: soon while teams are polled, seldom while the account is not ready, and
 * after a pause when the poll failed. */
export const TEAM_AGAIN_MS = 200;
export const TEAM_IDLE_MS = 15_000;
export const TEAM_RETRY_MS = 5_000;

interface Failure {
  code?: string;
  coreText?: string;
}

/** A set of loops that stop together; a stopped token wakes every sleeper at once. */
class Run {
  stopped = false;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private wakers = new Set<() => void>();

  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      if (this.stopped) return resolve();
      const done = () => {
        clearTimeout(timer);
        this.timers.delete(timer);
        this.wakers.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.timers.add(timer);
      this.wakers.add(done);
    });
  }

  later(ms: number, fn: () => void): void {
    if (this.stopped) return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.stopped) fn();
    }, ms);
    this.timers.add(timer);
  }

  every(ms: number, fn: () => void): () => void {
    const timer = setInterval(() => {
      if (!this.stopped) fn();
    }, ms);
    this.timers.add(timer);
    return () => {
      clearInterval(timer);
      this.timers.delete(timer);
    };
  }

  stop(): void {
    this.stopped = true;
    for (const t of this.timers) {
      clearTimeout(t);
      clearInterval(t);
    }
    this.timers.clear();
    for (const wake of [...this.wakers]) wake();
  }
}

export class MailDrivers {
  private frameRun = new Run();
  /** The sync timer and the wait loops of the current account set. */
  private setRun: Run | null = null;
  private waitingFor: number[] = [];
  private failures = new Map<number, number>();
  private lastRefresh = new Map<number, number>();
  private followUps = new Set<number>();
  private ownedNotice: string | null = null;
  private lastHealth = -Infinity;
  private accountKey: string | null = null;
  /**
   * Later loops (the due tick, the team feed, the vault, devices, send approvals) join here as
   * their subsystems arrive: each is started with the frame and stopped with it.
   */
  private extraLoops: ((run: { sleep(ms: number): Promise<void>; readonly stopped: boolean }) => void)[] = [
    () => this.startDueTick(),
    (run) => this.vaultLoop(run),
    (run) => this.devicesLoop(run),
    () => this.startTeamFeed(),
  ];
  /** The due tick of the current account set. */
  private dueRun: Run | null = null;
  /** The team feed loop now running. */
  private teamRun: Run | null = null;
  /** The frame has been told its session ended. */
  private signedOutSent = false;

  constructor(
    private readonly transport: MailTransport,
    private readonly host: MailHost,
  ) {}

  /** Starts the frame-long loops; the account loops start with `accountsChanged`. */
  start(): void {
    void this.refreshHealth(true);
    this.frameRun.every(HEALTH_EVERY_MS, () => void this.refreshHealth(false));
    if (this.transport.laterCounts) this.loadLaterCounts();
    for (const loop of this.extraLoops) loop(this.frameRun);
  }

  /** Everything stops: the frame went. */
  stop(): void {
    this.stopAccountLoops();
    this.dueRun?.stop();
    this.dueRun = null;
    this.teamRun?.stop();
    this.teamRun = null;
    this.frameRun.stop();
    this.accountKey = null;
  }

  /** Called whenever the frame's account list changes; restarts the loops when the id set did. */
  accountsChanged(): void {
    if (this.frameRun.stopped) return;
    const ids = this.host.accounts().map((a) => a.id);
    const key = [...ids].sort((a, b) => a - b).join(",");
    if (key === this.accountKey) return;
    // The frame's start begins the tick; a later change of the set begins it again.
    const restartTick = this.accountKey !== null && this.dueRun !== null;
    this.accountKey = key;
    if (restartTick) this.startDueTick();
    this.stopAccountLoops();
    const run = new Run();
    this.setRun = run;
    this.waitingFor = ids;
    void this.syncTimer(run);
    for (const id of ids) void this.waitLoop(run, id);
  }

  private stopAccountLoops(): void {
    if (!this.setRun) return;
    this.setRun.stop();
    this.setRun = null;
    for (const id of this.waitingFor) this.transport.mailWaitStop(id).catch(() => {});
    this.waitingFor = [];
  }

  private hasAccount(id: number): boolean {
    return this.host.accounts().some((a) => a.id === id);
  }

  private async refreshFolders(id: number): Promise<void> {
    if (this.host.refreshFolders) return this.host.refreshFolders(id);
    const folders = await this.transport.listFolders(id);
    this.host.setFolders(id, folders);
  }

  // ---- the sync timer

  private async syncTimer(run: Run): Promise<void> {
    const accounts = this.host.accounts();
    if (accounts.length === 0) {
      this.host.clearMail();
      this.host.foldersLoaded?.();
      return;
    }
    let tick = 0;
    run.every(TICK_MS, () => {
      tick += 1;
      void this.syncAccounts(tick % FULL_EVERY === 0 ? {} : { inboxOnly: true });
    });
    const folders = Promise.all(accounts.map((a) => this.refreshFolders(a.id)));
    const loaded = () => {
      if (!run.stopped) this.host.foldersLoaded?.();
    };
    folders.then(loaded, loaded);
    try {
      if (this.host.viewIsAll()) await Promise.all([folders, this.host.loadList()]);
      else {
        await folders;
        await this.host.loadList();
      }
    } catch (e) {
      if (!run.stopped) this.host.setNotice(messageOf(e));
    }
    if (run.stopped) return;
    // The folders were asked for just now: the first pass reads them instead of asking again.
    await this.syncRun({}, true);
  }

  /** One sync run of every account (in list order) or of one. */
  syncAccounts(options: SyncOptions = {}): Promise<void> {
    return this.syncRun(options, false);
  }

  /** `foldersFresh`: the held folder lists were just loaded, so the steps need not ask again. */
  private async syncRun(options: SyncOptions, foldersFresh: boolean): Promise<void> {
    const accounts = this.host.accounts().filter((a) => options.account === undefined || a.id === options.account);
    const texts = await Promise.all(
      accounts.map((a) => this.step(a.id, options.light ?? false, options.inboxOnly ?? false, foldersFresh ? this.host.folders(a.id) : undefined)),
    );
    let reported: string | null = null;
    accounts.forEach((a, i) => {
      const text = texts[i];
      if (text === undefined) {
        this.failures.set(a.id, 0);
        return;
      }
      const count = (this.failures.get(a.id) ?? 0) + 1;
      this.failures.set(a.id, count);
      if (reported === null && (options.showAtOnce || count >= REPORT_AFTER)) reported = text;
    });
    if (this.frameRun.stopped) return;
    if (reported !== null) {
      this.host.setNotice(reported);
      this.ownedNotice = reported;
    } else if (this.ownedNotice !== null && this.host.notice() === this.ownedNotice) {
      this.host.setNotice(null);
      this.ownedNotice = null;
    }
  }

  /** The per-account step: answers the account's error text, or undefined. `known`: the account's
   * folders as loaded a moment ago, when they were. */
  private async step(id: number, light: boolean, inboxOnly: boolean, known?: Folder[]): Promise<string | undefined> {
    const run = this.frameRun;
    let stopPoll: (() => void) | null = null;
    let newAccount = false;
    try {
      const folders = known ?? (await this.transport.listFolders(id));
      if (folders.length === 0) {
        newAccount = true;
        stopPoll = run.every(NEW_ACCOUNT_POLL_MS, () => {
          this.refreshFolders(id).then(() => this.host.loadList()).catch(() => {});
        });
      }
    } catch {
      // The folders come again after the sync.
    }
    let stats: SyncStats;
    try {
      stats = await this.transport.sync(id, this.host.quietNow(), inboxOnly);
    } catch (e) {
      stopPoll?.();
      const f = e as Failure;
      if (f?.code === "needs_signin") {
        this.host.addNeedsSignIn(id);
        return undefined;
      }
      return this.errorText(id, messageOf(e), f?.coreText);
    }
    if (stats.more_to_download && !this.followUps.has(id)) {
      this.followUps.add(id);
      run.later(FOLLOW_UP_MS, () => {
        this.followUps.delete(id);
        if (this.hasAccount(id)) void this.syncAccounts({ account: id, light: true });
      });
    }
    if (stats.already_running) {
      stopPoll?.();
      await run.sleep(RETRY_MS);
      if (run.stopped || !this.hasAccount(id)) return undefined;
      return this.step(id, light, false);
    }
    let text = stats.errors && stats.errors.length > 0 ? this.errorText(id, stats.errors[0]!) : undefined;
    void this.refreshHealth(false);
    this.host.dropNeedsSignIn(id);
    stopPoll?.();
    const quiet =
      !stats.new_messages &&
      !stats.removed_messages &&
      !stats.flags_changed &&
      !stats.filtered &&
      !stats.older_saved &&
      !stats.bodies_fetched;
    const recent = light && !stats.new_messages && !stats.removed_messages && Date.now() - (this.lastRefresh.get(id) ?? -Infinity) < LIGHT_WINDOW_MS;
    if (run.stopped) return text;
    if (quiet || recent) {
      // A new account whose first sync found no mail still shows the folders that sync made.
      if (newAccount) await this.refreshFolders(id).then(() => this.host.loadList()).catch(() => {});
      return text;
    }
    this.lastRefresh.set(id, Date.now());
    try {
      await this.refreshFolders(id);
      await this.host.loadList();
      if (this.transport.laterCounts) this.host.setLaterCounts?.(await this.transport.laterCounts());
    } catch (e) {
      text = messageOf(e);
    }
    return text;
  }

  private errorText(id: number, text: string, coreText?: string): string {
    return syncErrorText(
      this.host.accounts().find((a) => a.id === id),
      text,
      coreText ?? text,
    );
  }

  private loadLaterCounts(): void {
    this.transport.laterCounts?.().then(
      (c) => this.host.setLaterCounts?.(c),
      () => {},
    );
  }

  // ---- manual refresh and health

  /** The refresh button: the inboxes at once with errors shown, then a full pass. */
  async refreshMail(): Promise<void> {
    this.host.setRefreshing(true);
    try {
      await this.syncAccounts({ inboxOnly: true, showAtOnce: true });
    } finally {
      if (!this.frameRun.stopped) this.host.setRefreshing(false);
    }
    if (!this.frameRun.stopped) await this.syncAccounts({});
  }

  /** The mail health, at most once per 15 s unless forced; failures are silent. */
  async refreshHealth(force: boolean): Promise<void> {
    if (this.frameRun.stopped) return;
    const now = Date.now();
    if (!force && now - this.lastHealth < HEALTH_FLOOR_MS) return;
    this.lastHealth = now;
    try {
      const health = await this.transport.mailHealth();
      if (!this.frameRun.stopped) this.host.setHealth(health);
    } catch {
      // Health is advisory.
    }
  }

  // ---- the due-work tick

  /** Runs the tick at once and then every 30 s, in place of the one running. */
  // ---- the vault

  /**
   * The vault sync at the frame's start and every minute, one at a time. A run that changed an
   * account reloads the list; a revoked session means signed out; any other failure waits for
   * the next minute unseen (the core keeps what it merged).
   */
  private vaultLoop(run: { sleep(ms: number): Promise<void>; readonly stopped: boolean }): void {
    const vaultSync = this.transport.vaultSync;
    if (!vaultSync) return;
    void (async () => {
      while (!run.stopped) {
        try {
          const answer = await vaultSync();
          if (!run.stopped && answer?.changed) {
            await Promise.all([this.host.reloadAccounts?.(), this.host.reloadSettings?.()]);
          }
        } catch (e) {
          if (this.revoked(e, run)) return;
        }
        await run.sleep(VAULT_EVERY_MS);
      }
    })();
  }

  /**
   * The devices waiting to be allowed, at the frame's start and every 5 s, one request at a
   * time: each answer replaces the held list. Failures wait for the next round unseen.
   */
  private devicesLoop(run: { sleep(ms: number): Promise<void>; readonly stopped: boolean }): void {
    const pendingDevices = this.transport.pendingDevices;
    if (!pendingDevices) return;
    void (async () => {
      while (!run.stopped) {
        try {
          const list = await pendingDevices();
          if (!run.stopped) this.host.setPendingDevices?.(Array.isArray(list) ? list : []);
        } catch (e) {
          if (this.revoked(e, run)) return;
        }
        await run.sleep(DEVICES_EVERY_MS);
      }
    })();
  }

  /** A revoked session signs the frame out once, whichever loop heard it first; the loop ends. */
  private revoked(e: unknown, run: { readonly stopped: boolean }): boolean {
    if ((e as Failure | null)?.code !== "session_revoked") return false;
    if (!run.stopped && !this.signedOutSent) {
      this.signedOutSent = true;
      this.host.signedOut?.();
    }
    return true;
  }

  private startDueTick(): void {
    const tick = this.transport.dueTick;
    if (!tick || this.frameRun.stopped) return;
    this.dueRun?.stop();
    const run = new Run();
    this.dueRun = run;
    const once = async () => {
      let answer: DueAnswer;
      try {
        answer = await tick(this.host.quietNow());
      } catch {
        return; // the next tick tries again
      }
      if (run.stopped) return;
      if (answer?.changed) {
        const accounts = this.host.accounts();
        this.host.reloadDrafts?.().catch(() => {});
        this.host.loadList().catch((e) => {
          if (!run.stopped) this.host.setNotice(messageOf(e));
        });
        for (const a of accounts) this.refreshFolders(a.id).catch(() => {});
        // A conversation back from a snooze or a reminder now due changes the Later views' counts.
        this.loadLaterCounts();
      }
      const failed = answer?.failed?.[0];
      if (failed) this.host.setNotice(translate("A scheduled message went back to Drafts: {0}", { 0: failed.problem }));
    };
    void once();
    run.every(DUE_EVERY_MS, () => void once());
  }

  // ---- the team feed

  /** The settings changed a team (started, joined, left, shared an inbox): a new feed loop starts
   * at once, and the one before it ends as soon as its current wait comes back. */
  restartTeamFeed(): void {
    if (this.teamRun !== null) this.startTeamFeed();
  }

  private startTeamFeed(): void {
    const poll = this.transport.teamPoll;
    if (!poll || this.frameRun.stopped) return;
    this.teamRun?.stop();
    const run = new Run();
    this.teamRun = run;
    void (async () => {
      while (!run.stopped) {
        let pause = TEAM_RETRY_MS;
        try {
          const answer = await poll();
          // A loop replaced while the core held its request hands over without acting.
          if (run.stopped) return;
          if (answer?.changed) {
            this.host.raiseTeamTick?.();
            // A shared inbox may have come or gone: the accounts first, then the list over them.
            const accounts = this.host.reloadAccounts?.() ?? Promise.resolve();
            accounts
              .catch(() => {})
              .then(() => (run.stopped ? undefined : this.host.loadList()))
              .catch(() => {});
          }
          pause = answer?.active ? TEAM_AGAIN_MS : TEAM_IDLE_MS;
        } catch {
          if (run.stopped) return;
        }
        await run.sleep(pause);
      }
    })();
  }

  // ---- IMAP IDLE

  private async waitLoop(run: Run, id: number): Promise<void> {
    let backoff = 0;
    while (!run.stopped) {
      try {
        const answer = await this.transport.mailWait(id);
        if (run.stopped) return;
        if (answer?.supported === false) {
          // The core cannot watch an inbox it has not seen yet: a new account's first sync is
          // still bringing its folders. Only a known inbox that cannot be watched ends the loop.
          if (this.host.folders(id)?.some((f) => f.role === "inbox")) return;
          await run.sleep(WAIT_GAP_MS);
          continue;
        }
        backoff = 0;
        if (answer?.changed) await this.syncAccounts({ account: id, inboxOnly: true });
        await run.sleep(WAIT_GAP_MS);
      } catch (e) {
        if (run.stopped) return;
        const code = (e as Failure)?.code;
        if (code === "auth" || code === "needs_signin") return;
        backoff = backoff === 0 ? BACKOFF_FIRST_MS : Math.min(backoff * 2, BACKOFF_MAX_MS);
        await run.sleep(backoff);
      }
    }
  }
}
