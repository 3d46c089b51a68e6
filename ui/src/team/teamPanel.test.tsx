import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { answerByCommand, calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { vi } from "vitest";
import { TeamBar } from "./TeamBar";
import { TeamNotes } from "./TeamNotes";
import { TeamPanel } from "./TeamPanel";
import { PRESENCE_EVERY_MS } from "./TeamThreadWatch";
import { canDeleteNote, hereTooLine, mentionedIds, mentionSuggestions, replyingLine, type TeamView, withMention } from "./teamView";

const ANNA = { user_id: 2, email: "anna@x.org" };
const ANDY = { user_id: 3, email: "Andy@x.org" };
const ME = { user_id: 1, email: "me@x.org" };
const MEMBERS = [ME, ANNA, ANDY];
const CONVERSATION = { account_id: 4, thread_id: "t7" };

function teamView(more: Partial<TeamView> = {}): TeamView {
  return {
    team_name: "Acme",
    assignee: null,
    status: "open",
    done: false,
    sent_count: 0,
    last_sent_by: null,
    sending_by: null,
    comments: [],
    viewing: [],
    replying: [],
    can_manage: false,
    members: MEMBERS,
    me: ME.user_id,
    ...more,
  };
}

let answers: Record<string, unknown> = {};
beforeEach(() => {
  answers = { team_thread: teamView() };
  bridge.invoked.length = 0;
  answerByCommand(bridge, () => answers);
});
afterEach(() => cleanup());

const sent = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);

describe("the rules drawn from the team view", () => {
  it.each([
    ["@anna@x.org. thanks", [2]],
    ["ask @ANNA@x.org, then @andy@x.org!", [2, 3]],
    ["(@anna@x.org)", [2]],
    ["write to mail@anna@x.org", []],
    ["@anna@x.org.uk", []],
    ["@anna", []],
    ["@anna@x.org...", [2]],
    ["hi\n@andy@x.org?", [3]],
  ])("%j mentions %j", (text, ids) => {
    expect(mentionedIds(text, MEMBERS)).toEqual(ids);
  });

  it.each([
    ["@a", ["anna@x.org", "Andy@x.org"]],
    ["hi @AN", ["anna@x.org", "Andy@x.org"]],
    ["hi @and", ["Andy@x.org"]],
    ["@me", []],
    ["mail@an", []],
    ["@an done", []],
    ["@", ["anna@x.org", "Andy@x.org"]],
  ])("typing %j offers %j", (text, offered) => {
    expect(mentionSuggestions(text, MEMBERS, ME.user_id).map((m) => m.email)).toEqual(offered);
  });

  it("a chosen mention replaces the typed run with the address and a space", () => {
    expect(withMention("ask @an", ANNA)).toBe("ask @anna@x.org ");
    expect(withMention("@", ANDY)).toBe("@Andy@x.org ");
  });

  it.each([
    [[], null, null],
    [["Bo"], null, "Bo is replying"],
    [["Bo"], "Bo", "Bo is replying"],
    [["Bo"], "Cy", "Bo and Cy are replying"],
    [[], "Cy", "Cy is replying"],
  ] as const)("replying %j with %j sending: %j", (replying, sending, line) => {
    expect(replyingLine({ replying: [...replying], sending_by: sending })).toBe(line);
  });

  it("a teammate both viewing and replying shows only as replying", () => {
    expect(hereTooLine({ viewing: ["Bo", "Cy"], replying: ["Bo"] })).toBe("Cy is here too");
    expect(hereTooLine({ viewing: ["Bo", "Cy", "Di"], replying: [] })).toBe("Bo, Cy, and Di are here too");
    expect(hereTooLine({ viewing: ["Bo"], replying: ["Bo"] })).toBeNull();
  });

  it.each([
    [true, false, true],
    [false, false, false],
    [false, true, true],
    [true, true, true],
  ])("a note of mine %s, managing %s: deletable %s", (mine, manage, yes) => {
    expect(canDeleteNote({ mine }, manage)).toBe(yes);
  });
});

