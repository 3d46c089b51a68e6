// The list actions of one main frame: moves behind the undo window, marks applied first and
// confirmed after, the single-conversation marks, "Mark all as read" and its undo, and what
// copying a one-time code does. Screen-free: the frame's state comes through `ActionsHost`.
import type { BulkThread, Folder } from "../generated/records";
import { sameView, threadKey } from "../frame/frameState";
import type { HeldMove, ListState, Row, ThreadPatch } from "../lists";
import { completeMove } from "./completion";
import { MARK_ALL_TOAST_MS, markAllRead, unmarkAll } from "./markAll";
import { MoveUndo, type WaitingMove } from "./moveUndo";
import { neighbourAfterAction } from "./neighbour";
import { type MarkAction, type Outcome, defaultOutcome, itemOf, markOutcome, patchFor, problemOf, unreadDeltas } from "./patches";
import { afterCodeCopy, unsubscribedText } from "./texts";
import { messageOf } from "../lib/errors";
import type { ListActions } from "../frame/slots";
import type { LaterKind } from "../frame/frameState";

/** Pinned rows first, then the newest; otherwise in the order given. */
export function pinnedFirst(rows: readonly Row[]): Row[] {
  const when = (r: Row) => Number(r.sort_date ?? r.last_date ?? 0);
  return [...rows].sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true) || when(b) - when(a));
}

type Call = (...params: any[]) => Promise<any>;

export interface ActionsCore {
  bulkThreads: Call;
  markThreads: (threads: BulkThread[], action: "seen" | "unseen", afterLocal?: () => void) => Promise<unknown>;
  setThreadSeen: Call;
  setThreadFlagged: Call;
  deleteForever: Call;
  listAll: Call;
  listThreads: Call;
  sync: Call;
  threadPriority: Call;
  threadPin: Call;
  threadMute: Call;
  threadSnooze: Call;
  threadFollowUp: Call;
  spamMark: Call;
  spamClear: Call;
  sortSender: Call;
  senderPriority: Call;
  unsubscribe: Call;
}

export interface ActionsHost {
  lists(): ListState | null;
  rows(): Row[];
  open(): { account_id: number; thread_id: string; folder_id?: number } | null;
  closeReader(): void;
  selection(): ReadonlySet<string>;
  setSelection(keys: ReadonlySet<string>, anchor: string | null): void;
  setNotice(text: string | null): void;
  setting(name: string): string | undefined;
  folders(): Record<number, Folder[]>;
  accountIds(): number[];
  unreadChanged(): void;
  mailChanged(): void;
  /** The Later counts (snoozed, reminders, muted) may have moved: load them again. */
  laterChanged(): void;
  /** The element of a shown row (for the delete effect), or null. */
  rowElement(row: Row): HTMLElement | null;
  deleteEffect(element: HTMLElement, mode: string, count: number): void;
  /** The toasts changed. */
  changed(): void;
  /** Opens a sender's https page in a new window with no opener and no referrer. */
  openPage(url: string): "opened" | "blocked" | "refused";
}

/** "Archive all" on "The rest": pages of 5,000 rows, at most 40 of them. */
export const REST_PAGE = 5000;
export const REST_PAGES = 40;

export interface MarkAllToast {
  count: number;
  items: BulkThread[];
}

export class FrameActions implements ListActions {
  readonly undo: MoveUndo;
  markAllToast: MarkAllToast | null = null;
  /** The progress count while "Mark all as read" runs, else null. */
  markAllProgress: number | null = null;
  private batches = new Map<WaitingMove, number>();
  private nextBatch = 1;
  private markAllTimer: ReturnType<typeof setTimeout> | null = null;
  /** The rows "Archive all" counted, with the view they were counted in. */
  private restCounted: { view: unknown; rows: Row[] } | null = null;
  /** An unsubscribe from the reader is running; another is ignored until it ends. */
  private unsubscribing = false;

  constructor(
    private readonly core: ActionsCore,
    private readonly host: ActionsHost,
  ) {
    this.undo = new MoveUndo(
      (threads, action, to, step) => core.bulkThreads(threads, action, to, step),
      (threads, problem, to) => this.moved(threads, problem, to),
    );
    this.undo.subscribe(() => host.changed());
  }

  stop(): void {
    this.undo.stop();
    if (this.markAllTimer) clearTimeout(this.markAllTimer);
  }

  // ---- moving

