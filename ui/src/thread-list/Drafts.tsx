// The Drafts view.
import { Menu } from "lucide-preact";
import { DraftRow, IconButton } from "../components";
import { translate } from "../i18n";
import type { Draft } from "../generated/records";

export type { Draft };
export { DraftRow, draftRecipients } from "../components";

export function DraftsList({
  drafts,
  top,
  onOpen,
  onDiscard,
  onPhoneNav,
}: {
  drafts: Draft[];
  top?: preact.ComponentChildren;
  onOpen?: (id: number) => void;
  onDiscard?: (id: number) => void;
  onPhoneNav?: () => void;
}) {
  return (
    <main class="list drafts-list">
      <header class="list-header" data-drag-region="">
        {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={() => onPhoneNav()} />}
        <h1 class="list-title">{translate("Drafts")}</h1>
      </header>
      {top}
      <div class="list-body">
        {drafts.length === 0 ? (
          <div class="list-empty">
            <p class="list-empty-title">{translate("No drafts")}</p>
          </div>
        ) : (
          drafts.map((d) => <DraftRow key={d.id} draft={d} onOpen={onOpen} onDiscard={onDiscard} />)
        )}
      </div>
    </main>
  );
}
