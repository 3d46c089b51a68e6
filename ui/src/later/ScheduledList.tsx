// The list pane of messages waiting to go later, soonest first as the frame orders them.
import { Clock, Menu } from "lucide-preact";
import { DraftRow, Icon, IconButton } from "../components";
import type { Draft } from "../generated/records";
import { translate } from "../i18n";
import { fullDate } from "../lib/format";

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
          drafts.map((d) => <DraftRow key={d.id} draft={d} time={fullDate(Number(d.send_at ?? 0))} onOpen={open} />)
        )}
      </div>
    </main>
  );
}
