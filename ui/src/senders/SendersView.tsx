// The senders of an inbox (or of every inbox for All Inbox), newest first as the frame merged
// them, each with their number of conversations; a row opens that sender's conversations.
import { ArrowLeft, Users } from "lucide-preact";
import { Avatar, Icon, IconButton, UnreadBadge } from "../components";
import type { SenderRow } from "../generated/records";
import { translate } from "../i18n";
import { formatNumber, listDate } from "../lib";

export function SendersView({
  notices,
  title,
  senders,
  open,
  back,
}: {
  notices?: preact.ComponentChildren;
  title: string;
  senders: SenderRow[];
  open: (sender: SenderRow) => void;
  back: () => void;
}) {
  return (
    <main class="list senders-list">
      <header class="list-header" data-drag-region="">
        <IconButton small icon={ArrowLeft} label={translate("Back to emails")} action={() => back()} />
        <div class="list-titles">
          <h1 class="list-title">{title}</h1>
          <span class="list-subtitle">{translate("by sender")}</span>
        </div>
      </header>
      {notices}
      <div class="list-body">
        {senders.length === 0 ? (
          <div class="list-empty">
            <Icon icon={Users} size="l" />
          </div>
        ) : (
          senders.map((s) => {
            const who = s.name.trim() !== "" ? s.name : s.address;
            return (
              <button type="button" class="thread sender-open" key={`${s.account_id}:${s.address}`} data-sender={s.address} onClick={() => open(s)}>
                <span class="thread-avatar">
                  <Avatar name={who} address={s.address} size="m" />
                </span>
                <span class="thread-body">
                  <span class="thread-line thread-line-1">
                    <span class="thread-from">
                      <bdi>{who}</bdi>
                    </span>
                    <span class="thread-time">{listDate(Number(s.last_date))}</span>
                  </span>
                  <span class="thread-line thread-line-2">
                    <span class="thread-subject">{s.subject}</span>
                    <span class="sender-count">{formatNumber(Number(s.threads))}</span>
                    <UnreadBadge count={Number(s.unread)} />
                  </span>
                </span>
              </button>
            );
          })
        )}
      </div>
    </main>
  );
}