describe("the presence beats", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, "hidden", { configurable: true, value: false });
  });
  const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const beats = () => sent("team_presence").map((a) => a.kind);
  const mount = (replying: boolean, tick = 0) => render(<TeamPanel conversation={CONVERSATION} tick={tick} replying={replying} changed={() => {}} />);

  it("viewing at once and every 10 s, skipped while the page is hidden; none once on leaving", async () => {
    const view = mount(false);
    await pass(10);
    expect(beats()).toEqual(["viewing"]);
    expect(sent("team_presence")[0]).toEqual({ account_id: 4, thread_id: "t7", kind: "viewing" });
    Object.defineProperty(document, "hidden", { configurable: true, value: true });
    await pass(2 * PRESENCE_EVERY_MS);
    expect(beats()).toEqual(["viewing"]);
    Object.defineProperty(document, "hidden", { configurable: true, value: false });
    await pass(PRESENCE_EVERY_MS);
    expect(beats()).toEqual(["viewing", "viewing"]);
    view.unmount();
    await pass(3 * PRESENCE_EVERY_MS);
    expect(beats()).toEqual(["viewing", "viewing", "none"]);
  });

  it("replying while a reply is written, hidden or not, and the next beat follows a reply started later", async () => {
    Object.defineProperty(document, "hidden", { configurable: true, value: true });
    const view = mount(true);
    await pass(PRESENCE_EVERY_MS + 10);
    expect(beats()).toEqual(["replying", "replying"]);
    Object.defineProperty(document, "hidden", { configurable: true, value: false });
    view.rerender(<TeamPanel conversation={CONVERSATION} tick={0} replying={false} changed={() => {}} />);
    await pass(PRESENCE_EVERY_MS);
    expect(beats()).toEqual(["replying", "replying", "viewing"]);
  });

  it("another conversation sends none for the old one and starts over; the team tick reloads the view", async () => {
    const view = mount(false);
    await pass(10);
    expect(sent("team_thread")).toEqual([{ account_id: 4, thread_id: "t7" }]);
    view.rerender(<TeamPanel conversation={CONVERSATION} tick={1} replying={false} changed={() => {}} />);
    await pass(10);
    expect(sent("team_thread")).toHaveLength(2);
    view.rerender(<TeamPanel conversation={{ account_id: 4, thread_id: "t8" }} tick={1} replying={false} changed={() => {}} />);
    await pass(10);
    expect(sent("team_presence")).toEqual([
      { account_id: 4, thread_id: "t7", kind: "viewing" },
      { account_id: 4, thread_id: "t7", kind: "none" },
      { account_id: 4, thread_id: "t8", kind: "viewing" },
    ]);
    expect(sent("team_thread").at(-1)).toEqual({ account_id: 4, thread_id: "t8" });
  });

  it("a failed view shows nothing and a failed beat is ignored", async () => {
    answers = { team_thread: new Error("offline"), team_presence: new Error("offline") };
    const { container } = mount(false);
    await pass(PRESENCE_EVERY_MS + 10);
    expect(container.innerHTML).toBe("");
    expect(beats()).toEqual(["viewing", "viewing"]);
  });
});

