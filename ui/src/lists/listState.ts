// The conversation lists of the main frame: loading the shown list from the core, the caches that
// make switching views, tabs and conversations instant (lists, tab counts, conversation details),
// paging, the warm-up of likely next lists, the folders' unread counts while changes are on their
// way, and opening a conversation. No screen code: the frame's state is reached through `ListHost`
// and the core through `ListCore`, so the rules run alone under fake timers.
import type { BulkThread, Folder, ListCursor } from "../generated/records";
import { type SmartTab, type View, sameView, threadKey } from "../frame/frameState";
import { messageOf } from "../lib/errors";
import {
  type CachedDetail,
  DetailCache,
  type HeldMove,
  type Row,
  SMART_TABS,
  type TeamTab,
  type ThreadPatch,
  countKey,
  detailKey,
  filterRows,
  findFolder,
  listKey,
  tabOf,
  usableDetail,
} from "./keys";

export const PAGE = 200;
/** The rows asked ahead of an uncached list's page: a few screens, which the core answers in a fraction of the page's time. */
export const FIRST_SCREEN = 40;
export const LOADING_DELAY_MS = 150;
export const TAB_PREFETCH_DELAY_MS = 800;
export const WARMUP_DELAY_MS = 2000;
export const WARMUP_GAP_MS = 200;
export const PREFETCH_GAP_MS = 20;
export const PREFETCH_FIRST_MS = 300;
export const PREFETCH_LIMIT = 300;
export const MARK_READ_DELAY_MS = 3000;

/** A row's place in its list as the core listed it: the next page starts right after it. */
export function listCursor(row: Row): ListCursor | null {
  if (typeof row.sort_date !== "number") return null;
  return { pinned: row.pinned, sort_date: row.sort_date, account_id: row.account_id, folder_id: row.folder_id, thread_id: row.thread_id };
}

type Call = (...params: any[]) => Promise<any>;

/** The core commands the lists use (the API client's methods of the same names). */
export interface ListCore {
  listAll: Call;
  listThreads: Call;
  tabCounts: Call;
  getThread: Call;
  listFolders: Call;
  listLater: Call;
  taggedThreads: Call;
  listFrom: Call;
  mailWith: Call;
  listSenders: Call;
  markThreads: (threads: BulkThread[], action: "seen" | "unseen", afterLocal?: () => void) => Promise<unknown>;
  sync?: Call;
}

export interface OpenRef {
  account_id: number;
  thread_id: string;
  folder_id?: number;
}

/** The frame's state as the lists read and change it; getters answer the current values. The
 * folders are the frame's own records, handed back with new unread counts. */
export interface ListHost {
  view(): View;
  smartTab(): SmartTab;
  unreadOnly(): boolean;
  accountIds(): number[];
  folders(): Record<number, Folder[]>;
  setFolders(accountId: number, folders: Folder[]): void;
  /** Smart tabs on (the setting) and the account of a folder not a shared team inbox. */
  smartTabsOn(): boolean;
  isTeamInbox(accountId: number): boolean;
  /** The setting mark_read: "now", "delay" or "manual". */
  markRead(): string;
  setThreads(rows: Row[]): void;
  selection(): ReadonlySet<string>;
  setSelection(keys: ReadonlySet<string>, anchor: string | null): void;
  open(): OpenRef | null;
  setOpen(row: Row): void;
  setMessages(messages: unknown[] | null): void;
  setNotice(text: string): void;
  /** A mark-all-as-read is running (its rows must not be replaced meanwhile). */
  markingAllRead(): boolean;
  /** Tells the panel the unread state changed. */
  unreadChanged(): void;
  reloadDrafts?(): void;
}

/** What the list column draws besides the rows, which live in the frame. */
export interface ListSnapshot {
  loading: boolean;
  tabCounts: Record<string, number> | null;
  teamTab: TeamTab;
  pageSize: number;
  /** Usable cached messages of the open conversation, shown until its own answer comes. */
  cachedMessages: unknown[] | null;
  /** The last complete row opened (pin and mute states when it is not listed). */
  openedRow: Row | null;
}

interface Described {
  view: View;
  smartTab: SmartTab;
  teamTab: TeamTab;
  unreadOnly: boolean;
  pageSize: number;
  generation: number;
  tab: string | null;
  key: string | null;
}

const NO_LIST = new Set(["drafts", "scheduled", "screener", "calendar", "ask", "contacts", "newsletters", "subscriptions"]);

export class ListState {
  readonly lists = new Map<string, Row[]>();
  readonly counts = new Map<string, Record<string, number>>();
  readonly details = new DetailCache(300);
  readonly patches = new Map<string, ThreadPatch>();
  readonly moves: HeldMove[] = [];
  readonly leaving = new Map<string, number>();
  /** A "Mark all as read" is running: loads must not replace the emptied list meanwhile. */
  markingAll = false;
  prefetchQueue: Row[] = [];

  generation = 0;
  switches = 0;
  countGeneration = 0;

