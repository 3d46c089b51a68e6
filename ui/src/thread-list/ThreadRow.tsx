// One conversation row: its content in the three-line or one-line layout, the row element with its
// pointer and touch rules, and the one-time-code chip.
import { Archive, Check, Copy, Ellipsis, Paperclip, Pin, Star, Trash2 } from "lucide-preact";
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { Avatar, Icon, IsolatedList } from "../components";
import { translate } from "../i18n";
import { copyText, listDate } from "../lib";
import { TagPills } from "../tags";
import {
  type Pill,
  type Thread,
  avatarName,
  oneLinePill,
  participantsText,
  pills,
  replyingText,
  showsPicture,
  subjectOrConversation,
  threadKey,
} from "./labels";

export const LONG_PRESS_MS = 500;
export const COPIED_MS = 1500;

/** A one-time code with a copy button; inside a row it is a span acting as a button. */
export function CodeChip({ code, onCopied, inRow = false }: { code: string; onCopied?: () => void; inRow?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = (event: Event) => {
    event.stopPropagation();
    event.preventDefault();
    void copyText(code).then(() => {
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      onCopied?.();
    });
  };
  const label = `${translate("Copy OTP")} ${code}`;
  const body = (
    <>
      <span class="code-chip-code">{copied ? translate("Copied") : code}</span>
      <Icon icon={copied ? Check : Copy} size="xs" />
    </>
  );
  if (inRow) {
    return (
      <span
        class="code-chip"
        role="button"
        tabIndex={0}
        aria-label={label}
        data-tip={translate("Copy OTP")}
        onClick={copy}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") copy(e);
        }}
      >
        {body}
      </span>
    );
  }
  return (
    <button type="button" class="code-chip" aria-label={label} data-tip={translate("Copy OTP")} onClick={copy}>
      {body}
    </button>
  );
}

export type QuickKind = "done" | "archive" | "trash";

/** One quick action of a row: a span acting as a button, since the row itself is a button. */
export function QuickButton({ kind, label, tip, icon, run }: { kind: string; label: string; tip: string; icon: typeof Archive; run: () => void }) {
  return (
    <span
      class={`quick quick-${kind}`}
      role="button"
      tabIndex={-1}
      aria-label={label}
      data-tip={tip}
      onClick={(e) => {
        e.stopPropagation();
        e.preventDefault();
        run();
      }}
    >
      <Icon icon={icon} size="s" />
    </span>
  );
}

/** The row's quick actions. */
function QuickActions({ thread, onQuick, onMore, done = false }: { thread: Thread; onQuick: (kind: QuickKind) => void; onMore: (x: number, y: number) => void; done?: boolean }) {
  const name = subjectOrConversation(thread);
  const act = (event: Event, run: () => void) => {
    event.stopPropagation();
    event.preventDefault();
    run();
  };
  const quick = (kind: QuickKind, icon: typeof Archive, tip: string, label: string) => (
    <QuickButton kind={kind} icon={icon} tip={tip} label={label} run={() => onQuick(kind)} />
  );
  return (
    <span class="quick-actions">
      {done && thread.needs_you && quick("done", Check, translate("Done (D)"), translate("Done with {0}", { 0: name }))}
      {quick("archive", Archive, translate("Archive"), translate("Archive"))}
      {quick("trash", Trash2, translate("Delete"), translate("Delete"))}
      <span
        class="quick quick-more"
        role="button"
        tabIndex={-1}
        aria-label={translate("More actions for {0}", { 0: name })}
        data-tip={translate("More")}
        onClick={(e) => act(e, () => onMore((e as MouseEvent).clientX, (e as MouseEvent).clientY))}
      >
        <Icon icon={Ellipsis} size="s" />
      </span>
    </span>
  );
}

function PillView({ pill }: { pill: Pill }) {
  if (pill.tags) return <TagPills tags={pill.tags} />;
  if (pill.assignee) {
    return (
      <span class="pill pill-assignee" aria-label={pill.label} data-tip={pill.tip}>
        <Avatar name={pill.assignee} size="xs" />
      </span>
    );
  }
  return (
    <span class={`pill${pill.class ? ` ${pill.class}` : ""}`} aria-label={pill.label} data-tip={pill.tip}>
      {pill.text}
    </span>
  );
}