describe("the bar", () => {
  it("names who has it, hands it on with the shown assignee as expected, and shows a refusal before reloading", async () => {
    let changed = 0;
    answers.team_assign = new Error("Someone just changed this. Check it and try again.");
    render(<TeamBar conversation={CONVERSATION} view={teamView({ assignee: 2, viewing: ["Bo"] })} changed={() => void (changed += 1)} />);
    const button = document.querySelector<HTMLButtonElement>("button.team-assign")!;
    expect(button.querySelector(".team-assign-label")!.textContent).toBe("anna@x.org");
    expect(button.getAttribute("data-tip")).toBe("Who has this");
    expect(screen.getByText("Bo is here too")).toBeTruthy();
    fireEvent.click(button);
    expect(screen.queryByRole("menuitem", { name: "Take this" })).toBeNull();
    expect(screen.getByRole("menuitem", { name: "me@x.org (you)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Nobody yet" }));
    await screen.findByText("Someone just changed this. Check it and try again.");
    expect(sent("team_assign")).toEqual([{ account_id: 4, thread_id: "t7", expected: 2, assignee: null }]);
    expect(changed).toBe(1);
  });

  it.each([
    [{}, "Assign", "Take this", "Mark done"],
    [{ assignee: 1 }, "You", null, "Mark done"],
    [{ assignee: 1, done: true }, "Done", null, "Reopen"],
  ] as const)("with %j the button reads %j", async (more, label, take, status) => {
    render(<TeamBar conversation={CONVERSATION} view={teamView(more)} changed={() => {}} />);
    const button = document.querySelector<HTMLButtonElement>("button.team-assign")!;
    expect(button.querySelector(".team-assign-label")!.textContent).toBe(label);
    expect(button.hasAttribute("data-done")).toBe("done" in more);
    fireEvent.click(button);
    expect(screen.queryByRole("menuitem", { name: "Take this" }) !== null).toBe(take !== null);
    fireEvent.click(screen.getByRole("menuitem", { name: status }));
    await waitFor(() => expect(sent("team_set_status")).toEqual([{ account_id: 4, thread_id: "t7", status: status === "Reopen" ? "open" : "done" }]));
  });

  it("Take this assigns this person against nobody", async () => {
    render(<TeamBar conversation={CONVERSATION} view={teamView()} changed={() => {}} />);
    fireEvent.click(document.querySelector("button.team-assign")!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Take this" }));
    await waitFor(() => expect(sent("team_assign")).toEqual([{ account_id: 4, thread_id: "t7", expected: null, assignee: 1 }]));
  });
});

describe("the notes", () => {
  const box = () => screen.getByRole("textbox", { name: "Write a note for your team" }) as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.input(box(), { target: { value: text } });
  const key = (key: string, more: KeyboardEventInit = {}) => fireEvent.keyDown(box(), { key, ...more });

  function openNotes(view = teamView(), changed = () => {}) {
    render(<TeamNotes conversation={CONVERSATION} view={view} changed={changed} />);
    fireEvent.click(screen.getByRole("button", { name: "Add a team note" }));
  }

  it("Enter takes the first suggestion, then sends the note with the ids it mentions, and the box closes", async () => {
    let changed = 0;
    openNotes(teamView(), () => void (changed += 1));
    type("Over to @a");
    const offered = [...screen.getByRole("list", { name: "Mention someone" }).querySelectorAll(".team-mention > span:last-child")].map((s) => s.textContent);
    expect(offered).toEqual(["anna@x.org", "Andy@x.org"]);
    key("Enter");
    expect(box().value).toBe("Over to @anna@x.org ");
    expect(screen.queryByRole("list", { name: "Mention someone" })).toBeNull();
    expect(sent("team_comment")).toEqual([]);
    type("Over to @anna@x.org, mail@andy@x.org says hi.");
    key("Enter", { shiftKey: true });
    key("Enter", { isComposing: true });
    expect(sent("team_comment")).toEqual([]);
    key("Enter");
    await waitFor(() => expect(changed).toBe(1));
    expect(sent("team_comment")).toEqual([{ account_id: 4, thread_id: "t7", text: "Over to @anna@x.org, mail@andy@x.org says hi.", mentions: [2] }]);
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a mention sent at the end of a sentence counts; text typed while it went stays in the box", async () => {
    let release: (v: unknown) => void = () => {};
    answers.team_comment = () => new Promise((r) => (release = r));
    openNotes();
    type("  thanks @anna@x.org.  ");
    key("Enter");
    type("and one more");
    release({});
    await waitFor(() => expect(sent("team_comment")).toEqual([{ account_id: 4, thread_id: "t7", text: "thanks @anna@x.org.", mentions: [2] }]));
    await waitFor(() => expect((screen.getByRole("button", { name: "Add note" }) as HTMLButtonElement).disabled).toBe(false));
    expect(box().value).toBe("and one more");
  });

  it("Escape closes only an empty box; a failure shows under the notes and keeps the text", async () => {
    openNotes();
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    key("Escape");
    document.removeEventListener("keydown", outer);
    expect(outer).not.toHaveBeenCalled();
    expect(screen.queryByRole("textbox")).toBeNull();
    answers.team_comment = new Error("Could not save that comment.");
    fireEvent.click(screen.getByRole("button", { name: "Add a team note" }));
    expect((screen.getByRole("button", { name: "Add note" }) as HTMLButtonElement).disabled).toBe(true);
    type("Call back");
    key("Enter");
    await screen.findByText("Could not save that comment.");
    expect(box().value).toBe("Call back");
  });

  it("lists notes as text with delete where allowed, and deleting reloads", async () => {
    let changed = 0;
    const comments = [
      { id: "5a", author: "anna@x.org", mine: false, created_at: 1_700_000_000, text: "<b>not bold</b>" },
      { id: "6b", author: "me@x.org", mine: true, created_at: 1_700_000_100, text: "mine" },
    ];
    render(<TeamNotes conversation={CONVERSATION} view={teamView({ comments })} changed={() => void (changed += 1)} />);
    expect(screen.getByText("Only your team sees these")).toBeTruthy();
    expect(screen.getByText("<b>not bold</b>")).toBeTruthy();
    expect(document.querySelector(".team-note b")).toBeNull();
    expect(screen.getByText("You")).toBeTruthy();
    const deletes = screen.getAllByRole("button", { name: "Delete note" });
    expect(deletes).toHaveLength(1);
    fireEvent.click(deletes[0]!);
    await waitFor(() => expect(changed).toBe(1));
    expect(sent("team_delete_comment")).toEqual([{ id: "6b" }]);
    cleanup();
    render(<TeamNotes conversation={CONVERSATION} view={teamView({ comments, can_manage: true })} changed={() => {}} />);
    expect(screen.getAllByRole("button", { name: "Delete note" })).toHaveLength(2);
  });
});