  // Loading from the start: until a list has answered once, an empty list only means it hasn't
  // come yet, and "No mail in this folder" would be wrong.
  private snap: ListSnapshot = { loading: true, tabCounts: null, teamTab: "team_open", pageSize: PAGE, cachedMessages: null, openedRow: null };
  private answered = false;
  private listeners = new Set<() => void>();
  private running = new Map<string, { done: Promise<void>; rerun: Promise<void> | null }>();
  private countsRunning = new Map<string, boolean>();
  private foldersRunning = new Map<number, { done: Promise<void>; rerun: Promise<void> | null }>();
  private tabPrefetching = new Set<string>();
  private tabPrefetchTimer: ReturnType<typeof setTimeout> | null = null;
  private paging = false;
  private prefetchWorker = false;
  private firstRowsTimer: ReturnType<typeof setTimeout> | null = null;
  private warmupRun = 0;
  private warmupTimer: ReturnType<typeof setTimeout> | null = null;
  private markReadTimer: ReturnType<typeof setTimeout> | null = null;
  private loadingTimer: ReturnType<typeof setTimeout> | null = null;
  private shownRaw: Row[] = [];
  /** The list key `shownRaw` was shown for (null: none, or a list without a key). */
  private shownKey: string | null = null;
  private openedDate = 0;
  private readPatchKeys: string[] = [];
  private stopped = false;

  constructor(
    private readonly core: ListCore,
    public host: ListHost,
  ) {}

  // ---- snapshot for the views

