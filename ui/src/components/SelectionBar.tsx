import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Archive, Check, FolderInput, Inbox, Mail, MailOpen, ShieldAlert, ShieldCheck, Star, Trash2 } from "lucide-preact";
import { archiveFolderName, translate } from "../i18n";
import { ConfirmDialog } from "./Dialog";
import { Icon } from "./Icon";
import { DropdownMenu, MenuItem } from "./menus";

export type SelectionAction = "seen" | "unseen" | "star" | "delete_forever";
export type MoveTarget = { role: "inbox" | "archive" | "junk" | "trash" } | { path: string };

/** The title of the delete-for-good question: one placeholder sentence, so every language can
 * put the count where its grammar wants it. */
export function deleteForGoodTitle(count: number): string {
  return count === 1 ? translate("Delete this conversation for good?") : translate("Delete {n} conversations for good?", { n: count });
}

/** The four role targets offered when the selection spans several accounts (or no folder list
 * is given). */
export function RoleTargets({ move, close }: { move: (to: MoveTarget) => void; close: () => void }) {
  const pick = (to: MoveTarget) => () => {
    close();
    move(to);
  };
  return (
    <>
      <MenuItem icon={Inbox} label={translate("Inbox")} action={pick({ role: "inbox" })} />
      <MenuItem icon={Archive} label={archiveFolderName()} action={pick({ role: "archive" })} />
      <MenuItem icon={ShieldAlert} label={translate("Spam")} action={pick({ role: "junk" })} />
      <MenuItem icon={Trash2} label={translate("Trash")} action={pick({ role: "trash" })} />
    </>
  );
}

function BarButton({ icon, label, action }: { icon: typeof Archive; label: string; action: () => void }) {
  return (
    <button type="button" class="btn btn-sm btn-secondary" onClick={() => action()}>
      <Icon icon={icon} size="s" />
      {label}
    </button>
  );
}

/**
 * The reader pane while conversations are selected: the count, the actions for all of them, and a
 * way out. The main frame supplies the flags and carries out the actions. `moveItems` draws the
 * "Move to" menu's items from the one account's folders; without it the four role targets show.
 */
export function SelectionBar({
  count,
  inBin,
  inSpam,
  canGoToInbox,
  spam,
  action,
  move,
  clear,
  done,
  moveItems,
}: {
  count: number;
  inBin: boolean;
  inSpam: boolean;
  canGoToInbox: boolean;
  spam?: (on: boolean) => void;
  action: (what: SelectionAction) => void;
  move: (to: MoveTarget) => void;
  clear: () => void;
  done?: () => void;
  moveItems?: (close: () => void) => ComponentChildren;
}) {
  const [asking, setAsking] = useState(false);
  const barRef = useRef<HTMLDivElement>(null);
  const [minHeight, setMinHeight] = useState<number | null>(null);

  // In the full-width layout the bar reaches down to where the conversation list's scrolling area
  // starts (the list marks that element with data-list-scroll).
  useLayoutEffect(() => {
    const measure = () => {
      const bar = barRef.current;
      const app = bar?.closest<HTMLElement>("[data-layout]");
      if (!bar || app?.dataset.layout !== "full") return setMinHeight(null);
      const scroller = app.querySelector("[data-list-scroll]");
      if (!scroller) return setMinHeight(null);
      setMinHeight(Math.max(0, scroller.getBoundingClientRect().top - bar.getBoundingClientRect().top));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [count]);
  useEffect(() => {
    if (count === 0) setAsking(false);
  }, [count]);

  return (
    <div class="selection-bar" ref={barRef} style={minHeight === null ? undefined : { minHeight: `${minHeight}px` }}>
      <div class="selection-count">{count}</div>
      <div>{translate(count === 1 ? "conversation selected" : "conversations selected")}</div>
      <div class="selection-actions" role="toolbar" aria-label={translate("Selected conversations actions")}>
        {done && <BarButton icon={Check} label={translate("Done")} action={done} />}
        {canGoToInbox && <BarButton icon={Inbox} label={translate("Move to inbox")} action={() => move({ role: "inbox" })} />}
        <BarButton icon={Archive} label={translate("Archive")} action={() => move({ role: "archive" })} />
        {inBin || inSpam ? (
          <BarButton icon={Trash2} label={translate("Delete for good")} action={() => setAsking(true)} />
        ) : (
          <BarButton icon={Trash2} label={translate("Delete")} action={() => move({ role: "trash" })} />
        )}
        {spam &&
          (inSpam ? (
            <BarButton icon={ShieldCheck} label={translate("Not spam")} action={() => spam(false)} />
          ) : (
            <BarButton icon={ShieldAlert} label={translate("Spam")} action={() => spam(true)} />
          ))}
        <BarButton icon={MailOpen} label={translate("Mark read")} action={() => action("seen")} />
        <BarButton icon={Mail} label={translate("Mark unread")} action={() => action("unseen")} />
        <BarButton icon={Star} label={translate("Star")} action={() => action("star")} />
        <DropdownMenu
          label={translate("Move to folder")}
          trigger={(t) => (
            <button type="button" class="btn btn-sm btn-secondary" {...t}>
              <Icon icon={FolderInput} size="s" />
              {translate("Move to")}
            </button>
          )}
        >
          {(close) => (moveItems ? moveItems(close) : <RoleTargets move={move} close={close} />)}
        </DropdownMenu>
      </div>
      <button type="button" class="link-btn" onClick={() => clear()}>
        {translate("Clear selection")}
      </button>
      {asking && (
        <ConfirmDialog
          danger
          title={deleteForGoodTitle(count)}
          body={translate("They'll be removed from this folder for good. This can't be undone.")}
          keepLabel={translate("Keep")}
          confirmLabel={translate("Yes, delete for good")}
          keep={() => setAsking(false)}
          confirm={() => {
            setAsking(false);
            action("delete_forever");
          }}
        />
      )}
    </div>
  );
}
