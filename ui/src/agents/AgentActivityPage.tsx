// Settings › AI activity: the week in a sentence, then everything connected AI apps did, in short
// sessions per app under day titles, with filters and a way to clear the record. Read again every
// few seconds while shown. App names, subjects, queries and recipients come from AI apps and mail:
// they are drawn as text only.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { LucideIcon } from "lucide-preact";
import {
  Archive,
  ChevronDown,
  ChevronRight,
  CircleDot,
  FileText,
  Folder,
  FolderInput,
  Mail,
  MailOpen,
  Paperclip,
  Search,
  Send,
  Trash2,
} from "lucide-preact";
import { Avatar, ConfirmDialog, Icon } from "../components";
import type { ActivityRow } from "../generated/records";
import { translate } from "../i18n";
import { api } from "../lib";
import { ChoiceMenu, SettingsEmpty, SettingsPage } from "../settings/blocks";
import {
  ALL_APPS,
  type ActivityIcon,
  KIND_FILTERS,
  type MergedLine,
  type Session,
  activityIcon,
  activitySummary,
  activityWords,
  capitalised,
  clockTime,
  daysOf,
  detailOf,
  filtered,
  FOLD_ABOVE,
  readingSummary,
  sessionSpan,
  sessionsOf,
} from "./activity";
import "./agents.css";

export const ACTIVITY_EVERY_MS = 5_000;

const ICONS: Record<ActivityIcon, LucideIcon> = {
  search: Search,
  read: MailOpen,
  unread: Mail,
  attachment: Paperclip,
  folder: Folder,
  draft: FileText,
  archive: Archive,
  move: FolderInput,
  bin: Trash2,
  send: Send,
  other: CircleDot,
};

const opensThread = (row: ActivityRow) => row.account_id !== null && !!row.thread_id && !!(detailOf(row).subject || row.subject);

function Line({ line, open }: { line: MergedLine; open: (row: ActivityRow) => void }) {
  const { row, count } = line;
  const subject = detailOf(row).subject || row.subject;
  const inner: ComponentChildren = (
    <>
      <Icon icon={ICONS[activityIcon(row)]} size="s" class="activity-icon" />
      <span class="activity-words">{activityWords(row)}</span>
      {subject && (
        <span class="activity-about">
          <strong class="activity-subject">{subject}</strong>
          {row.who && <span class="activity-who"> {row.who}</span>}
        </span>
      )}
      {count > 1 && <span class="activity-count">× {count}</span>}
      {row.outcome === "refused" && (
        <span class="pill activity-pill activity-refused" data-tip={row.problem ?? undefined} title={row.problem ?? undefined}>
          {translate("Refused")}
        </span>
      )}
      {row.outcome === "failed" && (
        <span class="pill activity-pill activity-failed" data-tip={row.problem ?? undefined} title={row.problem ?? undefined}>
          {translate("Didn't work")}
        </span>
      )}
      <span class="activity-time">{clockTime(row.at)}</span>
    </>
  );
  return opensThread(row) ? (
    <li>
      <button type="button" class="activity-line activity-line-open" onClick={() => open(row)}>
        {inner}
      </button>
    </li>
  ) : (
    <li class="activity-line">{inner}</li>
  );
}

function SessionBlock({ session, open }: { session: Session; open: (row: ActivityRow) => void }) {
  const [unfolded, setUnfolded] = useState(false);
  const folds = session.reads.length > FOLD_ABOVE;
  return (
    <section class="activity-session" aria-label={`${session.app} ${sessionSpan(session)}`}>
      <div class="activity-session-head">
        <Avatar name={session.app} size="xs" />
        <span class="activity-app">{session.app}</span>
        <span class="activity-span">{sessionSpan(session)}</span>
      </div>
      <ul class="activity-lines">
        {session.others.map((l) => (
          <Line key={l.row.id} line={l} open={open} />
        ))}
        {!folds && session.reads.map((l) => <Line key={l.row.id} line={l} open={open} />)}
      </ul>
      {folds && (
        <>
          <button type="button" class="activity-fold" aria-expanded={unfolded} onClick={() => setUnfolded((u) => !u)}>
            <Icon icon={unfolded ? ChevronDown : ChevronRight} size="xs" />
            {capitalised(readingSummary(session.reads.map((l) => l.row)))}
          </button>
          {unfolded && (
            <ul class="activity-lines activity-folded">
              {session.reads.map((l) => (
                <Line key={l.row.id} line={l} open={open} />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

export function AgentActivityPage({ onOpenThread }: { onOpenThread: (row: ActivityRow) => void }) {
  const [rows, setRows] = useState<ActivityRow[] | null>(null);
  const [app, setApp] = useState(ALL_APPS);
  const [kind, setKind] = useState("all");
  const [clearing, setClearing] = useState(false);

  useEffect(() => {
    let shown = true;
    const read = () =>
      api.agentActivity().then(
        (r) => shown && setRows(r),
        // A failed read keeps what the page had; the first time that is nothing.
        () => shown && setRows((held) => held ?? []),
      );
    void read();
    const timer = setInterval(() => void read(), ACTIVITY_EVERY_MS);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, []);

  const intro = translate("What connected AI apps did in your email. Kept here for 90 days.");
  if (rows === null) return <SettingsPage title={translate("AI activity")} intro={intro} />;
  if (rows.length === 0) {
    return (
      <SettingsPage title={translate("AI activity")} intro={intro}>
        <SettingsEmpty title={translate("Nothing yet")} text={translate("When a connected AI app uses your email, everything it does shows here.")} />
      </SettingsPage>
    );
  }

  const at = Date.now() / 1000;
  const apps = [...new Set(rows.map((r) => r.app))];
  const summary = activitySummary(rows, at);
  const shown = filtered(rows, app, kind);
  const days = daysOf(sessionsOf(shown), at);
  const filters = (
    <div class="activity-filters">
      {apps.length > 1 && (
        <ChoiceMenu
          label={translate("Show which app")}
          value={app}
          options={[{ value: ALL_APPS, label: translate("All apps") }, ...apps.map((a) => ({ value: a, label: a }))]}
          choose={setApp}
        />
      )}
      <ChoiceMenu label={translate("Show which kind")} value={kind} options={KIND_FILTERS.map((k) => ({ value: k.value, label: translate(k.label) }))} choose={setKind} />
    </div>
  );

  return (
    <SettingsPage title={translate("AI activity")} intro={intro} action={filters}>
      <div class="activity-summary">
        <p class="activity-headline">{summary.headline}</p>
        {summary.detail && <p class="activity-detail fine">{summary.detail}</p>}
      </div>
      {shown.length === 0 && <SettingsEmpty title={translate("None of this kind")} text={translate("Choose All activity to see everything.")} />}
      {days.map((day) => (
        <section class="activity-day" key={day.title}>
          <h2 class="settings-section-title">{day.title}</h2>
          {day.sessions.map((s) => (
            <SessionBlock key={s.rows[0]!.id} session={s} open={onOpenThread} />
          ))}
        </section>
      ))}
      <div class="activity-foot">
        <button type="button" class="btn btn-secondary btn-sm" onClick={() => setClearing(true)}>
          {translate("Clear activity")}
        </button>
      </div>
      {clearing && (
        <ConfirmDialog
          title={translate("Clear all AI activity?")}
          body={translate("This only clears the record here. It doesn't undo anything the apps did.")}
          confirmLabel={translate("Clear")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setClearing(false)}
          confirm={() => {
            setClearing(false);
            setRows([]);
            api.agentActivityClear().catch(() => {});
          }}
        />
      )}
    </SettingsPage>
  );
}
