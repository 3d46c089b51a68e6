// The frame's list column: the thread list (or the Drafts view) for the shown view, with its
// title and sub-title, the top area (notes, tab bars) and the callbacks wired to the frame and
// to the conversation lists.
import type { ComponentChildren } from "preact";
import type { View } from "../frame/frameState";
import { useSettings } from "../frame/SettingsContext";
import type { Folder } from "../generated/records";
import type { FrameApi } from "../frame/slots";
import { translate } from "../i18n";
import { accountName, api, folderDisplayName } from "../lib";
import { ScheduledList } from "../later";
import { findFolder, listKey, useLists } from "../lists";
import { BriefBar, RestBar } from "./BriefBar";
import { type Draft, DraftsList } from "./Drafts";
import type { FirstLoad } from "./FirstLoadPanel";
import { type Thread, threadKey } from "./labels";
import { selectAll, toggleSelection } from "./selection";
import { PurchasesTabs, SmartTabsBar, TeamTabsBar } from "./Tabs";
import { ThreadList } from "./ThreadList";
import { useStore } from "../frame/useStore";
import { SearchBox, SearchFoot, SearchNote } from "../search/SearchViews";
import { SendersView } from "../senders";
import type { SenderRow } from "../generated/records";

/** What other modules add to the list column: notes above the tabs, today's calendar (drawn in
 * the full layout in All), the first-load record. */
export interface ListExtras {
  notes?: (frame: FrameApi) => ComponentChildren;
  today?: (frame: FrameApi) => ComponentChildren;
  firstLoad?: (frame: FrameApi) => FirstLoad | null;
}

const LATER_TITLES: Record<string, string> = {
  snoozed: "Snoozed",
  reminders: "Reminders",
  muted: "Muted",
  no_reply: "No reply yet",
  deadlines: "Deadlines",
  purchases: "Purchases",
};

function folderById(frame: FrameApi, id: number): Folder | undefined {
  return findFolder(frame.foldersByAccount, id);
}

function inAllInbox(frame: FrameApi, accountId: number): boolean {
  const prefs = frame.accounts.find((a) => a.id === accountId)?.prefs as Record<string, unknown> | undefined;
  return prefs?.["in_all_inbox"] !== false;
}

/** The first Spam folder among all accounts' folders, in the accounts' order. */
export function firstSpamFolder(frame: FrameApi): Folder | undefined {
  for (const a of frame.accounts) {
    const spam = frame.foldersByAccount[a.id]?.find((f) => f.role === "junk");
    if (spam) return spam;
  }
  return undefined;
}

/** The column's title for a view. */
export function listTitle(view: View, frame: FrameApi): string {
  switch (view.kind) {
    case "search":
      return translate("Results");
    case "all":
      return translate("All Inbox");
    case "later":
      return translate(LATER_TITLES[view.which] ?? "Inbox");
    case "tag":
      return view.name;
    case "from":
    case "senders":
      return view.title;
    case "folder": {
      const f = folderById(frame, view.folderId);
      return f ? folderDisplayName(f) : translate("Inbox");
    }
    default:
      return translate("Inbox");
  }
}

/** The sub-title: "{n} found" in search, "{n} unread" for a list without tabs; never translated. */
export function listSubtitle(view: View, frame: FrameApi, hasTabs: boolean): string | undefined {
  if (view.kind === "search") return `${frame.threads.length} found`;
  if (hasTabs) return undefined;
  let unread = 0;
  if (view.kind === "all") {
    for (const list of Object.values(frame.foldersByAccount)) {
      for (const f of list ?? []) if (f.role === "inbox" && inAllInbox(frame, f.account_id)) unread += Number(f.unread ?? 0) || 0;
    }
  } else if (view.kind === "folder") unread = Number(folderById(frame, view.folderId)?.unread ?? 0) || 0;
  return unread > 0 ? `${unread} unread` : undefined;
}

/** The drafts waiting for their send time, soonest first. */
export function scheduledDrafts(drafts: unknown[]): Draft[] {
  return (drafts as Draft[]).filter((d) => d.send_at !== null && d.send_at !== undefined).sort((a, b) => Number(a.send_at) - Number(b.send_at));
}

export function unscheduled(drafts: unknown[], accountId: number | null | undefined): Draft[] {
  return (drafts as Draft[]).filter((d) => (d.send_at === null || d.send_at === undefined) && (accountId === undefined || d.account_id === accountId));
}

