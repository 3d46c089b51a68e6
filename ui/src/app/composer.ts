// The main frame's composer: which draft the compose window edits and where it stands (a window,
// or inline under the conversation it answers), starting, reopening and throwing away drafts, and
// the undo-send queue the window hands its sends to. State only: the frame draws it.
import type { Account, Draft, MessageDetail, ThreadSummary } from "../generated/records";
import { translate } from "../i18n";
import { fullDate } from "../lib/format";
import { messageOf } from "../lib/errors";
import { threadKey } from "../frame/frameState";
import type { ComposeMessage, ComposeMode, ComposeStart, OpenConversation } from "../frame/slots";
import type { Store } from "../frame/useStore";
import { SendQueue, undoDelayMs } from "../frame/sendQueue";

export type Problem = { text: string; code?: string };
type Row = Pick<ThreadSummary, "account_id" | "thread_id" | "folder_id">;

export type ComposerState = {
  /** The draft the compose window shows, or null. */
  draftId: number | null;
  /** The key of the conversation whose reader holds the composer; null: a window. */
  inlineKey: string | null;
  initialProblem: Problem | null;
  /** A draft is being made (one at a time). */
  starting: boolean;
  /** What the composer starts with (a quick reply's text or note), until it says it took it. */
  start: ComposeStart | null;
  /** Raised when the open composer must take the start again. */
  startAgain: number;
};

/** The commands the composer uses (the API client's methods of the same names). */
export interface ComposerCore {
  draftNew(accountId: number, mode: string, messageId: number | null, dateText: string | null): Promise<unknown>;
  draftSave(draft: { id: number; account_id: number; to: { name: string; address: string }[]; subject: string }): Promise<unknown>;
  draftDiscard(id: number): Promise<unknown>;
  draftFromMessage(messageId: number): Promise<unknown>;
  getThread(accountId: number, threadId: string, folderId?: number): Promise<unknown>;
  sendDraft(id: number): Promise<unknown>;
  unscheduleDraft(id: number): Promise<unknown>;
}

/** What the composer asks of the frame around it. */
export interface ComposerHost {
  accounts(): Account[];
  /** The account picked in the sidebar (or the first). */
  chosenAccount(): number | null;
  open(): OpenConversation | null;
  setting(name: string): string | undefined;
  notice(text: string | null): void;
  reloadDrafts(): Promise<void>;
  reloadList(): void;
  reloadAccounts(): Promise<void>;
  /** A full sync of every account (a sent message lands in Sent). */
  syncAll(): void;
  openSettings(page: string): void;
  /** Clears the selection and opens the conversation of the row, when it is not the open one. */
  showRow(row: Row): void;
  /** Archives the conversation a reply was sent in, behind the move's undo. */
  archive(row: Row): void;
}

/** Drafts of a frame that went away with sends still waiting (the app locked, the user signed
 * out): the next frame says they went back to Drafts. */
let heldBackByLeaving = false;

export class Composer implements Store<ComposerState> {
  state: ComposerState = { draftId: null, inlineKey: null, initialProblem: null, starting: false, start: null, startAgain: 0 };
  /** Drafts this frame made that nobody has changed yet; the compose window takes ids out. */
  readonly blankDrafts = new Set<number>();
  readonly queue: SendQueue;
  private readonly listeners = new Set<() => void>();
  private openingRow = false;

