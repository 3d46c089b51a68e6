// The open conversation: its toolbar of actions, the find bar, the subject and the column of
// message cards with the earlier messages folded away.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Archive, ChevronLeft, Ellipsis, FolderInput, Forward, Inbox, Mail, MailOpen, Reply, ReplyAll, ShieldAlert, ShieldCheck, Star, Trash2, X } from "lucide-preact";
import { Avatar, ConfirmDialog, DropdownMenu, Icon, IconButton, MenuItem, MenuSep, Spinner } from "../components";
import { shortcutText } from "../i18n/shortcuts";
import type { ThreadTag } from "../generated/records";
import { translate } from "../i18n";
import { LaterTimeDialog } from "../later";
import { TagPills } from "../tags";
import { CodeChip } from "../thread-list";
import { FollowUpBar, FollowUpDialog, barRun, useSequenceRunsWatch } from "../follow-ups";
import { AssistantCards, AssistantMenuItems, AssistantSubjectMenu, type ReaderAi, useAssistant } from "./Assistant";
import { FilesAndLinksDialog } from "./FilesAndLinksDialog";
import { type LaterMarks, LaterMoreItems, type LaterPicking, RemindMeButton, SnoozeButton } from "./LaterControls";
import { OriginalMessageDialog } from "./OriginalMessageDialog";
import { noReplyPattern, QuickReplies, type QuickReplySettings, type QuickStart } from "./QuickReplies";
import { MessageCard, messageMatches } from "./MessageCard";
import { firstUnseenIndex, foldedRun, startsOpen } from "./folding";
import { loadPictureSenders, setPictureSender, usePictureSenders } from "./pictureSenders";
import type { Body, MessageDetail } from "./types";

export interface ReaderFolder {
  id: number;
  name: string;
  role: string;
  path?: string;
}

export interface ConversationReaderProps {
  messages: MessageDetail[] | null;
  loading: boolean;
  /** The folder the conversation is shown from, and the account's folders. */
  folder: ReaderFolder | null;
  folders: ReaderFolder[];
  starred: boolean;
  unread: boolean;
  needsYou?: boolean;
  /** The remote_images setting. */
  remoteImages?: string;
  /** The account's address, given when several accounts are listed together. */
  accountEmail?: string;
  onGoToInbox?: () => void;
  /** Goes up whenever the frame asks for the find bar. */
  findRequest?: number;
  onArchive(): void;
  onDelete(): void;
  onDeleteForever(): void;
  onMove(target: string): void;
  onMarkRead(): void;
  onMarkUnread(): void;
  onStar(): void;
  /** Marks the conversation as spam; with onNotSpam, the spam controls show. */
  onSpam?: () => void;
  /** Clears the spam verdict (in Spam it also brings the conversation back). */
  onNotSpam?: () => void;
  /** Leaves the mailing list of one message (asked first by its card). */
  onUnsubscribe?: (message: MessageDetail) => void;
  onPrint?: () => void;
  /** The conversation's tags, drawn under the subject as a button that opens the tags dialog. */
  tags?: readonly ThreadTag[];
  /** Needs me (true) or not; given only on tabbed inboxes. */
  onNeedsMe?: (on: boolean) => void;
  /** Opens the tags dialog; without it there is no way to change tags here. */
  onTags?: () => void;
  onPhoneBack(): void;
  /** Pinned, muted, snoozed and reminding, with their handlers; without them no Later controls. */
  marks?: LaterMarks;
  /** The due-date card snoozed the conversation by itself: the lists catch up. */
  onDueSnoozed?: () => void;
  /** A one-time code found in the newest mail, offered for copying beside the subject. */
  code?: string;
  /** The code was copied (the frame's step after a copy). */
  onCopyCode?: () => void;
  /** An AI back end answers: a follow-up written by it is offered first. */
  aiAvailable?: boolean;
  /** The assistant's summaries, explanations and translation; given only while a model can answer. */
  ai?: ReaderAi;
  /** The newest message is the user's own: a reminder waits for their reply. */
  canFollowUp?: boolean;
  /** What the wide reply button does: "reply_all" answers everyone. */
  replyMode?: "reply" | "reply_all";
  /** A reply is being made: the wide button turns. */
  replyStarting?: boolean;
  /** The inline compose window, when the reply is written here. */
  replyBox?: ComponentChildren;
  /** Starts a reply, reply to all or forward of one message; without it no reply controls show. */
  onCompose?: (mode: ReplyMode, message: MessageDetail) => void;
  /** The quick-reply settings ("ai_replies", "ai_draft_ahead"). */
  quickReplies?: QuickReplySettings;
  /** Starts a reply to the newest message with a text, or one the assistant writes from a note;
   * without it no quick replies show. */
  onReplyWith?: (message: MessageDetail, start: QuickStart) => void;
  /** Opens the Ask screen about this conversation; without it the AI menu leaves the entry out. */
  onAskAbout?: (subject: string) => void;
  /** The conversation was opened from an answer: the way back to that chat. */
  onBackToAnswer?: () => void;
  /** The team panel, for a conversation of an inbox shared with a team. */
  team?: ComponentChildren;
}

