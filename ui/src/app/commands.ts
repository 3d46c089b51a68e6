// The main frame's command list for the command bar, as a pure function of what the frame shows: the open
// conversation's actions first, then the app's, then one entry per account and per folder of the
// chosen account. Only commands whose action or view exists are listed.
import type { LaterKind } from "../frame/frameState";
import type { Account, Folder } from "../generated/records";
import { translate } from "../i18n";
import { shortcutText } from "../i18n/shortcuts";
import { accountName } from "../lib";
import type { Command } from "../search/CommandBar";

export interface CommandContext {
  /** A conversation is open and its messages are shown. */
  conversationShown: boolean;
  /** The open conversation is pinned, muted: its entries then undo that. */
  pinned?: boolean;
  muted?: boolean;
  accounts: readonly Account[];
  /** The folders of the chosen account. */
  folders: readonly Folder[];
}

/** What the entries run; the frame supplies each. */
export interface CommandActions {
  reply(mode: "reply" | "reply_all" | "forward"): void;
  move(to: "archive" | "trash"): void;
  snooze(): void;
  /** Pins or unpins, mutes or unmutes the open conversation, whichever it needs. */
  pin(): void;
  mute(): void;
  find(): void;
  print(): void;
  newMessage(): void;
  allInbox(): void;
  refresh(): void;
  toggleRail(): void;
  showLater(which: LaterKind): void;
  /** Views of their own: the calendar, the address book, the newsletter senders, the drafts waiting
   * for their send time, the recurring payments, the chat about the user's mail. */
  showView(kind: "ask" | "calendar" | "contacts" | "newsletters" | "scheduled" | "screener" | "subscriptions"): void;
  openSettings(page: string): void;
  showAccount(accountId: number): void;
  showFolder(folderId: number): void;
}

export function frameCommands(ctx: CommandContext, act: CommandActions): Command[] {
  const list: Command[] = [];
  const add = (id: string, section: string, label: string, run: () => void, keys?: string) =>
    list.push({ id, section, label, run, ...(keys ? { keys: shortcutText(keys) } : {}) });
  if (ctx.conversationShown) {
    add("reply", "conversation", translate("Reply"), () => act.reply("reply"), "r");
    add("reply_all", "conversation", translate("Reply all"), () => act.reply("reply_all"), "a");
    add("forward", "conversation", translate("Forward"), () => act.reply("forward"), "f");
    add("archive", "conversation", translate("Archive"), () => act.move("archive"), "e");
    add("delete", "conversation", translate("Delete"), () => act.move("trash"), "#");
    add("snooze", "conversation", translate("Snooze until tomorrow morning"), act.snooze, "h");
    // The undoing words stay in English wherever the app is translated.
    add("pin", "conversation", ctx.pinned ? "Unpin" : translate("Pin to the top"), act.pin, "p");
    add("mute", "conversation", ctx.muted ? "Unmute" : translate("Mute conversation"), act.mute, "m");
    add("find", "conversation", translate("Find in this conversation"), act.find);
    add("print", "conversation", translate("Print"), act.print);
  }
  add("new", "app", translate("New message"), act.newMessage, "mod+n");
  add("all_inbox", "go", translate("Go to All Inbox"), act.allInbox, "mod+1");
  add("ask", "go", translate("Ask your email"), () => act.showView("ask"));
  const later = (which: LaterKind, label: string) => add(`later:${which}`, "go", label, () => act.showLater(which));
  add("calendar", "go", translate("Go to Calendar"), () => act.showView("calendar"));
  add("contacts", "go", translate("Go to Contacts"), () => act.showView("contacts"));
  add("newsletters", "go", translate("Go to Newsletters"), () => act.showView("newsletters"));
  later("snoozed", translate("Go to Snoozed"));
  later("reminders", translate("Go to Reminders"));
  later("muted", translate("Go to Muted"));
  add("scheduled", "go", translate("Go to Scheduled"), () => act.showView("scheduled"));
  add("screener", "go", translate("Go to New senders"), () => act.showView("screener"));
  later("purchases", translate("Go to Purchases"));
  add("subscriptions", "go", translate("Go to Subscriptions"), () => act.showView("subscriptions"));
  later("deadlines", translate("Go to Deadlines"));
  later("no_reply", translate("Go to No reply yet"));
  add("refresh", "app", translate("Refresh mail"), act.refresh);
  add("rail", "app", translate("Collapse or expand the sidebar"), act.toggleRail, "mod+\\");
  add("settings", "settings", translate("Open Settings"), () => act.openSettings("general"), "mod+comma");
  add("filters", "settings", translate("Open Filters"), () => act.openSettings("rules"));
  add("storage", "settings", translate("Open Storage"), () => act.openSettings("mail"));
  add("shortcuts", "settings", translate("Show keyboard shortcuts"), () => act.openSettings("shortcuts"));
  for (const a of ctx.accounts) {
    add(`account:${a.id}`, "go", translate("Go to {0}", { 0: accountName(a) }), () => act.showAccount(a.id));
  }
  for (const f of ctx.folders) {
    add(`folder:${f.id}`, "go", translate("Go to {0}", { 0: f.name }), () => act.showFolder(f.id));
  }
  return list;
}
