// The settings overlay over the main window: the navigation (groups of pages, the inboxes, a
// search over every setting's name) on the left and exactly one page on the right. The main
// frame owns which page is open; this frame only asks it to change or close.
import type { ComponentChildren, ComponentType } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createPortal } from "preact/compat";
import { ArrowLeft, PlusCircle, Search, X } from "lucide-preact";
import { Avatar, Icon, IconButton, accountHue } from "../components";
import { translate } from "../i18n";
import type { Account, ActivityRow, Folder, ThreadSummary } from "../generated/records";
import { InboxNavList } from "./InboxNavList";
import { SettingsPage } from "./blocks";
import { SettingsPages, fixedPage, inboxOfPage, searchSettings, settingsQuery } from "./pages";
import { AccountOffer } from "./pages/AccountOffer";
import { AdvancedPage } from "./pages/AdvancedPage";
import { AiSettingsPage } from "./pages/AiSettingsPage";
import { AppearancePage } from "./pages/AppearancePage";
import { GeneralPage } from "./pages/GeneralPage";
import { InboxSettingsPage } from "./pages/InboxSettingsPage";
import { NotificationsPage } from "./pages/NotificationsPage";
import { ShortcutsPage } from "./pages/ShortcutsPage";
import { StoragePage } from "./pages/StoragePage";
import { WritingPage } from "./pages/WritingPage";
import { PrivacyPage } from "./pages/PrivacyPage";
import { TemplatesPage } from "./pages/TemplatesPage";
import { FollowUpsPage } from "./pages/FollowUpsPage";
import { SpamPage } from "./pages/SpamPage";
import { FiltersPage } from "./pages/FiltersPage";
import { api } from "../lib";

/** What the main frame gives the overlay. */
export interface SettingsFrameProps {
  page: string;
  /** The service account's e-mail, "" when not signed in. */
  email: string;
  accounts: readonly Account[];
  foldersByAccount: Readonly<Record<number, Folder[]>>;
  changePage(page: string): void;
  close(): void;
  /** Reload the accounts and the lists. */
  accountsChanged(): void;
  /** What answers the AI changed (a key, a plan, the on-device model): ask the AI status again. */
  aiChanged(): void;
  /** Close the overlay and open the conversation. */
  openThread(row: ThreadSummary): void;
  /** Close the overlay, then remove the account. */
  disconnect(accountId: number): void;
  /** Remember the page, close the overlay and show the connect screen. */
  connect(): void;
  /** Make this inbox the one new messages come from (null: the selected inbox), then reload the accounts. */
  saveDefaultInbox(accountId: number | null): void;
  /** This device's saved mail was cleared: reload the lists and sync again. */
  savedMailCleared(): void;
  /** Start setting up a service account. */
  setUp(): void;
  /** This device left the service account: close the overlay and ask the account state again. */
  signedOut?(): void;
  /** What sorts or judges mail changed: reload the list and sync every account. */
  filtersChanged?(): void;
  /** A team action went through (a team started, joined, left or deleted, its people, invites,
   * shared inboxes or templates changed): restart the team feed and reload the accounts. */
  teamChanged?(): void;
  /** The agent access pages, which sit above the settings and come from the roof; without them
   * those pages show their title only. */
  mcpPage?: ComponentType<{ seeActivity: () => void }>;
  activityPage?: ComponentType<{ onOpenThread: (row: ActivityRow) => void }>;
  /** The Profile page of a signed-in device, from the account screens above the settings;
   * without it a signed-in device sees the page's title only. */
  accountPage?: ComponentType<{ email: string; signedOut: () => void; setUp: () => void }>;
  /** Settings › Team, from the team screens above the settings; without it the page shows its
   * title only. */
  teamsPage?: ComponentType<{ email: string; accounts: readonly Account[]; setUp: () => void; teamChanged: () => void }>;
}

/** Whether something on screen takes Escape before the overlay: a dialog or an open menu. */
function escapeTakenAbove(): boolean {
  return document.querySelector(".scrim, [role='menu']") !== null;
}

