// The main window's frame: accounts, folders, the current view and its history, the open
// conversation, the selection, the notice and the overlays, kept in the frame store. The three
// columns are drawn by the views given as slots; the frame hands them the store's state and
// carries out what they ask.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { EmailActionsMenu, type ThreadAction, targetOf } from "../actions/EmailActionsMenu";
import { FrameActions } from "../actions/frameActions";
import { flyAway } from "../actions/flyAway";
import { actedRows, menuFlags } from "../actions/menu";
import { MarkReadUndoToast, MarkingToast, MoveUndoToast } from "../actions/Toasts";
import { type Row, ShownLists, ShownListsContext } from "../lists";
import { FolderMoveItems } from "../sidebar/parts";
import { clearPictureSenders } from "../reader/pictureSenders";
import { printConversation } from "../reader/print";
import type { MessageDetail } from "../reader/types";
import { ConfirmDialog, SelectionBar, deleteForGoodTitle, setOpenAiSettings } from "../components";
import { contactsCache } from "../contacts";
import { unsubscribeQueue } from "../newsletters";
import { translate } from "../i18n";
import { api, clickedBanner, emitToPanel, holdCommandsBut, messageOf, nextAnswerOf, onShellEvent, openOutsidePage, registerFlusher, runShell } from "../lib";
import { useMailDrivers } from "../drivers/useMailDrivers";
import { ALL, type HistoryEntry, badgeNumber, isListView, paneOf, threadKey, unreadTotal } from "../frame/frameState";
import { FrameStore, readOf } from "../frame/frameStore";
import { LaterTimeDialog, tomorrowMorning } from "../later";
import { StartOrder } from "../frame/startOrder";
import { accountPageView, activityPageView, composeView, connectView, mcpPageView, sendApprovalView, settingsView, teamPanelView, teamsPageView } from "./lazyParts";
import { DeviceApprovalPrompt } from "../connect/DeviceApprovalPrompt";
import { useSendApprovals } from "../agents/approvals";
import { useStore, useStorePart } from "../frame/useStore";
import { SendingToasts } from "../frame/SendingToasts";
import { PrintSheet } from "./PrintSheet";
import { useSettings } from "../frame/SettingsContext";
import type { Account, Folder, SearchArgInput, Tag } from "../generated/records";
import { TagsContext } from "../tags";
import type { FrameApi, FrameRead, FrameSlots } from "../frame/slots";
import { Composer } from "./composer";
import { type KeyAction, frameKeyListener } from "./keys";
import { UpdateBar, useAutomaticChecks } from "../updates";
import { CommandBar } from "../search/CommandBar";
import { askingFor, quickAnswerOverlay } from "../ask/quickAnswerFrame";
import { frameCommands } from "./commands";
import {
  type LocalAnswer,
  type MeaningAnswer,
  type SearchCalls,
  SearchState,
  type ServerAnswer,
  type UnderstandAnswer,
} from "../search/searchState";
import { findFolder } from "../lists";
import type { View } from "../frame/frameState";

function asRow(value: unknown): Row | null {
  const v = value as Row | null;
  return v && typeof v === "object" && typeof v.account_id === "number" && typeof v.thread_id === "string" ? v : null;
}

