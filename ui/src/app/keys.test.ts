import { afterEach, describe, expect, it, vi } from "vitest";
import { type Covers, type FocusPlace, type KeyAction, type KeyLike, type KeyState, focusPlace, frameKeyAction, frameKeyListener } from "./keys";

afterEach(() => {
  document.body.replaceChildren();
});

function state(fields: Partial<KeyState> & { settings?: Record<string, string> } = {}): KeyState {
  const { settings = { keyboard_keys: "on" }, ...rest } = fields;
  return {
    setting: (name) => settings[name],
    connecting: false,
    starting: false,
    listView: true,
    conversationOpen: true,
    selectionSize: 0,
    settingsOpen: false,
    inlineComposer: false,
    composer: false,
    accounts: 3,
    ...rest,
  };
}

const NONE: Covers = { dialog: false, menu: false, backdrop: false };

function key(k: string, mods: Partial<KeyLike> = {}): KeyLike {
  return { key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...mods };
}

type Case = [string, KeyLike, Partial<KeyState> & { settings?: Record<string, string> }, FocusPlace, Partial<Covers>, KeyAction | null];

describe("the frame's keys", () => {
  it.each<Case>([
    ["j opens the next row", key("j"), {}, "none", {}, { kind: "step", by: 1 }],
    ["a held Down repeats", key("ArrowDown", { repeat: true }), {}, "none", {}, { kind: "step", by: 1 }],
    ["a held e does not", key("e", { repeat: true }), {}, "none", {}, null],
    ["e archives", key("e"), {}, "none", {}, { kind: "move_open", to: "archive" }],
    ["# deletes", key("#", { shiftKey: true }), {}, "none", {}, { kind: "move_open", to: "trash" }],
    ["r replies", key("r"), {}, "none", {}, { kind: "reply", mode: "reply" }],
    ["f forwards", key("f"), {}, "none", {}, { kind: "reply", mode: "forward" }],
    ["h snoozes", key("h"), {}, "none", {}, { kind: "snooze" }],
    ["e with nothing open does nothing", key("e"), { conversationOpen: false }, "none", {}, null],
    ["c works outside list views", key("c"), { listView: false }, "none", {}, { kind: "new_message" }],
    ["s does not", key("s"), { listView: false }, "none", {}, null],
    ["plain keys are off with keyboard_keys off", key("j"), { settings: {} }, "none", {}, null],
    ["nothing in a field", key("j"), {}, "field", {}, null],
    ["nothing in the body editor", key("c"), {}, "editor", {}, null],
    ["nothing in a message", key("e"), {}, "frame", {}, null],
    ["nothing over a dialog", key("c"), {}, "none", { dialog: true }, null],
    ["nothing with a menu open", key("e"), {}, "none", { menu: true }, null],
    ["nothing with an inline reply shown", key("r"), { inlineComposer: true }, "none", {}, null],
    ["nothing while a draft is made", key("c"), { starting: true }, "none", {}, null],
    ["nothing on the connect screen", key("j"), { connecting: true }, "none", {}, null],
    ["nothing with the settings open", key("j"), { settingsOpen: true }, "none", {}, null],
    ["Escape clears a selection, even in a field", key("Escape"), { selectionSize: 2 }, "field", {}, { kind: "clear_selection" }],
    ["Escape leaves a selection to a menu", key("Escape"), { selectionSize: 2 }, "none", { menu: true }, null],
    ["Escape closes the conversation in the full layout", key("Escape"), { settings: { layout: "full" } }, "none", {}, { kind: "close_conversation" }],
    ["but not from a field", key("Escape"), { settings: { layout: "full" } }, "field", {}, null],
    ["nor with a composer shown", key("Escape"), { settings: { layout: "full" }, composer: true }, "none", {}, null],
    ["Backspace archives with delete_key archive, keys off", key("Backspace"), { settings: { delete_key: "archive" } }, "none", {}, { kind: "move_open", to: "archive" }],
    ["Delete goes to Trash otherwise", key("Delete"), { settings: {} }, "none", {}, { kind: "move_open", to: "trash" }],
    ["Backspace in a field is the field's", key("Backspace"), { settings: { delete_key: "archive" } }, "field", {}, null],
    ["Backspace held does nothing", key("Backspace", { repeat: true }), {}, "none", {}, null],
    ["Ctrl+N starts a message, even from a field", key("n", { ctrlKey: true }), {}, "field", {}, { kind: "new_message" }],
    ["Ctrl+R replies to all with reply_default", key("r", { ctrlKey: true }), { settings: { reply_default: "reply_all" } }, "none", {}, { kind: "reply", mode: "reply_all" }],
    ["Ctrl+Shift+R is not the frame's", key("R", { ctrlKey: true, shiftKey: true }), {}, "none", {}, null],
    ["Ctrl+1 shows All Inbox", key("1", { ctrlKey: true }), {}, "none", {}, { kind: "inbox", index: 0 }],
    ["Ctrl+4 the third account", key("4", { ctrlKey: true }), {}, "none", {}, { kind: "inbox", index: 3 }],
    ["Ctrl+5 with three accounts does nothing", key("5", { ctrlKey: true }), {}, "none", {}, null],
    ["Ctrl+\\ folds the sidebar", key("\\", { ctrlKey: true }), {}, "field", {}, { kind: "rail" }],
    ["nor with the settings open", key("\\", { ctrlKey: true }), { settingsOpen: true }, "none", {}, null],
    ["Ctrl+Left goes back", key("ArrowLeft", { ctrlKey: true }), {}, "none", {}, { kind: "travel", to: "back" }],
    ["but moves by words in a field", key("ArrowLeft", { ctrlKey: true }), {}, "field", {}, null],
    ["Ctrl+] goes forward from a field", key("]", { ctrlKey: true }), {}, "field", {}, { kind: "travel", to: "forward" }],
    ["Ctrl+A selects every row", key("a", { ctrlKey: true }), {}, "none", {}, { kind: "select_all" }],
    ["Ctrl+A in a field is the field's", key("a", { ctrlKey: true }), {}, "field", {}, null],
  ])("%s", (_name, event, given, focus, covers, action) => {
    expect(frameKeyAction(event, focus, { ...NONE, ...covers }, state(given))).toEqual(action);
  });
});