export function SettingsFrame(p: SettingsFrameProps) {
  const [text, setText] = useState("");
  // In the narrow layout the navigation and the page take turns; opening straight on a page
  // other than the first shows that page.
  const [pageChosen, setPageChosen] = useState(p.page !== "general");
  const live = useRef(p);
  live.current = p;

  // One listener for as long as the overlay is up, there from its first paint: the overlay comes
  // in a chunk of its own, drawn outside the event that asked for it.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || escapeTakenAbove()) return;
      event.preventDefault();
      live.current.close();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  // An inbox page whose account went away falls back to the first page.
  const inbox = inboxOfPage(p.page);
  const account = inbox === null ? null : (p.accounts.find((a) => a.id === inbox) ?? null);
  const gone = inbox !== null && account === null;
  useEffect(() => {
    if (gone) p.changePage("general");
  }, [gone]);

  const choose = (page: string) => {
    setPageChosen(true);
    p.changePage(page);
  };

  const query = settingsQuery(text);
  const hits = searchSettings(query, p.accounts);
  const connectLabel = translate("Connect an inbox");
  const connectButton = (
    <button type="button" class="settings-nav-item settings-connect" onClick={() => p.connect()}>
      <Icon icon={PlusCircle} size="s" />
      <span class="settings-nav-label">{connectLabel}</span>
    </button>
  );

  let nav: ComponentChildren;
  if (query === "") {
    nav = (
      <>
        {SettingsPages.map((group, g) => (
          <div class={`settings-group${g > 0 ? " settings-group-gap" : ""}`} key={group.heading}>
            <h2 class="settings-heading">{translate(group.heading)}</h2>
            <ul class="settings-nav-list">
              {group.pages.map((page) => (
                <li key={page.id}>
                  <button
                    type="button"
                    class="settings-nav-item"
                    aria-current={p.page === page.id ? "page" : undefined}
                    onClick={() => choose(page.id)}
                  >
                    <Icon icon={page.icon} size="s" />
                    <span class="settings-nav-label">{translate(page.label)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
        <div class="settings-group settings-group-gap">
          <h2 class="settings-heading">{translate("Inboxes")}</h2>
          <InboxNavList accounts={p.accounts} page={p.page} open={choose} accountsChanged={p.accountsChanged} />
          {connectButton}
        </div>
      </>
    );
  } else {
    const showConnect = connectLabel.toLowerCase().includes(query);
    nav = (
      <div class="settings-hits">
        {hits.length > 0 && (
          <ul class="settings-nav-list">
            {hits.map((hit) => (
              <li key={`${hit.page}|${hit.word}`}>
                <button type="button" class="settings-nav-item settings-hit" onClick={() => choose(hit.page)}>
                  {hit.account ? (
                    <Avatar name={hit.account.email} address={hit.account.email} size="xs" hue={accountHue(hit.account)} />
                  ) : (
                    hit.icon && <Icon icon={hit.icon} size="s" />
                  )}
                  <span class="settings-hit-text">
                    <span class="settings-nav-label">{hit.word}</span>
                    {hit.word !== hit.label && <span class="settings-hit-page">{hit.label}</span>}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {showConnect ? connectButton : hits.length === 0 && <p class="settings-none">{translate("No settings found")}</p>}
      </div>
    );
  }

  return createPortal(
    <div class="settings" role="dialog" aria-modal="true" aria-label={translate("Settings")} data-phone-page={pageChosen ? "" : undefined}>
      <nav class="settings-nav">
        <div class="settings-nav-bar" data-drag-region="">
          <span class="phone-only">
            <IconButton icon={X} label={translate("Close settings")} small action={() => p.close()} />
          </span>
        </div>
        <button type="button" class="settings-nav-item settings-back" onClick={() => p.close()}>
          <Icon icon={ArrowLeft} size="s" />
          <span class="settings-nav-label">{translate("Back to inbox")}</span>
        </button>
        <form
          class="settings-search"
          role="search"
          onSubmit={(event) => {
            event.preventDefault();
            const first = hits[0];
            if (query !== "" && first) choose(first.page);
          }}
        >
          <Icon icon={Search} size="s" />
          <input
            type="search"
            class="settings-search-field"
            aria-label={translate("Search settings")}
            placeholder={translate("Search settings")}
            value={text}
            onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape" || text === "") return;
              // The key clears the search and goes no further: the overlay stays.
              e.preventDefault();
              e.stopPropagation();
              setText("");
            }}
          />
          {text !== "" && <IconButton icon={X} label={translate("Clear search")} small action={() => setText("")} />}
        </form>
        <div class="settings-nav-scroll">{nav}</div>
      </nav>
      <main class="settings-main">
        <div class="settings-bar" data-drag-region="">
          <span class="phone-only">
            <IconButton icon={ArrowLeft} label={translate("Back to settings")} small action={() => setPageChosen(false)} />
          </span>
          <button
            type="button"
            class="btn btn-sm btn-ghost settings-close"
            aria-label={translate("Close")}
            aria-keyshortcuts="Escape"
            onClick={() => p.close()}
          >
            {translate("Close")}
            <span class="kbd">esc</span>
          </button>
        </div>
        <div class="settings-page-area" key={p.page}>
          {gone ? null : pageFor(p, account)}
        </div>
      </main>
    </div>,
    document.body,
  );
}

/** The page for an id. Pages whose screens are still to come show their title, so the navigation
 * and the search already lead somewhere. */
function pageFor(p: SettingsFrameProps, account: Account | null): ComponentChildren {
  if (account) {
    return (
      <InboxSettingsPage
        account={account}
        folders={p.foldersByAccount[account.id] ?? []}
        accountsChanged={p.accountsChanged}
        disconnect={() => p.disconnect(account.id)}
      />
    );
  }
  switch (p.page) {
    case "general":
      return <GeneralPage />;
    case "appearance":
      return <AppearancePage />;
    case "writing":
      return <WritingPage accounts={p.accounts} saveDefaultInbox={p.saveDefaultInbox} />;
    case "notifications":
      return <NotificationsPage />;
    case "shortcuts":
      return <ShortcutsPage />;
    case "advanced":
      return <AdvancedPage onCleared={p.savedMailCleared} />;
    case "mail":
      return <StoragePage />;
    case "spam":
      return <SpamPage filtersChanged={p.filtersChanged} />;
    case "rules":
      return <FiltersPage accounts={p.accounts} foldersByAccount={p.foldersByAccount} />;
    case "account":
      if (p.email === "") return <AccountOffer setUp={p.setUp} />;
      if (p.accountPage) return <p.accountPage email={p.email} signedOut={() => p.signedOut?.()} setUp={p.setUp} />;
      break;
    case "team":
      if (p.teamsPage) return <p.teamsPage email={p.email} accounts={p.accounts} setUp={p.setUp} teamChanged={() => p.teamChanged?.()} />;
      break;
  }
  if (p.page === "templates") return <TemplatesPage />;
  if (p.page === "follow_ups") return <FollowUpsPage />;
  if (p.page === "privacy") return <PrivacyPage />;
  if (p.page === "connections" && p.mcpPage) return <p.mcpPage seeActivity={() => p.changePage("activity")} />;
  if (p.page === "activity" && p.activityPage) {
    return (
      <p.activityPage
        onOpenThread={(row) => {
          if (row.account_id === null || !row.thread_id) return;
          // The conversation as the list would show it; one that is gone opens nothing.
          api.threadSummary(row.account_id, row.thread_id).then(
            (summary) => summary && p.openThread(summary),
            () => {},
          );
        }}
      />
    );
  }
  if (p.page === "ai") return <AiSettingsPage accounts={p.accounts} aiChanged={p.aiChanged} accountsChanged={p.accountsChanged} />;
  const fixed = fixedPage(p.page);
  return fixed ? <SettingsPage title={translate(fixed.label)} /> : null;
}
