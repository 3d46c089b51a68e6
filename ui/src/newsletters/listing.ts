// What the newsletters view lists and what a bulk unsubscribe would do, as pure functions of the
// groups, the queue's stuck senders and the user's choices.
import type { Account, Newsletter } from "../generated/records";
import { accountName } from "../lib";
import type { SenderGroup, Stuck } from "./queue";

export type Tab = "subscribed" | "unsubscribed";
export type Sort = "latest" | "emails";

/** Lines shown at first, and added each time the list nears its end. */
export const LINES = 60;
/** Choosing more than this many senders asks before unsubscribing. */
export const ASK_ABOVE = 10;

/** The inbox's label: the account's label, else its address; the account id when it is gone. */
export function inboxLabel(accounts: readonly Account[], accountId: number): string {
  const a = accounts.find((x) => x.id === accountId);
  return a ? accountName(a) : String(accountId);
}

export function isLeft(group: SenderGroup): boolean {
  return group.summary.left !== null;
}

export function stuckOf(group: SenderGroup, stuck: ReadonlyMap<string, Stuck>): Stuck | null {
  for (const r of group.rows) {
    const s = stuck.get(`${r.account_id}:${r.address}`);
    if (s) return s;
  }
  return null;
}

/** The groups of a tab that hold the search text (case-blind) in a row's name, address, subject
 * or inbox label, stuck senders not left first, then by the sort, newest latest mail after that. */
export function listed(
  groups: readonly SenderGroup[],
  { tab, query, sort, stuck, accounts }: { tab: Tab; query: string; sort: Sort; stuck: ReadonlyMap<string, Stuck>; accounts: readonly Account[] },
): SenderGroup[] {
  const text = query.trim().toLowerCase();
  const holds = (r: Newsletter) =>
    [r.name, r.address, r.subject, inboxLabel(accounts, r.account_id)].some((field) => field.toLowerCase().includes(text));
  const shown = groups.filter((g) => isLeft(g) === (tab === "unsubscribed") && (text === "" || g.rows.some(holds)));
  const first = (g: SenderGroup) => (!isLeft(g) && stuckOf(g, stuck) !== null ? 0 : 1);
  return shown.sort(
    (a, b) =>
      first(a) - first(b) ||
      (sort === "emails" ? b.summary.threads - a.summary.threads : 0) ||
      b.summary.last_date - a.summary.last_date,
  );
}

const SENDS = new Set(["one_click", "mail"]);

/** What a bulk unsubscribe over the chosen groups does. */
export interface BulkPlan {
  /** Groups left by a request or an e-mail, and the rows that go. */
  going: SenderGroup[];
  rows: Newsletter[];
  /** Groups that can only be left on their website. */
  pages: SenderGroup[];
  /** Groups whose inbox mail moves to Archive. */
  tidy: SenderGroup[];
  /** How many rows leave by an e-mail. */
  mails: number;
}

export function bulkPlan(chosen: readonly SenderGroup[], archiveToo: boolean): BulkPlan {
  const sending = (g: SenderGroup) => g.rows.filter((r) => r.left === null && r.message_id !== null && SENDS.has(r.how));
  const going = chosen.filter((g) => sending(g).length > 0);
  const rows = going.flatMap(sending);
  const pages = chosen.filter((g) => !going.includes(g) && g.rows.some((r) => r.left === null && r.message_id !== null && r.how === "page"));
  const tidy = archiveToo ? [...going, ...chosen.filter((g) => g.summary.how === "none" && !going.includes(g))] : [];
  return { going, rows, pages, tidy, mails: rows.filter((r) => r.how === "mail").length };
}

/** Whether any chosen group can still be left (else the bulk button archives instead). */
export function canLeaveAny(chosen: readonly SenderGroup[]): boolean {
  return chosen.some((g) => g.rows.some((r) => r.left === null && r.message_id !== null && (SENDS.has(r.how) || r.how === "page")));
}
