// The conversation lists bound to the main frame: one `ListState` per list column, fed with the
// frame's current state on every render, reacting to view switches, account and setting changes,
// and the shell's and the panel's events, and shown to the rest of the frame through
// `ShownListsContext`.
import { useContext, useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { type View, isListView, sameView } from "../frame/frameState";
import { useSettings } from "../frame/SettingsContext";
import type { FrameApi } from "../frame/slots";
import { api, emitToPanel, onShellEvent } from "../lib";
import type { Row, TeamTab } from "./keys";
import { type ListHost, ListState } from "./listState";
import { ShownListsContext } from "./shownLists";

function accountOf(frame: FrameApi, id: number) {
  return frame.accounts.find((a) => a.id === id);
}

function prefOf(frame: FrameApi, id: number, name: string): unknown {
  return (accountOf(frame, id)?.prefs as Record<string, unknown> | undefined)?.[name];
}

function asRefs(payload: unknown): { account_id: number; thread_id: string; folder_id?: number }[] {
  const list = Array.isArray(payload) ? payload : ((payload as { threads?: unknown[] })?.threads ?? []);
  return (list as Row[]).filter((t) => t && typeof t.account_id === "number" && typeof t.thread_id === "string");
}

/** What a view switch loads: the cached show for the cached kinds, a plain load for the rest. */
function loadsOnSwitch(view: View): "cached" | "load" | "none" {
  if (["all", "folder", "later", "from"].includes(view.kind)) return "cached";
  if (view.kind === "drafts" || view.kind === "search") return "none";
  return "load";
}

export interface ListsApi {
  state: ListState;
  loading: boolean;
  tabCounts: Record<string, number> | null;
  teamTab: TeamTab;
  cachedMessages: unknown[] | null;
  openedRow: Row | null;
  drafts: unknown[];
  reloadDrafts(): void;
}

export function useLists(frame: FrameApi): ListsApi {
  const { settings } = useSettings();
  const shown = useContext(ShownListsContext);
  const [, rerender] = useReducer((n: number, _: number) => n + 1, 0);
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const markingAll = useRef(false);

  const reloadDrafts = () => void frameRef.current.reloadDrafts();

  const stateRef = useRef<ListState | null>(null);
  if (!stateRef.current) {
    const f = () => frameRef.current;
    const host: ListHost = {
      view: () => f().view,
      smartTab: () => f().smartTab,
      unreadOnly: () => f().unreadOnly,
      accountIds: () => f().accounts.map((a) => a.id),
      folders: () => f().foldersByAccount,
      setFolders: (id, folders) => f().setFolders(id, folders),
      smartTabsOn: () => settingsRef.current["smart_tabs"] === "on",
      isTeamInbox: (id) => prefOf(f(), id, "team_shared") === true,
      markRead: () => settingsRef.current["mark_read"] ?? "now",
      setThreads: (rows) => f().set({ threads: rows }),
      selection: () => f().selection,
      setSelection: (keys, anchor) => f().setSelection(keys, anchor),
      open: () => f().open,
      setOpen: (row) => f().openConversation(row),
      setMessages: (messages) => f().set({ messages }),
      setNotice: (text) => f().set({ notice: text }),
      markingAllRead: () => markingAll.current || stateRef.current?.markingAll === true,
      unreadChanged: () => emitToPanel("unread-changed"),
      reloadDrafts,
    };
    stateRef.current = new ListState(api, host);
  }
  const state = stateRef.current;

  // Layout effects, so that the subscription is in place before the view-switch effect below
  // runs, in the same commit.
  useLayoutEffect(() => {
    shown?.show(state);
    const stop = state.subscribe(() => rerender(0));
    return () => {
      stop();
      state.stop();
      shown?.hide(state);
    };
  }, []);

  // A view switch: paging starts over, the cached list shows at once, then a load. A layout
  // effect: the cached rows are handed to the frame before the browser paints the new view, so
  // the first frame with the new title already shows them (a passive effect would run only after
  // that frame, and the rows would come one frame later).
  const shownView = useRef<View | null>(null);
  useLayoutEffect(() => {
    if (shownView.current && sameView(shownView.current, frame.view)) return;
    shownView.current = frame.view;
    state.resetPaging();
    const how = loadsOnSwitch(frame.view);
    if (how === "cached") void state.showCachedList();
    else if (how === "load") void state.loadList({ switching: true });
  }, [frame.view]);

  // The frame asks for a reload (settings that shape the list changed, conversations deleted).
  const generation = useRef(frame.listGeneration);
  useEffect(() => {
    if (generation.current === frame.listGeneration) return;
    generation.current = frame.listGeneration;
    void state.loadList();
  }, [frame.listGeneration]);

  // Smart tab and unread-only changes made elsewhere (the shell's "show unread") show their list.
  const shownFilter = useRef(`${frame.smartTab}|${frame.unreadOnly}`);
  useEffect(() => {
    const now = `${frame.smartTab}|${frame.unreadOnly}`;
    if (shownFilter.current === now) return;
    shownFilter.current = now;
    if (isListView(frame.view)) void state.showCachedList();
  }, [frame.smartTab, frame.unreadOnly]);

  // Resets: a new account set or another conversations setting empties every cache.
  const accountsKey = frame.accounts.map((a) => a.id).sort((a, b) => a - b).join(",");
  const resetKey = `${accountsKey}|${settings["conversations"] ?? ""}`;
  const lastReset = useRef(resetKey);
  useEffect(() => {
    if (lastReset.current === resetKey) return;
    lastReset.current = resetKey;
    state.reset();
    void state.loadList();
  }, [resetKey]);

  // The warm-up, whenever the chosen account's folders or the conversations setting change.
  const chosen = frame.chosenAccount;
  const folderIds = chosen === null ? "" : (frame.foldersByAccount[chosen] ?? []).map((f) => f.id).join(",");
  useEffect(() => {
    if (chosen === null || folderIds === "") return;
    state.startWarmup(chosen);
    return () => state.cancelWarmup();
  }, [chosen, folderIds, settings["conversations"]]);

  // The messages the reader shows go to the detail cache.
  useEffect(() => {
    if (frame.open && frame.messages && frame.messages.length > 0) state.messagesShown(frame.open, frame.messages);
  }, [frame.messages]);

  // The shell's and the panel's events.
  useEffect(() => {
    const inAllInbox = (id: number) => prefOf(frameRef.current, id, "in_all_inbox") !== false;
    const stops = [
      onShellEvent("new-mail", () => state.newMail()),
      onShellEvent("mail-changed", (p) => state.mailChanged(asRefs(p))),
      onShellEvent("mail-leaving", (p) => state.mailLeaving(asRefs(p))),
      onShellEvent("mail-staying", (p) => state.mailStaying(asRefs(p))),
      onShellEvent("mail-read", (p) => {
        const payload = (p ?? {}) as { rows?: unknown; all?: boolean };
        state.mailRead({ rows: asRefs(payload.rows ?? []), all: payload.all === true }, inAllInbox);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  const snap = state.snapshot;
  return {
    state,
    loading: snap.loading,
    tabCounts: snap.tabCounts,
    teamTab: snap.teamTab,
    cachedMessages: frame.open ? snap.cachedMessages : null,
    openedRow: snap.openedRow,
    drafts: frame.drafts,
    reloadDrafts,
  };
}
