// What the main frame hands to the views that fill its three columns. The sidebar, the list
// column and the reader column are drawn by their own modules through these slots; the frame
// owns the state and the rules for changing it.
import type { SearchState } from "../search/searchState";
import type { ComponentChildren } from "preact";
import type { Account, Folder, ThreadSummary } from "../generated/records";
import type { HistoryEntry, SmartTab, View } from "./frameState";

/** The open conversation: which thread, and the folder it was opened from. */
export type OpenConversation = Pick<ThreadSummary, "account_id" | "thread_id" | "folder_id">;

/** The frame's state as the column views read it: the frame store's fields, with the chosen
 * account, the travel buttons and the open menu worked out. */
export interface FrameRead {
  readonly accounts: Account[];
  /** The picked account id, else the first account's; null without accounts. */
  readonly chosenAccount: number | null;
  readonly foldersByAccount: Record<number, Folder[]>;

  readonly view: View;
  readonly canBack: boolean;
  readonly canForward: boolean;
  readonly history: { back: HistoryEntry[]; ahead: HistoryEntry[] };

  /** The saved drafts (`draftList`), loaded at start and after an inbox is disconnected. */
  readonly drafts: unknown[];
  /** Goes up by one whenever the list must be loaded again (settings that shape it changed,
   * conversations deleted); the list column reloads when it changes. */
  readonly listGeneration: number;

  readonly threads: ThreadSummary[];
  readonly unreadOnly: boolean;
  readonly smartTab: SmartTab;

  readonly open: OpenConversation | null;
  /** The messages of the open conversation (`getThread`), or null while loading or closed. */
  readonly messages: unknown[] | null;

  readonly selection: ReadonlySet<string>;
  readonly anchor: string | null;

  readonly rail: boolean;
  readonly navOpen: boolean;
  readonly settingsPage: string | null;
  /** Goes up by one for each team change the settings report. */
  readonly teamChanges: number;
  readonly notice: string | null;

  readonly needsSignIn: ReadonlySet<number>;
  readonly signingIn: ReadonlySet<number>;

  readonly laterCounts: Record<string, number>;
  readonly tags: unknown[];
  readonly aiKey: boolean;
  /** Raised to open the reader's find bar (the command bar's "Find in this conversation"). */
  readonly findRequest: number;
  readonly mailHealth: unknown;
  /** A manual refresh is running. */
  readonly refreshing: boolean;
  /** The key of the row whose actions menu is open, or null. */
  readonly menuKey: string | null;
  /** The first list is on screen and the rest of the start runs: views the first screen does
   * not need may be drawn from now on. */
  readonly started: boolean;
  /** Goes up whenever the team feed reports a change (the team panel reloads its view). */
  readonly teamTick: number;
}

/** A message a reply or forward is written to: the fields the composer reads. */
export type ComposeMessage = { id: number; account_id: number; date: number };
export type ComposeMode = "new" | "reply" | "reply_all" | "forward";
/** Work a reply starts with once its draft is loaded: a text put in as the reply, or a reply the
 * assistant writes from the note (an empty note lets it choose). */
export type ComposeStart = { text: string } | { note: string };

/** The frame's composer as the columns read it. */
export interface Composing {
  /** The draft being written, or null. */
  readonly draftId: number | null;
  /** The key of the conversation whose reader holds the composer; null: a window. */
  readonly inlineKey: string | null;
  /** A draft is being made: the reader shows its reply as starting. */
  readonly starting: boolean;
}

/** What the reader hands the team panel of a conversation of an inbox shared with a team. */
export interface TeamPanelSlot {
  conversation: { account_id: number; thread_id: string };
  /** The frame's team tick: the panel loads its view again whenever it changes. */
  tick: number;
  /** The user is writing a reply to this conversation. */
  replying: boolean;
  /** Something was changed through the panel: the lists load again. */
  changed(): void;
}

/** The plain fields the columns change directly. */
export type FramePatch = Partial<Pick<FrameRead, "threads" | "messages" | "unreadOnly" | "smartTab" | "navOpen" | "notice">>;

/** The frame's state and what the columns may ask of it. */
export interface FrameApi extends FrameRead {
  /** Changes plain fields: the rows shown, the open conversation's messages, the list filters,
   * the narrow navigation, the notice. */
  set(patch: FramePatch): void;
  chooseAccount(id: number): void;
  setFolders(accountId: number, folders: Folder[]): void;
  reloadFolders(accountId: number): Promise<void>;
  /** The Later counts again, the screener's number of new senders with them. */
  reloadLaterCounts(): void;

  switchView(view: View, options?: { record?: boolean }): void;
  /** The search of the main window, and the box's field for the focus keys. */
  search: SearchState;
  searchInput: { current: HTMLInputElement | null };
  back(): void;
  forward(): void;

  reloadDrafts(): Promise<void>;
  /** The tags dialog changed something: the tag list and the shown list are loaded again. */
  tagsChanged(): void;

