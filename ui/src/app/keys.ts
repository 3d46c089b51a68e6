// The main window's keyboard: one listener on the window turns keys into the frame's actions. The
// rules say when a key is the frame's and when it belongs to whatever has the focus (a field, the
// body editor, a message, a dialog or a menu); `frameKeyAction` decides, `frameKeyListener` acts.

/** What the keys need to know about the frame at the moment of the key. */
export interface KeyState {
  setting(name: string): string | undefined;
  /** The connect-an-inbox screen is shown. */
  connecting: boolean;
  /** A draft is being made. */
  starting: boolean;
  listView: boolean;
  conversationOpen: boolean;
  selectionSize: number;
  settingsOpen: boolean;
  /** A compose window is shown: inline in the reader, or floating. */
  inlineComposer: boolean;
  composer: boolean;
  /** How many accounts there are, in the account order. */
  accounts: number;
}

export type KeyAction =
  | { kind: "clear_selection" }
  | { kind: "close_conversation" }
  | { kind: "move_open"; to: "archive" | "trash" }
  | { kind: "step"; by: 1 | -1 }
  | { kind: "new_message" }
  | { kind: "reply"; mode: "reply" | "reply_all" | "forward" }
  | { kind: "star" }
  | { kind: "unread" }
  | { kind: "done" }
  | { kind: "snooze" }
  | { kind: "pin" }
  | { kind: "mute" }
  | { kind: "rail" }
  | { kind: "travel"; to: "back" | "forward" }
  | { kind: "select_all" }
  /** 0: All Inbox; n: the inbox of the n-th account. */
  | { kind: "inbox"; index: number };

export type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "repeat">;

/** Where the focus is, as the rules tell places apart. */
export type FocusPlace = "field" | "editor" | "editable" | "frame" | "none";

/** What is drawn over the frame. */
export interface Covers {
  dialog: boolean;
  menu: boolean;
  backdrop: boolean;
}

export function focusPlace(el: Element | null): FocusPlace {
  if (!el) return "none";
  if (el.tagName === "IFRAME") return "frame";
  if (el.closest(".editor")) return "editor";
  if (el.matches("input, textarea, select")) return "field";
  if (el.closest("[contenteditable=''], [contenteditable='true']")) return "editable";
  return "none";
}

export function coversOf(doc: Document): Covers {
  return {
    dialog: doc.querySelector("[role=dialog]") !== null,
    menu: doc.querySelector("[role=menu]") !== null,
    backdrop: doc.querySelector(".scrim, .compose-backdrop") !== null,
  };
}

const PLAIN: Record<string, KeyAction> = {
  j: { kind: "step", by: 1 },
  ArrowDown: { kind: "step", by: 1 },
  k: { kind: "step", by: -1 },
  ArrowUp: { kind: "step", by: -1 },
  c: { kind: "new_message" },
  e: { kind: "move_open", to: "archive" },
  "#": { kind: "move_open", to: "trash" },
  d: { kind: "done" },
  s: { kind: "star" },
  u: { kind: "unread" },
  h: { kind: "snooze" },
  p: { kind: "pin" },
  m: { kind: "mute" },
  r: { kind: "reply", mode: "reply" },
  a: { kind: "reply", mode: "reply_all" },
  f: { kind: "reply", mode: "forward" },
};

const REPEATS = new Set(["j", "k", "ArrowDown", "ArrowUp"]);
/** Keys that act on the open conversation: nothing to do without one. */
const ON_OPEN = new Set(["e", "#", "s", "u", "h", "p", "m", "r", "a", "f"]);

/** The frame's action for a key, or null when the key is not the frame's. */
export function frameKeyAction(e: KeyLike, focus: FocusPlace, covers: Covers, s: KeyState): KeyAction | null {
  const typing = focus === "field" || focus === "editable" || focus === "editor";
  // Escape and the delete keys work whatever the keyboard setting says.
  if (e.key === "Escape") {
    if (s.selectionSize > 0 && !covers.dialog && !covers.menu) return { kind: "clear_selection" };
    if (s.setting("layout") === "full" && s.conversationOpen && !typing && !covers.dialog && !covers.menu && !s.composer) return { kind: "close_conversation" };
    return null;
  }
  const command = e.ctrlKey || e.metaKey;
  if ((e.key === "Backspace" || e.key === "Delete") && !command) {
    const blocked = e.repeat || s.connecting || s.starting || !s.listView || !s.conversationOpen || covers.dialog || covers.menu || s.inlineComposer;
    if (blocked || focus !== "none") return null;
    return { kind: "move_open", to: s.setting("delete_key") === "archive" ? "archive" : "trash" };
  }
  if (command) return commandKey(e, focus, covers, s);
  if (e.altKey) return null;
  const action = PLAIN[e.key];
  if (!action) return null;
  if (s.setting("keyboard_keys") !== "on" || s.connecting || s.starting) return null;
  if (e.repeat && !REPEATS.has(e.key)) return null;
  if (!s.listView && e.key !== "c") return null;
  if (focus !== "none") return null;
  if (s.settingsOpen || covers.backdrop || covers.dialog || covers.menu || s.inlineComposer) return null;
  if (ON_OPEN.has(e.key) && !s.conversationOpen) return null;
  if (e.key === "d" && !s.conversationOpen && s.selectionSize === 0) return null;
  return action;
}

function commandKey(e: KeyLike, focus: FocusPlace, covers: Covers, s: KeyState): KeyAction | null {
  if (e.shiftKey || e.altKey || s.settingsOpen || covers.backdrop) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const typing = focus === "field" || focus === "editable" || focus === "editor";
  switch (key) {
    case "\\":
      return { kind: "rail" };
    case "ArrowLeft":
    case "ArrowRight":
      if (typing) return null;
      return { kind: "travel", to: key === "ArrowLeft" ? "back" : "forward" };
    case "[":
    case "]":
      return { kind: "travel", to: key === "[" ? "back" : "forward" };
    case "a":
      if (!s.listView || focus !== "none" || covers.dialog || s.inlineComposer || s.connecting || s.starting) return null;
      return { kind: "select_all" };
    case "n":
      return { kind: "new_message" };
    case "r":
      if (!s.conversationOpen) return null;
      return { kind: "reply", mode: s.setting("reply_default") === "reply_all" ? "reply_all" : "reply" };
  }
  if (/^[1-9]$/.test(key)) {
    const index = Number(key) - 1;
    return index <= s.accounts ? { kind: "inbox", index } : null;
  }
  return null;
}

/** What the listener carries out. */
export interface KeyHost {
  state(): KeyState;
  run(action: KeyAction): void;
}

/** The window's listener: a key the frame takes has its default prevented. */
export function frameKeyListener(host: KeyHost, doc: Document = document): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.defaultPrevented) return;
    const target = e.target instanceof Element && e.target !== doc.body ? e.target : doc.activeElement;
    const action = frameKeyAction(e, focusPlace(target), coversOf(doc), host.state());
    if (!action) return;
    e.preventDefault();
    host.run(action);
  };
}
