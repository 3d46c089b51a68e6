// Formatting shared by every screen, in the chosen interface language's locale. Dates come as
// Unix seconds.
import type { Account } from "../generated/records";
import { archiveFolderName, currentLocale, translate } from "../i18n";

/** How an account is named to the user: its label, else its address. */
export function accountName(account: Account): string {
  const label = account.prefs?.["label"];
  return typeof label === "string" && label.trim() !== "" ? label : account.email;
}

function dateOf(seconds: number): Date {
  return new Date(seconds * 1000);
}

// A formatter costs far more to build than to use, and a scrolled list formats dates per row:
// each kind of date format is built once per locale.
const formatters = new Map<string, Intl.DateTimeFormat>();

/** The interface language's date format named `kind` (one kind, one set of options). */
export function dateFormat(kind: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${currentLocale()}|${kind}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(currentLocale(), options);
    formatters.set(key, f);
  }
  return f;
}

/** A list row's date: the time today, month and day this year, else month, day and year. */
export function listDate(seconds: number): string {
  const when = dateOf(seconds);
  const now = new Date();
  if (when.toDateString() === now.toDateString()) {
    return dateFormat("time", { hour: "numeric", minute: "2-digit" }).format(when);
  }
  if (when.getFullYear() === now.getFullYear()) {
    return dateFormat("day", { month: "short", day: "numeric" }).format(when);
  }
  return dateFormat("date", { month: "short", day: "numeric", year: "numeric" }).format(when);
}

/** Medium date with short time. */
export function fullDate(seconds: number): string {
  return dateFormat("full", { dateStyle: "medium", timeStyle: "short" }).format(dateOf(seconds));
}

/** A count in the interface language's digits and grouping. */
export function formatNumber(n: number): string {
  try {
    return new Intl.NumberFormat(currentLocale()).format(n);
  } catch {
    return String(n);
  }
}

/** A size in the decimal units it names (1 KB = 1,000 bytes, 1 MB = 1,000,000), as disks count. */
export function storageSize(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (Math.round(bytes / 1000) < 1000) return `${Math.round(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

export function fileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** "just now", "{minutes} min ago", then the full date. */
export function timeAgo(seconds: number): string {
  const minutes = Math.floor((Date.now() / 1000 - seconds) / 60);
  if (minutes < 1) return "just now";
  if (minutes < 60) return translate("{minutes} min ago", { minutes });
  return fullDate(seconds);
}

/** The English name of the web view's language, which AI features answer in. */
export function aiLanguageName(tag: string | undefined = navigator.language): string {
  try {
    const primary = (tag ?? "").split(/[-_]/)[0];
    if (!primary) return "English";
    const name = new Intl.DisplayNames(["en"], { type: "language" }).of(primary);
    return name && name !== primary ? name : "English";
  } catch {
    return "English";
  }
}

export interface FolderLike {
  name: string;
  role?: string | null;
}

const ROLE_NAMES: Record<string, string> = {
  inbox: "Inbox",
  sent: "Sent",
  drafts: "Drafts",
  archive: "Archive",
  junk: "Spam",
  trash: "Trash",
};

/** A folder's name on screen: the translated role name for the six known roles, else its own. */
export function folderDisplayName(folder: FolderLike): string {
  const role = folder.role ?? "";
  const plain = ROLE_NAMES[role];
  if (!plain) return folder.name;
  if (role === "archive") return archiveFolderName();
  return translate(plain);
}

/** The first folder of each known role takes the plain English role name; the rest keep theirs. */
export function roleNamedFolders<F extends FolderLike>(folders: F[]): F[] {
  const named = new Set<string>();
  return folders.map((folder) => {
    const role = folder.role ?? "";
    const plain = ROLE_NAMES[role];
    if (!plain || named.has(role)) return folder;
    named.add(role);
    return { ...folder, name: plain };
  });
}
