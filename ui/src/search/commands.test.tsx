import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Account, Folder } from "../generated/records";
import { type CommandActions, frameCommands } from "../app/commands";
import { type Command, CommandBar, matchCommands } from "./CommandBar";

afterEach(cleanup);

const account = (id: number, email: string, label?: string) => ({ id, email, prefs: label ? { label } : {} }) as unknown as Account;
const folder = (id: number, name: string) => ({ id, name }) as Folder;

function actions(): CommandActions {
  const f = () => vi.fn();
  return {
    reply: f(),
    move: f(),
    snooze: f(),
    pin: f(),
    mute: f(),
    find: f(),
    print: f(),
    newMessage: f(),
    allInbox: f(),
    refresh: f(),
    toggleRail: f(),
    showLater: f(),
    showView: f(),
    openSettings: f(),
    showAccount: f(),
    showFolder: f(),
  };
}

const APP = [
  ["New message", "Ctrl+N"],
  ["Go to All Inbox", "Ctrl+1"],
  ["Ask your email", undefined],
  ["Go to Calendar", undefined],
  ["Go to Contacts", undefined],
  ["Go to Newsletters", undefined],
  ["Go to Snoozed", undefined],
  ["Go to Reminders", undefined],
  ["Go to Muted", undefined],
  ["Go to Scheduled", undefined],
  ["Go to New senders", undefined],
  ["Go to Purchases", undefined],
  ["Go to Subscriptions", undefined],
  ["Go to Deadlines", undefined],
  ["Go to No reply yet", undefined],
  ["Refresh mail", undefined],
  ["Collapse or expand the sidebar", "Ctrl+\\"],
  ["Open Settings", "Ctrl+,"],
  ["Open Filters", undefined],
  ["Open Storage", undefined],
  ["Show keyboard shortcuts", undefined],
];

const OPEN = [
  ["Reply", "R"],
  ["Reply all", "A"],
  ["Forward", "F"],
  ["Archive", "E"],
  ["Delete", "#"],
  ["Snooze until tomorrow morning", "H"],
  ["Pin to the top", "P"],
  ["Mute conversation", "M"],
  ["Find in this conversation", undefined],
  ["Print", undefined],
];

describe("the command list", () => {
  it.each([
    ["nothing open, one account", false, [account(1, "me@example.org")], [], [...APP, ["Go to me@example.org", undefined]]],
    [
      "a conversation open, two accounts, folders of the chosen one",
      true,
      [account(1, "me@example.org", "Work"), account(2, "me@example.net")],
      [folder(5, "Inbox"), folder(6, "Receipts")],
      [...OPEN, ...APP, ["Go to Work", undefined], ["Go to me@example.net", undefined], ["Go to Inbox", undefined], ["Go to Receipts", undefined]],
    ],
  ] as const)("%s", (_name, conversationShown, accounts, folders, expected) => {
    const list = frameCommands({ conversationShown, accounts, folders }, actions());
    expect(list.map((c) => [c.label, c.keys])).toEqual(expected);
    expect(new Set(list.map((c) => c.id)).size).toBe(list.length);
  });

  it("a pinned, muted conversation offers Unpin and Unmute, untranslated", () => {
    const list = frameCommands({ conversationShown: true, pinned: true, muted: true, accounts: [], folders: [] }, actions());
    expect(list.slice(5, 8).map((c) => [c.label, c.keys])).toEqual([
      ["Snooze until tomorrow morning", "H"],
      ["Unpin", "P"],
      ["Unmute", "M"],
    ]);
  });

  it("runs what each entry names", () => {
    const act = actions();
    const list = frameCommands({ conversationShown: true, accounts: [account(3, "a@b.c")], folders: [folder(9, "Receipts")] }, act);
    const run = (label: string) => list.find((c) => c.label === label)!.run();
    run("Reply all");
    run("Delete");
    run("Open Storage");
    run("Go to No reply yet");
    run("Go to Scheduled");
    run("Go to New senders");
    run("Go to Subscriptions");
    run("Go to Newsletters");
    run("Go to a@b.c");
    run("Go to Receipts");
    expect(act.reply).toHaveBeenCalledWith("reply_all");
    expect(act.move).toHaveBeenCalledWith("trash");
    expect(act.openSettings).toHaveBeenCalledWith("mail");
    expect(act.showLater).toHaveBeenCalledWith("no_reply");
    expect(act.showView).toHaveBeenCalledWith("scheduled");
    expect(act.showView).toHaveBeenCalledWith("screener");
    expect(act.showView).toHaveBeenCalledWith("subscriptions");
    expect(act.showView).toHaveBeenCalledWith("newsletters");
    expect(act.showAccount).toHaveBeenCalledWith(3);
    expect(act.showFolder).toHaveBeenCalledWith(9);
  });
});

