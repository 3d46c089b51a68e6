// The main frame's state in one store: accounts, folders, the shown view and its history, the
// open conversation, the selection, the notice and the overlays. Every change goes through a
// command here and reaches the views through `subscribe`, so handlers installed once always read
// the newest state and the rules run without a screen.
import { type CommandError, messageOf } from "../lib/errors";
import {
  ALL,
  EMPTY_HISTORY,
  type History,
  type SmartTab,
  type View,
  isListView,
  landingView,
  readRail,
  recordSwitch,
  startTab,
  threadKey,
  travel,
  writeRail,
} from "./frameState";
import type { Account, Folder, SearchFilters, ThreadSummary } from "../generated/records";
import type { FrameRead, OpenConversation, PrintMessage } from "./slots";

export interface FrameState {
  /** null until the core first answers. */
  accounts: Account[] | null;
  /** The account the user picked; `chosenAccount` falls back to the first while it is absent. */
  picked: number | null;
  foldersByAccount: Record<number, Folder[]>;
  /** Every account's folders have been asked for once. */
  foldersKnown: boolean;
  /** The first list is on screen, and with it the rest of the start (folders, drivers, drafts, tags). */
  started: boolean;
  view: View;
  history: History;
  threads: ThreadSummary[];
  drafts: unknown[];
  listGeneration: number;
  unreadOnly: boolean;
  smartTab: SmartTab;
  open: OpenConversation | null;
  messages: unknown[] | null;
  selection: ReadonlySet<string>;
  anchor: string | null;
  rail: boolean;
  navOpen: boolean;
  settingsPage: string | null;
  /** The connect screen is up; Cancel goes back to this settings page. */
  connecting: { returnTo: string | null } | null;
  notice: string | null;
  needsSignIn: ReadonlySet<number>;
  signingIn: ReadonlySet<number>;
  laterCounts: Record<string, number>;
  tags: unknown[];
  aiKey: boolean;
  mailHealth: unknown;
  refreshing: boolean;
  /** The rows the delete-for-good question is about. */
  deleting: ThreadSummary[] | null;
  printing: { subject?: string; messages: PrintMessage[] } | null;
  /** Goes up by one for each request to open the reader's find bar from outside it. */
  findRequest: number;
  menu: { row: ThreadSummary; x: number; y: number } | null;
  /** The conversation whose snooze or reminder time the date-and-time dialog is asking for. */
  timePicker: { row: ThreadSummary; kind: "snooze" | "follow" } | null;
  /** A question from the command bar being answered in the ask dialog, with the search's filters
   * when it is the current search text. */
  asking: { question: string; filters: SearchFilters | null } | null;
  /** Goes up by one whenever the team feed hears that a team changed: the team panel reloads. */
  teamTick: number;
  /** Goes up by one whenever the settings report a team change: the team feed starts again. */
  teamChanges: number;
}

/** The core commands the frame's own loads use (the API client's methods of the same names). */
export interface FrameCore {
  listAccounts(): Promise<unknown>;
  listFolders(accountId: number): Promise<unknown>;
  draftList(): Promise<unknown>;
  tagsList(): Promise<unknown>;
  aiStatus(): Promise<unknown>;
  laterCounts(): Promise<unknown>;
  getThread(accountId: number, threadId: string, folderId?: number): Promise<unknown>;
  mailSignIn(email: string, provider?: string): Promise<unknown>;
  sync(accountId: number): Promise<unknown>;
}

/** What the store asks of the frame around it. */
export interface FrameStoreHost {
  /** The window's settings now. */
  settings(): Readonly<Record<string, string>>;
  /** Every view switch first sends a move still waiting in its undo window. */
  leavingView(): void;
}

/** The frame's state as the columns read it; `layout` is the layout setting. */
export function readOf(s: FrameState, layout: string | undefined): FrameRead {
  return {
    accounts: s.accounts ?? [],
    chosenAccount: chosenAccount(s),
    foldersByAccount: s.foldersByAccount,
    view: s.view,
    canBack: s.history.back.length > 0 || (layout === "full" && s.open !== null),
    canForward: s.history.ahead.length > 0,
    history: s.history,
    drafts: s.drafts,
    listGeneration: s.listGeneration,
    threads: s.threads,
    unreadOnly: s.unreadOnly,
    smartTab: s.smartTab,
    open: s.open,
    messages: s.messages,
    selection: s.selection,
    anchor: s.anchor,
    rail: s.rail,
    navOpen: s.navOpen,
    settingsPage: s.settingsPage,
    teamChanges: s.teamChanges,
    notice: s.notice,
    needsSignIn: s.needsSignIn,
    signingIn: s.signingIn,
    laterCounts: s.laterCounts,
    tags: s.tags,
    aiKey: s.aiKey,
    findRequest: s.findRequest,
    mailHealth: s.mailHealth,
    refreshing: s.refreshing,
    menuKey: s.menu ? threadKey(s.menu.row) : null,
    started: s.started,
    teamTick: s.teamTick,
  };
}

