// The main window's frame: accounts, folders, the current view and its history, the open
// conversation, the selection, the notice and the overlays. The three columns are drawn by the
// views given as slots; the frame keeps their state and carries out what they ask.
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { EmailActionsMenu, type ThreadAction, targetOf } from "../actions/EmailActionsMenu";
import { FrameActions } from "../actions/frameActions";
import { flyAway } from "../actions/flyAway";
import { actedRows, menuFlags } from "../actions/menu";
import { MarkReadUndoToast, MarkingToast, MoveUndoToast } from "../actions/Toasts";
import { type FolderInfo, type Row, currentLists } from "../lists";
import { FolderMoveItems } from "../sidebar/parts";
import { clearPictureSenders } from "../reader/pictureSenders";
import { ConfirmDialog, SelectionBar, deleteForGoodTitle } from "../components";
import { translate } from "../i18n";
import { api, clickedBanner, emitToPanel, messageOf, onShellEvent, runShell, type CommandError } from "../lib";
import { ConnectInbox } from "../connect/ConnectInbox";
import { useMailDrivers } from "../drivers/useMailDrivers";
import {
  ALL,
  EMPTY_HISTORY,
  type History,
  type HistoryEntry,
  type SmartTab,
  type View,
  badgeNumber,
  isListView,
  landingView,
  paneOf,
  readRail,
  recordSwitch,
  startTab,
  threadKey,
  travel,
  unreadTotal,
  writeRail,
} from "../frame/frameState";
import { PrintSheet } from "./PrintSheet";
import { useSettings } from "../frame/SettingsContext";
import type { Account, Folder, FrameApi, FrameSlots, OpenConversation, PrintMessage, ThreadRow } from "../frame/slots";

function asRow(value: unknown): ThreadRow | null {
  const v = value as ThreadRow | null;
  return v && typeof v === "object" && typeof v.account_id === "number" && typeof v.thread_id === "string" ? v : null;
}