export interface RowContentProps {
  thread: Thread;
  showPictures: boolean;
  unreadBar?: boolean;
  check?: { checked: boolean; toggle: (withShift: boolean) => void };
  quick?: { onQuick: (kind: QuickKind) => void; onMore: (x: number, y: number) => void; done?: boolean };
  oneLine?: boolean;
  onCopyCode?: () => void;
}

function Checkbox({ thread, check }: { thread: Thread; check: NonNullable<RowContentProps["check"]> }) {
  const subject = thread.subject && thread.subject.trim() !== "" ? thread.subject : translate("conversation");
  return (
    <span
      class="thread-check"
      role="checkbox"
      tabIndex={-1}
      aria-checked={check.checked}
      aria-label={`${translate("Select")} ${subject}`}
      data-tip={translate("Select")}
      onClick={(e) => {
        e.stopPropagation();
        e.preventDefault();
        check.toggle(e.shiftKey);
      }}
    >
      {/* Drawn unticked too: the box that covers the avatar on hover reads as a box to tick. */}
      <Icon icon={Check} size="xs" />
    </span>
  );
}

function Marks({ thread }: { thread: Thread }) {
  return (
    <>
      {thread.has_attachments && (
        <span class="mark" aria-label={translate("Has attachments")} data-tip={translate("Has attachments")}>
          <Icon icon={Paperclip} size="xs" />
        </span>
      )}
      {thread.flagged && (
        <span class="mark mark-star" aria-label={translate("Starred")} data-tip={translate("Starred")}>
          <Icon icon={Star} size="xs" />
        </span>
      )}
    </>
  );
}

function PinMark() {
  return (
    <span class="mark" aria-label={translate("Pinned")} data-tip={translate("Pinned")}>
      <Icon icon={Pin} size="xs" />
    </span>
  );
}

/** The participants, each name isolated from the next ("(unknown sender)" when there are none). */
function Participants({ thread }: { thread: Thread }) {
  const names = thread.participants ?? [];
  return names.length > 0 ? <IsolatedList items={names} /> : <>{participantsText(thread)}</>;
}

/** A row's content, shared with the panel, the reader's code and the layout preview. */
export function ThreadRowContent({ thread: t, showPictures, unreadBar = true, check, quick, oneLine = false, onCopyCode }: RowContentProps) {
  const unread = Number(t.unread_count ?? 0) > 0;
  const address = showsPicture(t, showPictures) ? t.lead_address : undefined;
  const bar = unread && unreadBar ? <span class="unread-bar" aria-label={translate("Unread")} /> : null;
  const when = listDate(Number(t.last_date ?? 0));
  // A row without a preview keeps its preview line (a no-break space has a height, a plain one
  // collapses), so every row of a kind has the one height the list lays them out with.
  const text = t.ai_line || t.snippet || "\u00a0";
  const code = t.code && onCopyCode ? <CodeChip code={t.code} onCopied={onCopyCode} inRow /> : null;
  if (oneLine) {
    const pill = oneLinePill(t);
    return (
      <>
        {bar}
        <span class="thread-avatar">
          <Avatar name={avatarName(t)} address={address} size="xs" />
          {check && <Checkbox thread={t} check={check} />}
        </span>
        <span class="thread-from">
          <Participants thread={t} />
          {Number(t.message_count ?? 0) > 1 && <span class="thread-count">{t.message_count}</span>}
        </span>
        <span class="thread-line">
          <span class="thread-subject">{t.subject || translate("(no subject)")}</span>
          <span class="thread-snippet">{text}</span>
        </span>
        {pill && <PillView pill={pill} />}
        {t.pinned && <PinMark />}
        <Marks thread={t} />
        {code}
        <span class="thread-time">{when}</span>
        {quick && <QuickActions thread={t} {...quick} />}
      </>
    );
  }
  const replying = replyingText(t.team?.replying ?? []);
  return (
    <>
      {bar}
      <span class="thread-avatar">
        <Avatar name={avatarName(t)} address={address} size="m" />
        {check && <Checkbox thread={t} check={check} />}
      </span>
      <span class="thread-body">
        <span class="thread-line thread-line-1">
          <span class="thread-from">
            <Participants thread={t} />
          </span>
          <span class="thread-time">{when}</span>
          {quick && <QuickActions thread={t} {...quick} />}
        </span>
        <span class="thread-line thread-line-2">
          <span class="thread-subject">{t.subject || translate("(no subject)")}</span>
          {code}
          {t.pinned && <PinMark />}
          {pills(t).map((p, i) => (
            <PillView key={i} pill={p} />
          ))}
        </span>
        {replying && <span class="thread-replying">{replying}</span>}
        <span class="thread-line thread-line-3">
          <span class="thread-snippet">{text}</span>
          <Marks thread={t} />
        </span>
      </span>
    </>
  );
}

