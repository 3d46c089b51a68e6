// The main frame's side of asking: the ask view in the list and reader columns, the ask panel
// under search results, and opening a source so that the reader offers the way back.
import { h } from "preact";
import { threadKey } from "../frame/frameState";
import type { FrameApi } from "../frame/slots";
import type { ThreadSummary } from "../generated/records";
import { lazyView } from "../lib/lazyView";
import type { AskViewProps } from "./AskView";
import type { AskSource } from "./askState";
import { fromAnswer } from "./fromAnswer";

// The screen comes in a chunk of its own: few page loads open it.
const askScreen = lazyView<AskViewProps>(() => import("./AskView").then((m) => m.AskView));

/** Opens a source: an event in the calendar; an email in its folder with its conversation, unless
 * the answer sits under search results, where the search stays and the reader shows it. */
export function openSource(frame: FrameApi, source: AskSource): void {
  if (source.source_type === "event") {
    fromAnswer.key = null;
    frame.switchView({ kind: "calendar" });
    return;
  }
  const row = {
    account_id: source.account_id,
    thread_id: source.thread_id,
    folder_id: source.folder_id,
    subject: source.subject,
    date: source.date,
  } as unknown as ThreadSummary;
  fromAnswer.view = frame.view;
  fromAnswer.key = threadKey(row);
  if (frame.view.kind !== "search" && source.folder_id !== null) frame.switchView({ kind: "folder", folderId: source.folder_id });
  frame.openConversation(row);
}

/** The reader's way back to the answer, while the conversation opened from it is shown. */
export function backToAnswer(frame: FrameApi): (() => void) | undefined {
  const open = frame.open;
  if (!open || fromAnswer.key !== threadKey(open)) return undefined;
  return () => {
    const view = fromAnswer.view as FrameApi["view"] | null;
    fromAnswer.key = null;
    if (!view || view.kind === "search") frame.closeConversation();
    else frame.switchView(view);
  };
}

/** The ask view, filling the list and reader columns. */
export function askView(frame: FrameApi) {
  const view = frame.view;
  const about = view.kind === "ask" ? view.about : undefined;
  return h(askScreen.View, {
    accounts: frame.accounts,
    about: about ?? null,
    onClearAbout: () => frame.switchView({ kind: "ask" }),
    onOpen: (s: AskSource) => openSource(frame, s),
    onOpenAiSettings: () => frame.openSettings("ai"),
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

/** The panel under search results: the search's own account (null for all). */
export function askPanel(frame: FrameApi, account: number | null) {
  return h(askScreen.View, {
    accounts: frame.accounts,
    search: { account },
    onOpen: (s: AskSource) => openSource(frame, s),
    onOpenAiSettings: () => frame.openSettings("ai"),
  });
}