  constructor(
    private readonly core: ComposerCore,
    private readonly host: ComposerHost,
  ) {
    this.queue = new SendQueue({
      send: (id) => this.core.sendDraft(id) as Promise<{ warnings?: string[] } | null>,
      sent: (_entry, warnings) => {
        this.host.notice(warnings[0] ?? null);
        this.afterSend();
      },
      failed: (entry, error) => {
        if (this.state.draftId !== null) {
          this.host.notice(translate("Your message went back to Drafts: {0}", { 0: error.message }));
          void this.host.reloadDrafts();
        } else {
          this.show(entry.draftId, null, { text: error.message, code: error.code });
        }
      },
    });
    if (heldBackByLeaving) {
      heldBackByLeaving = false;
      this.host.notice(translate("Your message went back to Drafts."));
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private set(patch: Partial<ComposerState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private show(draftId: number, inlineKey: string | null, initialProblem: Problem | null = null): void {
    this.set({ draftId, inlineKey, initialProblem });
  }

  /** The account a new draft is written from; null when there is none to write from. */
  private accountFor(message: ComposeMessage | undefined): number | null {
    const accounts = this.host.accounts();
    const known = (id: number | null | undefined) => (id != null && accounts.some((a) => a.id === id) ? id : null);
    return (
      known(message?.account_id) ??
      accounts.find((a) => a.prefs.default_for_new)?.id ??
      known(this.host.open()?.account_id) ??
      known(this.host.chosenAccount())
    );
  }

  /** Starts a message: a new one, or a reply, reply to all or forward of `message` (in `row`'s conversation). */
  async compose(mode: ComposeMode, message?: ComposeMessage, row?: Row): Promise<void> {
    const account = this.accountFor(message);
    if (account === null) return;
    const start = this.state.start;
    this.set({ start: null });
    if (this.state.draftId !== null) {
      if (message && row && this.state.inlineKey === threadKey(row)) {
        if (start !== null) this.set({ start, startAgain: this.state.startAgain + 1 });
      } else {
        this.host.notice(translate("Finish or close the message you're writing first."));
      }
      return;
    }
    if (this.state.starting) {
      this.set({ start });
      return;
    }
    this.set({ starting: true, start });
    try {
      const draft = (await this.core.draftNew(account, mode, message?.id ?? null, message ? fullDate(message.date) : null)) as Draft;
      this.blankDrafts.add(draft.id);
      this.show(draft.id, message && row ? threadKey(row) : null);
      void this.host.reloadDrafts();
    } catch (e) {
      this.set({ start: null });
      this.host.notice(messageOf(e));
    } finally {
      this.set({ starting: false });
    }
  }

  /** A reply, reply to all or forward of a conversation's newest message (the row menu's). */
  async composeFromRow(mode: ComposeMode, row: Row): Promise<void> {
    this.host.showRow(row);
    let last: MessageDetail | undefined;
    try {
      last = (await this.messagesOf(row)).at(-1);
    } catch (e) {
      this.host.notice(messageOf(e));
      return;
    }
    if (last) await this.compose(mode, last, row);
  }

  private async messagesOf(row: Row): Promise<MessageDetail[]> {
    const thread = await this.core.getThread(row.account_id, row.thread_id, row.folder_id);
    return (Array.isArray(thread) ? thread : ((thread as { messages?: unknown[] } | null)?.messages ?? [])) as MessageDetail[];
  }

  /** A reply (or reply to all) that starts with a text, or that the assistant writes from a note
   * (a quick reply chosen in the reader). */
  replyWith(start: ComposeStart, message: ComposeMessage, row: Row, mode: "reply" | "reply_all" = "reply"): Promise<void> {
    this.set({ start });
    return this.compose(mode, message, row);
  }

  /** Starts a new message to one address, in a window. */
  async writeTo(address: string, subject: string, accountId?: number): Promise<void> {
    const accounts = this.host.accounts();
    const account =
      (accountId !== undefined && accounts.some((a) => a.id === accountId) ? accountId : null) ??
      accounts.find((a) => a.prefs.default_for_new)?.id ??
      this.host.chosenAccount();
    if (account === null) return;
    if (this.state.draftId !== null) {
      this.host.notice(translate("Finish or close the message you're writing first."));
      return;
    }
    if (this.state.starting) return;
    try {
      const draft = (await this.core.draftNew(account, "new", null, null)) as Draft;
      await this.core.draftSave({ ...draft, to: [{ name: "", address }], subject });
      this.show(draft.id, null);
      void this.host.reloadDrafts();
    } catch (e) {
      this.host.notice(messageOf(e));
    }
  }

  openDraft(draftId: number): void {
    this.show(draftId, null);
  }

  /** A scheduled draft comes off the schedule while the user changes it, so it can't go half-edited. */
  async openScheduled(draftId: number): Promise<void> {
    try {
      await this.core.unscheduleDraft(draftId);
      await this.host.reloadDrafts();
      this.host.notice(translate("Taken off the schedule while you change it. Send or schedule it again when you're done."));
      this.openDraft(draftId);
    } catch (e) {
      this.host.notice(messageOf(e));
    }
  }

  /** The window scheduled its draft and closed. */
  scheduled(at: number): void {
    this.set({ draftId: null, inlineKey: null, initialProblem: null });
    void this.host.reloadDrafts();
    this.host.notice(translate("Scheduled for {0}. It goes as long as this app is open then.", { 0: fullDate(at) }));
  }

  async discardDraft(draftId: number): Promise<void> {
    try {
      await this.core.draftDiscard(draftId);
    } catch (e) {
      this.host.notice(messageOf(e));
    }
    await this.host.reloadDrafts();
  }

  /** A row of a Drafts folder on the server: its last message becomes a draft here and opens. */
  async openDraftRow(row: Row): Promise<void> {
    if (this.openingRow) return;
    this.openingRow = true;
    try {
      const last = (await this.messagesOf(row)).at(-1);
      if (!last) return;
      const draft = (await this.core.draftFromMessage(last.id)) as Draft;
      await this.host.reloadDrafts();
      this.host.reloadList();
      this.openDraft(draft.id);
    } catch (e) {
      this.host.notice(messageOf(e));
    } finally {
      this.openingRow = false;
    }
  }

  /** The open conversation changed: an inline composer that belonged to another one closes. */
  conversationChanged(open: OpenConversation | null): void {
    const key = this.state.inlineKey;
    if (key === null || (open && threadKey(open) === key)) return;
    this.set({ draftId: null, inlineKey: null, initialProblem: null });
    void this.host.reloadDrafts();
  }

  // ---- the compose window's callbacks

  closed(): void {
    this.set({ draftId: null, inlineKey: null, initialProblem: null });
    void this.host.reloadDrafts();
  }

  inboxGone(): void {
    this.closed();
    this.host.notice(translate("That inbox is no longer shared with you, so the message you were writing went with it."));
  }

  started(): void {
    this.set({ start: null });
  }

  /** The window hands its draft over: it goes after the undo delay unless taken back. */
  queueSend(draftId: number): void {
    this.closed();
    this.queue.queue(draftId, undoDelayMs(this.host.setting("undo_send")), undefined);
  }

  /** The window sent the draft itself (no undo delay). */
  sent(warnings: string[]): void {
    this.set({ draftId: null, inlineKey: null, initialProblem: null });
    this.host.notice(warnings[0] ?? null);
    this.afterSend();
  }

  /** Send and finish, from an inline reply: its conversation is archived. */
  sendDone(): void {
    const open = this.host.open();
    if (open) this.host.archive(open);
  }

  async openSettingsFor(accountId: number): Promise<void> {
    await this.host.reloadAccounts();
    this.host.openSettings(`inbox:${accountId}`);
  }

  left(): void {
    void this.host.reloadDrafts();
  }

  /** Undo on a toast: the draft comes back to the composer, or waits in Drafts when one is open. */
  undoSend(draftId: number): void {
    if (!this.queue.undo(draftId)) return;
    if (this.state.draftId === null) {
      this.show(draftId, null);
    } else {
      this.host.notice(translate("Your message went back to Drafts."));
      void this.host.reloadDrafts();
    }
  }

  /** The frame goes away: waiting sends are dropped unsent (they are in Drafts), and the next frame says so. */
  stop(): void {
    if (this.queue.drop().length > 0) heldBackByLeaving = true;
  }

  private afterSend(): void {
    void this.host.reloadDrafts();
    this.host.reloadList();
    void this.host.reloadAccounts();
    this.host.syncAll();
  }
}
