// The count of unread conversations beside a row's label: in the sidebar and the by-sender view.
import { formatNumber } from "../lib";

/** Nothing when `count` is not above 0. */
export function UnreadBadge({ count, class: extra }: { count: number; class?: string }) {
  if (!(count > 0)) return null;
  return <span class={extra ? `unread-badge ${extra}` : "unread-badge"}>{formatNumber(count)}</span>;
}
