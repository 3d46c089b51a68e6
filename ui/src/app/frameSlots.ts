// The views drawn in the main frame's three columns. Each column's module fills its slot here.
// The reader comes in its own chunk once the first list is painted: it shows nothing before a
// conversation is opened, and none can be before the start has run.
import { h } from "preact";
import { ListColumn } from "../thread-list";
import { calendarView, newslettersView as newslettersPart, readerView, todayStrip } from "./lazyParts";
import { sidebarSlot } from "../sidebar/FrameSidebar";
import { listExtras } from "../drivers/listNotes";
import { ContactsView } from "../contacts";
import { askView } from "../ask/askFrame";
import type { NewsletterSender } from "../newsletters";
import { SubscriptionsView } from "../subscriptions";
import { ScreenerView } from "../senders";
import type { SenderRow, Subscription } from "../generated/records";
import type { FrameApi, FrameSlots } from "../frame/slots";
import type { NewslettersPlace } from "../frame/frameState";
import type { ListExtras } from "../thread-list";

/** The list column's extras: the drivers' notes, and today's strip above All Inbox. */
const columnExtras: ListExtras = { ...listExtras, today: () => h(todayStrip.View, {}) };

/** Contacts fills the list and reader columns; its callbacks lead back into the frame. */
function contactsView(frame: FrameApi) {
  return h(ContactsView, {
    onWrite: (address: string) => frame.writeTo(address),
    onEmailsWith: (addresses: string[], name: string) =>
      frame.switchView({
        kind: "from",
        folderId: null,
        address: addresses[0] ?? "",
        title: name,
        screened: false,
        with: { account: null, addresses },
        back: { kind: "contacts" },
      }),
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

/** Subscriptions fills the list and reader columns; the emails of an entry show as the mail
 * exchanged with its senders in its account, with the way back here. */
function subscriptionsView(frame: FrameApi) {
  return h(SubscriptionsView, {
    accounts: frame.accounts,
    onReceipts: () => frame.switchView({ kind: "later", which: "purchases" }),
    onEmails: (s: Subscription) =>
      frame.switchView({
        kind: "from",
        folderId: null,
        address: s.addresses[0] ?? "",
        title: s.name,
        screened: false,
        with: { account: s.account_id, addresses: s.addresses },
        back: { kind: "subscriptions" },
      }),
    onNotice: (text: string) => frame.set({ notice: text }),
    searchRef: frame.searchInput,
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

/** Newsletters fills the list and reader columns; a sender's line shows the mail from all its
 * addresses in its account, and Back returns to the same place in the view. */
function newslettersView(frame: FrameApi) {
  const view = frame.view;
  return h(newslettersPart.View, {
    accounts: frame.accounts,
    signInNeeded: frame.needsSignIn,
    place: view.kind === "newsletters" ? view.place : undefined,
    searchRef: frame.searchInput,
    inboxFolder: (id: number) => frame.foldersByAccount[id]?.find((f) => f.role === "inbox")?.id,
    onOpen: (sender: NewsletterSender, place: NewslettersPlace) =>
      frame.switchView({
        kind: "from",
        folderId: sender.folder_id || null,
        address: sender.addresses[0] ?? "",
        title: sender.name,
        screened: false,
        with: { account: sender.account_id, addresses: sender.addresses },
        back: { kind: "newsletters", place },
      }),
    onNotice: (text: string) => frame.set({ notice: text }),
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

/** The new senders fill the list column; after a decision the held counts and every account's
 * folders are loaded again, and a sender opens their held conversations with the way back here. */
function screenerView(frame: FrameApi) {
  return h(ScreenerView, {
    notices: listExtras.notes?.(frame),
    changed: () => {
      frame.reloadLaterCounts();
      for (const a of frame.accounts) void frame.reloadFolders(a.id);
    },
    open: (s: SenderRow) =>
      frame.switchView({
        kind: "from",
        folderId: s.folder_id,
        address: s.address,
        title: s.name.trim() !== "" ? s.name : s.address,
        screened: true,
        back: { kind: "screener" },
      }),
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

export const frameSlots: FrameSlots = {
  sidebar: sidebarSlot,
  list: (frame) => {
    switch (frame.view.kind) {
      case "calendar":
        return h(calendarView.View, { notices: listExtras.notes?.(frame), onPhoneNav: () => frame.set({ navOpen: true }) });
      case "ask":
        return askView(frame);
      case "contacts":
        return contactsView(frame);
      case "subscriptions":
        return subscriptionsView(frame);
      case "newsletters":
        return newslettersView(frame);
      case "screener":
        return screenerView(frame);
      default:
        return h(ListColumn, { frame, extras: columnExtras });
    }
  },
  reader: (frame) => (frame.started ? h(readerView.View, { frame }) : null),
};