  openConversation(row: ThreadSummary): void;
  closeConversation(): void;
  setSelection(keys: ReadonlySet<string>, anchor?: string | null): void;

  toggleRail(): void;
  openSettings(page: string | null): void;
  openConnect(): void;

  markNeedsSignIn(accountId: number): void;
  signInAgain(accountId: number): Promise<void>;

  /** The refresh button: every inbox at once with errors shown, then a full pass. */
  refreshMail(): Promise<void>;
  /** One sync run (all accounts or one); after a send, a held move, marking spam, "mail-changed". */
  syncAccounts(options?: { account?: number; light?: boolean; inboxOnly?: boolean; showAtOnce?: boolean }): Promise<void>;
  /** The mail health, at most once per 15 s unless forced. */
  refreshHealth(force: boolean): Promise<void>;

  /** The list actions: moves with their undo, marks, "Mark all as read", the one-time-code rule. */
  actions: ListActions;
  /** Opens the conversation's actions menu at the pointer. */
  openActionsMenu(row: ThreadSummary, x: number, y: number): void;
  /** Shows the print sheet for a conversation. */
  print(subject: string | undefined, messages: PrintMessage[]): void;
  readonly composing: Composing;
  /** Starts a message; a reply, reply to all or forward names the message and its conversation's row. */
  compose(mode: ComposeMode, message?: ComposeMessage, row?: ThreadSummary): void;
  /** A new message to one address, in a window. */
  writeTo(address: string): void;
  /** A reply (or reply to all) that starts with a text or has the assistant write it from a note
   * (a quick reply). */
  replyWith(start: ComposeStart, message: ComposeMessage, row: ThreadSummary, mode?: "reply" | "reply_all"): void;
  openDraft(draftId: number): void;
  /** A row of the Scheduled list: the draft comes off the schedule and opens. */
  openScheduled(draftId: number): void;
  discardDraft(draftId: number): void;
  /** A row of a Drafts folder: its last message opens as a draft. */
  openDraftRow(row: ThreadSummary): void;
  /** The compose window inside the reader, when the composer is inline under the open conversation. */
  inlineComposer(): ComponentChildren;
  /** The team panel of a conversation of a shared team inbox (drawn by the team area). */
  teamPanel?(slot: TeamPanelSlot): ComponentChildren;
  /** Leaves the service-account sign-in to the root (signed out / set up). */
  signedOut(): void;
  setUp(): void;
}

/** The list actions as the columns call them. The actions module implements them; it sits above
 * the views' contracts, so they name only what they call. */
export interface ListActions {
  /** Archive, delete, move to a folder or to the inbox, behind the undo window. */
  move(rows: ThreadSummary[], to: string, note?: string | null): void;
  /** A mark ("seen", "unseen", "star", ...) applied at once and confirmed after. */
  mark(rows: ThreadSummary[], action: string, to?: string): Promise<void>;
  setStar(row: ThreadSummary, flagged: boolean): Promise<void>;
  markUnread(row: ThreadSummary): Promise<void>;
  deleteOpenForever(row: ThreadSummary): Promise<void>;
  codeCopied(row: ThreadSummary): void;
  markAll(): Promise<void>;
  /** Needs me (on) or not (off: "Done"), shown at once and sent one row at a time. */
  needsMe(rows: ThreadSummary[], on: boolean): Promise<void>;
  /** Counts and remembers every row of "The rest" for "Archive all"; 0 on a failure. */
  countRest(): Promise<number>;
  /** Archives the rows `countRest` remembered, when their view and tab are still shown. */
  archiveRest(): void;
  /** The Later marks of one conversation; a null time brings it back or cancels the reminder. */
  pin(row: ThreadSummary, on: boolean): Promise<void>;
  mute(row: ThreadSummary, on: boolean): Promise<void>;
  snooze(row: ThreadSummary, at: number | null): Promise<void>;
  followUp(row: ThreadSummary, at: number | null): Promise<void>;
  /** Spam (and, with block, the sender blocked) or not spam. */
  spam(rows: ThreadSummary[], on: boolean, block?: boolean): Promise<void>;
  /** Always put the row's sender on the tab of the category. */
  sortSender(row: ThreadSummary, category: "general" | "promotions"): Promise<void>;
  /** Leaves the mailing list of a message shown in the reader, one at a time. */
  unsubscribe(messageId: number): Promise<void>;
}

export interface PrintMessage {
  from_name?: string;
  from_address?: string;
  date?: number;
  to?: { name?: string; address?: string }[];
  body?: ComponentChildren;
  text?: string;
}

/** The three columns' views; each absent slot leaves its column empty. */
export interface FrameSlots {
  sidebar?: (frame: FrameApi) => ComponentChildren;
  list?: (frame: FrameApi) => ComponentChildren;
  reader?: (frame: FrameApi) => ComponentChildren;
}