/** The picked account id, else the first account's; null without accounts. */
export function chosenAccount(s: FrameState): number | null {
  const accounts = s.accounts;
  if (!accounts || accounts.length === 0) return null;
  return accounts.some((a) => a.id === s.picked) ? s.picked : accounts[0]!.id;
}

function without(set: ReadonlySet<number>, id: number): ReadonlySet<number> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

export class FrameStore {
  private s: FrameState;
  private listeners = new Set<() => void>();

  constructor(
    private readonly core: FrameCore,
    private readonly host: FrameStoreHost,
  ) {
    this.s = {
      accounts: null,
      picked: null,
      foldersByAccount: {},
      foldersKnown: false,
      started: false,
      view: ALL,
      history: EMPTY_HISTORY,
      threads: [],
      drafts: [],
      listGeneration: 0,
      unreadOnly: false,
      smartTab: startTab(host.settings()),
      open: null,
      messages: null,
      selection: new Set(),
      anchor: null,
      rail: readRail(),
      navOpen: false,
      settingsPage: null,
      connecting: null,
      notice: null,
      needsSignIn: new Set(),
      signingIn: new Set(),
      laterCounts: {},
      tags: [],
      aiKey: false,
      mailHealth: null,
      refreshing: false,
      deleting: null,
      printing: null,
      findRequest: 0,
      menu: null,
      timePicker: null,
      asking: null,
      teamTick: 0,
      teamChanges: 0,
    };
  }

