// The frame's reader column: the open conversation with the frame's actions wired in.
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { useSettings } from "../frame/SettingsContext";
import { threadKey } from "../frame/frameState";
import type { FrameApi } from "../frame/slots";
import type { ThreadSummary } from "../generated/records";
import { aiLanguageName } from "../lib";
import { type Row, useShownLists } from "../lists";
import { TagsDialog } from "../tags";
import { askPanel, backToAnswer } from "../ask/askFrame";
import { ConversationReader, ReaderEmpty } from "./ConversationReader";
import { loadPictureSenders } from "./pictureSenders";
import { printConversation } from "./print";
import type { MessageDetail } from "./types";

export function ReaderColumn({ frame }: { frame: FrameApi }) {
  const { settings } = useSettings();
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  // The conversation the tags dialog is open for (its key), so another opened conversation closes it.
  const [tagging, setTagging] = useState<string | null>(null);
  // The list column's lists hold the open conversation's cached messages until its own come.
  const lists = useShownLists();
  useEffect(() => lists?.subscribe(() => redraw(0)), [lists]);
  // Settings can change the picture senders: they are asked for again as the settings open or close.
  // The language every AI request is written in: the web view's, named in English.
  const aiLanguage = useMemo(() => aiLanguageName(), []);
  const settingsOpen = frame.settingsPage !== null;
  const settingsSeen = useRef(settingsOpen);
  useEffect(() => {
    if (settingsSeen.current !== settingsOpen) void loadPictureSenders();
    settingsSeen.current = settingsOpen;
  }, [settingsOpen]);

  const open = frame.open;
  if (!open) {
    // Under search results with nothing open, the chat offers to look through all mail.
    if (frame.view.kind === "search" && settings["ai_chat"] === "on") {
      return <div class="reader-column reader-ask">{askPanel(frame, frame.search.state.account)}</div>;
    }
    return (
      <div class="reader-column">
        <ReaderEmpty />
      </div>
    );
  }
  const key = threadKey(open);
  const messages = (frame.messages ?? lists?.snapshot.cachedMessages ?? null) as MessageDetail[] | null;
  const row = (frame.threads.find((t) => threadKey(t) === key) ?? { ...open }) as Row;
  const folders = frame.foldersByAccount[open.account_id] ?? [];
  const folderId = row.folder_id ?? open.folder_id;
  const folder = folders.find((f) => f.id === folderId) ?? null;
  const unread = messages ? messages.some((m) => !m.seen) : Number(row.unread_count ?? 0) > 0;
  const actions = frame.actions;
  // Which inbox a conversation is from matters only while several are listed together.
  const account = frame.view.kind === "all" && frame.accounts.length > 1 ? frame.accounts.find((a) => a.id === open.account_id) : undefined;
  const own = frame.accounts.find((a) => a.id === open.account_id);
  const newestFrom = messages?.[messages.length - 1]?.from.address.toLowerCase();
  // An inbox shared with a team: the team panel, its presence telling whether a reply is being written here.
  const team =
    own?.prefs?.team_shared === true && frame.teamPanel
      ? frame.teamPanel({
          conversation: { account_id: open.account_id, thread_id: open.thread_id },
          tick: frame.teamTick,
          replying: frame.composing.draftId !== null && frame.composing.inlineKey === key,
          changed: () => void lists?.loadList(),
        })
      : undefined;
  const canFollowUp = !!own && !!newestFrom && [own.email, ...(own.prefs?.aliases ?? []).map((a) => a.address)].some((a) => a.toLowerCase() === newestFrom);

  return (
    <div class="reader-column" data-open={key}>
      <ConversationReader
        key={key}
        messages={messages}
        loading={messages === null}
        folder={folder}
        folders={folders}
        starred={!!row.flagged}
        unread={unread}
        needsYou={!!row.needs_you}
        remoteImages={settings["remote_images"]}
        accountEmail={account?.email}
        onGoToInbox={account ? () => frame.chooseAccount(account.id) : undefined}
        onArchive={() => actions.move([row], "archive")}
        onDelete={() => actions.move([row], "trash")}
        onDeleteForever={() => void actions.deleteOpenForever(row)}
        onMove={(target) => actions.move([row], target)}
        onMarkRead={() => void actions.mark([row], "seen")}
        onMarkUnread={() => void actions.markUnread(row)}
        onStar={() => void actions.setStar(row, !row.flagged)}
        onSpam={() => void actions.spam([row], true)}
        onNotSpam={() => void actions.spam([row], false)}
        onUnsubscribe={(m) => void actions.unsubscribe(m.id)}
        onPrint={messages ? () => printConversation(frame, messages) : undefined}
        findRequest={frame.findRequest}
        onNeedsMe={lists?.hasSmartTabs(frame.view) ? (on) => void actions.needsMe([row], on) : undefined}
        tags={row.tags}
        onTags={() => setTagging(key)}
        onPhoneBack={() => frame.closeConversation()}
        canFollowUp={canFollowUp}
        aiAvailable={frame.aiKey}
        ai={frame.aiKey ? { summaries: settings["ai_summaries"] === "on", translate: settings["ai_translate"] === "on", language: aiLanguage } : undefined}
        code={row.code || undefined}
        onCopyCode={() => actions.codeCopied(row)}
        replyMode={settings["reply_default"] === "reply_all" ? "reply_all" : "reply"}
        replyStarting={frame.composing.starting}
        replyBox={frame.composing.inlineKey === key ? frame.inlineComposer() : null}
        team={team}
        onCompose={(mode, message) => frame.compose(mode, message, row as ThreadSummary)}
        quickReplies={{ replies: settings["ai_replies"] === "on", draftAhead: settings["ai_draft_ahead"] === "on" }}
        onReplyWith={(message, start) => frame.replyWith(start, message, row as ThreadSummary, settings["reply_default"] === "reply_all" ? "reply_all" : "reply")}
        onDueSnoozed={() => void lists?.loadList()}
        onAskAbout={(subject) => frame.switchView({ kind: "ask", about: { account_id: open.account_id, thread_id: open.thread_id, label: subject } })}
        onBackToAnswer={backToAnswer(frame)}
        marks={{
          pinned: row.pinned === true,
          muted: row.muted === true,
          snoozed: row.snooze_until != null,
          reminding: row.follow_at != null || row.follow_due === true,
          onPin: (on) => void actions.pin(row, on),
          onMute: (on) => void actions.mute(row, on),
          onSnooze: (at) => void actions.snooze(row, at),
          onFollowUp: (at) => void actions.followUp(row, at),
        }}
      />
      {tagging === key && (
        <TagsDialog
          conversation={{ account_id: open.account_id, thread_id: open.thread_id, tags: row.tags ?? [] }}
          close={() => setTagging(null)}
          changed={() => frame.tagsChanged()}
        />
      )}
    </div>
  );
}
