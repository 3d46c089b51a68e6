// The left column: accounts, views, the chosen account's folders, hidden items and the
// download progress. It owns no mail data; the main frame hands everything in and hears every
// choice back. The user's arrangement (order and hidden items) lives in local storage.
import type { ComponentChildren } from "preact";
import type { LucideIcon } from "lucide-preact";
import { ArrowLeft, ArrowRight, ChevronRight, FileText, FolderPlus, GripVertical, Inbox, PanelLeftClose, PanelLeftOpen, PenSquare, PlusCircle, Settings } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import { Icon, IconButton, UnreadBadge } from "../components";
import { translate } from "../i18n";
import { shortcutText } from "../i18n/shortcuts";
import { api, folderDisplayName, formatNumber, inApp } from "../lib";
import type { Account, Folder } from "../generated/records";
import { TagDot } from "../tags";
import { UpdateNote } from "../updates";
import {
  MORE_KEY,
  VIEWS_GROUP,
  arrange,
  foldersGroup,
  groupOf,
  readArrangement,
  safeStorage,
  withHidden,
  withMove,
  writeArrangement,
  type SidebarArrangement,
} from "./arrangement";
import { useDragReorder } from "./DragReorder";
import { DeleteFolderDialog, NewFolderDialog } from "./FolderDialogs";
import { AccountSwitcher, DownloadProgress, inboxUnread, roleIcon, SearchUpdateProgress, SidebarItemMenu } from "./parts";

/** One entry of the views list. */
export interface SidebarView {
  id: string;
  label: string;
  icon?: LucideIcon;
  colour?: string;
  tag?: string;
  count?: number;
  more?: boolean;
  current?: boolean;
  action: () => void;
}

export interface SidebarProps {
  accounts: Account[];
  chosenAccount: number | null;
  foldersByAccount: Record<number, Folder[]>;
  shownFolder: number | null;
  allShown: boolean;
  draftsShown: boolean;
  draftsCount: (accountId: number) => number;
  views: SidebarView[];
  download: { done: number; total: number | null } | null;
  /** The search index's update after an upgrade, while it runs. */
  searchUpdate?: { done: number; total: number } | null;
  paused: boolean;
  setPaused: (on: boolean) => void;
  rail: boolean;
  /** The update channel, where the sidebar shows the note of a ready update (the main frame). */
  updateChannel?: string;
  back?: () => void;
  forward?: () => void;
  showAll: () => void;
  pickAccount: (id: number) => void;
  pickFolder: (id: number) => void;
  showDrafts: () => void;
  /** Absent until there is a composer to open. */
  compose?: () => void;
  openSettings?: () => void;
  connect: () => void;
  toggleRail: () => void;
  chosen: () => void;
  folderAdded: (folder: Folder) => void;
  folderDeleted: (folder: Folder, moved: number) => void;
  storage?: Storage | null;
}

const folderId = (f: Folder) => f.path ?? f.name;

interface MenuState {
  x: number;
  y: number;
  group: string;
  id: string;
  hidden: boolean;
  folder: Folder | null;
}

