// The settings pages: their groups in the navigation, the names of the settings on each page that
// the search finds, and the search itself. Every text here is an English key; it is translated
// where it is shown and where it is matched, so the search finds what the user reads.
import type { LucideIcon } from "lucide-preact";
import {
  Activity,
  Bell,
  Clock,
  FileText,
  Filter,
  HardDrive,
  Keyboard,
  Palette,
  Plug,
  ShieldAlert,
  ShieldCheck,
  SlidersHorizontal,
  Sparkles,
  SquarePen,
  User,
  Users,
  Wrench,
} from "lucide-preact";
import { translate } from "../i18n";
import type { Account } from "../generated/records";
import { accountName } from "../sidebar/FolderDialogs";

export interface SettingsPageEntry {
  id: string;
  label: string;
  icon: LucideIcon;
}

export interface SettingsGroup {
  heading: string;
  pages: SettingsPageEntry[];
}

/** The fixed pages in navigation order, under their headings. */
export const SettingsPages: SettingsGroup[] = [
  {
    heading: "App",
    pages: [
      { id: "general", label: "General", icon: SlidersHorizontal },
      { id: "appearance", label: "Appearance", icon: Palette },
      { id: "notifications", label: "Notifications", icon: Bell },
      { id: "shortcuts", label: "Shortcuts", icon: Keyboard },
    ],
  },
  {
    heading: "Email",
    pages: [
      { id: "writing", label: "Writing", icon: SquarePen },
      { id: "templates", label: "Templates", icon: FileText },
      { id: "follow_ups", label: "Follow-ups", icon: Clock },
      { id: "rules", label: "Filters", icon: Filter },
      { id: "spam", label: "Spam", icon: ShieldAlert },
    ],
  },
  {
    heading: "Data",
    pages: [
      { id: "privacy", label: "Privacy", icon: ShieldCheck },
      { id: "ai", label: "AI", icon: Sparkles },
      { id: "connections", label: "MCP", icon: Plug },
      { id: "activity", label: "AI activity", icon: Activity },
      { id: "mail", label: "Storage", icon: HardDrive },
      { id: "advanced", label: "Advanced", icon: Wrench },
    ],
  },
  {
    heading: "Account",
    pages: [
      { id: "account", label: "Profile", icon: User },
      { id: "team", label: "Team", icon: Users },
    ],
  },
];

/** The names of the settings on each fixed page that the search also matches. Pages missing
 * here match by their label alone. */
export const SettingsSearchWords: Record<string, readonly string[]> = {
  general: [
    "Open at login",
    "Show in the tray",
    "Show in the taskbar",
    "Mark as read",
    "After archiving or deleting",
    "The Delete key",
    "What opens first",
    "Tab that opens first",
    "Group emails into conversations",
    "Screen new senders",
    "Single-key shortcuts",
    "After copying an OTP",
    "Download updates automatically",
  ],
  appearance: [
    "When you delete",
    "Fly away with sound",
    "Language",
    "Theme",
    "Dark mode",
    "Light mode",
    "Text size",
    "Spacing",
    "Lines of preview",
    "Show sender pictures in the list",
    "Show the unread count",
  ],
  notifications: [
    "Notify me about new email",
    "Which email",
    "Play a sound",
    "Sound",
    "Quiet hours",
    "Show the sender and subject",
    "Show a preview of the message",
    "Show new mail in the tray",
    "Test notification",
  ],
  shortcuts: ["Keyboard shortcuts"],
  writing: [
    "New messages come from",
    "Font",
    "Undo send",
    "Check spelling",
    "Include the earlier message in replies",
    "Keep drafts on your mail server too",
    "The main Reply action",
    "Size",
  ],
  spam: ["Sort the inbox into tabs", "Blocked senders", "Trusted senders", "What it has learned", "When an email looks like spam"],
  privacy: [
    "Lock Velmio",
    "Lock with your login password",
    "Pictures inside emails",
    "Pictures in emails",
    "Pictures held back",
    "Show sender pictures and logos",
    "Senders whose pictures always show",
    "Who tried to track you",
    "What stays on your device",
    "What our account server knows",
  ],
  ai: [
    "AI key",
    "AI service",
    "Model for writing",
    "Summaries and explanations",
    "Writing replies",
    "Search in your own words",
    "Filters in plain words",
    "Translating",
    "Read new mail by itself",
    "Spam second opinion",
    "What AI may read",
  ],
  connections: ["Allow connected apps", "Copy setup"],
  activity: ["Agent activity", "What AI apps did", "Clear activity"],
  mail: ["Keep whole emails from", "Room used on this device", "Mail on this device"],
  advanced: ["Clear saved mail on this device"],
  account: ["Main account email", "Recovery key", "Your devices", "Sign out", "Erase this device"],
  team: ["Invite someone", "Invite code", "Shared inboxes", "Assign emails", "Leave private notes", "Team name"],
};

/** The same names for every inbox's page. */
export const InboxSearchWords: readonly string[] = [
  "Signature",
  "Your name, as people see it",
  "Short label",
  "Inbox colour",
  "Colour",
  "Reply from",
  "Signature for new messages",
  "Signature for replies",
  "Include in All Inbox",
  "Other address",
  "Out-of-office replies",
  "Notify me about",
  "New password",
  "Disconnect this inbox",
];

export const INBOX_PAGE = "inbox:";

export function inboxPageId(accountId: number): string {
  return `${INBOX_PAGE}${accountId}`;
}

/** The account id of an inbox page id, or null for a fixed page. */
export function inboxOfPage(page: string): number | null {
  if (!page.startsWith(INBOX_PAGE)) return null;
  const id = Number(page.slice(INBOX_PAGE.length));
  return Number.isInteger(id) ? id : null;
}

/** The fixed page of an id, or null. */
export function fixedPage(page: string): SettingsPageEntry | null {
  for (const group of SettingsPages) {
    const found = group.pages.find((p) => p.id === page);
    if (found) return found;
  }
  return null;
}

/** One search hit: the page it opens and the word that matched, both as shown. */
export interface SettingsHit {
  page: string;
  /** The matched word, translated. */
  word: string;
  /** The page's label, translated; shown under the word when they differ. */
  label: string;
  /** The fixed page's icon; absent for an inbox page, which shows the inbox's avatar. */
  icon?: LucideIcon;
  account?: Account;
}

/** The search text as matched: trimmed and lower-cased; "" shows the normal navigation. */
export function settingsQuery(text: string): string {
  return text.trim().toLowerCase();
}

/** Every word of every page containing the query: the fixed pages in table order, then the
 * inboxes in the user's order; within a page its label first, then its settings' names. */
export function searchSettings(query: string, accounts: readonly Account[]): SettingsHit[] {
  if (query === "") return [];
  const hits: SettingsHit[] = [];
  const matches = (word: string) => word.toLowerCase().includes(query);
  for (const group of SettingsPages) {
    for (const page of group.pages) {
      const label = translate(page.label);
      for (const word of [label, ...(SettingsSearchWords[page.id] ?? []).map((w) => translate(w))]) {
        if (matches(word)) hits.push({ page: page.id, word, label, icon: page.icon });
      }
    }
  }
  for (const account of accounts) {
    const label = accountName(account);
    for (const word of [label, ...InboxSearchWords.map((w) => translate(w))]) {
      if (matches(word)) hits.push({ page: inboxPageId(account.id), word, label, account });
    }
  }
  return hits;
}