export function ListColumn({ frame, extras = {} }: { frame: FrameApi; extras?: ListExtras }) {
  const { settings } = useSettings();
  const lists = useLists(frame);
  const { state } = lists;
  const view = frame.view;
  const found = useStore(frame.search)!;

  if (view.kind === "drafts") {
    return (
      <DraftsList
        drafts={unscheduled(lists.drafts, frame.chosenAccount)}
        top={extras.notes?.(frame)}
        onPhoneNav={() => frame.set({ navOpen: true })}
        onOpen={frame.openDraft}
        onDiscard={frame.discardDraft}
      />
    );
  }
  if (view.kind === "scheduled") {
    return (
      <ScheduledList
        drafts={scheduledDrafts(lists.drafts)}
        notices={extras.notes?.(frame)}
        open={frame.openScheduled}
        onPhoneNav={() => frame.set({ navOpen: true })}
      />
    );
  }
  if (view.kind === "senders") {
    return (
      <SendersView
        notices={extras.notes?.(frame)}
        title={view.title}
        senders={frame.threads as unknown as SenderRow[]}
        back={() => frame.switchView(view.back)}
        open={(s) =>
          frame.switchView({
            kind: "from",
            folderId: s.folder_id,
            address: s.address,
            title: s.name.trim() !== "" ? s.name : s.address,
            screened: false,
            back: view,
          })
        }
      />
    );
  }
  if (!["all", "folder", "later", "from", "search", "tag"].includes(view.kind)) return null;

  const smartTabs = state.hasSmartTabs(view);
  const teamInbox = state.isTeamInboxView(view);
  const folder = view.kind === "folder" ? folderById(frame, view.folderId) : undefined;
  const listView = view.kind === "all" || view.kind === "folder";
  const rows: Thread[] = frame.threads;

  const emptyTitle =
    view.kind === "search"
      ? translate("No emails found")
      : smartTabs && frame.smartTab === "needs_you"
        ? translate("Nothing needs you right now")
        : smartTabs && frame.smartTab !== "all"
          ? translate("Nothing on this tab")
          : undefined;

  const bySender = (): void => {
    if (view.kind === "all") {
      const ids = Object.values(frame.foldersByAccount)
        .flatMap((l) => l ?? [])
        .filter((f) => f.role === "inbox" && inAllInbox(frame, f.account_id) && !state.isTeamInboxView({ kind: "folder", folderId: f.id }))
        .map((f) => f.id);
      frame.switchView({ kind: "senders", folderIds: ids, title: listTitle(view, frame), back: view });
    } else if (view.kind === "folder") {
      frame.switchView({ kind: "senders", folderIds: [view.folderId], title: listTitle(view, frame), back: view });
    }
  };

  const inSearch = view.kind === "search";
  const box = (
    <SearchBox
      value={found.text}
      busy={found.status.aiThinking || found.status.checking}
      aiOn={frame.search.aiOn}
      focusOnShow={found.text !== ""}
      inputRef={frame.searchInput}
      onChange={(text) => frame.search.type(text)}
      onSubmit={(text) => frame.search.submit(text)}
      onClear={() => frame.search.clear()}
    />
  );
  const fullLayout = settings["layout"] === "full";

  const top = (
    <div class="list-top">
      {!fullLayout && box}
      {inSearch && (
        <SearchNote
          summary={found.status.summary}
          aiThinking={found.status.aiThinking}
          problem={found.status.problem}
          onExactWords={() => frame.search.exactWords()}
        />
      )}
      {inSearch && frame.accounts.length > 1 && (
        <label class="search-look-in">
          {translate("Look in")}
          <select
            value={found.account === null ? "" : String(found.account)}
            onChange={(e) => {
              const v = e.currentTarget.value;
              frame.search.lookIn(v === "" ? null : Number(v));
            }}
          >
            <option value="">{translate("All inboxes")}</option>
            {frame.accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {accountName(a)}
              </option>
            ))}
          </select>
        </label>
      )}
      {extras.notes?.(frame)}
      {fullLayout && view.kind === "all" && extras.today?.(frame)}
      {smartTabs && (
        <SmartTabsBar
          tab={frame.smartTab}
          counts={lists.tabCounts}
          onPick={(tab) => {
            frame.setSelection(new Set(), null);
            frame.closeConversation();
            frame.set({ smartTab: tab });
          }}
        />
      )}
      {smartTabs && frame.smartTab === "needs_you" && (
        <BriefBar
          refreshKey={lists.tabCounts?.["needs_you"] ?? null}
          onDeadlines={() => frame.switchView({ kind: "later", which: "deadlines" })}
          onNoReply={() => frame.switchView({ kind: "later", which: "no_reply" })}
          onSpam={() => {
            const spam = firstSpamFolder(frame);
            if (spam) frame.switchView({ kind: "folder", folderId: spam.id });
          }}
        />
      )}
      {smartTabs && frame.smartTab === "rest" && (
        <RestBar
          count={rows.length}
          onCleanUp={() => frame.switchView({ kind: "newsletters" })}
          onCountAll={() => frame.actions.countRest()}
          onArchiveAll={() => frame.actions.archiveRest()}
        />
      )}
      {view.kind === "later" && view.which === "purchases" && (
        <PurchasesTabs on="receipts" onReceipts={() => {}} onSubscriptions={() => frame.switchView({ kind: "subscriptions" })} />
      )}
      {teamInbox && <TeamTabsBar tab={lists.teamTab} onPick={(tab) => void state.pickTeamTab(tab, frame.closeConversation)} />}
    </div>
  );

  const tab = teamInbox ? lists.teamTab : smartTabs ? frame.smartTab : null;
  const shownListKey = listKey(view, tab, frame.unreadOnly) ?? JSON.stringify([view, tab, frame.unreadOnly]);

  return (
    <ThreadList
      title={listTitle(view, frame)}
      listKey={shownListKey}
      subtitle={listSubtitle(view, frame, smartTabs || teamInbox)}
      threads={rows}
      openKey={frame.open ? threadKey(frame.open) : null}
      showPictures={settings["list_pictures"] === "on" && folder?.role !== "junk" && !(inSearch && found.showsBin)}
      selected={frame.selection}
      menuKey={frame.menuKey}
      loading={lists.loading}
      firstLoad={extras.firstLoad?.(frame) ?? null}
      top={top}
      search={fullLayout ? box : undefined}
      foot={
        inSearch ? (
          <SearchFoot
            checking={found.status.checking}
            unreached={found.status.unreached}
            inBin={found.status.inBin}
            byMeaning={found.status.byMeaning}
            onShowBin={() => void frame.search.showBin()}
          />
        ) : undefined
      }
      unreadOnly={frame.unreadOnly}
      drafts={folder?.role === "drafts" ? unscheduled(lists.drafts, folder.account_id) : []}
      onOpenDraft={frame.openDraft}
      onDiscardDraft={frame.discardDraft}
      oneLine={settings["layout"] === "full"}
      emptyTitle={emptyTitle}
      emptyText={view.kind === "search" ? null : undefined}
      onSync={() => {
        for (const a of frame.accounts) api.sync(a.id).catch(() => {});
        void state.loadList();
      }}
      // A message in the server's Drafts folder opens as a draft to go on writing, not in the reader.
      onPick={(t) => (folder?.role === "drafts" ? frame.openDraftRow(t) : state.openConversation(t, rows))}
      onPeek={(t) => state.prefetchDetails([t])}
      onTogglePicked={(t, shift) => {
        const next = toggleSelection({ keys: frame.selection, anchor: frame.anchor }, rows, t, shift);
        frame.setSelection(next.keys, next.anchor);
      }}
      onToggleAll={() => {
        const every = rows.length > 0 && rows.every((r) => frame.selection.has(threadKey(r)));
        if (every) frame.setSelection(new Set(), null);
        else frame.setSelection(selectAll(rows).keys, null);
      }}
      onToggleUnread={
        listView
          ? () => {
              state.resetPaging();
              frame.setSelection(new Set(), null);
              frame.set({ unreadOnly: !frame.unreadOnly });
            }
          : undefined
      }
      onBySender={view.kind === "all" || (view.kind === "folder" && folder?.role === "inbox") ? bySender : undefined}
      onQuick={(t, kind) => {
        if (kind === "archive" || kind === "trash") frame.actions.move([t], kind);
        else if (kind === "done") void frame.actions.needsMe([t], false);
      }}
      quickDone
      onRowMenu={(t, x, y) => frame.openActionsMenu(t, x, y)}
      onCopyCode={(t) => frame.actions.codeCopied(t)}
      onMarkAllRead={listView ? () => void frame.actions.markAll() : undefined}
      onNearEnd={() => void (inSearch ? frame.search.nearEnd(rows.length) : state.nearEnd(rows.length))}
      onBack={view.kind === "from" ? () => frame.switchView(view.back) : undefined}
      onPhoneNav={() => frame.set({ navOpen: true })}
    />
  );
}
