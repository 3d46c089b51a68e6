// The panel's page: the unread conversations of All Inbox in a small window, a reading view, and
// the states before mail can be shown. It draws the model's snapshot; the model does the work.
import { Archive, ArrowLeft, ExternalLink, Mail, MailOpen, PenSquare, Reply, Settings, ShieldAlert, ShieldCheck, Trash2, X } from "lucide-preact";
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { MarkReadUndoToast, MoveUndoToast } from "../actions/Toasts";
import { SendingToasts } from "../frame/SendingToasts";
import { useSettings } from "../frame/SettingsContext";
import { ConfirmDialog, Icon, IconButton, ProblemLine, Spinner } from "../components";
import type { ComposeWindowProps } from "../compose";
import { lazyView } from "../lib/lazyView";
import { translate } from "../i18n";
import type { Row } from "../lists/keys";
import { CodeChip, QuickButton, SmartTabsBar, ThreadRowContent, subjectOrConversation, threadKey } from "../thread-list";
import { PanelMessages } from "./PanelMessages";
import { PanelModel } from "./model";
import "./panel.css";

// The composer comes in its chunk when the panel first writes: the panel loads at every start.
const composeView = lazyView<ComposeWindowProps>(() => import("../compose").then((m) => m.ComposeWindow));

export function PanelView() {
  const { settings, reload } = useSettings();
  const live = useRef(settings);
  live.current = settings;
  const model = useMemo(() => new PanelModel({ setting: (name) => live.current[name], reloadSettings: () => void reload() }), []);
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);

  useEffect(() => {
    const unsubscribe = model.subscribe(() => redraw(0));
    const disconnect = model.connect(document.hasFocus(), document.visibilityState === "hidden");
    const onKey = (event: KeyboardEvent) => {
      // An open question answers Escape itself.
      if (event.key !== "Escape" || event.defaultPrevented || model.state.confirmMarkAll) return;
      event.preventDefault();
      model.escape();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      unsubscribe();
      disconnect();
    };
  }, []);

  const s = model.state;
  const waiting = model.moves.waiting;
  return (
    <div class="panel">
      <PanelBody model={model} pictures={(settings["list_pictures"] ?? "on") === "on"} smartTabs={(settings["smart_tabs"] ?? "on") === "on"} />
      <div class="panel-toasts">
        {s.notice && !(s.ready === false && s.locked) && (
          <div class="panel-notice">
            <ProblemLine text={s.notice} />
            <IconButton icon={X} small label={translate("Dismiss")} action={() => model.clearNotice()} />
          </div>
        )}
        {s.readUndo && <MarkReadUndoToast count={s.readUndo.marked.length} onUndo={() => void model.undoMarkAll()} onDismiss={() => model.dismissMarkAll()} />}
        {waiting && <MoveUndoToast move={waiting} onUndo={() => model.undoMove()} onDismiss={() => model.dismissMove()} />}
        <SendingToasts queue={model.queue} undo={(id) => model.undoSend(id)} />
      </div>
      {s.composing && s.composing.thread === null && s.ready !== false && <PanelComposer model={model} />}
      {s.confirmMarkAll && (
        <ConfirmDialog
          title={translate("Mark all as read?")}
          body={translate("Every unread email here will be marked as read.")}
          confirmLabel={translate("Mark all as read")}
          keepLabel={translate("Cancel")}
          confirm={() => void model.markAll()}
          keep={() => model.cancelMarkAll()}
        />
      )}
    </div>
  );
}

function OpenVelmioFooter({ model, settings = false }: { model: PanelModel; settings?: boolean }) {
  return (
    <footer class="panel-footer">
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => model.openMain()}>
        <Icon icon={ExternalLink} size="s" />
        <span>{translate("Open Velmio")}</span>
      </button>
      {settings && (
        <IconButton icon={Settings} small label={translate("Settings")} action={() => model.openSettingsInMain()} />
      )}
    </footer>
  );
}

