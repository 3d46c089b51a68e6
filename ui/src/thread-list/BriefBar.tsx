// The bars above the inbox's tabs: the brief on "Needs you" (what else waits, as chips that lead
// to the lists) and the rest bar on "The rest" (archive the whole tab behind one question).
import { useEffect, useState } from "preact/hooks";
import { X } from "lucide-preact";
import { ConfirmDialog, Icon, Spinner } from "../components";
import type { Brief } from "../generated/records";
import { translate } from "../i18n";
import { api, formatNumber } from "../lib";

/** Local-storage key of the day the user hid the brief (the browser's date string). */
export const BRIEF_HIDDEN_KEY = "brief-hidden-for";

function today(): string {
  return new Date().toDateString();
}

function hiddenFor(): string | null {
  try {
    return window.localStorage.getItem(BRIEF_HIDDEN_KEY);
  } catch {
    return null;
  }
}

/** The number, a blank and the one or the many wording. */
function counted(n: number, one: string, many: string): string {
  return `${formatNumber(n)} ${translate(n === 1 ? one : many)}`;
}

export function BriefBar({
  refreshKey,
  onDeadlines,
  onNoReply,
  onSpam,
}: {
  /** The "Needs you" tab count: the brief is asked again whenever it changes. */
  refreshKey: unknown;
  onDeadlines: () => void;
  onNoReply: () => void;
  onSpam: () => void;
}) {
  const [brief, setBrief] = useState<Brief | null>(null);
  // Hiding lasts for the day: a later refresh on another date shows the bar again.
  const [hidden, setHidden] = useState(() => hiddenFor() === today());

  useEffect(() => {
    if (hiddenFor() === today()) {
      setHidden(true);
      return;
    }
    setHidden(false);
    let live = true;
    api.brief().then(
      (answer) => {
        if (live) setBrief(answer);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [refreshKey]);

  if (hidden || !brief) return null;
  const n = (v: unknown) => Math.max(0, Number(v ?? 0) || 0);
  const deadlines = n(brief.deadlines);
  const noReply = n(brief.no_reply);
  const maybeReal = n(brief.maybe_real);
  const sorted = n(brief.sorted);
  if (deadlines + noReply + maybeReal + sorted === 0) return null;

  const hide = () => {
    try {
      window.localStorage.setItem(BRIEF_HIDDEN_KEY, today());
    } catch {
      // Storage refused: the bar still goes for now.
    }
    setHidden(true);
  };
  return (
    <div class="brief-bar">
      <div class="brief-chips">
        {deadlines > 0 && (
          <button type="button" class="brief-chip" data-tip={translate("Emails that ask for something by a date")} onClick={() => onDeadlines()}>
            {counted(deadlines, "deadline coming up", "deadlines coming up")}
          </button>
        )}
        {noReply > 0 && (
          <button type="button" class="brief-chip" data-tip={translate("Emails you sent that are still waiting for an answer")} onClick={() => onNoReply()}>
            {noReply === 1 ? translate("1 person hasn't answered you yet") : translate("{0} people haven't answered you yet", { 0: formatNumber(noReply) })}
          </button>
        )}
        {maybeReal > 0 && (
          <button type="button" class="brief-chip" data-tip={translate("Have a look, in case it isn't spam")} onClick={() => onSpam()}>
            {counted(maybeReal, "email in Spam may be real", "emails in Spam may be real")}
          </button>
        )}
        {sorted > 0 && (
          <span class="brief-text">
            {sorted === 1 ? translate("1 less important email is in the other tabs") : translate("{0} less important emails are in the other tabs", { 0: formatNumber(sorted) })}
          </span>
        )}
      </div>
      <button type="button" class="icon-btn brief-close" aria-label={translate("Hide for today")} data-tip={translate("Hide for today")} onClick={hide}>
        <Icon icon={X} size="s" />
      </button>
    </div>
  );
}

export function RestBar({
  count,
  onCleanUp,
  onCountAll,
  onArchiveAll,
}: {
  /** The number of rows shown. */
  count: number;
  /** Opens the newsletters view; without it the chip is left out. */
  onCleanUp?: () => void;
  /** Counts (and remembers) every row of the tab; 0 when there is nothing or it failed. */
  onCountAll: () => Promise<number>;
  onArchiveAll: () => void;
}) {
  const [counting, setCounting] = useState(false);
  const [asking, setAsking] = useState<number | null>(null);

  const countAll = async () => {
    setCounting(true);
    let n = 0;
    try {
      n = await onCountAll();
    } finally {
      setCounting(false);
    }
    if (n > 0) setAsking(n);
  };
  return (
    <div class="rest-bar">
      <span class="brief-text">{translate("Newsletters, offers and updates. Nothing here needs you.")}</span>
      <div class="brief-chips">
        {onCleanUp && (
          <button type="button" class="brief-chip" data-tip={translate("See who sends you the most here, then unsubscribe or archive their emails")} onClick={() => onCleanUp()}>
            {translate("Unsubscribe from senders")}
          </button>
        )}
        {count > 0 && (
          <button
            type="button"
            class="brief-chip"
            disabled={counting}
            aria-busy={counting}
            data-tip={translate("Moves every email in this tab to Archive. You can still find them there.")}
            onClick={() => void countAll()}
          >
            {counting && <Spinner />}
            {translate("Archive all")}
          </button>
        )}
      </div>
      {asking !== null && (
        <ConfirmDialog
          title={asking === 1 ? translate("Archive 1 email?") : translate("Archive all {0} emails?", { 0: formatNumber(asking) })}
          body={translate("They leave your inbox and stay in Archive, where you can still find them.")}
          confirmLabel={translate("Yes, archive")}
          keepLabel={translate("Keep")}
          keep={() => setAsking(null)}
          confirm={() => {
            setAsking(null);
            onArchiveAll();
          }}
        />
      )}
    </div>
  );
}
