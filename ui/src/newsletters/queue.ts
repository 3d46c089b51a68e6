// The machinery under the newsletters view, free of screen code: the engine's newsletter rows
// grouped into one line per sender of an organisation, the queue that waits six seconds behind an
// undo toast before it unsubscribes (at most four at once) and remembers the senders that need a
// further step, and the step that moves everything a sender sent to Archive.
//
// The queue is page-wide (`unsubscribeQueue`): a batch keeps its timer and the stuck senders stay
// listed at the top while the user is elsewhere. The view installs the hooks while it is shown.
import type { BulkDone, BulkThread, Newsletter, ThreadSummary, Unsubscribed } from "../generated/records";
import { api, formatNumber, messageOf, openOutsidePage, type PageOpening } from "../lib";
import { toCommandError } from "../lib/errors";

/** How long a batch waits behind its undo toast. */
export const PENDING_MS = 6_000;
/** How many unsubscribes one flush keeps outstanding at most. */
export const WORKERS = 4;
/** A sender still mailing this long after being left is pointed out. */
export const STILL_SENDING_AFTER_S = 604_800;

/** The country-code second levels under which an organisation's name is the third label. */
const SECOND_LEVELS = new Set(["co", "com", "org", "net", "ac", "gov"]);

/** "3 senders", "1 list": the number in the user's format, the word, and "s" unless it is 1. */
export function countWords(n: number, word: string): string {
  return `${formatNumber(n)} ${word}${n === 1 ? "" : "s"}`;
}

/** The account id, a colon and the address. */
export function rowKey(row: Pick<Newsletter, "account_id" | "address">): string {
  return `${row.account_id}:${row.address}`;
}

/** The row's name, else its address. */
export function rowName(row: Pick<Newsletter, "name" | "address">): string {
  return row.name || row.address;
}

/**
 * The organisation an address belongs to: its domain's last two labels, or the last three under
 * a country code's second level ("shop.acme.co.uk" and "news.acme.co.uk" are both "acme.co.uk").
 */
export function organisationOf(address: string): string {
  const at = address.lastIndexOf("@");
  const domain = (at < 0 ? address : address.slice(at + 1)).toLowerCase();
  const labels = domain.split(".");
  const n = labels.length;
  const under = n > 2 && labels[n - 1]!.length === 2 && SECOND_LEVELS.has(labels[n - 2]!);
  return labels.slice(under ? -3 : -2).join(".");
}

/** One line of the view: the rows of one sender name at one organisation in one account. */
export interface SenderGroup {
  key: string;
  rows: Newsletter[];
  summary: Newsletter;
}

export function groupKey(row: Newsletter): string {
  return `${row.account_id}:${organisationOf(row.address)}:${rowName(row).trim().toLowerCase()}`;
}

const WAY_ORDER = ["one_click", "mail", "page", "none"];

function newest(rows: readonly Newsletter[]): Newsletter {
  return rows.reduce((best, r) => (r.last_date > best.last_date ? r : best));
}

/** The row a group is left through: a way out of a row not left (or, when all have left, of a
 * row with a message), one-click first; else the newest row. */
export function preferredRow(rows: readonly Newsletter[]): Newsletter {
  const open = rows.filter((r) => r.left === null);
  const candidates = open.length > 0 ? open : rows.filter((r) => r.message_id !== null);
  for (const how of WAY_ORDER) {
    const found = candidates.find((r) => r.how === how);
    if (found) return found;
  }
  return newest(rows);
}

function summaryOf(rows: readonly Newsletter[]): Newsletter {
  const preferred = preferredRow(rows);
  const allLeft = rows.every((r) => r.left !== null);
  const lastLeft = allLeft ? rows.reduce((best, r) => (r.left!.at > best.left!.at ? r : best)).left : null;
  return {
    ...newest(rows),
    threads: rows.reduce((sum, r) => sum + r.threads, 0),
    message_id: preferred.message_id,
    how: preferred.how,
    left: lastLeft,
  };
}

/** The rows grouped by `groupKey` in first-seen order, each group with its summary. */
export function groupRows(rows: readonly Newsletter[]): SenderGroup[] {
  const byKey = new Map<string, Newsletter[]>();
  for (const r of rows) {
    const key = groupKey(r);
    const list = byKey.get(key);
    if (list) list.push(r);
    else byKey.set(key, [r]);
  }
  return [...byKey].map(([key, list]) => ({ key, rows: list, summary: summaryOf(list) }));
}

const LEAVABLE = new Set(["one_click", "mail", "page"]);

/** The rows a group is left through: those with a message and a way out; the ones not left yet
 * when there are any. */