  /** Archive, delete, move to a folder or to the inbox: the rows leave now, the core hears in 6 s. */
  move(rows: Row[], to: string, note: string | null = null): void {
    if (rows.length === 0) return;
    const h = this.host;
    if (to === "trash") {
      const el = h.rowElement(rows[0]!);
      if (el) h.deleteEffect(el, h.setting("delete_effect") ?? "sound", rows.length);
    }
    this.closeOrStep(rows);
    h.setNotice(null);
    const lists = h.lists();
    for (const r of rows) if (Number(r.unread_count ?? 0) > 0 && r.folder_id !== undefined) lists?.changeFolderUnread(r.folder_id, -1);
    void this.undo.move(rows, to, note);
    const move = this.undo.waiting!;
    const batch = this.nextBatch++;
    this.batches.set(move, batch);
    lists?.holdMoves(rows.map((row): HeldMove => ({ row, target: to, batch })));
    this.leaveSelection(rows);
  }

  /** The waiting move's undo: nothing was sent; the list and every account's folders reload. */
  undoMove(): void {
    const move = this.undo.undo();
    if (!move) return;
    const lists = this.host.lists();
    const batch = this.batches.get(move);
    this.batches.delete(move);
    if (batch !== undefined) lists?.releaseMoves(batch);
    void lists?.loadList();
    for (const id of this.host.accountIds()) void lists?.refreshFolders(id);
  }

  private moved(threads: Row[], problem: string | null, to: string): void {
    const lists = this.host.lists();
    let batch: number | undefined;
    for (const [move, b] of this.batches) {
      if (move.threads !== threads) continue;
      this.batches.delete(move);
      batch = b;
    }
    if (!lists) {
      if (problem) this.host.setNotice(problem);
      return;
    }
    // The held rows stay out until the reload has the server's word on them.
    const release = () => {
      if (batch !== undefined) lists.releaseMoves(batch);
    };
    completeMove(
      {
        lists: lists.lists,
        bumpGeneration: () => lists.generation++,
        folders: () => this.host.folders(),
        setNotice: (text) => this.host.setNotice(text),
        loadList: () => void lists.loadList().finally(release),
        refreshFolders: (id) => void lists.refreshFolders(id),
        sync: (id) => void Promise.resolve(this.core.sync(id)).catch(() => {}),
      },
      threads,
      problem,
      to,
    );
  }

  // ---- marking

  /** Read, unread, star, unstar, delete for good and selection-bar moves of several rows. */
  async mark(rows: Row[], action: MarkAction, to?: string): Promise<void> {
    if (rows.length === 0) return;
    if (action === "move" && to) return this.move(rows, to);
    this.leaveSelection(rows);
    await this.applyThenConfirm(
      rows,
      patchFor(action),
      async () => {
        await this.undo.moveNow();
        const items = rows.map(itemOf);
        const answer =
          action === "seen" || action === "unseen"
            ? await this.core.markThreads(items, action, () => this.host.unreadChanged())
            : await this.core.bulkThreads(items, action, to);
        const problem = problemOf(answer);
        this.host.setNotice(problem);
        return markOutcome(action, problem);
      },
    );
  }

  /** Star or unstar one conversation (the reader, the keyboard). */
  setStar(row: Row, flagged: boolean): Promise<void> {
    return this.applyThenConfirm([row], patchFor(flagged ? "star" : "unstar"), async () => {
      await this.undo.moveNow();
      await this.core.setThreadFlagged(row.account_id, row.thread_id, flagged);
      return { flagged };
    });
  }

  /** Mark the open conversation unread: the reader closes. */
  markUnread(row: Row): Promise<void> {
    this.host.closeReader();
    return this.applyThenConfirm([row], patchFor("unseen"), async () => {
      await this.undo.moveNow();
      await this.core.setThreadSeen(row.account_id, row.thread_id, false);
      return "stale";
    });
  }

  /** Delete the open conversation for good (after the question). */
  deleteOpenForever(row: Row): Promise<void> {
    return this.applyThenConfirm([row], patchFor("delete_forever"), async () => {
      await this.undo.moveNow();
      await this.core.deleteForever(row.account_id, row.thread_id, row.folder_id);
      return "gone";
    });
  }

  /** Copying a row's one-time code, after setting after_code_copy. */
  codeCopied(row: Row): void {
    const step = afterCodeCopy(this.host.setting("after_code_copy"));
    if (!step) return;
    if (step.kind === "move") this.move([row], step.to, step.note);
    else void this.mark([row], step.action);
  }