  get snapshot(): ListSnapshot {
    return this.snap;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(part: Partial<ListSnapshot>): void {
    this.snap = { ...this.snap, ...part };
    for (const l of this.listeners) l();
  }

  /** Stops timers and workers; answers that still arrive are stored but never shown. */
  stop(): void {
    this.stopped = true;
    this.cancelWarmup();
    for (const t of [this.tabPrefetchTimer, this.firstRowsTimer, this.markReadTimer, this.loadingTimer]) if (t) clearTimeout(t);
    this.prefetchQueue = [];
  }

  // ---- what the current view sends

  private folderOf(folderId: number): Folder | null {
    return findFolder(this.host.folders(), folderId) ?? null;
  }

  /** Whether a view has smart tabs (All, or an inbox folder of an account that is no team inbox). */
  hasSmartTabs(view: View): boolean {
    if (!this.host.smartTabsOn()) return false;
    if (view.kind === "all") return true;
    if (view.kind !== "folder") return false;
    const f = this.folderOf(view.folderId);
    return f?.role === "inbox" && !this.host.isTeamInbox(f.account_id);
  }

  isTeamInboxView(view: View): boolean {
    if (view.kind !== "folder") return false;
    const f = this.folderOf(view.folderId);
    return f !== null && f.role === "inbox" && this.host.isTeamInbox(f.account_id);
  }

  private tabFor(view: View, smartTab: SmartTab, teamTab: TeamTab): string | null {
    return tabOf({ smartTab, teamTab, smartTabs: this.hasSmartTabs(view), teamInbox: this.isTeamInboxView(view) });
  }

  private describe(): Described {
    const view = this.host.view();
    const smartTab = this.host.smartTab();
    const teamTab = this.snap.teamTab;
    const unreadOnly = this.host.unreadOnly();
    const tab = this.tabFor(view, smartTab, teamTab);
    return {
      view,
      smartTab,
      teamTab,
      unreadOnly,
      pageSize: this.snap.pageSize,
      generation: this.generation,
      tab,
      key: listKey(view, tab, unreadOnly),
    };
  }

  /** The key of the list now shown, or null. */
  currentKey(): string | null {
    return this.describe().key;
  }

  // ---- showing rows

  private folderForView(view: View): Folder | null {
    return view.kind === "folder" ? this.folderOf(view.folderId) : null;
  }

  /** The row filter every shown list passes through. */
  filter(rows: readonly Row[], view: View = this.host.view()): Row[] {
    return filterRows(rows, this.patches, this.moves, this.folderForView(view));
  }

  /** Shows rows loaded elsewhere for the view (the search's answers) and ends the loading state;
   * answers how many rows the filter let through. */
  showLoaded(rows: Row[]): number {
    this.update({ loading: false });
    return this.show(rows);
  }

  /** The loading state of a list loaded elsewhere. */
  setLoading(on: boolean): void {
    this.update({ loading: on });
  }

  private show(rows: Row[]): number {
    this.shownRaw = rows;
    this.shownKey = this.currentKey();
    const shown = this.filter(rows);
    this.host.setThreads(shown);
    const listed = new Set(shown.map(threadKey));
    const selected = this.host.selection();
    if ([...selected].some((k) => !listed.has(k))) {
      this.host.setSelection(new Set([...selected].filter((k) => listed.has(k))), null);
    }
    this.scheduleFirstRows(shown);
    return shown.length;
  }

  /** Shows the last answer again through the filter (after a patch or a move changed). */
  reshow(): void {
    this.host.setThreads(this.filter(this.shownRaw));
  }

  // ---- loading

  /** Loads the current view's list; identical requests while one runs share one extra run. */
  loadList(options: { switching?: boolean } = {}): Promise<void> {
    const d = this.describe();
    const desc = JSON.stringify([d.view, d.smartTab, d.teamTab, d.unreadOnly, d.pageSize, d.generation]);
    const running = this.running.get(desc);
    if (running) {
      running.rerun ??= running.done.then(() => this.startLoad(desc, options));
      return running.rerun;
    }
    return this.startLoad(desc, options);
  }

  private startLoad(desc: string, options: { switching?: boolean }): Promise<void> {
    const entry: { done: Promise<void>; rerun: Promise<void> | null } = { done: Promise.resolve(), rerun: null };
    entry.done = this.loadOnce(options).finally(() => {
      if (this.running.get(desc) === entry) this.running.delete(desc);
    });
    this.running.set(desc, entry);
    return entry.done;
  }

  private stillCurrent(d: Described): boolean {
    if (this.stopped) return false;
    const view = this.host.view();
    if (!sameView(view, d.view) || this.host.unreadOnly() !== d.unreadOnly || this.host.markingAllRead()) return false;
    return this.tabFor(view, this.host.smartTab(), this.snap.teamTab) === d.tab;
  }

  private async loadOnce(options: { switching?: boolean }): Promise<void> {
    try {
      await this.loadRows(options);
    } finally {
      // The first answer (or failure) ends the start's loading state, whichever load it came from;
      // a view switch's own delayed loading state ends with its load.
      if (!this.answered) {
        this.answered = true;
        if (this.snap.loading && this.loadingTimer === null) this.update({ loading: false });
      }
    }
  }

  private async loadRows(options: { switching?: boolean }): Promise<void> {
    const d = this.describe();
    const view = d.view;
    if (NO_LIST.has(view.kind) || view.kind === "search") return;
    // Switching from a shown list to one not held: the core's time grows with the rows asked,
    // so the first screen is asked beside the page and drawn as soon as it comes.
    if (options.switching && this.shownKey !== null && this.shownKey !== d.key && d.pageSize === PAGE) void this.firstScreen(d);
    let rows: Row[];
    try {
      rows = await this.fetchRows(d);
    } catch (e) {
      if (options.switching && !this.stopped) this.host.setNotice(messageOf(e));
      return;
    }
    // A page was appended while this reload ran: its shorter answer would drop the page again,
    // so the list reloads once more with the size it now holds.
    if (d.pageSize < this.snap.pageSize && this.stillCurrent(d)) {
      void this.loadList();
      return;
    }
    if (d.key !== null && this.generation === d.generation) this.lists.set(d.key, rows);
    if (this.stillCurrent(d)) this.show(rows);
    this.refetchOpen();
  }

  private async fetchRows(d: Described): Promise<Row[]> {
    const view = d.view;
    const asRows = (a: unknown) => (Array.isArray(a) ? (a as Row[]) : []);
    switch (view.kind) {
      case "senders": {
        const answers = await Promise.all(view.folderIds.map((id) => this.core.listSenders(id)));
        return answers.flatMap(asRows).sort((a, b) => Number(b.last_date ?? 0) - Number(a.last_date ?? 0));
      }
      case "later":
        return asRows(await this.core.listLater(view.which));
      case "tag":
        return asRows(await this.core.taggedThreads(view.tagId));
      case "from":
        return asRows(
          view.with ? await this.core.mailWith(view.with.account, view.with.addresses) : await this.core.listFrom(view.folderId, view.address, view.screened),
        );
      case "all":
      case "folder": {
        const smart = this.hasSmartTabs(view);
        if (smart) void this.refreshTabCounts(view);
        const answer =
          view.kind === "all"
            ? await this.core.listAll("inbox", d.tab ?? undefined, d.pageSize, d.unreadOnly)
            : await this.core.listThreads(view.folderId, d.tab ?? undefined, d.pageSize, d.unreadOnly);
        // The other tabs are counted from this answer: on a cold store they would otherwise read
        // the disk beside the page the user is waiting for.
        if (smart && SMART_TABS.includes(d.smartTab)) this.scheduleTabPrefetch(d);
        return asRows(answer);
      }
      default:
        return [];
    }
  }

  /** The first rows of a list being switched to, shown until its page comes (never after it). */
  private async firstScreen(d: Described): Promise<void> {
    const view = d.view;
    let answer: unknown;
    try {
      if (view.kind === "all") answer = await this.core.listAll("inbox", d.tab ?? undefined, FIRST_SCREEN, d.unreadOnly);
      else if (view.kind === "folder") answer = await this.core.listThreads(view.folderId, d.tab ?? undefined, FIRST_SCREEN, d.unreadOnly);
      else return;
    } catch {
      return; // the page's own load reports the failure
    }
    // The page came first, or the user moved on: these rows are out of date.
    if (!Array.isArray(answer) || d.key === null || this.shownKey === d.key || !this.stillCurrent(d)) return;
    // Shown as the page will be, but neither kept as the list's cached rows nor pruning the
    // selection: the page that follows holds these rows and more.
    this.shownRaw = answer as Row[];
    this.shownKey = d.key;
    this.host.setThreads(this.filter(this.shownRaw));
    // Rows are drawn: the switch's delayed loading state has no more reason to come.
    if (this.loadingTimer) clearTimeout(this.loadingTimer);
    this.loadingTimer = null;
  }

  /** The other smart tabs of the view, fetched once 800 ms after a tab load's answer when not cached. */
  private scheduleTabPrefetch(d: Described): void {
    if (this.tabPrefetchTimer) clearTimeout(this.tabPrefetchTimer);
    this.tabPrefetchTimer = setTimeout(() => {
      this.tabPrefetchTimer = null;
      void this.prefetchTabs(d);
    }, TAB_PREFETCH_DELAY_MS);
  }

  private async prefetchTabs(d: Described): Promise<void> {
    for (const tab of SMART_TABS) {
      if (tab === d.smartTab || this.stopped) continue;
      const sent = tab === "all" ? null : tab;
      const key = listKey(d.view, sent, d.unreadOnly);
      if (key === null || this.lists.has(key) || this.tabPrefetching.has(key)) continue;
      this.tabPrefetching.add(key);
      const generation = this.generation;
      try {
        const rows =
          d.view.kind === "all"
            ? await this.core.listAll("inbox", sent ?? undefined, PAGE, d.unreadOnly)
            : await this.core.listThreads((d.view as { folderId: number }).folderId, sent ?? undefined, PAGE, d.unreadOnly);
        if (this.generation === generation && Array.isArray(rows)) this.lists.set(key, rows as Row[]);
      } catch {
        // A tab fetched ahead is a convenience; it loads when picked.
      } finally {
        this.tabPrefetching.delete(key);
      }
    }
  }

  /** After a load, the open conversation's messages are fetched again and replaced. */
  private refetchOpen(): void {
    const open = this.host.open();
    if (!open || this.stopped) return;
    this.core.getThread(open.account_id, open.thread_id, open.folder_id).then(
      (answer: unknown) => {
        const messages = Array.isArray(answer) ? answer : [];
        const now = this.host.open();
        if (messages.length > 0 && now && threadKey(now) === threadKey(open) && now.folder_id === open.folder_id) this.host.setMessages(messages);
      },
      () => {
        // The messages shown stay; the next load tries again.
      },
    );
  }

  /** A view switch: the cached list at once, else the loading state after 150 ms; then a load. */
  showCachedList(): Promise<void> {
    const mine = ++this.switches;
    const d = this.describe();
    if (this.loadingTimer) clearTimeout(this.loadingTimer);
    this.loadingTimer = null;
    const cached = d.key !== null ? this.lists.get(d.key) : undefined;
    if (cached) {
      this.show(cached);
      const folderId = d.view.kind === "folder" ? d.view.folderId : null;
      this.update({ tabCounts: this.counts.get(countKey(folderId, d.unreadOnly)) ?? this.snap.tabCounts, loading: false });
    } else {
      this.loadingTimer = setTimeout(() => {
        this.loadingTimer = null;
        if (this.switches !== mine || this.stopped) return;
        this.shownRaw = [];
        this.shownKey = null;
        this.host.setThreads([]);
        // Counts belong to the folder and the unread-only switch, not the tab: a tab switch keeps
        // the ones already here (they may have landed before the list, and are not asked again).
        const folderId = d.view.kind === "folder" ? d.view.folderId : null;
        this.update({ tabCounts: this.counts.get(countKey(folderId, d.unreadOnly)) ?? null, loading: true });
      }, LOADING_DELAY_MS);
    }
    return this.loadList({ switching: true }).finally(() => {
      if (this.switches !== mine) return;
      if (this.loadingTimer) clearTimeout(this.loadingTimer);
      this.loadingTimer = null;
      if (this.snap.loading) this.update({ loading: false });
    });
  }

  /** Picking a team tab: the selection clears, the reader closes, the tab's list loads. */
  pickTeamTab(tab: TeamTab, closeReader: () => void): Promise<void> {
    this.update({ teamTab: tab });
    this.host.setSelection(new Set(), null);
    closeReader();
    return this.loadList();
  }

  /** A view switch resets paging to the first page. */
  resetPaging(): void {
    if (this.snap.pageSize !== PAGE) this.update({ pageSize: PAGE });
  }

  /**
   * The list reports it is near its end: the next page, when the list is full and none is loading.
   * In all and folder views only the rows after the last one held are asked for (one page after
   * that row's place in the order) and appended, so a long scroll costs one page per step rather
   * than a reload of everything shown so far; a row the core now ranks on both sides of the seam
   * shows once. The
   * page size follows what the list holds, so the refreshes that follow (syncs, actions, events)
   * reload exactly the loaded rows in one call.
   */
  nearEnd(shownCount: number): Promise<void> | null {
    const d = this.describe();
    const kind = d.view.kind;
    if (kind !== "all" && kind !== "folder" && kind !== "search") return null;
    if (this.paging) return null;
    if (kind === "search") {
      if (shownCount < this.snap.pageSize) return null;
      this.paging = true;
      this.update({ pageSize: this.snap.pageSize + PAGE });
      return this.loadList().finally(() => {
        this.paging = false;
      });
    }
    const held = this.heldRows(d);
    if (Math.max(shownCount, held.length) < this.snap.pageSize) return null;
    this.paging = true;
    return this.loadPage(d, held).finally(() => {
      this.paging = false;
    });
  }

  /** The raw rows the current list holds: its last shown answer, else its cached one. */
  private heldRows(d: Described): Row[] {
    if (d.key === null) return [];
    if (this.shownKey === d.key) return this.shownRaw;
    return this.lists.get(d.key) ?? [];
  }

  private async loadPage(d: Described, held: readonly Row[]): Promise<void> {
    const view = d.view;
    // After the last held row's place in the order, so the core reads no row before it; a row
    // without its place (none the lists hold) falls back to counting the rows held.
    const last = held.at(-1);
    const after = last ? listCursor(last) : null;
    const offset = after ? 0 : held.length;
    let answer: unknown;
    try {
      answer =
        view.kind === "all"
          ? await this.core.listAll("inbox", d.tab ?? undefined, PAGE, d.unreadOnly, offset, after ?? undefined)
          : await this.core.listThreads((view as { folderId: number }).folderId, d.tab ?? undefined, PAGE, d.unreadOnly, offset, after ?? undefined);
    } catch {
      // The list stays as it is; the next scroll near its end asks again.
      return;
    }
    if (!this.stillCurrent(d)) return;
    const page = Array.isArray(answer) ? (answer as Row[]) : [];
    // Appended to what the list holds now: a reload may have replaced it while the page was on
    // its way, and the seam is found again by key.
    const base = this.heldRows(d);
    const seen = new Set(base.map(threadKey));
    const merged = [...base];
    for (const r of page) {
      const k = threadKey(r);
      if (seen.has(k)) continue;
      seen.add(k);
      merged.push(r);
    }
    // A full page leaves the list paging on from its new length; a short one was the end, and
    // the page size stays above what the list holds so that no further page is asked for.
    const holding = Math.max(merged.length, this.snap.pageSize);
    this.update({ pageSize: page.length >= PAGE ? holding : holding + PAGE });
    if (d.key !== null && this.generation === d.generation) this.lists.set(d.key, merged);
    if (merged.length !== base.length) this.show(merged);
  }

  // ---- tab counts

  async refreshTabCounts(view: View = this.host.view()): Promise<void> {
    const folderId = view.kind === "folder" ? view.folderId : null;
    const unread = this.host.unreadOnly();
    const key = countKey(folderId, unread);
    if (this.countsRunning.has(key)) {
      this.countsRunning.set(key, true);
      return;
    }
    this.countsRunning.set(key, false);
    const generation = this.countGeneration;
    try {
      const counts = (await this.core.tabCounts(folderId, unread)) as Record<string, number>;
      if (this.countGeneration === generation && counts && typeof counts === "object") {
        this.counts.set(key, counts);
        if (!this.stopped && sameView(this.host.view(), view) && this.host.unreadOnly() === unread) this.update({ tabCounts: counts });
      }
    } catch {
      // Counts are a hint; the tabs show none until the next refresh.
    }
    const again = this.countsRunning.get(key) === true;
    this.countsRunning.delete(key);
    if (again && !this.stopped && sameView(this.host.view(), view)) await this.refreshTabCounts(view);
  }

  /** A count changed by hand: answers fetched before it are not shown. */
  moveCountGeneration(): void {
    this.countGeneration++;
  }

  /** Moves one tab's shown count by hand (never below 0) until the next counts arrive. */
  changeTabCount(tab: string, delta: number): void {
    this.moveCountGeneration();
    const counts = this.snap.tabCounts;
    if (!counts) return;
    this.update({ tabCounts: { ...counts, [tab]: Math.max(0, Number(counts[tab] ?? 0) + delta) } });
  }

  // ---- folders

  refreshFolders(accountId: number): Promise<void> {
    const running = this.foldersRunning.get(accountId);
    if (running) {
      running.rerun ??= running.done.then(() => this.startFolders(accountId));
      return running.rerun;
    }
    return this.startFolders(accountId);
  }

  private startFolders(accountId: number): Promise<void> {
    const entry: { done: Promise<void>; rerun: Promise<void> | null } = { done: Promise.resolve(), rerun: null };
    entry.done = this.foldersOnce(accountId).finally(() => {
      if (this.foldersRunning.get(accountId) === entry) this.foldersRunning.delete(accountId);
    });
    this.foldersRunning.set(accountId, entry);
    return entry.done;
  }

  private async foldersOnce(accountId: number): Promise<void> {
    let folders: Folder[];
    try {
      const answer = await this.core.listFolders(accountId);
      if (!Array.isArray(answer)) return;
      folders = answer as Folder[];
    } catch {
      return;
    }
    if (this.stopped) return;
    const leavingPer = new Map<number, number>();
    for (const folderId of this.leaving.values()) leavingPer.set(folderId, (leavingPer.get(folderId) ?? 0) + 1);
    const lowered = folders.map((f) => {
      const minus = leavingPer.get(f.id) ?? 0;
      return minus > 0 ? { ...f, unread: Math.max(0, Number(f.unread ?? 0) - minus) } : f;
    });
    this.host.setFolders(accountId, lowered);
    const kind = this.host.view().kind;
    if (kind === "all" || kind === "folder") void this.refreshTabCounts();
  }

  /** Moves one folder's unread count (the optimistic actions; never below 0). */
  changeFolderUnread(folderId: number, delta: number): void {
    this.changeUnread(folderId, delta);
  }

  /** The tab the current view sends (for "Mark all as read"'s unread-only fetches). */
  currentTab(): string | null {
    return this.describe().tab;
  }

  /** Holds rows out of every shown list while their move waits for its commit. */
  holdMoves(moves: readonly HeldMove[]): void {
    this.moves.push(...moves);
    this.reshow();
  }

  /** The held rows of one move go: committed (the reload shows them moved) or undone. */
  releaseMoves(batch: number): void {
    const kept = this.moves.filter((m) => m.batch !== batch);
    if (kept.length === this.moves.length) return;
    this.moves.splice(0, this.moves.length, ...kept);
    this.reshow();
  }

  private changeUnread(folderId: number, delta: number): void {
    for (const [accountId, list] of Object.entries(this.host.folders())) {
      if (!list?.some((f) => f.id === folderId)) continue;
      this.host.setFolders(
        Number(accountId),
        list.map((f) => (f.id === folderId ? { ...f, unread: Math.max(0, Number(f.unread ?? 0) + delta) } : f)),
      );
    }
  }

  // ---- warm-up

  /** Fetches the lists a user likely opens next: 2 s after start, 200 ms apart, until one fails. */
  startWarmup(accountId: number | null): void {
    this.cancelWarmup();
    if (accountId === null || this.stopped) return;
    const run = ++this.warmupRun;
    this.warmupTimer = setTimeout(() => {
      this.warmupTimer = null;
      void this.warmup(run, accountId);
    }, WARMUP_DELAY_MS);
  }

  cancelWarmup(): void {
    this.warmupRun++;
    if (this.warmupTimer) clearTimeout(this.warmupTimer);
    this.warmupTimer = null;
  }

  private warmupPlan(accountId: number): { view: View; tab: string | null; folderId: number | null }[] {
    const plan: { view: View; tab: string | null; folderId: number | null }[] = [];
    const smart = this.host.smartTabsOn();
    const tabs = (on: boolean) => (on ? SMART_TABS.map((t) => (t === "all" ? null : t)) : [null]);
    for (const tab of tabs(smart)) plan.push({ view: { kind: "all" }, tab, folderId: null });
    for (const f of this.host.folders()[accountId] ?? []) {
      const view: View = { kind: "folder", folderId: f.id };
      if (this.isTeamInboxView(view) || (f.role === "inbox" && this.host.isTeamInbox(accountId))) continue;
      for (const tab of tabs(this.hasSmartTabs(view))) plan.push({ view, tab, folderId: f.id });
    }
    return plan;
  }

  private async warmup(run: number, accountId: number): Promise<void> {
    const plan = this.warmupPlan(accountId);
    let first = true;
    for (const step of plan) {
      if (run !== this.warmupRun || this.stopped) return;
      const key = listKey(step.view, step.tab, false);
      if (key === null || this.lists.has(key)) continue;
      if (!first) {
        await new Promise((ok) => setTimeout(ok, WARMUP_GAP_MS));
        if (run !== this.warmupRun || this.stopped) return;
      }
      first = false;
      const generation = this.generation;
      try {
        const rows =
          step.view.kind === "all"
            ? await this.core.listAll("inbox", step.tab ?? undefined, PAGE, false)
            : await this.core.listThreads(step.folderId, step.tab ?? undefined, PAGE, false);
        if (this.generation === generation && !this.lists.has(key) && Array.isArray(rows)) this.lists.set(key, rows as Row[]);
        if (step.tab === null && this.hasSmartTabs(step.view)) {
          const counts = await this.core.tabCounts(step.folderId, false);
          if (counts && typeof counts === "object") this.counts.set(countKey(step.folderId, false), counts as Record<string, number>);
        }
      } catch {
        return;
      }
    }
  }

  // ---- resets and actions

  /** A new account set or conversations setting: every cache and the prefetch queue empty. */
  reset(): void {
    this.generation++;
    this.lists.clear();
    this.counts.clear();
    this.details.clear();
    this.prefetchQueue = [];
  }

  forgetCachedLists(): void {
    this.generation++;
    this.lists.clear();
  }

  patchCachedLists(threads: readonly OpenRef[], patch: ThreadPatch): void {
    const keys = new Set(threads.map(threadKey));
    for (const [key, rows] of this.lists) {
      if (!rows.some((r) => keys.has(threadKey(r)))) continue;
      this.lists.set(
        key,
        rows.flatMap((r) => {
          if (!keys.has(threadKey(r))) return [r];
          const p = patch(r);
          return p ? [p] : [];
        }),
      );
    }
    this.generation++;
  }

  settleCachedLists(threads: readonly OpenRef[], outcome: "gone" | "stale" | Record<string, unknown>): void {
    this.generation++;
    const keys = new Set(threads.map(threadKey));
    for (const [key, rows] of [...this.lists]) {
      if (key.startsWith("later:")) {
        this.lists.delete(key);
        continue;
      }
      if (!rows.some((r) => keys.has(threadKey(r)))) continue;
      if (outcome === "gone") this.lists.set(key, rows.filter((r) => !keys.has(threadKey(r))));
      else if (outcome === "stale") this.lists.delete(key);
      else if ("unread_count" in outcome && key.endsWith("|true")) this.lists.delete(key);
      else this.lists.set(key, rows.map((r) => (keys.has(threadKey(r)) ? { ...r, ...outcome } : r)));
    }
    // The rows on screen may come from an answer that was shown but not cached (the generation
    // moved while it was on its way); they take the confirmed change too, or the row would go
    // back to its old state (or back on screen) once the held patch is released.
    if (outcome === "gone") this.shownRaw = this.shownRaw.filter((r) => !keys.has(threadKey(r)));
    else if (outcome !== "stale") {
      this.shownRaw = this.shownRaw.map((r) => (keys.has(threadKey(r)) ? { ...r, ...outcome } : r));
    }
    for (const k of keys) this.details.dropThread(k);
  }

  holdPatch(row: OpenRef, patch: ThreadPatch): void {
    this.patches.set(threadKey(row), patch);
    this.reshow();
  }

  releasePatch(row: OpenRef): void {
    if (this.patches.delete(threadKey(row))) this.reshow();
  }

  // ---- conversation details

  storeDetail(row: OpenRef, messages: unknown[], rowDate: number): void {
    this.details.set(detailKey(row), { messages, rowDate });
  }

  cachedDetail(row: Row): unknown[] | null {
    return usableDetail(this.details.get(detailKey(row)), row);
  }

  detailEntry(row: OpenRef): CachedDetail | undefined {
    return this.details.get(detailKey(row));
  }

  /** Rows to the front of the prefetch queue; one worker fetches them 20 ms apart. */
  prefetchDetails(rows: readonly Row[]): void {
    if (this.stopped || rows.length === 0) return;
    const keys = new Set(rows.map(detailKey));
    this.prefetchQueue = [...rows, ...this.prefetchQueue.filter((r) => !keys.has(detailKey(r)))].slice(0, PREFETCH_LIMIT);
    if (!this.prefetchWorker) void this.prefetchWork();
  }

  private async prefetchWork(): Promise<void> {
    this.prefetchWorker = true;
    try {
      let fetched = false;
      while (this.prefetchQueue.length > 0 && !this.stopped) {
        const row = this.prefetchQueue.shift()!;
        if (this.cachedDetail(row)) continue;
        if (fetched) await new Promise((ok) => setTimeout(ok, PREFETCH_GAP_MS));
        fetched = true;
        try {
          const messages = await this.core.getThread(row.account_id, row.thread_id, row.folder_id);
          if (Array.isArray(messages)) this.storeDetail(row, messages, Number(row.last_date ?? 0));
        } catch {
          // A conversation not fetched ahead loads when opened.
        }
      }
    } finally {
      this.prefetchWorker = false;
    }
  }

  private scheduleFirstRows(rows: readonly Row[]): void {
    if (this.firstRowsTimer) clearTimeout(this.firstRowsTimer);
    this.firstRowsTimer = setTimeout(() => {
      this.firstRowsTimer = null;
      this.prefetchDetails(rows.slice(0, 50));
    }, PREFETCH_FIRST_MS);
  }

  // ---- opening a conversation

  /** Opens a row in the reader: cached messages at once when usable, its neighbours fetched ahead. */
  openConversation(row: Row, shownRows: readonly Row[]): void {
    const complete = "pinned" in row;
    const before = this.host.open();
    const sameOpen = before !== null && threadKey(before) === threadKey(row) && before.folder_id === row.folder_id;
    let openedRow = this.snap.openedRow;
    if (complete) openedRow = row;
    else if (openedRow && threadKey(openedRow) !== threadKey(row)) openedRow = null;
    this.openedDate = Number(row.last_date ?? 0);
    const cachedMessages = sameOpen ? this.snap.cachedMessages : this.cachedDetail(row);
    this.update({ openedRow, cachedMessages });
    this.host.setOpen(row);
    const at = shownRows.findIndex((r) => threadKey(r) === threadKey(row));
    if (at >= 0) this.prefetchDetails([...shownRows.slice(at + 1, at + 4), ...shownRows.slice(Math.max(0, at - 3), at)]);
    if (this.markReadTimer) clearTimeout(this.markReadTimer);
    this.markReadTimer = null;
    if (Number(row.unread_count ?? 0) > 0) {
      const mode = this.host.markRead();
      if (mode === "now") void this.markOpenedRead(row);
      else if (mode === "delay") {
        this.markReadTimer = setTimeout(() => {
          this.markReadTimer = null;
          const open = this.host.open();
          if (open && threadKey(open) === threadKey(row)) void this.markOpenedRead(row);
        }, MARK_READ_DELAY_MS);
      }
    }
  }

  /** The reader shows the open conversation's messages: they go to the detail cache. */
  messagesShown(open: OpenRef, messages: unknown[]): void {
    this.storeDetail(open, messages, this.openedDate);
  }

  /**
   * Marks an opened conversation read. When the core refuses, the lists holding it are dropped
   * ("stale") rather than claimed read, and the held patch goes so the row shows unread again.
   */
  async markOpenedRead(row: Row): Promise<void> {
    const seen: ThreadPatch = (r) => ({ ...r, unread_count: 0 });
    this.holdPatch(row, seen);
    let outcome: "stale" | Record<string, unknown> = { unread_count: 0 };
    try {
      await this.core.markThreads([{ account_id: row.account_id, thread_id: row.thread_id, folder_id: row.folder_id }], "seen", () => {
        this.host.unreadChanged();
        void this.refreshFolders(row.account_id);
      });
    } catch {
      outcome = "stale";
    }
    this.settleCachedLists([row], outcome);
    this.releasePatch(row);
  }

  // ---- events of the shell and the panel

  newMail(): void {
    void this.loadList();
    for (const id of this.host.accountIds()) void this.refreshFolders(id);
  }

  mailChanged(threads: readonly OpenRef[]): void {
    for (const t of threads) this.leaving.delete(threadKey(t));
    this.releaseReadPatches();
    this.reshow();
    this.host.reloadDrafts?.();
    void this.loadList();
    for (const id of this.host.accountIds()) {
      void this.refreshFolders(id);
      this.core.sync?.(id).catch(() => {});
    }
  }

  mailLeaving(threads: readonly OpenRef[]): void {
    for (const t of threads) {
      const key = threadKey(t);
      if (this.leaving.has(key) || t.folder_id === undefined) continue;
      this.leaving.set(key, t.folder_id);
      this.changeUnread(t.folder_id, -1);
    }
  }

  mailStaying(threads: readonly OpenRef[]): void {
    for (const t of threads) {
      const key = threadKey(t);
      const folderId = this.leaving.get(key);
      if (folderId === undefined) continue;
      this.leaving.delete(key);
      this.changeUnread(folderId, +1);
    }
  }

  private releaseReadPatches(): void {
    for (const k of this.readPatchKeys) this.patches.delete(k);
    this.readPatchKeys = [];
  }

  /** The panel marked mail read: every shown inbox row of All Inbox, or the given rows. */
  mailRead(payload: { rows?: OpenRef[]; all?: boolean }, inAllInbox: (accountId: number) => boolean): void {
    this.releaseReadPatches();
    const seen: ThreadPatch = (r) => ({ ...r, unread_count: 0 });
    const folders = this.host.folders();
    const isInbox = (folderId: number | undefined) =>
      Object.values(folders).some((list) => list?.some((f) => f.id === folderId && f.role === "inbox" && inAllInbox(f.account_id)));
    if (payload.all) {
      for (const r of this.shownRaw) {
        if (!isInbox(r.folder_id)) continue;
        this.patches.set(threadKey(r), seen);
        this.readPatchKeys.push(threadKey(r));
      }
      for (const [accountId, list] of Object.entries(folders)) {
        if (!list?.some((f) => f.role === "inbox" && inAllInbox(f.account_id))) continue;
        this.host.setFolders(Number(accountId), list.map((f) => (f.role === "inbox" && inAllInbox(f.account_id) ? { ...f, unread: 0 } : f)));
      }
    } else {
      const shown = new Set(this.shownRaw.map(threadKey));
      for (const r of payload.rows ?? []) {
        this.patches.set(threadKey(r), seen);
        this.readPatchKeys.push(threadKey(r));
        if (!shown.has(threadKey(r)) && r.folder_id !== undefined) this.changeUnread(r.folder_id, -1);
      }
    }
    this.reshow();
  }
}
