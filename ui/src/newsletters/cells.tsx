// The cells every sender line shows: where leaving the sender stands (with the button that
// leaves, tries again, opens their page or lets them back in) and the sortable column heads.
// Fixed English texts, as the whole newsletters view.
import { Check, ExternalLink } from "lucide-preact";
import { Icon } from "../components";
import type { Newsletter } from "../generated/records";
import { fullDate } from "../lib";
import { STILL_SENDING_AFTER_S, type Stuck, rowName } from "./queue";

/** A failure that asks the user to sign in to their inbox again. */
const SIGN_IN = /password|sign[ -]?in|rejected|authenticat/i;

export function UnsubscribeButton({ row, inboxLabel, label, onLeave }: { row: Newsletter; inboxLabel: string; label: string; onLeave: () => void }) {
  const tip = row.how === "page" ? "Opens their unsubscribe page" : row.how === "mail" ? `Sends an unsubscribe email from ${inboxLabel}` : undefined;
  return (
    <button
      type="button"
      class="btn btn-sm btn-secondary news-leave"
      aria-label={`${label} from ${rowName(row)}`}
      data-tip={tip}
      onClick={(event) => {
        // The line under it opens the sender's mail.
        event.stopPropagation();
        onLeave();
      }}
    >
      {label}
      {row.how === "page" && <Icon icon={ExternalLink} size="s" />}
    </button>
  );
}

export function UnsubscribeStatus({
  row,
  inboxLabel,
  stuck,
  onLeave,
  onLetBack,
}: {
  row: Newsletter;
  inboxLabel: string;
  stuck?: Stuck | null;
  onLeave: () => void;
  onLetBack: () => void;
}) {
  const button = (label: string) => <UnsubscribeButton row={row} inboxLabel={inboxLabel} label={label} onLeave={onLeave} />;
  const left = row.left;
  if (!left) {
    if (stuck) {
      const text = stuck.kind === "page" ? "Needs their website" : SIGN_IN.test(stuck.why) ? `Sign in to ${inboxLabel} again` : stuck.why;
      return (
        <span class="news-status">
          <span class="news-warn" data-tip={stuck.why}>
            {text}
          </span>
          {button(stuck.kind === "page" ? "Open page" : "Try again")}
        </span>
      );
    }
    if (row.how === "none") return <span class="news-status news-quiet">No unsubscribe link</span>;
    if (row.message_id === null) return null;
    return <span class="news-status">{button("Unsubscribe")}</span>;
  }
  const date = fullDate(left.at);
  if (row.last_date > left.at + STILL_SENDING_AFTER_S && row.message_id !== null) {
    return (
      <span class="news-status">
        <span class="news-warn" data-tip={`You unsubscribed ${date}, but they're still sending`}>
          Still sending
        </span>
        {button("Unsubscribe")}
      </span>
    );
  }
  if (left.how === "opened" && row.message_id !== null) {
    return (
      <span class="news-status">
        <span class="news-quiet" data-tip={`Opened ${date}. Their page may have asked for one more step`}>
          Page opened
        </span>
        {button("Open again")}
      </span>
    );
  }
  const when = left.how === "sent" ? `Unsubscribe email sent ${date}` : `Unsubscribed ${date}`;
  return (
    <span class="news-status">
      <span class="news-done" data-tip={`${when}. New emails from them go to Archive.`}>
        <Icon icon={Check} size="s" />
        Unsubscribed
      </span>
      <button
        type="button"
        class="btn btn-sm btn-ghost"
        data-tip="Their new emails stay in your inbox again"
        onClick={(event) => {
          event.stopPropagation();
          onLetBack();
        }}
      >
        Let back in
      </button>
    </span>
  );
}

export function SortHeader<K extends string>({ label, sortKey, current, class: extra, onSort }: { label: string; sortKey: K; current: K; class?: string; onSort: (key: K) => void }) {
  const on = sortKey === current;
  return (
    <th scope="col" class={extra} aria-sort={on ? "descending" : undefined}>
      <button type="button" class="news-sort" onClick={() => onSort(sortKey)}>
        {label}
        {on && <span aria-hidden="true"> ↓</span>}
      </button>
    </th>
  );
}