export function MainFrame({
  signedOut,
  setUp,
  slots = {},
}: {
  signedOut: () => void;
  setUp: () => void;
  slots?: FrameSlots;
}) {
  const { settings } = useSettings();
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const [foldersByAccount, setFoldersByAccount] = useState<Record<number, Folder[]>>({});
  const [foldersKnown, setFoldersKnown] = useState(false);
  const [view, setView] = useState<View>(ALL);
  const [history, setHistory] = useState<History>(EMPTY_HISTORY);
  const [threads, setThreads] = useState<ThreadRow[]>([]);
  const [drafts, setDrafts] = useState<unknown[]>([]);
  const [listGeneration, setListGeneration] = useState(0);
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [smartTab, setSmartTab] = useState<SmartTab>(() => startTab(settings));
  const [open, setOpen] = useState<OpenConversation | null>(null);
  const [messages, setMessages] = useState<unknown[] | null>(null);
  const [selection, setSelectionState] = useState<{ keys: ReadonlySet<string>; anchor: string | null }>({ keys: new Set(), anchor: null });
  const [rail, setRail] = useState(readRail);
  const [navOpen, setNavOpen] = useState(false);
  const [settingsPage, setSettingsPage] = useState<string | null>(null);
  const [connecting, setConnecting] = useState<{ returnTo: string | null } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [needsSignIn, setNeedsSignIn] = useState<ReadonlySet<number>>(new Set());
  const [signingIn, setSigningIn] = useState<ReadonlySet<number>>(new Set());
  const [laterCounts, setLaterCounts] = useState<Record<string, number>>({});
  const [tags, setTags] = useState<unknown[]>([]);
  const [aiKey, setAiKey] = useState(false);
  const [mailHealth, setMailHealth] = useState<unknown>(null);
  const [deleting, setDeleting] = useState<ThreadRow[] | null>(null);
  const [printing, setPrinting] = useState<{ subject?: string; messages: PrintMessage[] } | null>(null);
  const [menu, setMenu] = useState<{ row: ThreadRow; x: number; y: number } | null>(null);
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);

  const chosenAccount = accounts && accounts.length > 0 ? (accounts.some((a) => a.id === picked) ? picked : accounts[0]!.id) : null;

  // The latest state for event handlers installed once.
  const live = useRef({ view, history, chosenAccount, foldersByAccount, foldersKnown, accounts, settings, open });
  live.current = { view, history, chosenAccount, foldersByAccount, foldersKnown, accounts, settings, open };
  const liveRows = useRef({ threads, selection });
  liveRows.current = { threads, selection };

  // The list actions of this frame; they read the frame's newest state through `live`.
  const actionsRef = useRef<FrameActions | null>(null);
  if (!actionsRef.current) {
    actionsRef.current = new FrameActions(api as unknown as ConstructorParameters<typeof FrameActions>[0], {
      lists: currentLists,
      rows: () => liveRows.current.threads as Row[],
      open: () => live.current.open,
      closeReader: () => {
        setOpen(null);
        setMessages(null);
      },
      selection: () => liveRows.current.selection.keys,
      setSelection: (keys, anchor) => setSelectionState({ keys, anchor: keys.size === 0 ? null : (anchor ?? liveRows.current.selection.anchor) }),
      setNotice: (text) => setNotice(text),
      setting: (name) => live.current.settings[name],
      folders: () => live.current.foldersByAccount as unknown as Record<number, FolderInfo[]>,
      accountIds: () => (live.current.accounts ?? []).map((a) => a.id),
      unreadChanged: () => emitToPanel("unread-changed"),
      mailChanged: () => emitToPanel("mail-changed"),
      rowElement: (row) => document.querySelector<HTMLElement>(`[data-key="${CSS.escape(threadKey(row))}"]`),
      deleteEffect: (element, mode, count) => void flyAway(element, mode, count),
      changed: () => redraw(0),
    });
  }
  const actions = actionsRef.current;
  useEffect(() => () => actions.stop(), []);
  // The picture senders are kept page-wide only while a frame is up.
  useEffect(() => () => clearPictureSenders(), []);

  const loadFolders = async (accountId: number) => {
    try {
      const folders = (await api.listFolders(accountId)) as Folder[];
      setFoldersByAccount((all) => ({ ...all, [accountId]: folders }));
    } catch {
      // The list view keeps what it had; the next refresh tries again.
    }
  };

  const loadAccounts = async () => {
    try {
      const list = (await api.listAccounts()) as Account[];
      setAccounts(list);
      await Promise.all(list.map((a) => loadFolders(a.id)));
      setFoldersKnown(true);
    } catch (e) {
      setAccounts((a) => a ?? []);
      setNotice(messageOf(e));
    }
  };

  const loadDrafts = () =>
    api.draftList().then(
      (d: unknown) => setDrafts(Array.isArray(d) ? d : []),
      () => {},
    );

  const drivers = useMailDrivers({
    accounts,
    foldersByAccount,
    view,
    settings,
    notice,
    setNotice,
    setFolders: (id, folders) => setFoldersByAccount((all) => ({ ...all, [id]: folders })),
    clearMail: () => {
      setFoldersByAccount({});
      setThreads([]);
    },
    addNeedsSignIn: (id) => setNeedsSignIn((s) => (s.has(id) ? s : new Set(s).add(id))),
    dropNeedsSignIn: (id) => setNeedsSignIn((s) => (s.has(id) ? without(s, id) : s)),
    setHealth: setMailHealth,
  });

  // Start: the accounts, then the loads the other columns use; those the core does not answer
  // yet leave their state empty.
  useEffect(() => {
    void loadAccounts();
    void loadDrafts();
    api.tagsList().then((t: unknown) => setTags(Array.isArray(t) ? t : []), () => {});
    api.aiStatus().then((s: { has_key?: boolean } | null) => setAiKey(s?.has_key === true), () => {});
    api.laterCounts().then((c: Record<string, number> | null) => setLaterCounts(c ?? {}), () => {});
  }, []);

  // Accounts that left: their folders go, and the open conversation closes when its account left.
  useEffect(() => {
    if (!accounts) return;
    const ids = new Set(accounts.map((a) => a.id));
    setFoldersByAccount((all) => {
      const kept = Object.fromEntries(Object.entries(all).filter(([id]) => ids.has(Number(id))));
      return Object.keys(kept).length === Object.keys(all).length ? all : kept;
    });
    setOpen((o) => (o && !ids.has(o.account_id) ? null : o));
  }, [accounts]);

  // A folder view whose folder went away falls back to All.
  useEffect(() => {
    const landed = landingView(view, foldersByAccount, foldersKnown);
    if (landed !== view) goTo(landed, false);
  }, [foldersByAccount, foldersKnown]);

  const clearSelection = () => setSelectionState({ keys: new Set(), anchor: null });

  /** Shows a view; `record` pushes the current one on the back history. */
  function goTo(next: View, record: boolean, account?: number | null) {
    const cur = live.current;
    void actions.undo.moveNow();
    if (record) setHistory((h) => recordSwitch(h, { view: cur.view, account: cur.chosenAccount }, next));
    if (account !== undefined && account !== null && cur.accounts?.some((a) => a.id === account)) setPicked(account);
    setView(next);
    clearSelection();
    setOpen(null);
    setMessages(null);
    if (!isListView(next)) setThreads([]);
  }

  function step(direction: "back" | "forward") {
    const cur = live.current;
    if (direction === "back" && cur.settings["layout"] === "full" && cur.open) {
      setOpen(null);
      setMessages(null);
      return;
    }
    const moved = travel(cur.history, { view: cur.view, account: cur.chosenAccount }, direction);
    if (!moved) return;
    setHistory(moved.history);
    goTo(landingView(moved.to.view, cur.foldersByAccount, cur.foldersKnown), false, moved.to.account);
  }

  function openConversation(row: ThreadRow) {
    setOpen({ account_id: row.account_id, thread_id: row.thread_id, folder_id: row.folder_id });
    setMessages(null);
    api.getThread(row.account_id, row.thread_id, row.folder_id).then(
      (t: { messages?: unknown[] } | unknown[]) => setMessages(Array.isArray(t) ? t : (t?.messages ?? [])),
      (e: unknown) => setNotice(messageOf(e)),
    );
  }

  /** A conversation from outside the list (a banner, the panel): shown over a list view. */
  function openFromOutside(row: ThreadRow) {
    setSettingsPage(null);
    if (!isListView(live.current.view)) goTo(ALL, true);
    openConversation(row);
  }

  // Events of the shell and of the panel.
  useEffect(() => {
    const banner = () =>
      clickedBanner().then(
        (summary) => {
          const row = asRow(summary);
          if (row) openFromOutside(row);
        },
        () => {},
      );
    void banner();
    const stops = [
      onShellEvent("banner-clicked", () => void banner()),
      onShellEvent("open-thread", (payload) => {
        const row = asRow(payload);
        if (row) openFromOutside(row);
      }),
      onShellEvent("open-settings", () => setSettingsPage((p) => p ?? "general")),
      onShellEvent("travel", (payload) => step(payload === "back" ? "back" : "forward")),
      onShellEvent("show-unread", () => {
        setSettingsPage(null);
        setUnreadOnly(true);
        setSmartTab("all");
        goTo(ALL, true);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  // The unread total to the Dock badge and the panel; the badge empties when the frame goes.
  const total = unreadTotal(foldersByAccount);
  const dockBadge = settings["dock_badge"];
  useEffect(() => {
    if (!foldersKnown) return;
    runShell("set_dock_badge", { count: badgeNumber(total, dockBadge) });
    emitToPanel("unread-changed", total);
  }, [total, dockBadge, foldersKnown]);
  useEffect(
    () => () => {
      runShell("set_dock_badge", { count: 0 });
    },
    [],
  );

  // The web view's own menu shows only where it helps: fields, editors, selectable text.
  useEffect(() => {
    const onMenu = (event: MouseEvent) => {
      if (!pageMenuAllowed(event.target)) event.preventDefault();
    };
    document.addEventListener("contextmenu", onMenu);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, []);

  // A change of the list's make-up closes the reader and reloads once the change is saved.
  const shape = `${settings["conversations"] ?? ""}|${settings["smart_tabs"] ?? ""}`;
  const firstShape = useRef(shape);
  const { whenSaved } = useSettings();
  useEffect(() => {
    if (shape === firstShape.current) return;
    firstShape.current = shape;
    setOpen(null);
    setMessages(null);
    void whenSaved().then(() => {
      setListGeneration((g) => g + 1);
      for (const a of live.current.accounts ?? []) void loadFolders(a.id);
    });
  }, [shape]);

  // open_first "selected": the chosen account's inbox once it is known, once per frame.
  const openedFirst = useRef(false);
  useEffect(() => {
    if (openedFirst.current || settings["open_first"] !== "selected" || chosenAccount === null) return;
    const inbox = foldersByAccount[chosenAccount]?.find((f) => f.role === "inbox");
    if (!inbox) return;
    openedFirst.current = true;
    goTo({ kind: "folder", folderId: inbox.id }, false);
  }, [foldersByAccount, chosenAccount]);

  const signInAgain = async (accountId: number) => {
    const account = accounts?.find((a) => a.id === accountId);
    if (!account) return;
    setSigningIn((s) => new Set(s).add(accountId));
    try {
      await api.mailSignIn(account.email, account.auth);
      setNeedsSignIn((s) => without(s, accountId));
      api.sync(accountId).catch(() => {});
    } catch (e) {
      if ((e as CommandError).code !== "cancelled") setNotice(messageOf(e));
    } finally {
      setSigningIn((s) => without(s, accountId));
    }
  };

  const disconnect = async (accountId: number) => {
    try {
      await api.removeAccount(accountId);
      await Promise.all([loadAccounts(), loadDrafts()]);
    } catch (e) {
      setNotice(messageOf(e));
    }
  };

  const added = (account: Account) => {
    setAccounts((list) => {
      const rest = (list ?? []).filter((a) => a.id !== account.id);
      const at = (list ?? []).findIndex((a) => a.id === account.id);
      if (at < 0) return [...rest, account];
      const copy = [...(list ?? [])];
      copy[at] = account;
      return copy;
    });
    setNeedsSignIn((s) => without(s, account.id));
    void drivers.refreshHealth(true);
    void loadFolders(account.id).then(() => setFoldersKnown(true));
    setConnecting(null);
  };

  const frame: FrameApi = useMemo(
    () => ({
      accounts: accounts ?? [],
      chosenAccount,
      chooseAccount(id) {
        setPicked(id);
        const inbox = live.current.foldersByAccount[id]?.find((f) => f.role === "inbox");
        goTo(inbox ? { kind: "folder", folderId: inbox.id } : ALL, true, id);
      },
      foldersByAccount,
      setFolders: (id, folders) => setFoldersByAccount((all) => ({ ...all, [id]: folders })),
      reloadFolders: loadFolders,
      reloadAccounts: loadAccounts,
      view,
      switchView: (next, options) => goTo(next, options?.record ?? true),
      back: () => step("back"),
      forward: () => step("forward"),
      canBack: history.back.length > 0 || (settings["layout"] === "full" && open !== null),
      canForward: history.ahead.length > 0,
      history,
      drafts,
      reloadDrafts: loadDrafts,
      listGeneration,
      reloadList: () => setListGeneration((g) => g + 1),
      threads,
      setThreads,
      unreadOnly,
      setUnreadOnly,
      smartTab,
      setSmartTab,
      open,
      messages,
      setMessages,
      openConversation,
      closeConversation: () => {
        setOpen(null);
        setMessages(null);
      },
      selection: selection.keys,
      anchor: selection.anchor,
      setSelection: (keys, anchor = null) => setSelectionState({ keys, anchor }),
      rail,
      toggleRail: () =>
        setRail((r) => {
          writeRail(!r);
          return !r;
        }),
      navOpen,
      setNavOpen,
      settingsPage,
      openSettings: setSettingsPage,
      openConnect: () => {
        setConnecting({ returnTo: settingsPage });
        setSettingsPage(null);
      },
      notice,
      setNotice,
      needsSignIn,
      signingIn,
      markNeedsSignIn: (id) => setNeedsSignIn((s) => new Set(s).add(id)),
      signInAgain,
      disconnect,
      laterCounts,
      tags,
      aiKey,
      mailHealth,
      refreshing: drivers.refreshing,
      refreshMail: drivers.refreshMail,
      syncAccounts: drivers.syncAccounts,
      refreshHealth: drivers.refreshHealth,
      askDeleteForever: setDeleting,
      actions,
      openActionsMenu: (row, x, y) => setMenu({ row, x, y }),
      menuKey: menu ? threadKey(menu.row) : null,
      print: (subject, list) => setPrinting({ subject, messages: list }),
      signedOut,
      setUp,
    }),
    [accounts, chosenAccount, foldersByAccount, view, history, drafts, listGeneration, threads, unreadOnly, smartTab, open, messages, selection, rail, navOpen, settingsPage, notice, needsSignIn, signingIn, laterCounts, tags, aiKey, mailHealth, settings, drivers.refreshing, menu],
  );

  if (accounts === null) return null;

  if (accounts.length === 0 || connecting) {
    const canCancel = accounts.length > 0;
    return (
      <div class="connect-screen">
        <ConnectInbox
          added={added}
          cancel={
            canCancel
              ? () => {
                  setSettingsPage(connecting?.returnTo ?? null);
                  setConnecting(null);
                }
              : undefined
          }
        />
        <NoticeToast notice={notice} dismiss={() => setNotice(null)} />
      </div>
    );
  }

  const selectedRows = threads.filter((t) => selection.keys.has(threadKey(t)));
  const roleOf = (row: ThreadRow) => foldersByAccount[row.account_id]?.find((f) => f.id === row.folder_id)?.role ?? "";
  const selectedRoles = selectedRows.map(roleOf);
  const some = selectedRows.length > 0;
  return (
    <>
      <div
        class="app-frame"
        data-drag-region=""
        data-pane={paneOf(navOpen, selection.keys.size === 0, open !== null)}
        data-picking={selection.keys.size > 0 ? "" : undefined}
        data-rail={rail ? "" : undefined}
        data-layout={settings["layout"] === "full" ? "full" : undefined}
        data-view={view.kind}
      >
        <nav class="frame-sidebar" data-slot="sidebar" aria-label={translate("Mailboxes")}>
          {slots.sidebar?.(frame)}
        </nav>
        <section class="frame-list" data-slot="list">
          {slots.list?.(frame)}
        </section>
        <section class="frame-reader" data-slot="reader">
          {selection.keys.size > 0 ? (
            <SelectionBar
              count={selection.keys.size}
              inBin={some && selectedRoles.every((r) => r === "trash" || r === "junk")}
              inSpam={some && selectedRoles.every((r) => r === "junk")}
              canGoToInbox={some && selectedRoles.every((r) => r !== "inbox")}
              action={(what) => void actions.mark(selectedRows as Row[], what)}
              move={(to) => actions.move(selectedRows as Row[], targetOf(to))}
              moveItems={
                new Set(selectedRows.map((r) => r.account_id)).size === 1
                  ? (close) => (
                      <FolderMoveItems
                        folders={foldersByAccount[selectedRows[0]!.account_id] ?? null}
                        move={(to) => actions.move(selectedRows as Row[], targetOf(to))}
                        close={close}
                      />
                    )
                  : undefined
              }
              clear={clearSelection}
            />
          ) : (
            slots.reader?.(frame)
          )}
        </section>
      </div>
      {deleting && (
        <ConfirmDialog
          title={deleteForGoodTitle(deleting.length)}
          body={translate("This can't be undone.")}
          confirmLabel={translate("Yes, delete for good")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setDeleting(null)}
          confirm={() => {
            const rows = deleting;
            setDeleting(null);
            void deleteForever(rows);
          }}
        />
      )}
      {menu && (
        <ActionsMenu
          menu={menu}
          threads={threads as Row[]}
          selection={selection.keys}
          folders={foldersByAccount as unknown as Record<number, FolderInfo[]>}
          close={() => setMenu(null)}
          run={runAction}
        />
      )}
      {actions.markAllProgress !== null && <MarkingToast count={actions.markAllProgress} />}
      {actions.undo.waiting && (
        <MoveUndoToast move={actions.undo.waiting} onUndo={() => actions.undoMove()} onDismiss={() => void actions.undo.moveNow()} />
      )}
      {actions.markAllToast && (
        <MarkReadUndoToast count={actions.markAllToast.count} onUndo={() => void actions.undoMarkAll()} onDismiss={() => actions.dismissMarkAll()} />
      )}
      {printing && <PrintSheet subject={printing.subject} messages={printing.messages} close={() => setPrinting(null)} />}
      <NoticeToast notice={notice} dismiss={() => setNotice(null)} />
    </>
  );

  /** Delete for good after the question: the open conversation alone through its own command,
   * anything else as a mark of every row. */
  async function deleteForever(rows: ThreadRow[]) {
    const only = rows.length === 1 ? rows[0]! : null;
    if (only && open && threadKey(open) === threadKey(only) && selection.keys.size === 0) await actions.deleteOpenForever(only as Row);
    else await actions.mark(rows as Row[], "delete_forever");
  }

  /** What the actions menu hands over, for the rows it acts on. */
  function runAction(action: ThreadAction, row: ThreadRow, rows: ThreadRow[]) {
    const keys = liveRows.current.selection.keys;
    switch (action.kind) {
      case "select": {
        const next = new Set(keys);
        if (next.has(threadKey(row))) next.delete(threadKey(row));
        else next.add(threadKey(row));
        setSelectionState({ keys: next, anchor: next.size === 0 ? null : threadKey(row) });
        return;
      }
      case "select_all":
        setSelectionState({ keys: new Set(liveRows.current.threads.map(threadKey)), anchor: null });
        return;
      case "clear_selection":
        clearSelection();
        return;
      case "mark":
        void actions.mark(rows as Row[], action.action);
        return;
      case "move":
        actions.move(rows as Row[], action.to);
        return;
      case "delete_forever":
        setDeleting(rows);
        return;
    }
  }
}

/** The actions menu of one row, with the rows it acts on and their flags. */
function ActionsMenu({
  menu,
  threads,
  selection,
  folders,
  close,
  run,
}: {
  menu: { row: ThreadRow; x: number; y: number };
  threads: Row[];
  selection: ReadonlySet<string>;
  folders: Record<number, FolderInfo[]>;
  close: () => void;
  run: (action: ThreadAction, row: ThreadRow, rows: ThreadRow[]) => void;
}) {
  const row = (threads.find((t) => threadKey(t) === threadKey(menu.row)) ?? menu.row) as Row;
  const acted = actedRows(row, selection, threads);
  return (
    <EmailActionsMenu
      x={menu.x}
      y={menu.y}
      thread={row}
      isPicked={selection.has(threadKey(row))}
      allPicked={threads.length > 0 && threads.every((t) => selection.has(threadKey(t)))}
      flags={menuFlags(acted, folders)}
      onAction={(a) => run(a, row, acted)}
      onClose={close}
    />
  );
}

function without(set: ReadonlySet<number>, id: number): ReadonlySet<number> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

/** Whether a right-click may show the web view's own menu. */
export function pageMenuAllowed(target: EventTarget | null): boolean {
  const selected = window.getSelection?.()?.toString() ?? "";
  if (selected !== "") return true;
  const el = target instanceof Element ? target : null;
  return el?.closest("input, textarea, [contenteditable=''], [contenteditable='true'], .selectable") != null;
}

function NoticeToast({ notice, dismiss }: { notice: string | null; dismiss: () => void }) {
  if (!notice) return null;
  return (
    <div class="toast notice-toast" role="status">
      <span>{notice}</span>
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => dismiss()}>
        {translate("Dismiss")}
      </button>
    </div>
  );
}

export type { HistoryEntry };