export function rowsToLeave(group: SenderGroup): Newsletter[] {
  const ways = group.rows.filter((r) => r.message_id !== null && LEAVABLE.has(r.how));
  const open = ways.filter((r) => r.left === null);
  return open.length > 0 ? open : ways;
}

/** The notice for senders that can only be left on their own page. */
export function pageOnlyMessage(names: readonly string[]): string {
  const one = names.length === 1;
  const who = one ? names[0]! : countWords(names.length, "sender");
  return `${who} can only be left on their own page: press Unsubscribe on ${one ? "their row" : "each row"}.`;
}

/** Why a sender is stuck: only their website can finish it, or the last attempt failed. */
export interface Stuck {
  kind: "page" | "failed";
  why: string;
  row: Newsletter;
}

export const PAGE_ONLY = "Can only be left on their website";

/** How one unsubscribe ended, for the flush's count. */
export type Outcome = "ok" | "page" | "failed";

interface PendingBatch {
  rows: Newsletter[];
  archive: SenderGroup[];
  what: string;
  quietly: boolean;
  timer: ReturnType<typeof setTimeout>;
}

/** What the queue asks of the engine. */
export interface QueueCore {
  unsubscribe(messageId: number, quietly: boolean): Promise<Unsubscribed>;
  listFrom(folderId: number, address: string): Promise<ThreadSummary[]>;
  bulkThreads(threads: BulkThread[], action: string, to: string | null, step: string | null): Promise<BulkDone>;
}

/** What the view installs while it is shown. */
export interface QueueHooks {
  /** Draw again; with `reload` read the newsletter list again too. */
  refresh(reload: boolean): void;
  notice(text: string): void;
  /** The account's inbox folder id, when known. */
  inboxOf(accountId: number): number | null | undefined;
}

const NO_HOOKS: QueueHooks = { refresh: () => {}, notice: () => {}, inboxOf: () => null };

const apiCore: QueueCore = {
  unsubscribe: (id, quietly) => api.unsubscribe(id, quietly),
  listFrom: (folderId, address) => api.listFrom(folderId, address, false),
  bulkThreads: (threads, action, to, step) => api.bulkThreads(threads, action, to, step),
};

export class UnsubscribeQueue {
  /** The last newsletter list read, so a return to the view shows at once. */
  cached: Newsletter[] | null = null;
  readonly stuck = new Map<string, Stuck>();
  readonly inFlight = new Map<string, Newsletter>();
  pending: PendingBatch | null = null;
  private hooks: QueueHooks = NO_HOOKS;

  constructor(
    private readonly core: QueueCore = apiCore,
    private readonly openPage: (url: string) => PageOpening = (url) => openOutsidePage(url),
  ) {}

  /** Installs the view's hooks; the answer takes them out again, after which a refresh draws nothing. */
  install(hooks: QueueHooks): () => void {
    this.hooks = hooks;
    return () => {
      if (this.hooks === hooks) this.hooks = { ...NO_HOOKS, notice: hooks.notice, inboxOf: hooks.inboxOf };
    };
  }

  /** The main frame went: nothing of its list stays for the next one. */
  forgetList(): void {
    this.cached = null;
  }

  /** The row as it will look once left, while its unsubscribe is waiting or running. */
  withPending(row: Newsletter, nowSeconds = Math.floor(Date.now() / 1000)): Newsletter {
    if (!this.inFlight.has(rowKey(row))) return row;
    const how = row.how === "page" ? "opened" : row.how === "mail" ? "sent" : "done";
    return { ...row, left: { at: nowSeconds, how, name: rowName(row) } };
  }

  /**
   * Leaves the rows: a waiting batch goes first; every row shows as left at once; page rows are
   * unsubscribed now (their page has to open while the user is here); the others, with the
   * archive groups, wait `PENDING_MS` behind the undo toast showing `what`.
   */
  schedule(rows: readonly Newsletter[], what: string, archiveGroups: readonly SenderGroup[] = [], quietly = false): void {
    if (this.pending) void this.flush();
    for (const r of rows) this.inFlight.set(rowKey(r), r);
    const later: Newsletter[] = [];
    for (const r of rows) {
      if (r.how === "page") void this.unsubscribeOne(r, quietly);
      else later.push(r);
    }
    if (later.length > 0 || archiveGroups.length > 0) {
      const timer = setTimeout(() => void this.flush(), PENDING_MS);
      this.pending = { rows: later, archive: [...archiveGroups], what, quietly, timer };
    }
    this.hooks.refresh(false);
  }

