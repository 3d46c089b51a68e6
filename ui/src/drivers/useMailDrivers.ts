// The main frame's hold on the mail drivers: created with the frame, told of every change of
// the account list, stopped when the frame goes. The panel and the lock gate never render the
// frame, so nothing here runs there.
import { useEffect, useRef, useState } from "preact/hooks";
import type { View } from "../frame/frameState";
import type { Account, Folder } from "../frame/slots";
import { api } from "../lib";
import { quietNow } from "./figures";
import { currentLists, loadList, refreshFolders } from "../lists";
import { MailDrivers, type MailTransport, type SyncOptions } from "./mailDrivers";

export interface MailDriverInputs {
  accounts: Account[] | null;
  foldersByAccount: Record<number, Folder[]>;
  view: View;
  settings: Record<string, string | undefined>;
  notice: string | null;
  setNotice(text: string | null): void;
  setFolders(accountId: number, folders: Folder[]): void;
  clearMail(): void;
  addNeedsSignIn(accountId: number): void;
  dropNeedsSignIn(accountId: number): void;
  setHealth(health: unknown): void;
}

export interface MailDriverControls {
  refreshing: boolean;
  refreshMail(): Promise<void>;
  syncAccounts(options?: SyncOptions): Promise<void>;
  refreshHealth(force: boolean): Promise<void>;
}

export const coreTransport: MailTransport = {
  listFolders: (id) => api.listFolders(id) as Promise<Folder[]>,
  sync: (id, quiet, inboxOnly) => api.sync(id, quiet, inboxOnly),
  mailWait: (id) => api.mailWait(id),
  mailWaitStop: (id) => api.mailWaitStop(id),
  mailHealth: () => api.mailHealth(),
  // The later counts join the step once the core answers them.
};

export function useMailDrivers(inputs: MailDriverInputs, transport: MailTransport = coreTransport): MailDriverControls {
  const live = useRef(inputs);
  live.current = inputs;
  const [refreshing, setRefreshing] = useState(false);
  const drivers = useRef<MailDrivers | null>(null);
  if (drivers.current === null) {
    drivers.current = new MailDrivers(transport, {
      accounts: () => live.current.accounts ?? [],
      quietNow: () => quietNow(live.current.settings),
      viewIsAll: () => live.current.view.kind === "all",
      folders: (id) => live.current.foldersByAccount[id],
      setFolders: (id, folders) => live.current.setFolders(id, folders),
      clearMail: () => live.current.clearMail(),
      loadList,
      refreshFolders: (id) =>
        currentLists() ? refreshFolders(id) : transport.listFolders(id).then((f) => live.current.setFolders(id, f)),
      notice: () => live.current.notice,
      setNotice: (text) => {
        live.current.notice = text;
        live.current.setNotice(text);
      },
      addNeedsSignIn: (id) => live.current.addNeedsSignIn(id),
      dropNeedsSignIn: (id) => live.current.dropNeedsSignIn(id),
      setHealth: (h) => live.current.setHealth(h),
      setRefreshing,
    });
  }
  const d = drivers.current;

  useEffect(() => {
    d.start();
    return () => d.stop();
  }, []);

  useEffect(() => {
    if (inputs.accounts !== null) d.accountsChanged();
  }, [inputs.accounts]);

  return {
    refreshing,
    refreshMail: () => d.refreshMail(),
    syncAccounts: (options) => d.syncAccounts(options),
    refreshHealth: (force) => d.refreshHealth(force),
  };
}