  /**
   * Apply, then confirm: the patch shows at once (the shown list, every cached list, the unread
   * counts) and stays held until the core answers; then the caches settle on the outcome and
   * the list and folders reload.
   */
  async applyThenConfirm(rows: Row[], patch: ThreadPatch, call: () => Promise<Outcome | undefined>, reorder?: () => void): Promise<void> {
    const h = this.host;
    const lists = h.lists();
    const open = h.open();
    const openRow = open ? rows.find((r) => threadKey(r) === threadKey(open)) : undefined;
    if (openRow && patch(openRow) === null) this.closeOrStep(rows);
    h.setNotice(null);
    for (const [folderId, delta] of unreadDeltas(rows, patch)) lists?.changeFolderUnread(folderId, delta);
    lists?.patchCachedLists(rows, patch);
    for (const r of rows) lists?.holdPatch(r, patch);
    reorder?.();
    let outcome: Outcome;
    try {
      outcome = (await call()) ?? defaultOutcome(rows, patch);
    } catch (e) {
      h.setNotice(messageOf(e));
      outcome = "stale";
    }
    for (const r of rows) lists?.releasePatch(r);
    lists?.settleCachedLists(rows, outcome);
    reorder?.();
    h.unreadChanged();
    void lists?.loadList();
    for (const id of new Set(rows.map((r) => r.account_id))) void lists?.refreshFolders(id);
    h.laterChanged();
  }

  // ---- the Later marks (always the one clicked or open conversation)

  /** Whether the shown list is the Later list `which`. */
  private showing(which: LaterKind): boolean {
    const view = this.host.lists()?.host.view();
    return view?.kind === "later" && view.which === which;
  }

  /** Pin or unpin: All Inbox and inbox folders put pinned rows first, then the newest. */
  pin(row: Row, on: boolean): Promise<void> {
    const lists = this.host.lists();
    const view = lists?.host.view();
    const inbox = view?.kind === "all" || (view?.kind === "folder" && this.host.folders()[row.account_id]?.find((f) => f.id === view.folderId)?.role === "inbox");
    // Shown again from the list's own rows first: after the confirmation they carry the new mark.
    const reorder =
      inbox && lists
        ? () => {
            lists.reshow();
            lists.host.setThreads(pinnedFirst(this.host.rows()));
          }
        : undefined;
    return this.applyThenConfirm(
      [row],
      (r) => ({ ...r, pinned: on }),
      async () => {
        await this.core.threadPin(row.account_id, row.thread_id, on);
        return { pinned: on };
      },
      reorder,
    );
  }

  /** Mute or unmute: the Muted list keeps what is muted, every other list what is not. */
  mute(row: Row, on: boolean): Promise<void> {
    return this.laterMark(row, this.showing("muted") === on, { muted: on }, () => this.core.threadMute(row.account_id, row.thread_id, on));
  }

  /** Snooze until `at`, or bring back (null): the Snoozed list keeps what is snoozed, the others what is not. */
  snooze(row: Row, at: number | null): Promise<void> {
    return this.laterMark(row, this.showing("snoozed") === (at !== null), { snooze_until: at }, () => this.core.threadSnooze(row.account_id, row.thread_id, at));
  }

  /** Remind me at `at` if nobody replies, or cancel (null): only the Reminders list drops a cancelled row. */
  followUp(row: Row, at: number | null): Promise<void> {
    const stays = at !== null || !this.showing("reminders");
    return this.laterMark(row, stays, { follow_at: at, follow_due: false }, () => this.core.threadFollowUp(row.account_id, row.thread_id, at));
  }

  /** A mark that either keeps the row with `marks` or takes it out of the shown list. */
  private laterMark(row: Row, stays: boolean, marks: Partial<Row>, send: () => Promise<unknown>): Promise<void> {
    if (!stays) this.leaveSelection([row]);
    return this.applyThenConfirm(
      [row],
      (r) => (stays ? { ...r, ...marks } : null),
      async () => {
        await send();
        return stays ? marks : "gone";
      },
    );
  }

  // ---- needs me

  /**
   * Needs me (on) or not (off, the "Done" of rows and the selection bar): the Needs-you tab count
   * moves at once by the rows whose flag changes; rows leave a specific inbox tab that is not
   * their new group and otherwise stay with the new flag. The core hears one row at a time.
   */
  async needsMe(rows: Row[], on: boolean): Promise<void> {
    if (rows.length === 0) return;
    const lists = this.host.lists();
    const changed = rows.filter((r) => (r.needs_you === true) !== on).length;
    if (changed > 0) lists?.changeTabCount("needs_you", on ? changed : -changed);
    const view = lists?.host.view();
    const tab = lists?.host.smartTab();
    const leaves = !!view && !!lists?.hasSmartTabs(view) && tab !== undefined && tab !== "all" && tab !== (on ? "needs_you" : "good_to_know");
    if (leaves) this.leaveSelection(rows);
    const group = on ? "needs_you" : "good_to_know";
    await this.applyThenConfirm(
      rows,
      (r) => (leaves ? null : { ...r, needs_you: on }),
      async () => {
        for (const r of rows) await this.core.threadPriority(r.account_id, r.thread_id, group);
        return leaves ? "gone" : { needs_you: on };
      },
    );
  }