export function Sidebar(p: SidebarProps) {
  const storage = p.storage === undefined ? safeStorage() : p.storage;
  const [arrangement, setArrangement] = useState<SidebarArrangement>(() => readArrangement(storage));
  const [moreStored, setMoreStored] = useState(() => {
    try {
      return storage?.getItem(MORE_KEY) === "open";
    } catch {
      return false;
    }
  });
  const [hiddenOpen, setHiddenOpen] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Folder | null>(null);
  const teamNames = useTeamNames(p.accounts);

  const update = (next: SidebarArrangement) => {
    setArrangement(next);
    writeArrangement(next, storage);
  };

  const chosen = p.accounts.find((a) => a.id === p.chosenAccount) ?? null;
  const views = arrange(p.views, (v) => v.id, groupOf(arrangement, VIEWS_GROUP));
  const mainViews = views.shown.filter((v) => !v.more);
  const moreViews = views.shown.filter((v) => v.more);
  const moreOpen = moreStored || moreViews.some((v) => v.current);
  const folderKey = chosen ? foldersGroup(chosen.email) : "";
  const accountFolders = chosen ? (p.foldersByAccount[chosen.id] ?? []) : [];
  const folders = arrange(accountFolders, folderId, groupOf(arrangement, folderKey));
  const hiddenCount = views.hidden.length + folders.hidden.length;
  const drafts = chosen ? p.draftsCount(chosen.id) : 0;
  const hasDraftsFolder = accountFolders.some((f) => f.role === "drafts");

  const viewDrag = useDragReorder(mainViews.length, (from, to) =>
    update(withMove(arrangement, VIEWS_GROUP, mainViews.map((v) => v.id), from, to)),
  );
  const folderDrag = useDragReorder(folders.shown.length, (from, to) =>
    update(withMove(arrangement, folderKey, folders.shown.map(folderId), from, to)),
  );

  const allUnread = p.accounts.filter((a) => a.prefs?.["in_all_inbox"] === true).reduce((n, a) => n + inboxUnread(p.foldersByAccount[a.id]), 0);

  const openMenu = (e: MouseEvent, group: string, id: string, hidden: boolean, folder: Folder | null) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, group, id, hidden, folder });
  };

  const viewRow = (v: SidebarView, extra: { hidden?: boolean } = {}) => (
    <NavButton
      current={v.current === true}
      label={v.label}
      rail={p.rail}
      greyed={extra.hidden}
      action={() => {
        p.chosen();
        v.action();
      }}
      menu={(e) => openMenu(e, VIEWS_GROUP, v.id, extra.hidden === true, null)}
    >
      {v.colour ? <TagDot colour={v.colour} /> : v.icon ? <Icon icon={v.icon} size="s" /> : null}
      <span class="nav-label">{v.label}</span>
      {v.tag && <span class="pill nav-pill">{v.tag}</span>}
      {!extra.hidden && <Icon icon={GripVertical} size="xs" class="nav-grip" />}
    </NavButton>
  );

  const folderRow = (f: Folder, extra: { hidden?: boolean } = {}) => {
    const name = folderDisplayName(f);
    const unread = f.role === "inbox" ? f.unread : 0;
    const draftCount = f.role === "drafts" && chosen ? drafts : 0;
    return (
      <NavButton
        current={p.shownFolder === f.id}
        label={unread > 0 ? translate("{name}, {n} unread", { name, n: formatNumber(unread) }) : name}
        rail={p.rail}
        greyed={extra.hidden}
        action={() => p.pickFolder(f.id)}
        menu={(e) => openMenu(e, folderKey, folderId(f), extra.hidden === true, f)}
      >
        <Icon icon={roleIcon(f.role)} size="s" />
        <span class="nav-label">{name}</span>
        <UnreadBadge count={unread} class="nav-count" />
        {draftCount > 0 && <span class="nav-count nav-count-plain">{formatNumber(draftCount)}</span>}
        {!extra.hidden && <Icon icon={GripVertical} size="xs" class="nav-grip" />}
      </NavButton>
    );
  };

  return (
    <div class="sidebar" data-rail={p.rail ? "" : undefined}>
      <div class="sidebar-head" data-drag-region="">
        {!inApp && (
          <span class="sidebar-brand">
            <span class="sidebar-mark" aria-hidden="true" />
            <span class="nav-label">Velmio</span>
          </span>
        )}
        <IconButton icon={ArrowLeft} label={translate("Back")} small disabled={!p.back} action={() => p.back?.()} />
        <IconButton icon={ArrowRight} label={translate("Forward")} small disabled={!p.forward} action={() => p.forward?.()} />
        <IconButton
          icon={p.rail ? PanelLeftOpen : PanelLeftClose}
          label={p.rail ? translate("Expand sidebar") : translate("Collapse sidebar")}
          small
          action={() => p.toggleRail()}
        />
      </div>
      <AccountSwitcher
        accounts={p.accounts}
        chosen={chosen}
        foldersByAccount={p.foldersByAccount}
        teamNames={teamNames}
        pick={p.pickAccount}
        connect={() => {
          p.chosen();
          p.connect();
        }}
      />
      {p.compose && (
        <button type="button" class="btn btn-primary sidebar-compose" data-tip={p.rail ? translate("New message") : undefined} onClick={() => p.compose?.()}>
          <Icon icon={PenSquare} size="s" />
          <span class="nav-label">{translate("New message")}</span>
        </button>
      )}
      <div class="sidebar-scroll">
        <ul class="nav-list">
          <li>
            <NavButton current={p.allShown} label={translate("All Inbox")} tip={p.rail ? translate("All Inbox") : translate("Every account's inbox")} rail={p.rail} action={() => p.showAll()}>
              <Icon icon={Inbox} size="s" />
              <span class="nav-label">{translate("All Inbox")}</span>
              <UnreadBadge count={allUnread} class="nav-count" />
            </NavButton>
          </li>
        </ul>
        {mainViews.length > 0 && (
          <ul {...viewDrag.listProps}>
            {mainViews.map((v, i) => (
              <li key={v.id} {...viewDrag.rowProps(i)}>
                {viewRow(v)}
              </li>
            ))}
          </ul>
        )}
        {moreViews.length > 0 && (
          <>
            <button
              type="button"
              class="nav-item nav-more"
              aria-expanded={moreOpen}
              onClick={() => {
                const next = !moreOpen;
                setMoreStored(next);
                try {
                  storage?.setItem(MORE_KEY, next ? "open" : "closed");
                } catch {
                  // Kept for this session only.
                }
              }}
            >
              <Icon icon={ChevronRight} size="s" class={moreOpen ? "nav-open" : undefined} />
              <span class="nav-label">{translate("More")}</span>
            </button>
            {moreOpen && (
              <ul class="nav-list nav-more-list">
                {moreViews.map((v) => (
                  <li key={v.id}>{viewRow(v)}</li>
                ))}
              </ul>
            )}
          </>
        )}
        <div class="nav-section">
          <span class="nav-label nav-section-label">{translate("Folders")}</span>
          {chosen && <IconButton icon={FolderPlus} label={translate("New folder")} small action={() => setCreating(true)} />}
        </div>
        {folders.shown.length > 0 && (
          <ul {...folderDrag.listProps} aria-label={translate("Folders")}>
            {folders.shown.map((f, i) => (
              <li key={f.id} {...folderDrag.rowProps(i)}>
                {folderRow(f)}
              </li>
            ))}
          </ul>
        )}
        {chosen && drafts > 0 && !hasDraftsFolder && (
          <ul class="nav-list nav-gap">
            <li>
              <NavButton
                current={p.draftsShown}
                label={translate("Drafts")}
                rail={p.rail}
                action={() => {
                  p.chosen();
                  p.showDrafts();
                }}
              >
                <Icon icon={FileText} size="s" />
                <span class="nav-label">{translate("Drafts")}</span>
                <span class="nav-count nav-count-plain">{formatNumber(drafts)}</span>
              </NavButton>
            </li>
          </ul>
        )}
        {hiddenCount > 0 && (
          <>
            <button type="button" class="nav-item nav-hidden-toggle" aria-expanded={hiddenOpen} onClick={() => setHiddenOpen(!hiddenOpen)}>
              <Icon icon={ChevronRight} size="s" class={hiddenOpen ? "nav-open" : undefined} />
              <span class="nav-label">{translate("{n} hidden", { n: formatNumber(hiddenCount) })}</span>
            </button>
            {hiddenOpen && (
              <ul class="nav-list nav-hidden-list">
                {views.hidden.map((v) => (
                  <li key={`v-${v.id}`}>{viewRow(v, { hidden: true })}</li>
                ))}
                {folders.hidden.map((f) => (
                  <li key={`f-${f.id}`}>{folderRow(f, { hidden: true })}</li>
                ))}
              </ul>
            )}
          </>
        )}
      </div>
      <div class="sidebar-foot">
        {p.updateChannel !== undefined && <UpdateNote rail={p.rail} channel={p.updateChannel} />}
        {p.download && <DownloadProgress done={p.download.done} total={p.download.total} paused={p.paused} setPaused={p.setPaused} />}
        {p.searchUpdate && <SearchUpdateProgress done={p.searchUpdate.done} total={p.searchUpdate.total} />}
        {p.openSettings && (
          <NavButton
            current={false}
            label={translate("Settings")}
            rail={p.rail}
            action={() => {
              p.chosen();
              p.openSettings?.();
            }}
          >
            <Icon icon={Settings} size="s" />
            <span class="nav-label">{translate("Settings")}</span>
            {!p.rail && <span class="nav-hint">{shortcutText("mod+comma")}</span>}
          </NavButton>
        )}
        <NavButton
          current={false}
          label={translate("Connect an inbox")}
          rail={p.rail}
          action={() => {
            p.chosen();
            p.connect();
          }}
        >
          <Icon icon={PlusCircle} size="s" />
          <span class="nav-label">{translate("Connect an inbox")}</span>
        </NavButton>
      </div>
      {menu && (
        <SidebarItemMenu
          x={menu.x}
          y={menu.y}
          hidden={menu.hidden}
          deletable={menu.folder?.role === "folder"}
          toggleHidden={() => update(withHidden(arrangement, menu.group, menu.id, !menu.hidden))}
          remove={() => setDeleting(menu.folder)}
          close={() => setMenu(null)}
        />
      )}
      {creating && chosen && <NewFolderDialog account={chosen} close={() => setCreating(false)} added={p.folderAdded} />}
      {deleting && <DeleteFolderDialog folder={deleting} close={() => setDeleting(null)} deleted={p.folderDeleted} />}
    </div>
  );
}

