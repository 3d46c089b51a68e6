// The pure rules behind the background drivers: quiet hours, the text a failed sync shows, and
// what the mail health says about downloads. Kept apart from the loops so each rule is checked
// on its own.
import { translate } from "../i18n";
import { timeAgo } from "../lib";
import type { View } from "../frame/frameState";
import type { Account, Folder } from "../generated/records";
import { findFolder } from "../lists/keys";

/** Whether a request made at `at` should carry quiet now. Hours outside 0..23 fall back to 22 and 7. */
export function quietNow(settings: Record<string, string | undefined>, at: Date = new Date()): boolean {
  if (settings["quiet_hours"] !== "on") return false;
  const start = hourOf(settings["quiet_start"], 22);
  const end = hourOf(settings["quiet_end"], 7);
  const h = at.getHours();
  return start <= end ? start <= h && h < end : h >= start || h < end;
}

function hourOf(value: string | undefined, fallback: number): number {
  const n = Number(value);
  return value !== undefined && value !== "" && Number.isInteger(n) && n >= 0 && n <= 23 ? n : fallback;
}

const UNREACHABLE = "Could not reach the mail server: ";

/** The notice text for a failed sync of an account (undefined when the account is not known). */
export function syncErrorText(account: Account | undefined, text: string, coreText: string = text): string {
  const label = typeof account?.prefs?.["label"] === "string" ? (account.prefs["label"] as string).trim() : "";
  const name = account ? label || account.email : translate("an inbox");
  const at = coreText.lastIndexOf(UNREACHABLE);
  if (at >= 0) {
    const detail = coreText.slice(at + UNREACHABLE.length);
    if (detail !== "") return translate("Couldn't reach the mail server for {0}: {1}", { 0: name, 1: detail });
  }
  return translate("Couldn't refresh {0}: {1}", { 0: name, 1: text });
}

/** One folder of an inbox in the mail health answer. */
export interface HealthFolder {
  role: string;
  server_total: number | null;
  saved: number;
  bodies_to_come: number;
  last_synced_at: number | null;
}

export interface HealthInbox {
  account_id: number;
  email: string;
  last_ok: number | null;
  problem: string | null;
  folders: HealthFolder[];
}

export interface MailHealth {
  inboxes: HealthInbox[];
  /** The search index being brought up to date after an upgrade; absent otherwise. */
  search_update?: { done: number; total: number };
}

/** What the sidebar shows of the search index's update: nothing once it has ended. */
export function searchUpdate(health: MailHealth | null): { done: number; total: number } | null {
  const u = health?.search_update;
  return u && u.total > 0 && u.done < u.total ? { done: u.done, total: u.total } : null;
}

export function asHealth(value: unknown): MailHealth | null {
  const v = value as MailHealth | null;
  return v && typeof v === "object" && Array.isArray(v.inboxes) ? v : null;
}

/** The accounts whose downloads the current view is about. */
export function concernedAccounts(view: View, accounts: Account[], folders: Record<number, Folder[]>): number[] {
  if (view.kind === "all") return accounts.map((a) => a.id);
  if (view.kind === "folder") {
    const f = findFolder(folders, view.folderId);
    if (f) return f.role === "inbox" ? [f.account_id] : [];
  }
  return [];
}

export interface DownloadFigures {
  total: number;
  remaining: number;
  firstLoading: boolean;
  /** Shown while first-loading or with 100 or more to come; total null = not known yet. */
  progress: { done: number; total: number | null } | null;
}

export function downloadFigures(health: MailHealth | null, concerned: number[]): DownloadFigures {
  if (!health) return { total: 0, remaining: 0, firstLoading: false, progress: null };
  const healthy = health.inboxes.filter((i) => !i.problem);
  let total = 0;
  let remaining = 0;
  for (const inbox of healthy) {
    for (const f of inbox.folders) {
      total += Math.max(f.server_total ?? 0, f.saved);
      remaining += Math.max(0, (f.server_total ?? f.saved) - f.saved) + f.bodies_to_come;
    }
  }
  const firstLoading = concerned.some((id) => {
    const entry = health.inboxes.find((i) => i.account_id === id);
    if (!entry) return true;
    if (entry.problem) return false;
    const inbox = entry.folders.find((f) => f.role === "inbox");
    if (!inbox) return entry.last_ok === null;
    const behind = inbox.last_synced_at === null || (inbox.server_total ?? 0) > inbox.saved;
    return behind && (entry.last_ok === null || inbox.saved === 0);
  });
  const progress = firstLoading || remaining >= 100 ? { done: Math.max(0, total - remaining), total: total > 0 ? total : null } : null;
  return { total, remaining, firstLoading, progress };
}

/** The refresh button's tip. */
export function refreshTip(refreshing: boolean, health: MailHealth | null): string {
  if (refreshing) return translate("Checking for new mail");
  const known = (health?.inboxes ?? []).map((i) => i.last_ok).filter((t): t is number => typeof t === "number");
  if (known.length === 0) return translate("Refresh mail");
  return translate("Refresh mail · Updated {0}", { 0: timeAgo(Math.min(...known)) });
}

/** Inboxes with a problem, not waiting for a new sign-in, without a good sync for a day. */
export function staleInboxes(health: MailHealth | null, needsSignIn: ReadonlySet<number>, nowSeconds = Date.now() / 1000): HealthInbox[] {
  return (health?.inboxes ?? []).filter(
    (i) => i.problem && !needsSignIn.has(i.account_id) && (i.last_ok === null || nowSeconds - i.last_ok > 86_400),
  );
}