  // ---- spam, not spam and sorting a sender onto a tab

  /**
   * Spam (`block` also blocks the sender) or not spam. The rows leave the selection; marked spam,
   * or cleared while in Spam, they leave the list; cleared elsewhere they stay with risk 0. The
   * affected accounts sync afterwards, so a conversation moved on the server shows where it went.
   */
  async spam(rows: Row[], on: boolean, block = false): Promise<void> {
    if (rows.length === 0) return;
    const folders = this.host.folders();
    const inJunk = (r: Row) => folders[r.account_id]?.find((f) => f.id === r.folder_id)?.role === "junk";
    const leaves = (r: Row) => on || inJunk(r);
    this.leaveSelection(rows);
    await this.applyThenConfirm(
      rows,
      (r) => (leaves(r) ? null : { ...r, risk: 0 }),
      async () => {
        await this.undo.moveNow();
        const items = rows.map(itemOf);
        const answer = on ? await this.core.spamMark(items, block) : await this.core.spamClear(items);
        const problem = problemOf(answer);
        this.host.setNotice(problem);
        if (problem) return "stale";
        if (rows.every(leaves)) return "gone";
        return rows.some(leaves) ? "stale" : { risk: 0 };
      },
    );
    for (const id of new Set(rows.map((r) => r.account_id))) void Promise.resolve(this.core.sync(id)).catch(() => {});
  }

  /**
   * "Always put this sender on" a tab: every shown row of the sender leaves a specific inbox tab
   * that is not the category's and otherwise stays, no longer needing the user. Every cached list
   * is dropped afterwards, since the sender's rows may stand on other tabs now.
   */
  async sortSender(row: Row, category: "general" | "promotions"): Promise<void> {
    const address = row.lead_address;
    if (!address) return;
    const lists = this.host.lists();
    const view = lists?.host.view();
    const tab = lists?.host.smartTab();
    const group = category === "promotions" ? "rest" : "good_to_know";
    const leaves = !!view && !!lists?.hasSmartTabs(view) && tab !== undefined && tab !== "all" && tab !== group;
    const same = address.toLowerCase();
    const rows = this.host.rows().filter((r) => (r.lead_address ?? "").toLowerCase() === same);
    if (rows.length === 0) rows.push(row);
    if (leaves) this.leaveSelection(rows);
    await this.applyThenConfirm(
      rows,
      (r) => (leaves ? null : { ...r, needs_you: false }),
      async () => {
        await this.core.sortSender(address, category);
        await this.core.senderPriority(address, group);
        return leaves ? "gone" : { needs_you: false };
      },
    );
    lists?.forgetCachedLists();
  }

  // ---- unsubscribing from the reader

  /**
   * Leaves the mailing list of a message (one at a time; a second request while one runs is
   * ignored), then reloads the shown list. The status line says how it went; a page the engine
   * leaves to this page (it has no opener of its own) opens here, when it is an https page.
   */
  async unsubscribe(messageId: number): Promise<void> {
    if (this.unsubscribing) return;
    this.unsubscribing = true;
    try {
      const answer = (await this.core.unsubscribe(messageId, false)) as { kind: string; url?: string };
      const opening = answer.kind === "open" ? this.host.openPage(answer.url ?? "") : undefined;
      this.host.setNotice(unsubscribedText(answer.kind, opening));
    } catch (failure) {
      this.host.setNotice(messageOf(failure));
    } finally {
      this.unsubscribing = false;
    }
    void this.host.lists()?.loadList();
  }

  // ---- archive all of "The rest"

  /**
   * Counts every row of "The rest" in All Inbox or a folder (0 elsewhere), leaving out rows whose
   * move waits for its undo, and remembers them with the view for `archiveRest`. A failure shows
   * its message and counts 0.
   */
  async countRest(): Promise<number> {
    this.restCounted = null;
    const lists = this.host.lists();
    const view = lists?.host.view();
    if (!lists || !view || (view.kind !== "all" && view.kind !== "folder")) return 0;
    const rows: Row[] = [];
    try {
      for (let page = 0; page < REST_PAGES; page++) {
        const offset = page * REST_PAGE;
        const answer =
          view.kind === "folder" ? await this.core.listThreads(view.folderId, "rest", REST_PAGE, false, offset) : await this.core.listAll("inbox", "rest", REST_PAGE, false, offset);
        const got = (Array.isArray(answer) ? answer : []) as Row[];
        rows.push(...got);
        if (got.length < REST_PAGE) break;
      }
    } catch (e) {
      this.host.setNotice(messageOf(e));
      return 0;
    }
    const kept = rows.filter((r) => !this.undo.gone.has(threadKey(r)));
    this.restCounted = { view, rows: kept };
    return kept.length;
  }

