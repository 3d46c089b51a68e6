// The main frame's side of the quick answer: the dialog over the frame while it holds a question
// from the command bar, and opening a row's conversation.
import { h } from "preact";
import type { FrameApi } from "../frame/slots";
import type { SearchFilters, ThreadSummary } from "../generated/records";
import { lazyView } from "../lib/lazyView";
import type { AskAnswerDialogProps, QuickSource } from "./AskAnswerDialog";

// Only a question from the command bar opens it: it comes in a chunk of its own.
const dialog = lazyView<AskAnswerDialogProps>(() => import("./AskAnswerDialog").then((m) => m.AskAnswerDialog));

/** What the command bar's ask opens: the trimmed question, with the search's held filters only
 * when it is the search text itself. */
export function askingFor(question: string, searchText: string, heldFilters: SearchFilters | null) {
  return { question, filters: question === searchText.trim() ? heldFilters : null };
}

/** Opens a row: an email's conversation in its folder (the search stays when it is shown); an
 * event in the calendar. */
export function openQuickRow(frame: FrameApi, row: QuickSource): void {
  if (row.id < 0) {
    frame.switchView({ kind: "calendar" });
    return;
  }
  if (frame.view.kind !== "search" && row.folder_id !== null) frame.switchView({ kind: "folder", folderId: row.folder_id });
  frame.openConversation({
    account_id: row.account_id,
    thread_id: row.thread_id,
    folder_id: row.folder_id,
    subject: row.subject,
    date: row.date,
  } as unknown as ThreadSummary);
}

/** The dialog for the frame's question; `close` drops it. */
export function quickAnswerOverlay(frame: FrameApi, asking: { question: string; filters: SearchFilters | null }, close: () => void) {
  return h(dialog.View, { question: asking.question, filters: asking.filters, close, open: (row) => openQuickRow(frame, row) });
}
