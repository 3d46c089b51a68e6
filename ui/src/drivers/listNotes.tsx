// What the drivers add to the list column: the notes about inboxes that stopped syncing, and the
// first-load record shown in an empty list while the first download runs.
import type { ListExtras } from "../thread-list";
import { asHealth, concernedAccounts, downloadFigures } from "./figures";
import { InboxNotes } from "./InboxNotes";

export const listExtras: ListExtras = {
  notes: (frame) => <InboxNotes frame={frame} />,
  firstLoad: (frame) => {
    const figures = downloadFigures(asHealth(frame.mailHealth), concernedAccounts(frame.view, frame.accounts, frame.foldersByAccount));
    if (!figures.firstLoading || !figures.progress) return null;
    return { done: figures.progress.done, total: figures.progress.total, refresh: () => void frame.refreshHealth(true) };
  },
};
