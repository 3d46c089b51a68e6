// Draft rows (above a Drafts folder's threads and in the Drafts view) and the Drafts view itself.
import { Menu } from "lucide-preact";
import { useState } from "preact/hooks";
import { Avatar, ContextMenu, IconButton, IsolatedList, MenuItem, MenuSep } from "../components";
import { translate } from "../i18n";
import type { Draft } from "../generated/records";
import { listDate } from "../lib";

export type { Draft };

/** Every recipient by name (or address). */
function recipientNames(d: Draft): string[] {
  return [...(d.to ?? []), ...(d.cc ?? []), ...(d.bcc ?? [])].map((a) => (a.name && a.name.trim() !== "" ? a.name : a.address));
}

/** Every recipient by name (or address), or "(no one yet)". */
export function draftRecipients(d: Draft): string {
  const names = recipientNames(d);
  return names.length > 0 ? names.join(", ") : translate("(no one yet)");
}

/** One draft: its recipients, `time` (default: when it was last changed), subject and text. */
export function DraftRow({
  draft,
  time,
  onOpen,
  onDiscard,
}: {
  draft: Draft;
  time?: string;
  onOpen?: (id: number) => void;
  onDiscard?: (id: number) => void;
}) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const first = draft.to?.[0] ?? draft.cc?.[0] ?? draft.bcc?.[0];
  const hasMenu = onOpen !== undefined || onDiscard !== undefined;
  return (
    <>
      <button
        type="button"
        class="thread draft-row"
        data-draft={draft.id}
        onClick={() => onOpen?.(draft.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          if (hasMenu) setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <span class="thread-avatar">
          <Avatar name={first ? first.name || first.address : "?"} address={first?.address} size="m" />
        </span>
        <span class="thread-body">
          <span class="thread-line thread-line-1">
            <span class="thread-from">{recipientNames(draft).length > 0 ? <IsolatedList items={recipientNames(draft)} /> : draftRecipients(draft)}</span>
            <span class="thread-time">{time ?? listDate(Number(draft.updated_at ?? 0))}</span>
          </span>
          <span class="thread-line thread-line-2">
            <span class="thread-subject">{draft.subject || translate("(no subject)")}</span>
          </span>
          <span class="thread-line thread-line-3">
            <span class="thread-snippet">{(draft.text ?? "").trim() || " "}</span>
          </span>
        </span>
      </button>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={translate("Draft actions")} close={() => setMenu(null)}>
          {onOpen && (
            <MenuItem
              label={translate("Open")}
              action={() => {
                setMenu(null);
                onOpen(draft.id);
              }}
            />
          )}
          {onOpen && onDiscard && <MenuSep />}
          {onDiscard && (
            <MenuItem
              label={translate("Discard draft")}
              danger
              action={() => {
                setMenu(null);
                onDiscard(draft.id);
              }}
            />
          )}
        </ContextMenu>
      )}
    </>
  );
}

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