  get state(): FrameState {
    return this.s;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Changes plain fields; the views hear of it only when a value really changed. */
  set(patch: Partial<FrameState>): void {
    const keys = Object.keys(patch) as (keyof FrameState)[];
    if (keys.every((k) => Object.is(this.s[k], patch[k]))) return;
    this.s = { ...this.s, ...patch };
    for (const l of [...this.listeners]) l();
  }

  get chosenAccount(): number | null {
    return chosenAccount(this.s);
  }

  // ---- accounts and folders

  setFolders(accountId: number, folders: Folder[]): void {
    this.set({ foldersByAccount: { ...this.s.foldersByAccount, [accountId]: folders } });
  }

  async loadFolders(accountId: number): Promise<void> {
    try {
      this.setFolders(accountId, (await this.core.listFolders(accountId)) as Folder[]);
    } catch {
      // The list view keeps what it had; the next refresh tries again.
    }
  }

  /** The accounts alone: their folders come with the first round of the mail drivers. */
  async loadAccounts(): Promise<void> {
    try {
      this.set({ accounts: (await this.core.listAccounts()) as Account[] });
    } catch (e) {
      this.set({ accounts: this.s.accounts ?? [], notice: messageOf(e) });
    }
  }

  loadDrafts(): Promise<void> {
    return this.core.draftList().then(
      (d) => this.set({ drafts: Array.isArray(d) ? d : [] }),
      () => {},
    );
  }

  /** The list of all tags; a failure keeps the one shown. The view of a tag no longer among
   * them (deleted while it was shown) gives way to All Inbox. */
  loadTags(): Promise<void> {
    return this.core.tagsList().then(
      (t) => {
        const tags = Array.isArray(t) ? t : [];
        this.set({ tags });
        const view = this.s.view;
        if (view.kind === "tag" && !tags.some((tag) => (tag as { id?: unknown }).id === view.tagId)) this.goTo(ALL, false);
      },
      () => {},
    );
  }

  /** The loads the other columns use at start; those the core does not answer yet stay empty. */
  loadExtras(): void {
    void this.loadTags();
    this.loadAiStatus();
    this.loadLaterCounts();
  }

  /** Whether any AI can answer; asked at start and again when Settings › AI changed it. A failure
   * keeps what was known. */
  loadAiStatus(): void {
    this.core.aiStatus().then((s) => this.set({ aiKey: (s as { has_key?: boolean } | null)?.has_key === true }), () => {});
  }

  /** The counts behind the sidebar's Snoozed, Reminders and Muted; a failure keeps the old ones. */
  loadLaterCounts(): void {
    this.core.laterCounts().then((c) => this.set({ laterCounts: (c as Record<string, number> | null) ?? {} }), () => {});
  }

  /** Accounts that left: their folders go, and the open conversation closes when its account left. */
  dropLeftAccounts(): void {
    const accounts = this.s.accounts;
    if (!accounts) return;
    const ids = new Set(accounts.map((a) => a.id));
    const all = this.s.foldersByAccount;
    const kept = Object.fromEntries(Object.entries(all).filter(([id]) => ids.has(Number(id))));
    const open = this.s.open;
    this.set({
      foldersByAccount: Object.keys(kept).length === Object.keys(all).length ? all : kept,
      open: open && !ids.has(open.account_id) ? null : open,
    });
  }

  /** A new or reconnected account takes its twin's place (or goes last). */
  accountAdded(account: Account): void {
    const list = this.s.accounts ?? [];
    const at = list.findIndex((a) => a.id === account.id);
    const accounts = at < 0 ? [...list, account] : list.map((a, i) => (i === at ? account : a));
    this.set({ accounts, needsSignIn: without(this.s.needsSignIn, account.id) });
  }

  chooseAccount(id: number): void {
    const inbox = this.s.foldersByAccount[id]?.find((f) => f.role === "inbox");
    // The switch records the account chosen before this one.
    this.goTo(inbox ? { kind: "folder", folderId: inbox.id } : ALL, true, id);
    this.set({ picked: id });
  }

  markNeedsSignIn(accountId: number): void {
    if (!this.s.needsSignIn.has(accountId)) this.set({ needsSignIn: new Set(this.s.needsSignIn).add(accountId) });
  }

  dropNeedsSignIn(accountId: number): void {
    if (this.s.needsSignIn.has(accountId)) this.set({ needsSignIn: without(this.s.needsSignIn, accountId) });
  }

  async signInAgain(accountId: number): Promise<void> {
    const account = this.s.accounts?.find((a) => a.id === accountId);
    if (!account) return;
    this.set({ signingIn: new Set(this.s.signingIn).add(accountId) });
    try {
      await this.core.mailSignIn(account.email, account.auth);
      this.set({ needsSignIn: without(this.s.needsSignIn, accountId) });
      this.core.sync(accountId).catch(() => {});
    } catch (e) {
      if ((e as CommandError).code !== "cancelled") this.set({ notice: messageOf(e) });
    } finally {
      this.set({ signingIn: without(this.s.signingIn, accountId) });
    }
  }

  openConnect(): void {
    this.set({ connecting: { returnTo: this.s.settingsPage }, settingsPage: null });
  }

  cancelConnect(): void {
    this.set({ settingsPage: this.s.connecting?.returnTo ?? null, connecting: null });
  }

  // ---- views and history

  /** Shows a view; `record` pushes the current one on the back history. */
  goTo(next: View, record: boolean, account?: number | null): void {
    const s = this.s;
    this.host.leavingView();
    const patch: Partial<FrameState> = { view: next, selection: new Set(), anchor: null, open: null, messages: null };
    if (record) patch.history = recordSwitch(s.history, { view: s.view, account: chosenAccount(s) }, next);
    if (account !== undefined && account !== null && s.accounts?.some((a) => a.id === account)) patch.picked = account;
    if (!isListView(next)) patch.threads = [];
    this.set(patch);
  }

  step(direction: "back" | "forward"): void {
    const s = this.s;
    if (direction === "back" && this.host.settings()["layout"] === "full" && s.open) {
      this.closeConversation();
      return;
    }
    const moved = travel(s.history, { view: s.view, account: chosenAccount(s) }, direction);
    if (!moved) return;
    this.set({ history: moved.history });
    this.goTo(landingView(moved.to.view, s.foldersByAccount, s.foldersKnown), false, moved.to.account);
  }

  /** A folder view whose folder went away falls back to All. */
  land(): void {
    const s = this.s;
    const landed = landingView(s.view, s.foldersByAccount, s.foldersKnown);
    if (landed !== s.view) this.goTo(landed, false);
  }

  // ---- the open conversation and the selection

  openConversation(row: ThreadSummary): void {
    this.set({ open: { account_id: row.account_id, thread_id: row.thread_id, folder_id: row.folder_id }, messages: null });
    this.core.getThread(row.account_id, row.thread_id, row.folder_id).then(
      (t) => this.set({ messages: Array.isArray(t) ? t : ((t as { messages?: unknown[] } | null)?.messages ?? []) }),
      (e: unknown) => this.set({ notice: messageOf(e) }),
    );
  }

  /** A conversation from outside the list (a banner, the panel): shown over a list view. */
  openFromOutside(row: ThreadSummary): void {
    this.set({ settingsPage: null });
    if (!isListView(this.s.view)) this.goTo(ALL, true);
    this.openConversation(row);
  }

  closeConversation(): void {
    this.set({ open: null, messages: null });
  }

  setSelection(keys: ReadonlySet<string>, anchor: string | null = null): void {
    this.set({ selection: keys, anchor });
  }

  /** The selection from the actions menu: the row in or out, all rows, or none. */
  toggleSelected(row: ThreadSummary): void {
    const key = threadKey(row);
    const next = new Set(this.s.selection);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    this.setSelection(next, next.size === 0 ? null : key);
  }

  toggleRail(): void {
    writeRail(!this.s.rail);
    this.set({ rail: !this.s.rail });
  }

  /** The team feed heard of a change: the open conversation's team panel loads its view again. */
  raiseTeamTick(): void {
    this.set({ teamTick: this.s.teamTick + 1 });
  }

  /** A team was started, joined, left or changed in the settings: the team feed starts again. */
  teamChanged(): void {
    this.set({ teamChanges: this.s.teamChanges + 1 });
  }

  /** The shell's "show unread": All Inbox, its unread conversations, on the All tab. */
  showUnread(): void {
    this.set({ settingsPage: null, unreadOnly: true, smartTab: "all" });
    this.goTo(ALL, true);
  }
}
