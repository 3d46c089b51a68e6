// The list pane of messages waiting to go later, soonest first as the frame orders them.
import { Clock, Menu } from "lucide-preact";
import { Avatar, Icon, IconButton } from "../components";
import type { Draft } from "../generated/records";
import { translate } from "../i18n";
import { fullDate } from "../lib/format";

/** To, Cc and Bcc by name (else address), joined by ", ". */
export function scheduledRecipients(d: Draft): string {
  return [...(d.to ?? []), ...(d.cc ?? []), ...(d.bcc ?? [])]
    .map((a) => (a.name && a.name.trim() !== "" ? a.name : a.address))
    .join(", ");
}

export function ScheduledList({
  drafts,
  notices,
  open,
  onPhoneNav,
}: {
  drafts: Draft[];
  notices?: preact.ComponentChildren;
  open: (id: number) => void;
  onPhoneNav?: () => void;
}) {
  return (
    <main class="list scheduled-list">
      <header class="list-header" data-drag-region="">
        {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={() => onPhoneNav()} />}
        <h1 class="list-title">{translate("Scheduled")}</h1>
      </header>
      <p class="list-note">{translate("These go when the time comes, as long as this app is open then.")}</p>
      {notices}
      <div class="list-body">
        {drafts.length === 0 ? (
          <div class="list-empty">
            <Icon icon={Clock} size="l" />
            <p class="list-empty-title">{translate("Nothing scheduled")}</p>
          </div>
        ) : (
          drafts.map((d) => {
            const first = d.to?.[0] ?? d.cc?.[0] ?? d.bcc?.[0];
            return (
              <button key={d.id} type="button" class="thread draft-row" data-draft={d.id} onClick={() => open(d.id)}>
                <span class="thread-avatar">
                  <Avatar name={first ? first.name || first.address : "?"} address={d.to?.[0]?.address} size="m" />
                </span>
                <span class="thread-body">
                  <span class="thread-line thread-line-1">
                    <span class="thread-from">{scheduledRecipients(d)}</span>
                    <span class="thread-time">{fullDate(Number(d.send_at ?? 0))}</span>
                  </span>
                  <span class="thread-line thread-line-2">
                    <span class="thread-subject">{d.subject || translate("(no subject)")}</span>
                  </span>
                  <span class="thread-line thread-line-3">
                    <span class="thread-snippet">{(d.text ?? "").trim() || " "}</span>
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
