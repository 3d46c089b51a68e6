// Which rows an action menu acts on, the flags the frame gives it, and its main page's entries.
import type { Folder } from "../generated/records";
import { threadKey } from "../frame/frameState";
import type { Row } from "../lists/keys";

/** The clicked row alone, unless it is selected among several: then the selection in list order. */
export function actedRows(clicked: Row, selection: ReadonlySet<string>, rows: readonly Row[]): Row[] {
  if (selection.has(threadKey(clicked)) && selection.size > 1) return rows.filter((r) => selection.has(threadKey(r)));
  return [clicked];
}

export interface MenuFlags {
  selectedCount: number;
  folders: Folder[] | null;
  inBin: boolean;
  inJunk: boolean;
  inArchive: boolean;
  canGoToInbox: boolean;
}

/** The flags of the rows acted on, from the folders each row lies in. */
export function menuFlags(acted: readonly Row[], folders: Record<number, Folder[]>): MenuFlags {
  const roleOf = (r: Row): string | undefined => folders[r.account_id]?.find((f) => f.id === r.folder_id)?.role;
  const roles = acted.map(roleOf);
  const all = (ok: (role: string | undefined) => boolean) => roles.length > 0 && roles.every(ok);
  const accounts = new Set(acted.map((r) => r.account_id));
  return {
    selectedCount: acted.length,
    folders: accounts.size === 1 ? (folders[acted[0]!.account_id] ?? null) : null,
    inBin: all((r) => r === "trash" || r === "junk"),
    inJunk: all((r) => r === "junk"),
    inArchive: all((r) => r === "archive"),
    canGoToInbox: all((r) => r === "trash" || r === "archive" || r === "folder"),
  };
}

export type MenuEntry =
  | { kind: "title"; count: number }
  | { kind: "sep" }
  | { kind: "item"; id: string; label: string; danger?: boolean };

/** The main page of the actions menu. */
export function mainEntries(row: Row, isPicked: boolean, flags: MenuFlags): MenuEntry[] {
  const several = flags.selectedCount > 1;
  const out: MenuEntry[] = [];
  if (several) out.push({ kind: "title", count: flags.selectedCount });
  if (several || isPicked) {
    out.push(several ? { kind: "item", id: "clear_selection", label: "Clear selection" } : { kind: "item", id: "deselect", label: "Deselect" });
    out.push({ kind: "sep" });
  }
  if (!several) {
    out.push({ kind: "item", id: "reply", label: "Reply" });
    out.push({ kind: "item", id: "forward", label: "Forward" });
    out.push({ kind: "sep" });
  }
  const unread = Number(row.unread_count ?? 0) > 0;
  const starred = row.flagged === true;
  if (several || !unread) out.push({ kind: "item", id: "unseen", label: "Mark unread" });
  if (several || unread) out.push({ kind: "item", id: "seen", label: "Mark read" });
  if (several || !starred) out.push({ kind: "item", id: "star", label: "Star" });
  if (several || starred) out.push({ kind: "item", id: "unstar", label: "Remove star" });
  if (!several) {
    out.push(row.snooze_until != null ? { kind: "item", id: "unsnooze", label: "Bring back now" } : { kind: "item", id: "snooze", label: "Snooze…" });
    out.push(row.needs_you === true ? { kind: "item", id: "not_needs_me", label: "Doesn't need me" } : { kind: "item", id: "needs_me", label: "Needs me" });
  }
  out.push({ kind: "sep" });
  if (flags.canGoToInbox) out.push({ kind: "item", id: "inbox", label: "Move to inbox" });
  if (!flags.inArchive) out.push({ kind: "item", id: "archive", label: "Archive" });
  out.push({ kind: "item", id: "move", label: "Move to…" });
  if (flags.inJunk || Number(row.risk ?? 0) > 0) out.push({ kind: "item", id: "not_spam", label: "Not spam" });
  else if (several) out.push({ kind: "item", id: "spam", label: "Mark as spam" });
  if (flags.inBin) out.push({ kind: "item", id: "delete_forever", label: "Delete for good", danger: true });
  else out.push({ kind: "item", id: "trash", label: "Delete", danger: true });
  if (!several) {
    out.push({ kind: "sep" });
    out.push({ kind: "item", id: "more", label: "More…" });
  }
  return out;
}

/**
 * The "More" page: selecting and replying to all, the Later marks of the clicked row, and outside
 * Spam sorting its sender onto a tab, spam and blocking the sender.
 */
export function moreEntries(row: Row, isPicked: boolean, allPicked: boolean, inJunk = false): MenuEntry[] {
  const out: MenuEntry[] = [];
  if (!isPicked) out.push({ kind: "item", id: "select", label: "Select" });
  if (!allPicked) out.push({ kind: "item", id: "select_all", label: "Select all" });
  out.push({ kind: "item", id: "reply_all", label: "Reply all" });
  out.push({ kind: "sep" });
  out.push(row.follow_at != null || row.follow_due === true ? { kind: "item", id: "unfollow", label: "Cancel reminder" } : { kind: "item", id: "follow", label: "Remind me…" });
  out.push(row.pinned === true ? { kind: "item", id: "unpin", label: "Unpin" } : { kind: "item", id: "pin", label: "Pin to the top" });
  out.push(row.muted === true ? { kind: "item", id: "unmute", label: "Unmute" } : { kind: "item", id: "mute", label: "Mute conversation" });
  if (!inJunk) {
    out.push({ kind: "item", id: "sort", label: "Always put on tab…" });
    out.push({ kind: "sep" });
    out.push({ kind: "item", id: "spam", label: "Mark as spam" });
    out.push({ kind: "item", id: "block", label: "Block sender" });
  }
  return out;
}
