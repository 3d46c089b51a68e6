// The panel's state and everything it does: the unread conversations of All Inbox per smart tab,
// reading one, marks, moves behind its own undo, "Mark all as read" with its undo, and the events
// that keep the main window's unread state in step. The view only draws the snapshot and calls in.
import type { BulkThread } from "../generated/records";
import { type MarkAllResult, MARK_ALL_TOAST_MS, markAllRead, unmarkAll } from "../actions/markAll";
import { MoveUndo } from "../actions/moveUndo";
import { type BulkCall, itemOf, problemOf } from "../actions/patches";
import { afterCodeCopy } from "../actions/texts";
import { threadKey } from "../frame/frameState";
import { type QueueEntry, SendQueue, undoDelayMs } from "../frame/sendQueue";
import type { Account, Draft } from "../generated/records";
import { translate } from "../i18n";
import {
  api,
  drainPendingWork,
  emitToMain,
  fullDate,
  isAppLocked,
  messageOf,
  onShellEvent,
  onWindowFocus,
  registerFlusher,
  runShell,
} from "../lib";
import type { Row } from "../lists/keys";
import { RefreshSchedule } from "./schedule";

export type PanelTab = "all" | "needs_you" | "good_to_know" | "rest";
export const PANEL_TABS: readonly PanelTab[] = ["all", "needs_you", "good_to_know", "rest"];
export const ROWS_PER_TAB = 50;
export const MARK_READ_DELAY_MS = 3000;

export interface Reading {
  thread: Row;
  /** null while loading. */
  messages: unknown[] | null;
  /** Marked seen by reading it (or it had nothing unread). */
  seen: boolean;
}

/** The compose window of the panel: a reply under its conversation, or a new message over the list. */
export interface PanelComposing {
  draftId: number;
  /** The conversation answered; null for a new message. */
  thread: Row | null;
  problem: { text: string; code?: string } | null;
}

export type PanelReplyMode = "reply" | "reply_all" | "forward";

export interface ReadUndo {
  firstPage: Row[];
  marked: BulkThread[];
  tab: PanelTab | null;
}

export interface PanelState {
  /** null until the first refresh has said. */
  ready: boolean | null;
  locked: boolean;
  accounts: Account[] | null;
  rowsByTab: Partial<Record<PanelTab, Row[]>>;
  counts: Record<string, number> | null;
  tab: PanelTab;
  reading: Reading | null;
  notice: string | null;
  readUndo: ReadUndo | null;
  marking: boolean;
  confirmMarkAll: boolean;
  composing: PanelComposing | null;
  /** A draft is being made (one at a time). */
  starting: boolean;
}

export interface PanelHost {
  setting(name: string): string | undefined;
  /** Loads the window's settings again (on focus). */
  reloadSettings(): void;
}

