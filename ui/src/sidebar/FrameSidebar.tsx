// The main frame's side of the sidebar: what it hands in (accounts, folders, the shown view, the
// download progress) and what it does with each choice.
import { BellOff, BellRing, CalendarDays, Clock, type LucideIcon, MessageCircleQuestion, Newspaper, Send, ShoppingBag, UserPlus, Users } from "lucide-preact";
import { ALL, type LaterKind } from "../frame/frameState";
import { useSettings } from "../frame/SettingsContext";
import type { Folder, Tag } from "../generated/records";
import type { FrameApi } from "../frame/slots";
import { asHealth, concernedAccounts, downloadFigures, searchUpdate } from "../drivers/figures";
import { translate } from "../i18n";
import { scheduledDrafts, unscheduled } from "../thread-list/ListColumn";
import { Sidebar, type SidebarView } from "./Sidebar";
import "./sidebar.css";

/** The Later views in the list's order, with when each is listed (Purchases always; the others
 * while they hold a conversation). */
const LATER_VIEWS: { which: LaterKind; label: string; icon: LucideIcon; always?: boolean }[] = [
  { which: "purchases", label: "Purchases", icon: ShoppingBag, always: true },
  { which: "snoozed", label: "Snoozed", icon: Clock },
  { which: "reminders", label: "Reminders", icon: BellRing },
  { which: "muted", label: "Muted", icon: BellOff },
];

/** The views whose screens exist, in the default order: Ask AI (always listed), Calendar and
 * Contacts (under More), Newsletters, the Later lists, then one per tag that carries a conversation, in the tag list's order. */
export function sidebarViews(frame: FrameApi): SidebarView[] {
  const view = frame.view;
  const later: SidebarView[] = LATER_VIEWS.flatMap(({ which, label, icon, always }) => {
    const count = Number(frame.laterCounts[which] ?? 0);
    if (!always && !(count > 0)) return [];
    return [
      {
        id: which,
        label: translate(label),
        icon,
        count,
        // The subscriptions are the purchases' other tab.
        current: (view.kind === "later" && view.which === which) || (which === "purchases" && view.kind === "subscriptions"),
        action: () => frame.switchView({ kind: "later", which }),
      },
    ];
  });
  // New senders wait while the screener holds their mail: listed after Purchases, before Snoozed.
  const newSenders = Number(frame.laterCounts["screener"] ?? 0);
  if (newSenders > 0) {
    later.splice(later[0]?.id === "purchases" ? 1 : 0, 0, {
      id: "screener",
      label: translate("New senders"),
      icon: UserPlus,
      count: newSenders,
      current: view.kind === "screener",
      action: () => frame.switchView({ kind: "screener" }),
    });
  }
  const tags = (frame.tags as Tag[])
    .filter((t) => t.count > 0)
    .map((t) => ({
      id: `tag:${t.id}`,
      label: t.name,
      colour: t.colour,
      count: t.count,
      current: view.kind === "tag" && view.tagId === t.id,
      action: () => frame.switchView({ kind: "tag", tagId: t.id, name: t.name }),
    }));
  // Drafts with a send time are listed after Reminders, before Muted.
  const waiting = scheduledDrafts(frame.drafts).length;
  if (waiting > 0) {
    const muted = later.findIndex((v) => v.id === "muted");
    later.splice(muted < 0 ? later.length : muted, 0, {
      id: "scheduled",
      label: translate("Scheduled"),
      icon: Send,
      count: waiting,
      current: view.kind === "scheduled",
      action: () => frame.switchView({ kind: "scheduled" }),
    });
  }
  const contacts: SidebarView = {
    id: "contacts",
    label: translate("Contacts"),
    icon: Users,
    more: true,
    current: view.kind === "contacts",
    action: () => frame.switchView({ kind: "contacts" }),
  };
  const calendar: SidebarView = {
    id: "calendar",
    label: translate("Calendar"),
    icon: CalendarDays,
    more: true,
    current: view.kind === "calendar",
    action: () => frame.switchView({ kind: "calendar" }),
  };
  const newsletters: SidebarView = {
    id: "newsletters",
    label: translate("Newsletters"),
    icon: Newspaper,
    current: view.kind === "newsletters",
    action: () => frame.switchView({ kind: "newsletters" }),
  };
  const ask: SidebarView = {
    id: "ask",
    label: translate("Ask AI"),
    icon: MessageCircleQuestion,
    tag: translate("Beta"),
    current: view.kind === "ask",
    action: () => frame.switchView({ kind: "ask" }),
  };
  return [ask, calendar, contacts, newsletters, ...later, ...tags];
}

/** The status line after a folder was deleted. */
export function movedToArchiveText(moved: number): string | null {
  if (moved <= 0) return null;
  return moved === 1 ? translate("1 email moved to Archive.") : translate("{moved} emails moved to Archive.", { moved });
}

export function FrameSidebar({ frame }: { frame: FrameApi }) {
  const { settings, change } = useSettings();
  const view = frame.view;
  const figures = downloadFigures(asHealth(frame.mailHealth), concernedAccounts(view, frame.accounts, frame.foldersByAccount));
  // While the first load runs with an empty list the list column shows the progress instead.
  const download = figures.progress && !(figures.firstLoading && frame.threads.length === 0) ? figures.progress : null;
  const close = () => frame.set({ navOpen: false });
  return (
    <Sidebar
      accounts={frame.accounts}
      chosenAccount={frame.chosenAccount}
      foldersByAccount={frame.foldersByAccount}
      shownFolder={view.kind === "folder" ? view.folderId : null}
      allShown={view.kind === "all"}
      draftsShown={view.kind === "drafts"}
      draftsCount={(id) => unscheduled(frame.drafts, id).length}
      views={sidebarViews(frame)}
      download={download}
      searchUpdate={searchUpdate(asHealth(frame.mailHealth))}
      paused={settings["download_paused"] === "on"}
      setPaused={(on) => void change("download_paused", on ? "on" : "off")}
      rail={frame.rail}
      updateChannel={settings["update_channel"] === "beta" ? "beta" : "stable"}
      back={frame.canBack ? frame.back : undefined}
      forward={frame.canForward ? frame.forward : undefined}
      showAll={() => {
        frame.switchView(ALL);
        close();
      }}
      pickAccount={(id) => {
        frame.chooseAccount(id);
        close();
      }}
      pickFolder={(id) => {
        frame.switchView({ kind: "folder", folderId: id });
        close();
      }}
      showDrafts={() => frame.switchView({ kind: "drafts" })}
      compose={() => {
        frame.compose("new");
        close();
      }}
      connect={frame.openConnect}
      openSettings={() => frame.openSettings("general")}
      toggleRail={frame.toggleRail}
      chosen={close}
      folderAdded={(folder: Folder) => {
        void frame.reloadFolders(folder.account_id).then(() => frame.switchView({ kind: "folder", folderId: folder.id }));
      }}
      folderDeleted={(folder: Folder, moved: number) => {
        if (frame.view.kind === "folder" && frame.view.folderId === folder.id) frame.switchView(ALL);
        void frame.reloadFolders(folder.account_id);
        const text = movedToArchiveText(moved);
        if (text) frame.set({ notice: text });
      }}
    />
  );
}

export const sidebarSlot = (frame: FrameApi) => <FrameSidebar frame={frame} />;