/** What rows read at event time; the list rewrites it on every render. */
export interface RowHandlers {
  onPick?: (t: Thread) => void;
  onPeek?: (t: Thread) => void;
  onTogglePicked?: (t: Thread, withShift: boolean) => void;
  onRowMenu?: (t: Thread, x: number, y: number) => void;
  onQuick?: (t: Thread, kind: QuickKind) => void;
  onCopyCode?: (t: Thread) => void;
  picking: boolean;
}

export interface ThreadRowProps {
  thread: Thread;
  picked: boolean;
  open: boolean;
  menuOpen: boolean;
  pictures: boolean;
  oneLine: boolean;
  hasQuick: boolean;
  /** "Done" shows among the quick actions (when something handles it). */
  hasDone?: boolean;
  hasCopy: boolean;
  handlers: { current: RowHandlers };
}

function ThreadRowView({ thread, picked, open, menuOpen, pictures, oneLine, hasQuick, hasDone = false, hasCopy, handlers }: ThreadRowProps) {
  const press = useRef<{ timer: ReturnType<typeof setTimeout>; fired: boolean } | null>(null);
  const swallow = useRef(false);
  const h = () => handlers.current;
  const stopPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };
  useEffect(() => stopPress, []);
  const unread = Number(thread.unread_count ?? 0) > 0;
  const cls = `thread${unread ? " thread-unread" : ""}${picked ? " thread-picked" : ""}${oneLine ? " thread-one-line" : ""}`;
  return (
    <button
      type="button"
      class={cls}
      aria-current={open ? "true" : undefined}
      data-key={threadKey(thread)}
      data-menu-open={menuOpen ? "" : undefined}
      onPointerEnter={() => h().onPeek?.(thread)}
      onContextMenu={(e) => {
        e.preventDefault();
        h().onRowMenu?.(thread, e.clientX, e.clientY);
      }}
      onTouchStart={(e) => {
        const touch = e.touches[0];
        if (!touch) return;
        stopPress();
        const { clientX, clientY } = touch;
        const timer = setTimeout(() => {
          press.current = null;
          swallow.current = true;
          h().onRowMenu?.(thread, clientX, clientY);
        }, LONG_PRESS_MS);
        press.current = { timer, fired: false };
      }}
      onTouchMove={stopPress}
      onTouchEnd={stopPress}
      onTouchCancel={stopPress}
      onClick={(e) => {
        if (swallow.current) {
          swallow.current = false;
          e.preventDefault();
          return;
        }
        const handlers = h();
        if (e.metaKey || e.ctrlKey || e.shiftKey || handlers.picking) handlers.onTogglePicked?.(thread, e.shiftKey);
        else handlers.onPick?.(thread);
      }}
    >
      <ThreadRowContent
        thread={thread}
        showPictures={pictures}
        oneLine={oneLine}
        check={h().onTogglePicked ? { checked: picked, toggle: (shift) => h().onTogglePicked?.(thread, shift) } : undefined}
        quick={
          hasQuick
            ? {
                onQuick: (kind) => h().onQuick?.(thread, kind),
                onMore: (x, y) => h().onRowMenu?.(thread, x, y),
                done: hasDone,
              }
            : undefined
        }
        onCopyCode={hasCopy ? () => h().onCopyCode?.(thread) : undefined}
      />
    </button>
  );
}

/** Rows re-render only when their own inputs change; callbacks come from the handler record. */
export const ThreadRow = memo(ThreadRowView, (a, b) => {
  return (
    a.thread === b.thread &&
    a.picked === b.picked &&
    a.open === b.open &&
    a.menuOpen === b.menuOpen &&
    a.pictures === b.pictures &&
    a.oneLine === b.oneLine &&
    a.hasQuick === b.hasQuick &&
    a.hasDone === b.hasDone &&
    a.hasCopy === b.hasCopy
  );
});
