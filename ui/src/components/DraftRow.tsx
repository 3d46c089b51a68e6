// One draft as a list row: above a Drafts folder's threads, in the Drafts view and in the
// Scheduled list.
import { useState } from "preact/hooks";
import type { Draft } from "../generated/records";
import { translate } from "../i18n";
import { listDate } from "../lib";
import { Avatar } from "./Avatar";
import { IsolatedList } from "./Isolated";
import { ContextMenu, MenuItem, MenuSep } from "./menus";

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