  /** Sends the waiting batch now: up to `WORKERS` at once, the archive groups beside them. */
  async flush(): Promise<void> {
    const batch = this.pending;
    if (!batch) return;
    clearTimeout(batch.timer);
    this.pending = null;
    const outcomes: Outcome[] = [];
    let next = 0;
    const worker = async () => {
      while (next < batch.rows.length) {
        const row = batch.rows[next++]!;
        outcomes.push(await this.unsubscribeOne(row, batch.quietly));
      }
    };
    const workers = Array.from({ length: Math.min(WORKERS, batch.rows.length) }, worker);
    const archives = batch.archive.map((g) => this.archiveAll(g, true));
    await Promise.all(workers);
    const stepped = outcomes.filter((o) => o !== "ok").length;
    if (batch.rows.length > 1) {
      const ok = countWords(outcomes.length - stepped, "list");
      this.hooks.notice(
        stepped > 0 ? `Unsubscribed from ${ok}. ${countWords(stepped, "list")} need a step: they're at the top.` : `Unsubscribed from ${ok}.`,
      );
    } else if (batch.rows.length === 1 && outcomes[0] === "page") {
      this.hooks.notice(pageOnlyMessage([rowName(batch.rows[0]!)]));
    }
    await Promise.all(archives);
    this.hooks.refresh(false);
  }

  /** Undo: the waiting batch is dropped and nothing of it is sent. Pages opened already stay open. */
  cancel(): void {
    const batch = this.pending;
    if (!batch) return;
    clearTimeout(batch.timer);
    this.pending = null;
    for (const r of batch.rows) this.inFlight.delete(rowKey(r));
    this.hooks.refresh(false);
  }

  /** One unsubscribe and what it left behind: a page to finish, a failure to show, or nothing. */
  async unsubscribeOne(row: Newsletter, quietly = false): Promise<Outcome> {
    const key = rowKey(row);
    const ok = (notice?: string): Outcome => {
      this.stuck.delete(key);
      if (notice) this.hooks.notice(notice);
      return "ok";
    };
    const page = (notice?: string): Outcome => {
      this.stuck.set(key, { kind: "page", why: PAGE_ONLY, row });
      if (notice) this.hooks.notice(notice);
      return "page";
    };
    // The reason kept is the engine's own text, which the status cell reads (a sign-in problem
    // shows as such); the notice shows the message as the screen has it.
    const fail = (why: string, shown = why): Outcome => {
      this.stuck.set(key, { kind: "failed", why, row });
      if (!quietly) this.hooks.notice(shown);
      return "failed";
    };
    try {
      if (row.message_id === null) return fail("This sender doesn't offer a way to unsubscribe.");
      const answer = await this.core.unsubscribe(row.message_id, quietly);
      if (answer.kind === "opened") return ok("Their unsubscribe page opened in your browser.");
      if (answer.kind === "page") return page();
      if (answer.kind !== "open") return ok();
      // The engine has no opener of its own here: this page opens the sender's page.
      switch (this.openPage(answer.url ?? "")) {
        case "opened":
          return ok("Their unsubscribe page opened in a new tab.");
        case "blocked":
          return page("Your browser blocked their unsubscribe page. Allow pop-ups for Velmio and try again.");
        case "refused":
          return fail("This sender doesn't offer a safe way to unsubscribe.");
      }
    } catch (failure) {
      const e = toCommandError(failure);
      return fail(e.coreText, e.message);
    } finally {
      this.inFlight.delete(key);
      this.hooks.refresh(true);
    }
  }

  /** Moves every conversation the group's senders have in their account's inbox to Archive. */
  async archiveAll(group: SenderGroup, quietly = false): Promise<void> {
    const inbox = this.hooks.inboxOf(group.summary.account_id);
    if (inbox === null || inbox === undefined) return;
    const name = rowName(group.summary);
    let moved = 0;
    try {
      for (const r of group.rows) {
        const threads = await this.core.listFrom(inbox, r.address);
        if (threads.length === 0) continue;
        const items = threads.map((t) => ({ account_id: t.account_id, thread_id: t.thread_id, folder_id: t.folder_id }));
        const done = await this.core.bulkThreads(items, "move", "archive", null);
        if (done.problem) throw new Error(done.problem);
        moved += done.done;
      }
      if (!quietly) {
        this.hooks.notice(moved > 0 ? `Moved ${countWords(moved, "conversation")} from ${name} to Archive.` : `Nothing from ${name} is in the inbox.`);
      }
    } catch (failure) {
      if (!quietly) this.hooks.notice(messageOf(failure));
    }
    this.hooks.refresh(true);
  }
}

/** The page's one queue. */
export const unsubscribeQueue = new UnsubscribeQueue();