describe("the listener", () => {
  it("tells where the focus is", () => {
    document.body.innerHTML = `<input id="i"><div class="editor" contenteditable="true"><p id="p">x</p></div><iframe id="f"></iframe><div contenteditable="true"><b id="b">y</b></div><button id="n"></button>`;
    const at = (id: string) => focusPlace(document.getElementById(id));
    expect([at("i"), at("p"), at("f"), at("b"), at("n"), focusPlace(null)]).toEqual(["field", "editor", "frame", "editable", "none", "none"]);
  });

  it("carries out a key the frame takes and prevents its default; leaves a key already taken", () => {
    const run = vi.fn();
    const listener = frameKeyListener({ state: () => state(), run });
    document.body.innerHTML = `<button id="n"></button>`;
    const press = (k: string, taken = false) => {
      const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
      if (taken) event.preventDefault();
      document.getElementById("n")!.addEventListener("keydown", listener, { once: true });
      document.getElementById("n")!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press("e")).toBe(true);
    expect(press("x")).toBe(false);
    press("e", true);
    expect(run.mock.calls).toEqual([[{ kind: "move_open", to: "archive" }]]);
  });

  it("counts a dialog drawn on the page", () => {
    const run = vi.fn();
    const listener = frameKeyListener({ state: () => state(), run });
    document.body.innerHTML = `<div role="dialog"></div>`;
    listener(new KeyboardEvent("keydown", { key: "e" }));
    expect(run).not.toHaveBeenCalled();
  });
});