export function MainFrame({
  signedOut,
  setUp,
  email = "",
  slots = {},
}: {
  signedOut: () => void;
  setUp: () => void;
  /** The service account's e-mail, "" when not signed in. */
  email?: string;
  slots?: FrameSlots;
}) {
  const { settings, whenSaved } = useSettings();
  const liveSettings = useRef(settings);
  liveSettings.current = settings;
  const root = useRef({ signedOut, setUp });
  root.current = { signedOut, setUp };
  // The toasts of the list actions live in the actions; they ask for a new draw.
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);

  // The frame's state; the lists its list column has up (the reader, the actions and the drivers
  // reach them there); the list actions, which read the newest state from both.
  const made = useRef<{
    store: FrameStore;
    shown: ShownLists;
    actions: FrameActions;
    composer: Composer;
    order: StartOrder;
    release: () => void;
    search: SearchState;
    searchInput: { current: HTMLInputElement | null };
  } | null>(null);
  const syncAll = useRef<() => void>(() => undefined);
  if (!made.current) {
    const shown = new ShownLists();
    let actions: FrameActions | null = null;
    let search: SearchState | null = null;
    const store = new FrameStore(api, {
      settings: () => liveSettings.current,
      leavingView: () => {
        void actions?.undo.moveNow();
        if (store.state.view.kind === "search") search?.leave();
      },
    });
    actions = new FrameActions(api, {
      lists: () => shown.state,
      rows: () => store.state.threads,
      open: () => store.state.open,
      closeReader: () => store.closeConversation(),
      selection: () => store.state.selection,
      setSelection: (keys, anchor) => store.setSelection(keys, keys.size === 0 ? null : (anchor ?? store.state.anchor)),
      setNotice: (text) => store.set({ notice: text }),
      setting: (name) => liveSettings.current[name],
      folders: () => store.state.foldersByAccount,
      accountIds: () => (store.state.accounts ?? []).map((a) => a.id),
      unreadChanged: () => emitToPanel("unread-changed"),
      mailChanged: () => emitToPanel("mail-changed"),
      laterChanged: () => store.loadLaterCounts(),
      rowElement: (row) => document.querySelector<HTMLElement>(`[data-key="${CSS.escape(threadKey(row))}"]`),
      deleteEffect: (element, mode, count) => void flyAway(element, mode, count),
      changed: () => redraw(0),
      openPage: (url) => openOutsidePage(url),
    });
    // The start's order: until the first list is painted, the core hears only the accounts and
    // that list. Its answer (rows, or a failure for the notice) is drawn in the tasks it
    // starts, before the next frame; the rest of the start follows that frame.
    const release = holdCommandsBut(["list_accounts", "list_all", "list_threads"]);
    const order = new StartOrder(() => {
      release();
      store.set({ started: true });
    });
    void nextAnswerOf(["list_all", "list_threads"]).then(() => order.listShown());
    const reloadList = () => store.set({ listGeneration: store.state.listGeneration + 1 });
    const composer = new Composer(api, {
      accounts: () => store.state.accounts ?? [],
      chosenAccount: () => store.chosenAccount,
      open: () => store.state.open,
      setting: (name) => liveSettings.current[name],
      notice: (text) => store.set({ notice: text }),
      reloadDrafts: () => store.loadDrafts(),
      reloadList,
      reloadAccounts: () => store.loadAccounts(),
      syncAll: () => syncAll.current(),
      openSettings: (page) => store.set({ settingsPage: page }),
      showRow: (row) => {
        store.setSelection(new Set(), null);
        const open = store.state.open;
        const listed = store.state.threads.find((t) => threadKey(t) === threadKey(row));
        if ((!open || threadKey(open) !== threadKey(row)) && listed) store.openConversation(listed);
      },
      archive: (open) => {
        const row = store.state.threads.find((t) => threadKey(t) === threadKey(open));
        if (row) actions?.move([row], "archive");
      },
    });
    const searchInput: { current: HTMLInputElement | null } = { current: null };
    // The search answers are generic objects in the command table: their shapes are the search's.
    const calls: SearchCalls = {
      searchMail: (query, extra, most) => api.searchMail(query, extra, most) as Promise<LocalAnswer>,
      searchServers: (query) => api.searchServers(query as SearchArgInput) as Promise<ServerAnswer>,
      searchMeaning: (text) => api.searchMeaning(text) as Promise<MeaningAnswer>,
      searchUnderstand: (text, today, offset) => api.searchUnderstand(text, today, offset) as Promise<UnderstandAnswer>,
    };
    search = new SearchState(
      calls,
      {
        inSearch: () => store.state.view.kind === "search",
        folderAccount: () => {
          const v = store.state.view;
          return v.kind === "folder" ? (findFolder(store.state.foldersByAccount, v.folderId)?.account_id ?? null) : null;
        },
        currentView: () => store.state.view,
        enterSearch: () => {
          // Straight into the search view: no history entry, so Back never returns to a search.
          void actions?.undo.moveNow();
          store.set({ view: { kind: "search" }, selection: new Set(), anchor: null, open: null, messages: null, threads: [] });
          shown.state?.setLoading(true);
        },
        showThreads: (rows) => shown.state?.showLoaded(rows) ?? 0,
        doneLoading: () => shown.state?.setLoading(false),
        notice: (text) => store.set({ notice: text }),
        returnTo: (view) => store.goTo(view as View, false),
        // The key as ai_status reports it; until it answers (or when it fails) there is none.
        aiOn: () => store.state.aiKey && liveSettings.current["ai_search"] === "on",
        textChanged: () => {},
        blurBox: () => searchInput.current?.blur(),
      },
    );
    made.current = { store, shown, actions, composer, order, release, search, searchInput };
  }
  const { store, shown, actions, composer, order, release, search, searchInput } = made.current;
  const [commandBar, setCommandBar] = useReducer((_: boolean, on: boolean) => on, false);
  const state = useStore(store)!;
  const composing = useStore(composer)!;
  // The queue's entries alone: its clock ticks four times a second and redraws only its toasts.
  const queued = useStorePart(composer.queue, (q) => q.entries);
  useEffect(() => {
    // For the frame's whole life: a restart first sends what waits in the queue and carries out a
    // move held for undo.
    const stopFlusher = registerFlusher(() => Promise.allSettled([composer.queue.flush(), actions.undo.moveNow()]));
    return () => {
      stopFlusher();
      composer.stop();
      actions.stop();
      order.stop();
      release();
      contactsCache.clear();
      unsubscribeQueue.forgetList();
    };
  }, []);
  // The window's keys, read against the newest state at each key.
  useEffect(() => {
    const listener = frameKeyListener({
      state: () => {
        const s = store.state;
        const c = composer.state;
        return {
          setting: (name) => liveSettings.current[name],
          connecting: s.connecting !== null || (s.accounts?.length ?? 0) === 0,
          starting: c.starting,
          listView: isListView(s.view),
          conversationOpen: s.open !== null,
          selectionSize: s.selection.size,
          settingsOpen: s.settingsPage !== null,
          inlineComposer: c.draftId !== null && c.inlineKey !== null,
          composer: c.draftId !== null,
          accounts: s.accounts?.length ?? 0,
        };
      },
      run: (action) => runKey(action),
    });
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
  // An inline reply follows its conversation: leaving that conversation closes it (the draft stays).
  useEffect(() => composer.conversationChanged(state.open), [state.open]);
  // The picture senders are kept page-wide only while a frame is up.
  useEffect(() => () => clearPictureSenders(), []);

  const drivers = useMailDrivers(store, () => shown.state, undefined, () => root.current.signedOut());
  syncAll.current = () => void drivers.syncAccounts();
  // Emails AI apps want to send wait for the user's answer, asked for once the frame has started.
  const approvals = useSendApprovals(state.started);

  // Start: the accounts, asked as the frame is first drawn (a layout effect: it draws nothing
  // until they come, so no paint is worth waiting for); the first list follows as the list column
  // shows. Without a list to wait for (no accounts, the connect screen, no list column) the rest
  // of the start runs at once.
  useLayoutEffect(() => {
    void store.loadAccounts();
  }, []);
  useEffect(() => {
    if (state.accounts !== null && (state.accounts.length === 0 || state.connecting || shown.state === null)) order.now();
  }, [state.accounts, state.connecting]);
  // The rest of the start beside the drivers' (which load the folders): the drafts and the loads
  // of the other columns. A layout effect, so they go in the task that saw the first list
  // painted rather than a frame later.
  useLayoutEffect(() => {
    if (!state.started) return;
    void store.loadDrafts();
    store.loadExtras();
  }, [state.started]);
  // The composer's chunk (its editor is the largest part of the page) is fetched once the start
  // has settled, so that the first New message opens without waiting for it.
  useEffect(() => {
    if (!state.started) return;
    const soon = setTimeout(() => void composeView.load(), 1000);
    return () => clearTimeout(soon);
  }, [state.started]);

  // Accounts that left: their folders go, and the open conversation closes when its account left.
  useEffect(() => store.dropLeftAccounts(), [state.accounts]);

  // A folder view whose folder went away falls back to All.
  useEffect(() => store.land(), [state.foldersByAccount, state.foldersKnown]);

  // Events of the shell and of the panel.
  useEffect(() => {
    const banner = () =>
      clickedBanner().then(
        (summary) => {
          const row = asRow(summary);
          if (row) store.openFromOutside(row);
        },
        () => {},
      );
    void banner();
    const stops = [
      onShellEvent("banner-clicked", () => void banner()),
      onShellEvent("open-thread", (payload) => {
        const row = asRow(payload);
        if (row) store.openFromOutside(row);
      }),
      // The shell's Ctrl+comma asks for a toggle (the window takes that key before the page);
      // the tray and the panel only ask for the settings, leaving an open page as it is.
      onShellEvent("open-settings", (payload) => {
        const open = store.state.settingsPage;
        if (open !== null && isToggle(payload)) closeSettings();
        else store.set({ settingsPage: open ?? "general" });
      }),
      onShellEvent("travel", (payload) => store.step(payload === "back" ? "back" : "forward")),
      onShellEvent("show-unread", () => store.showUnread()),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  // The "Settings › AI" links of problem lines open the AI page while this frame is up.
  useEffect(() => {
    setOpenAiSettings(() => store.set({ settingsPage: "ai" }));
    return () => setOpenAiSettings(() => {});
  }, []);

  // Updates are checked from the main frame only; the panel never checks.
  const updateChannel = settings["update_channel"] === "beta" ? "beta" : "stable";
  useAutomaticChecks(updateChannel, settings["auto_update"] !== "off");

  // The unread total to the Dock badge and the panel; the badge empties when the frame goes.
  const total = unreadTotal(state.foldersByAccount);
  const dockBadge = settings["dock_badge"];
  useEffect(() => {
    if (!state.foldersKnown) return;
    runShell("set_dock_badge", { count: badgeNumber(total, dockBadge) });
    emitToPanel("unread-changed", total);
  }, [total, dockBadge, state.foldersKnown]);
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
  useEffect(() => {
    if (shape === firstShape.current) return;
    firstShape.current = shape;
    store.closeConversation();
    void whenSaved().then(() => {
      store.set({ listGeneration: store.state.listGeneration + 1 });
      for (const a of store.state.accounts ?? []) void store.loadFolders(a.id);
    });
  }, [shape]);

  // open_first "selected": the chosen account's inbox once it is known, once per frame.
  const chosen = store.chosenAccount;
  const openedFirst = useRef(false);
  useEffect(() => {
    if (openedFirst.current || settings["open_first"] !== "selected" || chosen === null) return;
    const inbox = state.foldersByAccount[chosen]?.find((f) => f.role === "inbox");
    if (!inbox) return;
    openedFirst.current = true;
    store.goTo({ kind: "folder", folderId: inbox.id }, false);
  }, [state.foldersByAccount, chosen]);

  const added = (account: Account) => {
    store.accountAdded(account);
    void drivers.refreshHealth(true);
    void store.loadFolders(account.id).then(() => store.set({ foldersKnown: true }));
    store.set({ connecting: null });
  };

  // The commands never change; the state read is new with every change of the store.
  const commands = useMemo<Omit<FrameApi, keyof FrameRead | "composing">>(
    () => ({
      set: (patch) => store.set(patch),
      chooseAccount: (id) => store.chooseAccount(id),
      setFolders: (id, folders) => store.setFolders(id, folders),
      reloadFolders: (id) => store.loadFolders(id),
      reloadLaterCounts: () => store.loadLaterCounts(),
      switchView: (next, options) => store.goTo(next, options?.record ?? true),
      search,
      searchInput,
      back: () => store.step("back"),
      forward: () => store.step("forward"),
      reloadDrafts: () => store.loadDrafts(),
      tagsChanged: () => {
        void store.loadTags();
        store.set({ listGeneration: store.state.listGeneration + 1 });
      },
      openConversation: (row) => store.openConversation(row),
      closeConversation: () => store.closeConversation(),
      setSelection: (keys, anchor) => store.setSelection(keys, anchor),
      toggleRail: () => store.toggleRail(),
      openSettings: (page) => store.set({ settingsPage: page }),
      openConnect: () => store.openConnect(),
      markNeedsSignIn: (id) => store.markNeedsSignIn(id),
      signInAgain: (id) => store.signInAgain(id),
      refreshMail: drivers.refreshMail,
      syncAccounts: drivers.syncAccounts,
      refreshHealth: drivers.refreshHealth,
      actions,
      openActionsMenu: (row, x, y) => store.set({ menu: { row, x, y } }),
      print: (subject, list) => store.set({ printing: { subject, messages: list } }),
      compose: (mode, message, row) => void composer.compose(mode, message, row),
      writeTo: (address) => void composer.writeTo(address, ""),
      replyWith: (start, message, row, mode) => void composer.replyWith(start, message, row, mode),
      openDraft: (id) => composer.openDraft(id),
      openScheduled: (id) => void composer.openScheduled(id),
      discardDraft: (id) => void composer.discardDraft(id),
      openDraftRow: (row) => void composer.openDraftRow(row),
      inlineComposer: () => composeWindow(true),
      teamPanel: (slot) => <teamPanelView.View {...slot} />,
      signedOut: () => root.current.signedOut(),
      setUp: () => root.current.setUp(),
    }),
    [],
  );
  const layout = settings["layout"];
  const frame: FrameApi = useMemo(() => {
    const read = readOf(state, layout);
    // A message waiting in the send queue is in neither the Drafts view nor its counts, so it
    // can't be opened and sent a second time.
    const drafts = queued.length === 0 ? read.drafts : read.drafts.filter((d) => !composer.queue.has((d as { id: number }).id));
    const { draftId, inlineKey, starting } = composing;
    return { ...read, drafts, ...commands, composing: { draftId, inlineKey, starting } };
  }, [state, layout, composing, queued]);

  if (state.accounts === null) return null;

  const { selection, threads, foldersByAccount, menu, deleting, printing, notice, timePicker } = state;
  const dismissNotice = () => store.set({ notice: null });
  // Another device asking to join is answered wherever the user is, the connect screen too.
  const waiting = drivers.pendingDevices[0];
  const devicePrompt = waiting && (
    <DeviceApprovalPrompt key={waiting.id} device={waiting} done={() => drivers.devicePromptDone(waiting.id)} />
  );
  if (state.accounts.length === 0 || state.connecting) {
    const canCancel = state.accounts.length > 0;
    return (
      <div class="connect-screen">
        <connectView.View added={added} cancel={canCancel ? () => store.cancelConnect() : undefined} />
        <NoticeToast notice={notice} dismiss={dismissNotice} />
        {devicePrompt}
      </div>
    );
  }

  const selectedRows = threads.filter((t) => selection.has(threadKey(t)));
  const openRow = state.open ? threads.find((t) => threadKey(t) === threadKey(state.open!)) : undefined;
  const roleOf = (row: Row) => foldersByAccount[row.account_id]?.find((f) => f.id === row.folder_id)?.role ?? "";
  const selectedRoles = selectedRows.map(roleOf);
  const some = selectedRows.length > 0;
  return (
    <FrameContexts shown={shown} tags={state.tags as Tag[]}>
      <div
        class="app-frame"
        data-drag-region=""
        data-pane={paneOf(state.navOpen, selection.size === 0, state.open !== null)}
        data-picking={selection.size > 0 ? "" : undefined}
        data-rail={state.rail ? "" : undefined}
        data-layout={layout === "full" ? "full" : undefined}
        data-view={state.view.kind}
      >
        <nav class="frame-sidebar" data-slot="sidebar" aria-label={translate("Mailboxes")}>
          {slots.sidebar?.(frame)}
        </nav>
        <section class="frame-list" data-slot="list">
          <UpdateBar channel={updateChannel} />
          {slots.list?.(frame)}
        </section>
        <section class="frame-reader" data-slot="reader">
          {selection.size > 0 ? (
            <SelectionBar
              count={selection.size}
              inBin={some && selectedRoles.every((r) => r === "trash" || r === "junk")}
              inSpam={some && selectedRoles.every((r) => r === "junk")}
              canGoToInbox={some && selectedRoles.every((r) => r !== "inbox")}
              spam={(on) => void actions.spam(selectedRows, on)}
              action={(what) => void actions.mark(selectedRows, what)}
              move={(to) => actions.move(selectedRows, targetOf(to))}
              moveItems={
                new Set(selectedRows.map((r) => r.account_id)).size === 1
                  ? (close) => (
                      <FolderMoveItems
                        folders={foldersByAccount[selectedRows[0]!.account_id] ?? null}
                        move={(to) => actions.move(selectedRows, targetOf(to))}
                        close={close}
                      />
                    )
                  : undefined
              }
              clear={() => store.setSelection(new Set(), null)}
              done={selectedRows.some((r) => r.needs_you === true) ? () => void actions.needsMe(selectedRows.filter((r) => r.needs_you === true), false) : undefined}
            />
          ) : (
            slots.reader?.(frame)
          )}
        </section>
      </div>
      {commandBar && (
        <CommandBar
          commands={frameCommands(
            {
              conversationShown: state.open !== null && state.messages !== null,
              pinned: openRow?.pinned === true,
              muted: openRow?.muted === true,
              accounts: state.accounts,
              folders: (frame.chosenAccount === null ? null : foldersByAccount[frame.chosenAccount]) ?? [],
            },
            {
              reply: (mode) => runKey({ kind: "reply", mode }),
              move: (to) => runKey({ kind: "move_open", to }),
              snooze: () => runKey({ kind: "snooze" }),
              pin: () => runKey({ kind: "pin" }),
              mute: () => runKey({ kind: "mute" }),
              find: () => store.set({ findRequest: store.state.findRequest + 1 }),
              print: () => printConversation(frame, (state.messages ?? []) as MessageDetail[]),
              showLater: (which) => store.goTo({ kind: "later", which }, true),
              showView: (kind) => store.goTo({ kind }, true),
              newMessage: () => void composer.compose("new"),
              allInbox: () => store.goTo(ALL, true),
              refresh: () => frame.refreshMail(),
              toggleRail: () => store.toggleRail(),
              openSettings: (page) => store.set({ settingsPage: page }),
              showAccount: (id) => store.chooseAccount(id),
              showFolder: (id) => store.goTo({ kind: "folder", folderId: id }, true),
            },
          )}
          onSearch={(text) => search.submit(text)}
          onAsk={settings["ai_chat"] === "on" ? (text) => store.set({ asking: askingFor(text, search.text, search.heldFilters) }) : undefined}
          onClose={() => setCommandBar(false)}
        />
      )}
      {state.asking && quickAnswerOverlay(frame, state.asking, () => store.set({ asking: null }))}
      {deleting && (
        <ConfirmDialog
          title={deleteForGoodTitle(deleting.length)}
          body={translate("This can't be undone.")}
          confirmLabel={translate("Yes, delete for good")}
          keepLabel={translate("Keep")}
          danger
          keep={() => store.set({ deleting: null })}
          confirm={() => {
            store.set({ deleting: null });
            void deleteForever(deleting);
          }}
        />
      )}
      {timePicker && (
        <LaterTimeDialog
          kind={timePicker.kind}
          pick={(at) => void (timePicker.kind === "snooze" ? actions.snooze(timePicker.row, at) : actions.followUp(timePicker.row, at))}
          close={() => store.set({ timePicker: null })}
        />
      )}
      {menu && (
        <ActionsMenu
          menu={menu}
          threads={threads}
          selection={selection}
          folders={foldersByAccount}
          close={() => store.set({ menu: null })}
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
      {state.settingsPage !== null && (
        <settingsView.View
          page={state.settingsPage}
          email={email}
          accounts={state.accounts}
          foldersByAccount={foldersByAccount}
          changePage={(page) => store.set({ settingsPage: page })}
          close={closeSettings}
          accountsChanged={() => void accountsChanged()}
          aiChanged={() => store.loadAiStatus()}
          openThread={(row) => store.openFromOutside(row)}
          disconnect={(id) => void disconnect(id)}
          connect={() => store.openConnect()}
          saveDefaultInbox={(id) => void saveDefaultInbox(id)}
          savedMailCleared={savedMailCleared}
          setUp={startAccountSetUp}
          signedOut={() => {
            store.set({ settingsPage: null });
            root.current.signedOut();
          }}
          filtersChanged={filtersChanged}
          teamChanged={teamChanged}
          accountPage={accountPageView.View}
          teamsPage={teamsPageView.View}
          mcpPage={mcpPageView.View}
          activityPage={activityPageView.View}
        />
      )}
      {printing && <PrintSheet subject={printing.subject} messages={printing.messages} close={() => store.set({ printing: null })} />}
      {composeWindow(false)}
      <SendingToasts queue={composer.queue} undo={(id) => composer.undoSend(id)} />
      <NoticeToast notice={notice} dismiss={dismissNotice} />
      {devicePrompt}
      {approvals.request && (
        <sendApprovalView.View
          key={approvals.request.id}
          request={approvals.request}
          answered={(sent) => {
            approvals.answered();
            // The sent email now stands in Sent and its conversation.
            if (sent) store.set({ listGeneration: store.state.listGeneration + 1 });
          }}
        />
      )}
    </FrameContexts>
  );

  /** The compose window where it stands: over the frame, or inline in the open conversation's reader. */
  function composeWindow(inline: boolean) {
    const c = composer.state;
    if (c.draftId === null || (c.inlineKey !== null) !== inline) return null;
    const open = store.state.open;
    if (inline && (!open || threadKey(open) !== c.inlineKey)) return null;
    return (
      <composeView.View
        key={c.draftId}
        draftId={c.draftId}
        accounts={store.state.accounts ?? []}
        initialProblem={c.initialProblem}
        inline={inline}
        blankDrafts={composer.blankDrafts}
        start={c.start}
        startAgain={c.startAgain}
        onStarted={() => composer.started()}
        onClose={() => composer.closed()}
        onInboxGone={() => composer.inboxGone()}
        onQueue={(id) => composer.queueSend(id)}
        onSent={(warnings) => composer.sent(warnings)}
        onScheduled={(at) => composer.scheduled(at)}
        onSendDone={inline ? () => composer.sendDone() : undefined}
        onOpenSettings={(id) => void composer.openSettingsFor(id)}
        onLeft={() => composer.left()}
      />
    );
  }

  /** Closing the settings reloads the lists: what was changed there may change what they show. */
  function closeSettings() {
    store.set({ settingsPage: null, listGeneration: store.state.listGeneration + 1 });
  }

  async function accountsChanged() {
    await store.loadAccounts();
    store.set({ listGeneration: store.state.listGeneration + 1 });
  }

  /** The account offer's button: the root shows the sign-in screens, with "Not now" back here. */
  function startAccountSetUp() {
    root.current.setUp();
  }

  /** Marks one inbox (or none) as where new messages come from, writing only the inboxes whose
   * mark changes, then reloads the accounts. */
  async function saveDefaultInbox(accountId: number | null) {
    try {
      for (const account of store.state.accounts ?? []) {
        const chosen = account.id === accountId;
        if (account.prefs.default_for_new === chosen) continue;
        await api.updateAccountPrefs(account.id, { ...account.prefs, default_for_new: chosen });
      }
    } catch (e) {
      store.set({ notice: messageOf(e) });
    }
    await store.loadAccounts();
  }

  /** What sorts or judges mail changed (the spam mode, a sender list): the list reloads, every account syncs. */
  function filtersChanged() {
    store.set({ listGeneration: store.state.listGeneration + 1 });
    syncAll.current();
  }

  /** A team action in the settings went through: the team feed restarts on the counter, and a
   * shared inbox that came or went shows in the accounts and lists. */
  function teamChanged() {
    store.teamChanged();
    void accountsChanged();
  }

  /** Saved mail cleared from the settings: the reader shows nothing stale, the list reloads and
   * every inbox downloads again. */
  function savedMailCleared() {
    store.closeConversation();
    store.set({ listGeneration: store.state.listGeneration + 1 });
    syncAll.current();
  }

  /** An inbox disconnected from its settings page: the overlay closes first, so the page of an
   * inbox on its way out is never drawn. */
  async function disconnect(accountId: number) {
    store.set({ settingsPage: null });
    try {
      await api.removeAccount(accountId);
    } catch (e) {
      store.set({ notice: messageOf(e) });
      return;
    }
    await store.loadAccounts();
    void store.loadDrafts();
    store.set({ listGeneration: store.state.listGeneration + 1 });
  }

  /** Delete for good after the question: the open conversation alone through its own command,
   * anything else as a mark of every row. */
  async function deleteForever(rows: Row[]) {
    const only = rows.length === 1 ? rows[0]! : null;
    const open = store.state.open;
    if (only && open && threadKey(open) === threadKey(only) && store.state.selection.size === 0) await actions.deleteOpenForever(only);
    else await actions.mark(rows, "delete_forever");
  }

  /** A key the frame took (the rules of `frameKeyAction` have passed). */
  function runKey(action: KeyAction) {
    const s = store.state;
    const open = s.open;
    const row = open ? (s.threads.find((t) => threadKey(t) === threadKey(open)) ?? null) : null;
    const messages = (s.messages ?? []) as { id: number; account_id: number; date: number; flagged?: boolean }[];
    switch (action.kind) {
      case "clear_selection":
        store.setSelection(new Set(), null);
        return;
      case "close_conversation":
        store.closeConversation();
        return;
      case "step": {
        const at = open ? s.threads.findIndex((t) => threadKey(t) === threadKey(open)) : -1;
        const next = s.threads[at < 0 ? 0 : Math.max(0, at + action.by)];
        if (next && next !== row) store.openConversation(next);
        return;
      }
      case "new_message":
        void composer.compose("new");
        return;
      case "reply": {
        if (!open) return;
        const last = messages.at(-1);
        const thread = row ?? ({ ...open } as (typeof s.threads)[number]);
        void (last ? composer.compose(action.mode, last, thread) : composer.composeFromRow(action.mode, thread));
        return;
      }
      case "rail":
        store.toggleRail();
        return;
      case "travel":
        store.step(action.to);
        return;
      case "select_all":
        store.setSelection(new Set(s.threads.map(threadKey)), null);
        return;
      case "command_bar":
        setCommandBar(true);
        return;
      case "search_box": {
        const box = searchInput.current;
        box?.focus();
        if (action.select) box?.select();
        return;
      }
      case "inbox": {
        const account = action.index === 0 ? null : (s.accounts ?? [])[action.index - 1];
        if (account) store.chooseAccount(account.id);
        else if (action.index === 0) store.goTo(ALL, true);
        return;
      }
      case "done": {
        const picked = s.selection.size > 0 ? s.threads.filter((t) => s.selection.has(threadKey(t))) : row ? [row] : [];
        const needing = picked.filter((t) => t.needs_you === true);
        if (s.selection.size > 0) store.setSelection(new Set(), null);
        if (needing.length > 0) void actions.needsMe(needing, false);
        return;
      }
    }
    // The rest act on the open conversation's listed row.
    if (!row) return;
    switch (action.kind) {
      case "move_open":
        actions.move([row], action.to);
        return;
      case "star":
        void actions.setStar(row, !(row.flagged || messages.some((m) => m.flagged)));
        return;
      case "unread":
        void actions.markUnread(row);
        return;
      case "snooze":
        void actions.snooze(row, tomorrowMorning());
        return;
      case "pin":
        void actions.pin(row, !row.pinned);
        return;
      case "mute":
        void actions.mute(row, !row.muted);
        return;
    }
  }

  /** What the actions menu hands over, for the rows it acts on. */
  function runAction(action: ThreadAction, row: Row, rows: Row[]) {
    switch (action.kind) {
      case "select":
        store.toggleSelected(row);
        return;
      case "select_all":
        store.setSelection(new Set(store.state.threads.map(threadKey)), null);
        return;
      case "clear_selection":
        store.setSelection(new Set(), null);
        return;
      case "compose":
        void composer.composeFromRow(action.mode, row);
        return;
      case "mark":
        void actions.mark(rows, action.action);
        return;
      case "move":
        actions.move(rows, action.to);
        return;
      case "delete_forever":
        store.set({ deleting: rows });
        return;
      case "needs_me":
        void actions.needsMe(rows, action.on);
        return;
      case "pin":
        void actions.pin(row, action.on);
        return;
      case "mute":
        void actions.mute(row, action.on);
        return;
      case "snooze":
        void actions.snooze(row, action.at);
        return;
      case "follow_up":
        void actions.followUp(row, action.at);
        return;
      case "pick_snooze":
      case "pick_follow_up":
        store.set({ timePicker: { row, kind: action.kind === "pick_snooze" ? "snooze" : "follow" } });
        return;
      case "spam":
        void actions.spam(rows, true, action.block);
        return;
      case "not_spam":
        void actions.spam(rows, false);
        return;
      case "sort":
        void actions.sortSender(row, action.category);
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
  menu: { row: Row; x: number; y: number };
  threads: Row[];
  selection: ReadonlySet<string>;
  folders: Record<number, Folder[]>;
  close: () => void;
  run: (action: ThreadAction, row: Row, rows: Row[]) => void;
}) {
  const row = threads.find((t) => threadKey(t) === threadKey(menu.row)) ?? menu.row;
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

/** Whether the payload of "open-settings" asks for a toggle (the shell's Ctrl+comma). */
function isToggle(payload: unknown): boolean {
  return typeof payload === "object" && payload !== null && (payload as { toggle?: unknown }).toggle === true;
}

/** Whether a right-click may show the web view's own menu. */
export function pageMenuAllowed(target: EventTarget | null): boolean {
  const selected = window.getSelection?.()?.toString() ?? "";
  if (selected !== "") return true;
  const el = target instanceof Element ? target : null;
  return el?.closest("input, textarea, [contenteditable=''], [contenteditable='true'], .selectable") != null;
}

/** What the columns read from the frame through context: the shown lists and the list of all tags. */
function FrameContexts({ shown, tags, children }: { shown: ShownLists; tags: Tag[]; children: ComponentChildren }) {
  return (
    <ShownListsContext.Provider value={shown}>
      <TagsContext.Provider value={tags}>{children}</TagsContext.Provider>
    </ShownListsContext.Provider>
  );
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