function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div class="panel-empty">
      <h2>{title}</h2>
      <p>{text}</p>
    </div>
  );
}

function PanelBody({ model, pictures, smartTabs }: { model: PanelModel; pictures: boolean; smartTabs: boolean }) {
  const s = model.state;
  if (s.ready === false && s.locked) {
    return (
      <div class="panel-state panel-locked">
        <EmptyState title={translate("Velmio is locked")} text={translate("Open Velmio and unlock it to see your unread email here.")} />
        <OpenVelmioFooter model={model} />
      </div>
    );
  }
  if (s.ready === false) {
    return (
      <div class="panel-state">
        <EmptyState
          title={translate("Connect your email")}
          text={translate("Open Velmio to connect an inbox, or to finish signing in, and your unread email shows up here.")}
        />
        <OpenVelmioFooter model={model} />
      </div>
    );
  }
  if (s.accounts === null) return <div class="panel-state" />;
  if (s.composing?.thread) return <WritingView model={model} thread={s.composing.thread} />;
  if (s.reading) return <ReadingView model={model} />;
  return <ListView model={model} pictures={pictures} smartTabs={smartTabs} />;
}

function ReadingView({ model }: { model: PanelModel }) {
  const r = model.state.reading!;
  const t = r.thread;
  return (
    <div class="panel-reading" data-open={threadKey(t)}>
      <div class="panel-bar">
        <IconButton icon={ArrowLeft} small label={translate("Back")} action={() => model.back()} />
        <span class="panel-bar-gap" />
        <IconButton
          icon={r.seen ? Mail : MailOpen}
          small
          class="panel-toggle-read"
          label={r.seen ? translate("Mark unread") : translate("Mark read")}
          action={() => void model.toggleRead()}
        />
        <IconButton icon={Archive} small label={translate("Archive")} action={() => model.move(t, "archive")} />
        <IconButton icon={Trash2} small label={translate("Delete")} action={() => model.move(t, "trash")} />
        {Number(t.risk ?? 0) > 0 && <IconButton icon={ShieldCheck} small label={translate("Not spam")} action={() => void model.spam(t, false)} />}
        <IconButton icon={ShieldAlert} small label={translate("Spam")} action={() => void model.spam(t, true)} />
      </div>
      <div class="panel-scroll">
        <h2 class="panel-subject selectable">
          {typeof t.subject === "string" && t.subject.trim() !== "" ? t.subject : translate("(no subject)")}
          {typeof t.code === "string" && t.code !== "" && <CodeChip code={t.code} onCopied={() => model.codeCopied(t)} />}
        </h2>
        {r.messages === null ? <Spinner /> : <PanelMessages reading={r} onCompose={(message, mode) => void model.reply(t, message, mode)} onSpam={(on) => void model.spam(t, on)} />}
      </div>
      <footer class="panel-footer">
        <button type="button" class="btn btn-sm btn-ghost" onClick={() => model.openInMain(t)}>
          <Icon icon={ExternalLink} size="s" />
          <span>{translate("Open in Velmio")}</span>
        </button>
        <button type="button" class="btn btn-sm btn-secondary panel-reply" disabled={model.state.starting} onClick={() => void model.reply(t)}>
          {model.state.starting ? <Spinner /> : <Icon icon={Reply} size="s" />}
          <span>{translate("Reply")}</span>
        </button>
      </footer>
    </div>
  );
}