const cmd = (label: string): Command => ({ id: label, label, section: "go", run: vi.fn() });
const COMMANDS = [cmd("Go to Muted"), cmd("New message"), cmd("Go to Mutual funds"), cmd("Muted go-karts"), cmd("Go to Inbox")];

describe("filtering", () => {
  it.each([
    ["go mut", ["Go to Muted", "Go to Mutual funds", "Muted go-karts"]],
    [" ", COMMANDS.map((c) => c.label)],
    ["MUT  GO", ["Go to Muted", "Go to Mutual funds", "Muted go-karts"]],
    ["zebra", []],
  ])("%j", (text, labels) => {
    expect(matchCommands(COMMANDS, text).map((c) => c.label)).toEqual(labels);
  });
});

describe("the bar", () => {
  function open(onAsk?: (t: string) => void) {
    const p = { commands: COMMANDS, onSearch: vi.fn(), onAsk, onClose: vi.fn() };
    render(<CommandBar {...p} />);
    const input = screen.getByRole("textbox", { name: "Type a command" });
    const options = () => screen.queryAllByRole("option").map((o) => o.textContent);
    const active = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent;
    return { p, input, options, active };
  }

  it("adds the search row and, only with onAsk, the ask row", () => {
    const a = open(vi.fn());
    fireEvent.input(a.input, { target: { value: "go mut" } });
    expect(a.options()).toEqual(["Go to Muted", "Go to Mutual funds", "Muted go-karts", "Search email for “go mut”", "Ask AI: go mut"]);
  });

  it("over the frame's own list, go mut keeps Go to Muted and the folders with both words", () => {
    const commands = frameCommands(
      { conversationShown: false, accounts: [account(1, "me@example.org")], folders: [folder(5, "Inbox"), folder(6, "Mutual funds"), folder(7, "Mute list")] },
      actions(),
    );
    render(<CommandBar commands={commands} onSearch={vi.fn()} onClose={vi.fn()} />);
    fireEvent.input(screen.getByRole("textbox", { name: "Type a command" }), { target: { value: "go mut" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Go to Muted",
      "Go to Mutual funds",
      "Go to Mute list",
      "Search email for “go mut”",
    ]);
  });

  it("a blank shows the full list with no extra rows; no match says so", () => {
    const a = open();
    fireEvent.input(a.input, { target: { value: " " } });
    expect(a.options()).toEqual(COMMANDS.map((c) => c.label));
    fireEvent.input(a.input, { target: { value: "go mut" } });
    expect(a.options().at(-1)).toBe("Search email for “go mut”");
    fireEvent.input(a.input, { target: { value: "" } });
    expect(a.options()).toHaveLength(COMMANDS.length);
    expect(screen.getByRole("dialog", { name: "Command bar" })).toBeTruthy();
  });

  it("Down stops at the last row and a new letter returns to the first", () => {
    const a = open();
    fireEvent.input(a.input, { target: { value: "go" } });
    for (let i = 0; i < 9; i++) fireEvent.keyDown(a.input, { key: "ArrowDown" });
    expect(a.active()).toBe("Search email for “go”");
    fireEvent.input(a.input, { target: { value: "go " } });
    expect(a.active()).toBe("Go to Muted");
    fireEvent.keyDown(a.input, { key: "ArrowUp" });
    expect(a.active()).toBe("Go to Muted");
  });

  it("Enter closes, then runs the highlighted row; the search row hands the trimmed text", () => {
    const a = open();
    const order: string[] = [];
    a.p.onClose.mockImplementation(() => order.push("close"));
    a.p.onSearch.mockImplementation((t: string) => order.push(`search ${t}`));
    fireEvent.input(a.input, { target: { value: "  invoice march " } });
    fireEvent.keyDown(a.input, { key: "Enter" });
    expect(order).toEqual(["close", "search invoice march"]);
  });

  it("a click runs its row", () => {
    const a = open();
    fireEvent.click(screen.getByRole("option", { name: "New message" }));
    expect(a.p.onClose).toHaveBeenCalled();
    expect(COMMANDS[1]!.run).toHaveBeenCalled();
  });

  it("Escape closes and goes no further; a press on the backdrop closes", () => {
    const a = open();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    fireEvent.keyDown(a.input, { key: "Escape" });
    window.removeEventListener("keydown", outer);
    expect(a.p.onClose).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByRole("dialog"));
    expect(a.p.onClose).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByRole("dialog").parentElement!);
    expect(a.p.onClose).toHaveBeenCalledTimes(2);
  });
});
