// The main frame's hold on the mail drivers: created with the frame, started with the rest of its
// start (once its first list is painted), told of every change of the account list, stopped when
// the frame goes. The panel and the lock gate never render the frame, so nothing here runs there.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { FrameStore } from "../frame/frameStore";
import { useSettings } from "../frame/SettingsContext";
import type { Folder, WaitingDevice } from "../generated/records";
import { api } from "../lib";
import type { ListState } from "../lists";
import { quietNow } from "./figures";
import { MailDrivers, type MailTransport, type SyncOptions } from "./mailDrivers";

export interface MailDriverControls {
  refreshMail(): Promise<void>;
  syncAccounts(options?: SyncOptions): Promise<void>;
  refreshHealth(force: boolean): Promise<void>;
  /** The devices waiting to be allowed, the first shown as the approval prompt. */
  pendingDevices: readonly WaitingDevice[];
  /** The prompt for this device was answered: it leaves the held list. */
  devicePromptDone(id: number): void;
}

export const coreTransport: MailTransport = {
  listFolders: (id) => api.listFolders(id) as Promise<Folder[]>,
  sync: (id, quiet, inboxOnly) => api.sync(id, quiet, inboxOnly),
  mailWait: (id) => api.mailWait(id),
  mailWaitStop: (id) => api.mailWaitStop(id),
  mailHealth: () => api.mailHealth(),
  dueTick: (quiet) => api.dueTick(quiet),
  // A sync that brought mail can hold new senders or wake snoozed mail: the sidebar's counts follow.
  laterCounts: () => api.laterCounts(),
  vaultSync: () => api.vaultSync(),
  pendingDevices: () => api.pendingDevices(),
  teamPoll: () => api.teamPoll(true),
};

/** The drivers of the frame whose state is `store`; `lists` answers the list column's lists, or
 * null while it is not shown; `signedOut` is told when the account server ended the session. */
export function useMailDrivers(
  store: FrameStore,
  lists: () => ListState | null,
  transport: MailTransport = coreTransport,
  signedOut?: () => void,
): MailDriverControls {
  const { settings, reload: reloadSettings } = useSettings();
  const [pending, setPending] = useState<readonly WaitingDevice[]>([]);
  const liveSettings = useRef(settings);
  liveSettings.current = settings;
  const liveReload = useRef(reloadSettings);
  liveReload.current = reloadSettings;
  const drivers = useRef<MailDrivers | null>(null);
  if (drivers.current === null) {
    drivers.current = new MailDrivers(transport, {
      accounts: () => store.state.accounts ?? [],
      quietNow: () => quietNow(liveSettings.current),
      viewIsAll: () => store.state.view.kind === "all",
      folders: (id) => store.state.foldersByAccount[id],
      setFolders: (id, folders) => store.setFolders(id, folders),
      clearMail: () => store.set({ foldersByAccount: {}, threads: [] }),
      foldersLoaded: () => store.set({ foldersKnown: true }),
      loadList: () => lists()?.loadList() ?? Promise.resolve(),
      refreshFolders: (id) => {
        const shown = lists();
        return shown ? shown.refreshFolders(id) : transport.listFolders(id).then((f) => store.setFolders(id, f));
      },
      notice: () => store.state.notice,
      setNotice: (text) => store.set({ notice: text }),
      addNeedsSignIn: (id) => store.markNeedsSignIn(id),
      dropNeedsSignIn: (id) => store.dropNeedsSignIn(id),
      setHealth: (health) => store.set({ mailHealth: health }),
      setRefreshing: (on) => store.set({ refreshing: on }),
      reloadDrafts: () => store.loadDrafts(),
      reloadAccounts: () => store.loadAccounts(),
      reloadSettings: () => liveReload.current(),
      setPendingDevices: (list) => setPending((held) => (sameDevices(held, list) ? held : list)),
      signedOut: () => signedOut?.(),
      raiseTeamTick: () => store.raiseTeamTick(),
      setLaterCounts: (counts) => store.set({ laterCounts: (counts as Record<string, number> | null) ?? {} }),
    });
  }
  const d = drivers.current;

  useEffect(() => () => d.stop(), []);

  // Layout effects, so that the start's loads go in the task that saw the first list painted, not
  // a frame later. The account loops first: their first round asks for the folders the sidebar
  // is waiting for.
  const { accounts, started } = store.state;
  useLayoutEffect(() => {
    if (started && accounts !== null) d.accountsChanged();
  }, [accounts, started]);
  useLayoutEffect(() => {
    if (started) d.start();
  }, [started]);
  // A team change reported by the settings starts the team feed again (not at the first draw).
  const { teamChanges } = store.state;
  const teamChangesSeen = useRef(teamChanges);
  useEffect(() => {
    if (teamChanges === teamChangesSeen.current) return;
    teamChangesSeen.current = teamChanges;
    d.restartTeamFeed();
  }, [teamChanges]);

  return {
    refreshMail: () => d.refreshMail(),
    syncAccounts: (options) => d.syncAccounts(options),
    refreshHealth: (force) => d.refreshHealth(force),
    pendingDevices: pending,
    devicePromptDone: (id) => setPending((held) => held.filter((w) => w.id !== id)),
  };
}

/** The same waiting devices with the same numbers: the prompt on screen stays as it is. */
function sameDevices(a: readonly WaitingDevice[], b: readonly WaitingDevice[]): boolean {
  return a.length === b.length && a.every((w, i) => w.id === b[i]!.id && String(w.number) === String(b[i]!.number));
}