function PanelRow({ model, row, pictures }: { model: PanelModel; row: Row; pictures: boolean }) {
  const name = subjectOrConversation(row);
  const unread = Number(row.unread_count ?? 0) > 0;
  return (
    <button type="button" class={`thread panel-thread${unread ? " thread-unread" : ""}`} data-key={threadKey(row)} onClick={() => void model.open(row)}>
      <ThreadRowContent thread={row} showPictures={pictures} unreadBar={false} onCopyCode={() => model.codeCopied(row)} />
      <span class="quick-actions panel-quick">
        <QuickButton kind="read" icon={MailOpen} tip={translate("Mark as read")} label={`${translate("Mark as read")} ${name}`} run={() => void model.markRowRead(row)} />
        <QuickButton kind="archive" icon={Archive} tip={translate("Archive")} label={`${translate("Archive")} ${name}`} run={() => model.move(row, "archive")} />
        <QuickButton kind="trash" icon={Trash2} tip={translate("Delete")} label={`${translate("Delete")} ${name}`} run={() => model.move(row, "trash")} />
        <QuickButton kind="reply" icon={Reply} tip={translate("Reply")} label={`${translate("Reply")} ${name}`} run={() => void model.reply(row)} />
      </span>
    </button>
  );
}

function ListView({ model, pictures, smartTabs }: { model: PanelModel; pictures: boolean; smartTabs: boolean }) {
  const s = model.state;
  const rows = model.shownRows();
  const hasAccounts = (s.accounts ?? []).length > 0;
  return (
    <div class="panel-list">
      <header class="panel-header">
        <button type="button" class="panel-title" aria-label={translate("Open unread email in Velmio")} onClick={() => model.showUnreadInMain()}>
          {translate("Unread")}
        </button>
        <span class="panel-bar-gap" />
        {rows.length > 0 && (
          <button type="button" class="btn btn-sm btn-ghost panel-mark-all" disabled={s.marking} onClick={() => model.askMarkAll()}>
            {translate("Mark all as read")}
          </button>
        )}
        {hasAccounts && <IconButton icon={PenSquare} small label={translate("New message")} disabled={s.starting} action={() => void model.newMessage()} />}
      </header>
      {smartTabs && hasAccounts && <SmartTabsBar tab={s.tab} counts={model.shownCounts()} onPick={(tab) => model.pickTab(tab)} />}
      <div class="panel-scroll panel-rows" role="list">
        {rows.length === 0 ? (
          hasAccounts ? (
            <EmptyState title={translate("You're all caught up")} text={translate("New email will show up here.")} />
          ) : (
            <EmptyState title={translate("No inboxes yet")} text={translate("Open Velmio to get started.")} />
          )
        ) : (
          rows.map((row) => (
            <div key={threadKey(row)} role="listitem">
              <PanelRow model={model} row={row} pictures={pictures} />
            </div>
          ))
        )}
      </div>
      <OpenVelmioFooter model={model} settings />
    </div>
  );
}

/** The compose window as the panel hosts it: inline under a reply's quote, or over the list. */
function PanelComposer({ model }: { model: PanelModel }) {
  const c = model.state.composing!;
  return (
    <composeView.View
      key={c.draftId}
      draftId={c.draftId}
      accounts={model.state.accounts ?? []}
      initialProblem={c.problem}
      inline={c.thread !== null}
      blankDrafts={model.blankDrafts}
      onClose={() => model.closeComposer()}
      onInboxGone={() => model.closeComposer()}
      onQueue={(id) => model.queueSend(id)}
      onSent={(warnings) => model.composerSent(warnings)}
      onOpenSettings={() => model.openMain()}
      onLeft={() => model.composerLeft()}
    />
  );
}

/** Writing a reply: Back, the conversation it answers, and the compose window under it. */
function WritingView({ model, thread }: { model: PanelModel; thread: Row }) {
  return (
    <div class="panel-writing" data-open={threadKey(thread)}>
      <div class="panel-bar">
        <IconButton icon={ArrowLeft} small label={translate("Back")} action={() => model.closeComposer()} />
      </div>
      <div class="panel-scroll">
        <div class="thread panel-quote">
          <ThreadRowContent thread={thread} showPictures={false} unreadBar={false} />
        </div>
        <PanelComposer model={model} />
      </div>
    </div>
  );
}