function NavButton({
  current,
  label,
  tip,
  rail,
  greyed,
  action,
  menu,
  children,
}: {
  current: boolean;
  label: string;
  tip?: string;
  rail: boolean;
  greyed?: boolean;
  action: () => void;
  menu?: (e: MouseEvent) => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`nav-item${greyed ? " nav-item-hidden" : ""}`}
      aria-current={current ? "page" : undefined}
      aria-label={rail ? label : undefined}
      data-tip={tip ?? (rail ? label : undefined)}
      onClick={() => action()}
      onContextMenu={menu}
    >
      {children}
    </button>
  );
}

/** Team names for the shared accounts' pills, asked once there is a shared account and again when their number changes. */
function useTeamNames(accounts: Account[]): Record<string, string> {
  const shared = accounts.filter((a) => a.prefs?.["team_shared"] === true).length;
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    if (shared === 0) return;
    let live = true;
    api.teamsStatus().then(
      (answer: { teams?: { team_id?: unknown; name?: unknown }[] } | null) => {
        if (!live) return;
        const out: Record<string, string> = {};
        for (const t of answer?.teams ?? []) if (t.team_id !== undefined && t.team_id !== null && typeof t.name === "string") out[String(t.team_id)] = t.name;
        setNames(out);
      },
      () => {
        // The pills keep reading "team".
      },
    );
    return () => {
      live = false;
    };
  }, [shared]);
  return names;
}
