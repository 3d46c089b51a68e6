// Smaller pieces of the sidebar: role icons, the "Move to" folder items, the item menu, the
// account switcher and the download progress.
import type { LucideIcon } from "lucide-preact";
import { Archive, Check, ChevronDown, Eye, EyeOff, FileText, Folder as FolderIcon, Inbox, Send, ShieldAlert, Trash2 } from "lucide-preact";
import { Avatar, ContextMenu, DownloadBar, DropdownMenu, Icon, MenuCount, MenuItem, MenuSep, RoleTargets } from "../components";
import { translate } from "../i18n";
import { formatNumber } from "../lib";
import type { MoveTarget } from "../components";
import type { Account, Folder } from "../generated/records";
import { accountName } from "./FolderDialogs";

export const ROLE_ICONS: Record<string, LucideIcon> = {
  inbox: Inbox,
  sent: Send,
  drafts: FileText,
  archive: Archive,
  junk: ShieldAlert,
  trash: Trash2,
};

export function roleIcon(role: string): LucideIcon {
  return ROLE_ICONS[role] ?? FolderIcon;
}

/** The unread count of a folder list's inbox folders. */
export function inboxUnread(folders: readonly Folder[] | undefined): number {
  return (folders ?? []).filter((f) => f.role === "inbox").reduce((sum, f) => sum + (f.unread ?? 0), 0);
}

/** The items of a "Move to" menu: one account's folders by path, or the four roles across accounts. */
export function FolderMoveItems({ folders, move, close }: { folders?: readonly Folder[] | null; move: (to: MoveTarget) => void; close: () => void }) {
  if (!folders) return <RoleTargets move={move} close={close} />;
  const pick = (to: MoveTarget) => () => {
    close();
    move(to);
  };
  return (
    <>
      {folders.map((f) => (
        <MenuItem key={f.id} icon={roleIcon(f.role)} label={f.name} action={pick({ path: f.path ?? f.name })} />
      ))}
    </>
  );
}

export function SidebarItemMenu({
  x,
  y,
  hidden,
  deletable,
  toggleHidden,
  remove,
  close,
}: {
  x: number;
  y: number;
  hidden: boolean;
  deletable: boolean;
  toggleHidden: () => void;
  remove: () => void;
  close: () => void;
}) {
  return (
    <ContextMenu x={x} y={y} label={translate("Sidebar item actions")} close={close}>
      <MenuItem
        icon={hidden ? Eye : EyeOff}
        label={hidden ? translate("Show in sidebar") : translate("Hide from sidebar")}
        action={() => {
          close();
          toggleHidden();
        }}
      />
      {deletable && (
        <MenuItem
          icon={Trash2}
          danger
          label={translate("Delete folder…")}
          action={() => {
            close();
            remove();
          }}
        />
      )}
    </ContextMenu>
  );
}

function hueOf(account: Account): number | undefined {
  const c = account.prefs?.["color"];
  return typeof c === "number" ? c : undefined;
}

export function AccountSwitcher({
  accounts,
  chosen,
  foldersByAccount,
  teamNames,
  pick,
  connect,
}: {
  accounts: Account[];
  chosen: Account | null;
  foldersByAccount: Record<number, Folder[]>;
  teamNames: Record<string, string>;
  pick: (id: number) => void;
  connect: () => void;
}) {
  return (
    <DropdownMenu
      label={translate("Switch account")}
      class="account-switcher-menu"
      fullWidth
      trigger={(props) => (
        <button
          type="button"
          class="account-switcher"
          ref={props.ref}
          aria-haspopup="menu"
          aria-expanded={props["aria-expanded"]}
          onClick={props.onClick}
          data-tip={translate("Switch account")}
          aria-label={chosen ? accountName(chosen) : translate("Switch account")}
        >
          {chosen && <Avatar name={chosen.email} address={chosen.email} size="xs" hue={hueOf(chosen)} />}
          <span class="nav-label">{chosen ? accountName(chosen) : ""}</span>
          <Icon icon={ChevronDown} size="s" class="nav-hint" />
        </button>
      )}
    >
      {(close) => (
        <>
          {accounts.map((a) => {
            const unread = inboxUnread(foldersByAccount[a.id]);
            const teamId = a.prefs?.["team_id"];
            const shared = a.prefs?.["team_shared"] === true;
            return (
              <MenuItem
                key={a.id}
                label={accountName(a)}
                leading={<Avatar name={a.email} address={a.email} size="xs" hue={hueOf(a)} />}
                trailing={
                  <>
                    {shared && <span class="pill">{(teamId !== undefined && teamId !== null && teamNames[String(teamId)]) || translate("team")}</span>}
                    {unread > 0 && <MenuCount>{formatNumber(unread)}</MenuCount>}
                    {chosen?.id === a.id && <Icon icon={Check} size="s" />}
                  </>
                }
                action={() => {
                  close();
                  pick(a.id);
                }}
              />
            );
          })}
          <MenuSep />
          <MenuItem
            label={translate("Connect an inbox")}
            action={() => {
              close();
              connect();
            }}
          />
        </>
      )}
    </DropdownMenu>
  );
}

/** The search index being brought up to date after an upgrade: searches answer meanwhile. */
export function SearchUpdateProgress({ done, total }: { done: number; total: number }) {
  const text = translate("Updating search {done}/{total}", { done: formatNumber(done), total: formatNumber(total) });
  return (
    <div class="download-progress search-update" data-tip={translate("Search works meanwhile.")}>
      <div class="download-progress-line">
        <span class="download-text">{text}</span>
      </div>
      <DownloadBar done={done} total={total} />
    </div>
  );
}

export function DownloadProgress({
  done,
  total,
  paused,
  setPaused,
}: {
  done: number;
  total: number | null;
  paused: boolean;
  setPaused: (on: boolean) => void;
}) {
  const text =
    total === null
      ? translate("Connecting to your inbox")
      : paused
        ? translate("Paused {done}/{total}", { done: formatNumber(done), total: formatNumber(total) })
        : translate("Downloading {done}/{total}", { done: formatNumber(done), total: formatNumber(total) });
  return (
    <div class={`download-progress${paused ? " download-paused" : ""}`}>
      <div class="download-progress-line">
        <span class="download-text">{text}</span>
        {total !== null && (
          <button
            type="button"
            class="link-button download-text"
            data-tip={paused ? undefined : translate("New mail still comes in.")}
            onClick={() => setPaused(!paused)}
          >
            {paused ? translate("Resume") : translate("Pause")}
          </button>
        )}
      </div>
      <DownloadBar done={done} total={total} />
    </div>
  );
}