  /** Archives the counted rows behind the undo, when their view and "The rest" are still shown. */
  archiveRest(): void {
    const counted = this.restCounted;
    this.restCounted = null;
    const lists = this.host.lists();
    if (!counted || !lists || !sameView(lists.host.view(), counted.view) || lists.host.smartTab() !== "rest") return;
    if (!lists.hasSmartTabs(lists.host.view())) return;
    this.move(counted.rows, "archive");
  }

  // ---- mark all as read

  async markAll(): Promise<void> {
    const h = this.host;
    const lists = h.lists();
    if (!lists || this.markAllProgress !== null) return;
    this.dismissMarkAll();
    await this.undo.moveNow();
    const before = h.rows();
    const view = lists.host.view();
    const tab = lists.currentTab();
    lists.markingAll = true;
    lists.host.setThreads([]);
    this.markAllProgress = 0;
    h.changed();
    const fetchPage = async (limit: number): Promise<Row[]> => {
      const answer = view.kind === "folder" ? await this.core.listThreads(view.folderId, tab, limit, true, 0) : await this.core.listAll("inbox", tab, limit, true, 0);
      return (Array.isArray(answer) ? answer : ((answer as { threads?: Row[] })?.threads ?? [])) as Row[];
    };
    const accounts = new Set<number>();
    const result = await markAllRead(
      (threads, action, to, step) => this.core.bulkThreads(threads, action, to, step),
      fetchPage,
      (items) => {
        for (const i of items) accounts.add(i.account_id);
        lists.markingAll = false;
        lists.forgetCachedLists();
        void lists.loadList();
        for (const id of accounts) void lists.refreshFolders(id);
        h.mailChanged();
      },
      (n) => {
        this.markAllProgress = n;
        h.changed();
      },
    );
    lists.markingAll = false;
    this.markAllProgress = null;
    if (result.fetchError) {
      lists.host.setThreads(before);
      h.setNotice(result.fetchError);
      h.changed();
      return;
    }
    h.setNotice(result.problem);
    if (result.marked.length > 0) {
      this.markAllToast = { count: result.marked.length, items: result.marked };
      this.markAllTimer = setTimeout(() => this.dismissMarkAll(), MARK_ALL_TOAST_MS);
    } else void lists.loadList();
    h.changed();
  }

  dismissMarkAll(): void {
    if (this.markAllTimer) clearTimeout(this.markAllTimer);
    this.markAllTimer = null;
    if (this.markAllToast) {
      this.markAllToast = null;
      this.host.changed();
    }
  }

  async undoMarkAll(): Promise<void> {
    const toast = this.markAllToast;
    if (!toast) return;
    this.dismissMarkAll();
    const lists = this.host.lists();
    const accounts = new Set(toast.items.map((i) => i.account_id));
    const problem = await unmarkAll(
      (threads, action, to, step) => this.core.bulkThreads(threads, action, to, step),
      toast.items,
      () => {
        lists?.forgetCachedLists();
        void lists?.loadList();
        for (const id of accounts) void lists?.refreshFolders(id);
        this.host.mailChanged();
      },
    );
    if (problem) this.host.setNotice(problem);
  }

  // ---- shared steps

  /** The reader closes when the open conversation is among the rows; one row opens its neighbour. */
  private closeOrStep(rows: Row[]): void {
    const h = this.host;
    const open = h.open();
    if (!open || !rows.some((r) => threadKey(r) === threadKey(open))) return;
    const next = rows.length === 1 ? neighbourAfterAction(h.rows(), rows[0]!, h.setting("after_action") ?? "next") : null;
    h.closeReader();
    if (next) h.lists()?.openConversation(next, h.rows());
  }

  private leaveSelection(rows: Row[]): void {
    const h = this.host;
    const gone = new Set(rows.map(threadKey));
    const sel = h.selection();
    if (![...sel].some((k) => gone.has(k))) return;
    const kept = new Set([...sel].filter((k) => !gone.has(k)));
    h.setSelection(kept, null);
  }
}