const unread = (row: Row) => Number(row.unread_count ?? 0) > 0;
const asList = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export class PanelModel {
  private s: PanelState = {
    ready: null,
    locked: false,
    accounts: null,
    rowsByTab: {},
    counts: null,
    tab: "all",
    reading: null,
    notice: null,
    readUndo: null,
    marking: false,
    confirmMarkAll: false,
    composing: null,
    starting: false,
  };
  private listeners = new Set<() => void>();
  private generation = 0;
  private markReadTimer: ReturnType<typeof setTimeout> | null = null;
  private readUndoTimer: ReturnType<typeof setTimeout> | null = null;
  readonly moves: MoveUndo;
  readonly schedule: RefreshSchedule;
  /** Sends held for the undo delay, each with the conversation it answers. */
  readonly queue: SendQueue<Row | null>;
  /** Drafts the panel made that nobody has changed yet. */
  readonly blankDrafts = new Set<number>();

  constructor(private readonly host: PanelHost) {
    const bulk: BulkCall = (threads, action, to, step) => api.bulkThreads(threads, action, to, step);
    this.moves = new MoveUndo(bulk, (threads, problem) => {
      if (problem) this.set({ notice: problem });
      emitToMain("mail-changed", threads.map(itemOf));
      void this.refresh();
    });
    this.moves.subscribe(() => this.changed());
    this.queue = new SendQueue<Row | null>({
      send: (id) => api.sendDraft(id),
      sent: (entry, warnings) => this.afterSend(entry.data, warnings),
      failed: (entry, error) => this.sendFailed(entry, { text: error.message, code: error.code }),
    });
    this.schedule = new RefreshSchedule((why) => {
      if (why === "focus") host.reloadSettings();
      void this.refresh();
    });
  }

  get state(): PanelState {
    return this.s;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private set(patch: Partial<PanelState>): void {
    this.s = { ...this.s, ...patch };
    this.changed();
  }

  private smartTabs(): boolean {
    return (this.host.setting("smart_tabs") ?? "on") === "on";
  }

  /** The tab whose rows are listed: the current one with smart tabs, else "all". */
  private listedTab(): PanelTab {
    return this.smartTabs() ? this.s.tab : "all";
  }

  /** The current tab's rows less those waiting to move. */
  shownRows(): Row[] {
    return (this.s.rowsByTab[this.listedTab()] ?? []).filter((r) => !this.moves.gone.has(threadKey(r)));
  }

  /** The unread tab counts, each lowered by its rows waiting to move. */
  shownCounts(): Record<string, number> | null {
    const counts = this.s.counts;
    if (!counts) return null;
    const out: Record<string, number> = { ...counts };
    for (const tab of PANEL_TABS) {
      const held = (this.s.rowsByTab[tab] ?? []).filter((r) => this.moves.gone.has(threadKey(r))).length;
      if (held > 0) out[tab] = Math.max(0, Number(out[tab] ?? 0) - held);
    }
    return out;
  }

  /**
   * Subscribes to the window's focus and the events that drive refreshes and the restart
   * handshake, registers the flusher and does the first refresh; answers the function that undoes
   * all of it.
   */
  connect(focused: boolean, hidden = false): () => void {
    const stops = [
      onWindowFocus((f) => this.focusChanged(f)),
      onShellEvent("sign-in-changed", () => this.schedule.signInChanged()),
      onShellEvent("lock-changed", () => this.schedule.lockChanged()),
      onShellEvent("unread-changed", () => this.schedule.mailChanged()),
      onShellEvent("new-mail", () => this.schedule.mailChanged()),
      onShellEvent("before-restart", (id) => void this.answerRestart(id)),
      // A restart sends what waits in the queue and carries out the move still waiting for its undo.
      registerFlusher(() => Promise.allSettled([this.queue.flush(), this.moves.moveNow()])),
    ];
    this.schedule.start(focused, hidden);
    return () => {
      stops.forEach((s) => s());
      this.schedule.stop();
      this.moves.stop();
      this.queue.drop();
      this.cancelMarkRead();
      if (this.readUndoTimer) clearTimeout(this.readUndoTimer);
    };
  }

  /** The panel's side of the restart handshake: finish its own work, then say so to the main window. */
  async answerRestart(id: unknown): Promise<void> {
    let finished: string;
    try {
      finished = await drainPendingWork();
    } catch {
      finished = "timeout";
    }
    emitToMain("ready-to-restart", { asked: id, finished });
  }

  private focusChanged(focused: boolean): void {
    this.schedule.focusChanged(focused);
    // A reply being written keeps the panel open.
    if (!focused && !this.s.composing) {
      // Clicking elsewhere puts the panel away; it opens on the list next time.
      if (this.s.reading) this.back();
      runShell("hide_this_window");
    }
  }

  /** Escape: out of the reading view, else the panel hides. */
  escape(): void {
    if (this.s.confirmMarkAll) {
      this.set({ confirmMarkAll: false });
      return;
    }
    if (this.s.reading) this.back();
    else runShell("hide_this_window");
  }

  async refresh(): Promise<void> {
    if (this.s.marking) return;
    const n = ++this.generation;
    try {
      const [auth, locked] = await Promise.all([api.authStatus(), isAppLocked()]);
      let known: Account[] | null = null;
      let ready = false;
      if (!locked) {
        if (auth?.state === "ready") ready = true;
        else if (auth?.state === "signed_out") {
          known = asList<Account>(await api.listAccounts());
          ready = known.length > 0;
        }
      }
      if (n !== this.generation) return;
      if (!ready) {
        this.cancelMarkRead();
        // A call that failed because the app locked under it said so already; the lock state says it better.
        this.set({ ready: false, locked, accounts: null, rowsByTab: {}, counts: null, reading: null, ...(locked ? { notice: null } : {}) });
        return;
      }
      const smart = this.smartTabs();
      const tabs: readonly PanelTab[] = smart ? PANEL_TABS : ["all"];
      const [accounts, lists, counts] = await Promise.all([
        known ? Promise.resolve(known) : api.listAccounts().then((a: unknown) => asList<Account>(a)),
        Promise.all(tabs.map((t) => api.listAll("inbox", t === "all" ? undefined : t, ROWS_PER_TAB, true))),
        smart ? api.tabCounts(null, true) : Promise.resolve(null),
      ]);
      if (n !== this.generation || this.s.marking) return;
      const rowsByTab: Partial<Record<PanelTab, Row[]>> = {};
      tabs.forEach((t, i) => (rowsByTab[t] = asList<Row>(lists[i])));
      this.set({ ready: true, locked, accounts, rowsByTab, counts: counts ?? null });
    } catch (e) {
      if (n !== this.generation) return;
      this.set({ notice: messageOf(e), accounts: this.s.accounts ?? [] });
    }
  }

  pickTab(tab: PanelTab): void {
    if (tab === this.s.tab) return;
    this.set({ tab });
    void this.refresh();
  }

  clearNotice(): void {
    this.set({ notice: null });
  }

  // Reading.

  /** A conversation's messages, from get_thread's answer (the list, or an object holding it). */
  private async messagesOf(row: Row): Promise<unknown[]> {
    const answer = (await api.getThread(row.account_id, row.thread_id, row.folder_id)) as { messages?: unknown[] } | unknown[] | null;
    return Array.isArray(answer) ? answer : asList(answer?.messages);
  }

  async open(row: Row): Promise<void> {
    this.cancelMarkRead();
    const reading: Reading = { thread: row, messages: null, seen: !unread(row) };
    this.set({ notice: null, reading });
    let messages: unknown[];
    try {
      messages = await this.messagesOf(row);
    } catch (e) {
      if (this.isReading(row)) this.set({ notice: messageOf(e), reading: null });
      return;
    }
    if (!this.isReading(row)) return;
    this.set({ reading: { ...this.s.reading!, messages } });
    if (this.s.reading!.seen) return;
    const when = this.host.setting("mark_read") ?? "now";
    if (when === "now") this.markSeenWhileReading(row);
    else if (when === "delay") {
      this.markReadTimer = setTimeout(() => {
        this.markReadTimer = null;
        if (this.isReading(row) && !this.s.reading!.seen) this.markSeenWhileReading(row);
      }, MARK_READ_DELAY_MS);
    }
  }

  private isReading(row: Row): boolean {
    const r = this.s.reading;
    return r !== null && threadKey(r.thread) === threadKey(row);
  }

  private markSeenWhileReading(row: Row): void {
    this.set({ reading: { ...this.s.reading!, seen: true } });
    void this.mark(row, "seen");
  }

  private cancelMarkRead(): void {
    if (this.markReadTimer) clearTimeout(this.markReadTimer);
    this.markReadTimer = null;
  }

  /** Back to the list, which refreshes. */
  back(): void {
    this.cancelMarkRead();
    this.set({ reading: null });
    void this.refresh();
  }

  /** The reading view's Mark read / Mark unread, then back to the list. */
  async toggleRead(): Promise<void> {
    const r = this.s.reading;
    if (!r) return;
    this.cancelMarkRead();
    this.set({ reading: null });
    await this.mark(r.thread, r.seen ? "unseen" : "seen");
    await this.refresh();
  }

  // Marks and moves.

  /** Marks one conversation; the main window hears of it between the local and the server step. */
  private async mark(row: Row, action: "seen" | "unseen"): Promise<void> {
    try {
      const answer = await api.markThreads([itemOf(row)], action, () => emitToMain("mail-changed"));
      const problem = problemOf(answer);
      if (problem) this.set({ notice: problem });
    } catch (e) {
      this.set({ notice: messageOf(e) });
    }
  }

  /** Mark as read from a row: it leaves the list first. */
  async markRowRead(row: Row): Promise<void> {
    const key = threadKey(row);
    const rowsByTab: Partial<Record<PanelTab, Row[]>> = {};
    for (const [tab, rows] of Object.entries(this.s.rowsByTab)) rowsByTab[tab as PanelTab] = rows.filter((r) => threadKey(r) !== key);
    this.set({ rowsByTab });
    await this.mark(row, "seen");
    await this.refresh();
  }

  /**
   * Spam or not spam from the reading view, then back to the list: marked spam, the row leaves at
   * once; the main window hears once the core has answered, so its lists show the move.
   */
  async spam(row: Row, on: boolean): Promise<void> {
    this.cancelMarkRead();
    const key = threadKey(row);
    const rowsByTab: Partial<Record<PanelTab, Row[]>> = {};
    for (const [tab, rows] of Object.entries(this.s.rowsByTab)) rowsByTab[tab as PanelTab] = on ? rows.filter((r) => threadKey(r) !== key) : rows;
    this.set({ notice: null, reading: null, rowsByTab });
    try {
      const answer = on ? await api.spamMark([itemOf(row)], false) : await api.spamClear([itemOf(row)]);
      const problem = problemOf(answer);
      if (problem) this.set({ notice: problem });
    } catch (e) {
      this.set({ notice: messageOf(e) });
    }
    emitToMain("mail-changed", [itemOf(row)]);
    await this.refresh();
  }

  /** Archive or Delete: the row leaves at once and the move waits behind the undo toast. */
  move(row: Row, to: "archive" | "trash", note: string | null = null): void {
    const seenByReading = this.isReading(row) && this.s.reading!.seen && unread(row);
    this.cancelMarkRead();
    this.set({ notice: null, reading: null });
    void this.moves.move([row], to, note);
    if (unread(row) && !seenByReading) emitToMain("mail-leaving", [itemOf(row)]);
  }

  undoMove(): void {
    const waiting = this.moves.waiting;
    if (!waiting) return;
    emitToMain("mail-staying", waiting.threads.map(itemOf));
    this.moves.undo();
    void this.refresh();
  }

  dismissMove(): void {
    void this.moves.moveNow();
  }

  /** After a row's one-time code was copied, as the setting after_code_copy says. */
  codeCopied(row: Row): void {
    const step = afterCodeCopy(this.host.setting("after_code_copy"));
    if (!step) return;
    if (step.kind === "move") this.move(row, step.to, step.note);
    else void this.markRowRead(row);
  }

  // Mark all as read.

  /** The header's button: asks first when more than one row is shown. */
  askMarkAll(): void {
    if (this.shownRows().length > 1) this.set({ confirmMarkAll: true });
    else void this.markAll();
  }

  cancelMarkAll(): void {
    this.set({ confirmMarkAll: false });
  }

  async markAll(): Promise<void> {
    if (this.s.marking) return;
    this.dropReadUndo();
    const tab = this.smartTabs() && this.s.tab !== "all" ? this.s.tab : null;
    const shown = this.shownRows();
    const before = { rowsByTab: this.s.rowsByTab, counts: this.s.counts };
    let rowsByTab: Partial<Record<PanelTab, Row[]>>;
    let counts: Record<string, number> | null;
    if (tab === null) {
      rowsByTab = Object.fromEntries(Object.keys(this.s.rowsByTab).map((t) => [t, []]));
      counts = this.s.counts ? Object.fromEntries(Object.keys(this.s.counts).map((t) => [t, 0])) : null;
    } else {
      const leaving = new Set((this.s.rowsByTab[tab] ?? []).map(threadKey));
      rowsByTab = this.without(this.s.rowsByTab, leaving);
      counts = this.s.counts ? { ...this.s.counts, [tab]: 0 } : null;
    }
    this.set({ notice: null, confirmMarkAll: false, marking: true, rowsByTab, counts });
    emitToMain("mail-read", { rows: shown.map(itemOf), all: tab === null });

    const bulk: BulkCall = (threads, action, to, step) => api.bulkThreads(threads, action, to, step);
    let result: MarkAllResult;
    try {
      result = await markAllRead(
        bulk,
        async (limit) => {
          const page = asList<Row>(await api.listAll("inbox", tab ?? undefined, limit, true));
          this.set({ rowsByTab: this.without(this.s.rowsByTab, new Set(page.map(threadKey))) });
          return page;
        },
        () => emitToMain("mail-changed"),
        () => {},
      );
    } catch (e) {
      result = { firstPage: null, marked: [], problem: null, fetchError: messageOf(e) };
    }
    if (result.fetchError !== null) this.set({ ...before, notice: result.fetchError });
    else if (result.problem) this.set({ notice: result.problem });
    if (result.marked.length > 0) {
      this.set({ readUndo: { firstPage: result.firstPage ?? [], marked: result.marked, tab } });
      this.readUndoTimer = setTimeout(() => this.dropReadUndo(), MARK_ALL_TOAST_MS);
    }
    this.set({ marking: false });
    emitToMain("mail-changed");
    await this.refresh();
  }

  private without(rowsByTab: Partial<Record<PanelTab, Row[]>>, keys: Set<string>): Partial<Record<PanelTab, Row[]>> {
    const out: Partial<Record<PanelTab, Row[]>> = {};
    for (const [t, rows] of Object.entries(rowsByTab)) out[t as PanelTab] = rows.filter((r) => !keys.has(threadKey(r)));
    return out;
  }

  private dropReadUndo(): void {
    if (this.readUndoTimer) clearTimeout(this.readUndoTimer);
    this.readUndoTimer = null;
    if (this.s.readUndo) this.set({ readUndo: null });
  }

  /** Undo of "Mark all as read": the first page comes back and everything marked is unmarked. */
  async undoMarkAll(): Promise<void> {
    const undo = this.s.readUndo;
    if (!undo) return;
    this.dropReadUndo();
    const tab = undo.tab ?? "all";
    const present = new Set((this.s.rowsByTab[tab] ?? []).map(threadKey));
    const back = undo.firstPage.filter((r) => !present.has(threadKey(r)));
    this.set({ rowsByTab: { ...this.s.rowsByTab, [tab]: [...back, ...(this.s.rowsByTab[tab] ?? [])] } });
    const bulk: BulkCall = (threads, action, to, step) => api.bulkThreads(threads, action, to, step);
    try {
      const problem = await unmarkAll(bulk, undo.marked, () => emitToMain("mail-changed"));
      if (problem) this.set({ notice: problem });
    } catch (e) {
      this.set({ notice: messageOf(e) });
    }
    await this.refresh();
  }

  dismissMarkAll(): void {
    this.dropReadUndo();
  }

  // The main window.

  private showMain(): void {
    runShell("show_main_window");
  }

  openInMain(row: Row): void {
    emitToMain("open-thread", row);
    this.showMain();
  }

  showUnreadInMain(): void {
    emitToMain("show-unread");
    this.showMain();
  }

  openSettingsInMain(): void {
    emitToMain("open-settings");
    this.showMain();
  }

  // Writing.

  /** Replies to the conversation: to `message`, else its newest; the mode given, else by reply_default. */
  reply(thread: Row, message?: { id: number; date: number }, mode?: PanelReplyMode): Promise<void> {
    return this.startDraft(thread, async () => {
      // The conversation being read has its messages already; a row of the list fetches them.
      const shown = this.isReading(thread) ? this.s.reading?.messages : null;
      const target = message ?? ((shown ?? (await this.messagesOf(thread))) as { id: number; date: number }[]).at(-1);
      if (!target) return null;
      const chosen = mode ?? (this.host.setting("reply_default") === "reply_all" ? "reply_all" : "reply");
      return api.draftNew(thread.account_id, chosen, target.id, fullDate(target.date));
    });
  }

  /** A new message from the inbox marked for new mail, else the first. */
  newMessage(): Promise<void> {
    const accounts = this.s.accounts ?? [];
    const account = accounts.find((a) => a.prefs?.default_for_new) ?? accounts[0];
    if (!account) return Promise.resolve();
    return this.startDraft(null, () => api.draftNew(account.id, "new", null, null));
  }

  /** Makes a draft (one at a time, none while writing) and opens it: under `thread`, or over the list. */
  private async startDraft(thread: Row | null, make: () => Promise<unknown>): Promise<void> {
    if (this.s.starting || this.s.composing) return;
    this.set({ starting: true });
    try {
      const draft = (await make()) as Draft | null;
      if (!draft) return;
      this.blankDrafts.add(draft.id);
      this.set({ composing: { draftId: draft.id, thread, problem: null } });
    } catch (e) {
      this.set({ notice: messageOf(e) });
    } finally {
      this.set({ starting: false });
    }
  }

  /** The composer closed (kept or thrown away), or its inbox went away. */
  closeComposer(): void {
    this.set({ composing: null });
    void this.refresh();
  }

  /** The composer hands its draft over: it goes after the undo delay unless taken back. */
  queueSend(draftId: number): void {
    const thread = this.s.composing?.thread ?? null;
    this.set({ composing: null, reading: null });
    this.queue.queue(draftId, undoDelayMs(this.host.setting("undo_send")), thread);
  }

  /** The composer sent the draft itself (no undo delay). */
  composerSent(warnings: string[]): void {
    const thread = this.s.composing?.thread ?? null;
    this.set({ composing: null, reading: null });
    this.afterSend(thread, warnings);
  }

  /** The compose window went away and its last save or discard finished. */
  composerLeft(): void {
    emitToMain("mail-changed");
  }

  undoSend(draftId: number): void {
    const entry = this.queue.undo(draftId);
    if (!entry) return;
    if (this.s.composing) {
      this.set({ notice: translate("Your message went back to Drafts.") });
      emitToMain("mail-changed");
    } else {
      this.set({ composing: { draftId, thread: entry.data, problem: null } });
    }
  }

  /** A reply sent marks its conversation read; a new message tells the main window to look again. */
  private afterSend(thread: Row | null, warnings: string[]): void {
    this.set({ notice: warnings[0] ?? null });
    if (thread) void this.markRowRead(thread);
    else emitToMain("mail-changed");
  }

  private sendFailed(entry: QueueEntry<Row | null>, problem: { text: string; code?: string }): void {
    if (this.s.composing) {
      this.set({ notice: problem.text });
      emitToMain("mail-changed");
    } else {
      this.set({ composing: { draftId: entry.draftId, thread: entry.data, problem } });
    }
  }

  openMain(): void {
    this.showMain();
  }
}
