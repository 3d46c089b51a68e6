// The conversation's actions menu: a main page, the "Move to" page and the "More" page.
import { useState } from "preact/hooks";
import { ArrowLeft } from "lucide-preact";
import { ContextMenu, MenuItem, MenuSep } from "../components";
import type { MoveTarget } from "../components/SelectionBar";
import { translate } from "../i18n";
import type { Row } from "../lists";
import { FolderMoveItems } from "../sidebar/parts";
import { LaterChoiceItems } from "../later";
import { type MenuFlags, mainEntries, moreEntries } from "./menu";

export type ThreadAction =
  | { kind: "select" }
  | { kind: "select_all" }
  | { kind: "clear_selection" }
  | { kind: "compose"; mode: "reply" | "reply_all" | "forward" }
  | { kind: "mark"; action: "seen" | "unseen" | "star" | "unstar" }
  | { kind: "move"; to: string }
  | { kind: "delete_forever" }
  | { kind: "needs_me"; on: boolean }
  | { kind: "pin"; on: boolean }
  | { kind: "mute"; on: boolean }
  | { kind: "snooze"; at: number | null }
  | { kind: "follow_up"; at: number | null }
  | { kind: "pick_snooze" }
  | { kind: "pick_follow_up" }
  | { kind: "spam"; block: boolean }
  | { kind: "not_spam" }
  | { kind: "sort"; category: "general" | "promotions" };

export function targetOf(to: MoveTarget): string {
  return "role" in to ? to.role : to.path;
}

function actionOf(id: string): ThreadAction | null {
  switch (id) {
    case "seen":
    case "unseen":
    case "star":
    case "unstar":
      return { kind: "mark", action: id };
    case "inbox":
    case "archive":
    case "trash":
      return { kind: "move", to: id };
    case "delete_forever":
      return { kind: "delete_forever" };
    case "needs_me":
    case "not_needs_me":
      return { kind: "needs_me", on: id === "needs_me" };
    case "clear_selection":
      return { kind: "clear_selection" };
    case "reply":
    case "reply_all":
    case "forward":
      return { kind: "compose", mode: id };
    case "deselect":
    case "select":
      return { kind: "select" };
    case "select_all":
      return { kind: "select_all" };
    case "pin":
    case "unpin":
      return { kind: "pin", on: id === "pin" };
    case "mute":
    case "unmute":
      return { kind: "mute", on: id === "mute" };
    case "unsnooze":
      return { kind: "snooze", at: null };
    case "unfollow":
      return { kind: "follow_up", at: null };
    case "spam":
    case "block":
      return { kind: "spam", block: id === "block" };
    case "not_spam":
      return { kind: "not_spam" };
    default:
      return null;
  }
}

export function EmailActionsMenu({
  x,
  y,
  thread,
  isPicked,
  allPicked,
  flags,
  onAction,
  onClose,
}: {
  x: number;
  y: number;
  thread: Row;
  isPicked: boolean;
  allPicked: boolean;
  flags: MenuFlags;
  onAction: (action: ThreadAction) => void;
  onClose: () => void;
}) {
  const [page, setPage] = useState<"main" | "move" | "more" | "snooze" | "remind" | "sort">("main");
  const act = (a: ThreadAction) => {
    onClose();
    onAction(a);
  };
  const back = (title: string) => (
    <>
      <MenuItem icon={ArrowLeft} label={translate(title)} action={() => setPage("main")} />
      <MenuSep />
    </>
  );
  let body;
  if (page === "move") {
    const own = flags.selectedCount === 1 ? thread.folder_id : undefined;
    const folders = flags.folders ? (flags.folders.filter((f) => f.id !== own)) : null;
    body = (
      <>
        {back("Move to")}
        <FolderMoveItems folders={folders} move={(to) => act({ kind: "move", to: targetOf(to) })} close={() => {}} />
      </>
    );
  } else if (page === "snooze") {
    body = (
      <>
        {back("Snooze until")}
        <LaterChoiceItems close={onClose} pick={(at) => onAction({ kind: "snooze", at })} other={() => onAction({ kind: "pick_snooze" })} />
      </>
    );
  } else if (page === "remind") {
    body = (
      <>
        {back("Remind me if there's no reply by")}
        <LaterChoiceItems close={onClose} pick={(at) => onAction({ kind: "follow_up", at })} other={() => onAction({ kind: "pick_follow_up" })} />
      </>
    );
  } else if (page === "sort") {
    body = (
      <>
        {back("Always put this sender on")}
        <MenuItem label={translate("Good to know")} action={() => act({ kind: "sort", category: "general" })} />
        <MenuItem label={translate("The rest")} action={() => act({ kind: "sort", category: "promotions" })} />
      </>
    );
  } else if (page === "more") {
    body = (
      <>
        {back("More")}
        {moreEntries(thread, isPicked, allPicked, flags.inJunk).map((e, i) => {
          if (e.kind === "sep") return <MenuSep key={`sep${i}`} />;
          if (e.kind !== "item") return null;
          if (e.id === "follow") return <MenuItem key={e.id} label={translate(e.label)} action={() => setPage("remind")} />;
          if (e.id === "sort") return <MenuItem key={e.id} label={translate(e.label)} action={() => setPage("sort")} />;
          return <MenuItem key={e.id} label={translate(e.label)} action={() => act(actionOf(e.id)!)} />;
        })}
      </>
    );
  } else {
    body = mainEntries(thread, isPicked, flags).map((e, i) => {
      if (e.kind === "sep") return <MenuSep key={`sep${i}`} />;
      if (e.kind === "title") return <div key="title" class="menu-title">{translate("{n} selected", { n: e.count })}</div>;
      if (e.id === "move") return <MenuItem key={e.id} label={translate(e.label)} action={() => setPage("move")} />;
      if (e.id === "more") return <MenuItem key={e.id} label={translate(e.label)} action={() => setPage("more")} />;
      if (e.id === "snooze") return <MenuItem key={e.id} label={translate(e.label)} action={() => setPage("snooze")} />;
      // "Forward" stands as it is: its translation key is the sidebar's travel forward.
      const label = e.id === "forward" ? e.label : translate(e.label);
      return <MenuItem key={e.id} label={label} danger={e.danger} action={() => act(actionOf(e.id)!)} />;
    });
  }
  return (
    <ContextMenu x={x} y={y} label={translate("Email actions")} page={page} close={onClose}>
      {body}
    </ContextMenu>
  );
}