export type ReplyMode = "reply" | "reply_all" | "forward";

/** The empty column: nothing open, with the key that starts writing. Reply's key has nothing to
 * answer here, so it is not offered. */
export function ReaderEmpty() {
  return (
    <div class="reader-empty" data-drag-region="">
      <p>{translate("Pick a conversation to read it")}</p>
      <p class="reader-empty-keys">
        <span class="kbd">{shortcutText("mod+n")}</span> {translate("New message")}
      </p>
    </div>
  );
}

function BackButton({ onPhoneBack }: { onPhoneBack: () => void }) {
  return <IconButton class="reader-back" icon={ChevronLeft} label={translate("Back to the list")} action={() => onPhoneBack()} />;
}

export function ConversationReader(props: ConversationReaderProps) {
  const { messages, loading, folder, folders, starred, unread, remoteImages, findRequest = 0 } = props;
  const role = folder?.role ?? "";
  const inJunk = role === "junk";
  const inBin = role === "trash" || role === "junk";
  const senders = usePictureSenders();
  // The picture senders are asked for again whenever a conversation shows.
  useEffect(() => void loadPictureSenders(), []);

  // Taken once, when the conversation first shows.
  const firstUnseen = useRef<number | null>(null);
  if (firstUnseen.current === null && messages && messages.length > 0) firstUnseen.current = firstUnseenIndex(messages);
  const [unfolded, setUnfolded] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [findText, setFindText] = useState("");
  const [asking, setAsking] = useState(false);
  const [askingSpam, setAskingSpam] = useState(false);
  const [original, setOriginal] = useState<MessageDetail | null>(null);
  const [sharedOpen, setSharedOpen] = useState(false);
  const [followingUp, setFollowingUp] = useState(false);
  const [picking, setPicking] = useState<LaterPicking>(null);
  const [bodies, setBodies] = useState<Record<number, Body>>({});
  const findInput = useRef<HTMLInputElement>(null);
  const column = useRef<HTMLDivElement>(null);

  const openFind = () => {
    setFindOpen(true);
    requestAnimationFrame(() => findInput.current?.focus());
  };
  const closeFind = () => {
    setFindOpen(false);
    setFindText("");
  };
  const lastRequest = useRef(findRequest);
  useEffect(() => {
    if (findRequest > lastRequest.current) openFind();
    lastRequest.current = findRequest;
  }, [findRequest]);

  // The first unseen message goes to the top of the column on the frame after it shows.
  const shown = messages !== null && messages.length > 0;
  const last = shown ? messages[messages.length - 1]! : null;
  // A new message in the conversation (a reply, or a follow-up gone out) may have moved its runs on.
  const followUps = useSequenceRunsWatch(last?.account_id ?? null, last?.thread_id ?? null, last?.id);
  const bar = barRun(followUps.runs);
  const offerFollowUp = !!props.canFollowUp && !followUps.runs.some((r) => r.state === "running");
  const assistant = useAssistant(last, props.ai);
  useLayoutEffect(() => {
    const u = firstUnseen.current;
    if (!shown || u === null || u <= 0) return;
    const id = messages![u]?.id;
    const frame = requestAnimationFrame(() => {
      const card = column.current?.querySelector<HTMLElement>(`[data-message="${id}"]`);
      card?.scrollIntoView({ block: "start" });
    });
    return () => cancelAnimationFrame(frame);
  }, [shown]);

  if (!messages || messages.length === 0) {
    if (loading) {
      return (
        <div class="reader" data-drag-region="">
          <BackButton onPhoneBack={props.onPhoneBack} />
        </div>
      );
    }
    return <ReaderEmpty />;
  }

  const n = messages.length;
  const newest = messages[n - 1]!;
  const onAskAbout = props.onAskAbout;
  const askAbout = onAskAbout ? () => onAskAbout(messages[0]!.subject ?? "") : undefined;
  const u = firstUnseen.current ?? firstUnseenIndex(messages);
  const fold = unfolded ? null : foldedRun(n, u);
  const find = findOpen ? findText.trim().toLowerCase() : "";
  const matching = find ? messages.filter((m) => messageMatches(m, m.body ?? bodies[m.id], find)).length : 0;
  const moveTargets = folders.filter((f) => f.id !== folder?.id);

  const card = (m: MessageDetail, i: number) => {
    const address = m.from.address;
    const trusted = !!address && senders.includes(address.toLowerCase());
    return (
      <MessageCard
        key={m.id}
        message={m}
        startOpen={startsOpen(messages, i)}
        showPicture={!inJunk && m.risk === 0}
        trustedSender={trusted}
        onTrustSender={inJunk || !address ? undefined : (allowed) => setPictureSender(address, allowed)}
        inJunk={inJunk}
        remoteImages={remoteImages}
        find={find}
        keyFacts={i === n - 1 && !!props.needsYou}
        translated={props.ai && assistant.translation?.messageId === m.id ? assistant.translation.text : undefined}
        onBody={(id, body) => setBodies((all) => ({ ...all, [id]: body }))}
        onDueSnoozed={props.onDueSnoozed}
        onCompose={props.onCompose ? (mode) => props.onCompose?.(mode, m) : undefined}
        onSpam={props.onSpam}
        onNotSpam={props.onNotSpam}
        onUnsubscribe={props.onUnsubscribe ? () => props.onUnsubscribe?.(m) : undefined}
      />
    );
  };

  const cards = [];
  for (let i = 0; i < n; i++) {
    if (fold && i >= 1 && i < fold.end) {
      if (i === 1) {
        cards.push(
          <button key="fold" type="button" class="reader-fold" onClick={() => setUnfolded(true)}>
            {fold.count} {fold.count === 1 ? translate("earlier email") : translate("earlier emails")}
          </button>,
        );
      }
      continue;
    }
    cards.push(card(messages[i]!, i));
  }

  return (
    <div class="reader">
      <div class="reader-toolbar" role="toolbar" aria-label={translate("Conversation actions")} data-drag-region="">
        <BackButton onPhoneBack={props.onPhoneBack} />
        {props.onBackToAnswer && (
          <button type="button" class="btn btn-sm btn-ghost reader-back-answer" onClick={props.onBackToAnswer}>
            {translate("Back to the answer")}
          </button>
        )}
        {(role === "trash" || role === "archive" || role === "folder") && (
          <IconButton icon={Inbox} label={translate("Move to inbox")} action={() => props.onMove("inbox")} />
        )}
        {role !== "archive" && !inBin && <IconButton icon={Archive} label={translate("Archive")} action={() => props.onArchive()} />}
        {inBin ? (
          <IconButton icon={Trash2} label={translate("Delete for good")} action={() => setAsking(true)} />
        ) : (
          <IconButton icon={Trash2} label={translate("Delete")} action={() => props.onDelete()} />
        )}
        {unread ? (
          <IconButton icon={MailOpen} label={translate("Mark read")} action={() => props.onMarkRead()} />
        ) : (
          <IconButton icon={Mail} label={translate("Mark unread")} action={() => props.onMarkUnread()} />
        )}
        <IconButton icon={Star} label={starred ? translate("Remove star") : translate("Star")} pressed={starred} action={() => props.onStar()} />
        {inJunk
          ? props.onNotSpam && <IconButton icon={ShieldCheck} label={translate("Not spam")} action={() => props.onNotSpam?.()} />
          : role !== "trash" && props.onSpam && <IconButton icon={ShieldAlert} label={translate("Mark as spam")} action={() => setAskingSpam(true)} />}
        <DropdownMenu
          label={translate("Move to folder")}
          trigger={(t) => (
            <button type="button" class="icon-btn" aria-label={translate("Move to folder")} data-tip={translate("Move to folder")} {...t}>
              <FolderInput size={18} />
            </button>
          )}
        >
          {(close) =>
            moveTargets.map((f) => (
              <MenuItem
                key={f.id}
                label={f.name}
                action={() => {
                  close();
                  props.onMove(f.path ?? f.name);
                }}
              />
            ))
          }
        </DropdownMenu>
        {props.marks && <SnoozeButton marks={props.marks} pickOther={() => setPicking("snooze")} />}
        <DropdownMenu
          label={translate("More actions")}
          trigger={(t) => (
            <button type="button" class="icon-btn" aria-label={translate("More actions")} data-tip={translate("More")} {...t}>
              <Ellipsis size={18} />
            </button>
          )}
        >
          {(close) => (
            <>
              {props.marks && (
                <LaterMoreItems marks={props.marks} canFollowUp={!!props.canFollowUp} close={close} pickFollow={() => setPicking("follow")} />
              )}
              {props.onNeedsMe && (
                <>
                  <MenuItem
                    label={translate(props.needsYou ? "Doesn't need me" : "Needs me")}
                    action={() => {
                      close();
                      props.onNeedsMe?.(!props.needsYou);
                    }}
                  />
                  <MenuSep />
                </>
              )}
              {props.marks && !props.onNeedsMe && <MenuSep />}
              {props.onTags && (
                <MenuItem
                  label={translate("Tags…")}
                  action={() => {
                    close();
                    props.onTags?.();
                  }}
                />
              )}
              {offerFollowUp && (
                <MenuItem
                  label={translate("Follow up automatically…")}
                  action={() => {
                    close();
                    setFollowingUp(true);
                  }}
                />
              )}
              <MenuItem
                label={translate("Files and links")}
                action={() => {
                  close();
                  setSharedOpen(true);
                }}
              />
              <MenuItem
                label={translate("Find in this conversation")}
                action={() => {
                  close();
                  openFind();
                }}
              />
              {props.onPrint && (
                <MenuItem
                  label={translate("Print")}
                  action={() => {
                    close();
                    props.onPrint?.();
                  }}
                />
              )}
              <MenuItem
                label={translate("Show original")}
                action={() => {
                  close();
                  setOriginal(newest);
                }}
              />
              {props.ai && <AssistantMenuItems ai={props.ai} assistant={assistant} close={close} onAskAbout={askAbout} />}
            </>
          )}
        </DropdownMenu>
        {props.onCompose && (
          <span class="reader-replies">
            <IconButton icon={Reply} label={translate("Reply")} shortcut="mod+r" action={() => props.onCompose?.("reply", newest)} />
            <IconButton icon={ReplyAll} label={translate("Reply all")} action={() => props.onCompose?.("reply_all", newest)} />
            {/* "Forward" stands as it is: its translation key is the sidebar's travel forward. */}
            <IconButton icon={Forward} label="Forward" action={() => props.onCompose?.("forward", newest)} />
          </span>
        )}
      </div>
      {findOpen && (
        <div class="reader-find">
          <input
            ref={findInput}
            type="search"
            class="input"
            placeholder={translate("Find in this conversation")}
            aria-label={translate("Find in this conversation")}
            value={findText}
            onInput={(event) => setFindText((event.target as HTMLInputElement).value)}
            onKeyDown={(event) => {
              if (event.key === "Escape") {
                event.preventDefault();
                closeFind();
              }
            }}
          />
          {find && (
            <span class="reader-find-count" role="status">
              {matching}
              {translate(" of ")}
              {n}
            </span>
          )}
          <IconButton small icon={X} label={translate("Close find")} action={closeFind} />
        </div>
      )}
      <div class="reader-body" ref={column}>
        {props.accountEmail && (
          <button type="button" class="reader-crumb" data-tip={translate("Go to this inbox")} onClick={() => props.onGoToInbox?.()}>
            <Avatar name={props.accountEmail} size="xs" />
            <span>{props.accountEmail}</span>
          </button>
        )}
        <div class="reader-subject-line">
          <h2 class="reader-subject selectable">{messages[0]!.subject || translate("(no subject)")}</h2>
          {props.code && <CodeChip code={props.code} onCopied={props.onCopyCode} />}
          {props.marks && !props.canFollowUp && <RemindMeButton marks={props.marks} pickOther={() => setPicking("follow")} />}
          {offerFollowUp && (
            <button type="button" class="btn btn-secondary btn-sm" data-tip={translate("Send follow-ups until they reply")} onClick={() => setFollowingUp(true)}>
              {translate("Follow up")}
            </button>
          )}
          {props.ai && <AssistantSubjectMenu ai={props.ai} assistant={assistant} onAskAbout={askAbout} />}
        </div>
        {props.tags && props.tags.length > 0 && (
          <button type="button" class="reader-tags" data-tip={translate("Change tags")} onClick={() => props.onTags?.()}>
            <TagPills tags={props.tags} />
          </button>
        )}
        {props.team}
        {bar && <FollowUpBar run={bar} reload={followUps.reload} />}
        {props.ai && <AssistantCards assistant={assistant} />}
        <div class="reader-cards">{cards}</div>
        {!props.replyBox && props.needsYou && props.aiAvailable && props.onReplyWith && props.quickReplies && !noReplyPattern.test(newest.from.address) && (
          <QuickReplies key={newest.id} message={newest} settings={props.quickReplies} onUse={(start) => props.onReplyWith?.(newest, start)} />
        )}
        {props.replyBox}
        {props.onCompose && !props.replyBox && (
          <button
            type="button"
            class="btn btn-secondary reader-reply"
            disabled={props.replyStarting}
            onClick={() => !props.replyStarting && props.onCompose?.(props.replyMode ?? "reply", newest)}
          >
            {props.replyStarting ? <Spinner /> : <Icon icon={props.replyMode === "reply_all" ? ReplyAll : Reply} size="s" />}
            {props.replyMode === "reply_all" ? translate("Reply all") : translate("Reply")}
            <span class="kbd">{shortcutText("mod+r")}</span>
          </button>
        )}
      </div>
      {asking && (
        <ConfirmDialog
          title={translate("Delete for good?")}
          body={translate("This conversation will be removed from this folder for good. This can't be undone.")}
          confirmLabel={translate("Yes, delete for good")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setAsking(false)}
          confirm={() => {
            setAsking(false);
            props.onDeleteForever();
          }}
        />
      )}
      {askingSpam && (
        <ConfirmDialog
          title={translate("Mark as spam?")}
          body={translate("This conversation moves to Spam, and Velmio learns to catch emails like it. You can bring it back from Spam with Not spam.")}
          confirmLabel={translate("Yes, mark as spam")}
          keepLabel={translate("Cancel")}
          danger
          keep={() => setAskingSpam(false)}
          confirm={() => {
            setAskingSpam(false);
            props.onSpam?.();
          }}
        />
      )}
      {picking && props.marks && (
        <LaterTimeDialog
          kind={picking}
          waitsForReply={!!props.canFollowUp}
          pick={(at) => (picking === "snooze" ? props.marks?.onSnooze(at) : props.marks?.onFollowUp(at))}
          close={() => setPicking(null)}
        />
      )}
      {followingUp && <FollowUpDialog messageId={newest.id} aiAvailable={props.aiAvailable === true} onClose={() => setFollowingUp(false)} onStarted={followUps.reload} />}
      {original && <OriginalMessageDialog message={original} onClose={() => setOriginal(null)} />}
      {sharedOpen && <FilesAndLinksDialog accountId={newest.account_id} threadId={newest.thread_id} close={() => setSharedOpen(false)} />}
    </div>
  );
}
