import type { Editor } from "@tiptap/core";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account, Draft } from "../generated/records";
import { stubLayout } from "../test-support/layout";
import { makeAccount } from "../test-support/records";
import { type CoreAnswer, fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { LockGate } from "../app/LockGate";
import { setOpenAiSettings } from "../components";
import { LiveTyper } from "../editor/LiveTyper";
import { textToHtml } from "../editor/text";
import { SettingsProvider } from "../frame/SettingsContext";
import { ComposeWindow, type ComposeWindowProps } from "./ComposeWindow";

beforeAll(stubLayout);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const ANN = makeAccount({ id: 1, email: "ann@x.io" });
const BOB = { name: "Bob", address: "bob@y.io" };

function makeDraft(fields: Partial<Draft> = {}): Draft {
  return {
    id: 7,
    account_id: 1,
    mode: "new",
    parent_message_id: null,
    from_address: "",
    to: [],
    cc: [],
    bcc: [],
    subject: "",
    html: "",
    text: "",
    quoted_html: "",
    quoted_text: "",
    attachments: [],
    updated_at: 0,
    send_at: null,
    send_problem: null,
    remind_days: null,
    made_by_ai: false,
    encrypt: false,
    sign: false,
    from_encrypted: false,
    plain_ok: false,
    ...fields,
  };
}

async function wait(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Long enough for the settings, the draft and the editor to arrive, each a paint after the last. */
/** jsdom reads files on a turn of its own, outside the fake clock. */
async function readFiles() {
  await act(async () => {
    await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function settle() {
  for (let i = 0; i < 5; i++) await wait(40);
}

type Opened = ReturnType<typeof fakeCore> & {
  events: Record<"onClose" | "onSent" | "onQueue" | "onOpenSettings" | "onLeft" | "onInboxGone" | "onSendDone", ReturnType<typeof vi.fn>>;
  blank: Set<number>;
  redraw: (changes: Partial<ComposeWindowProps> & { shown?: boolean }) => Promise<void>;
};

/** The window over a stand-in core, opened on draft 7 and drawn once the draft is read. */
async function open({
  draft = {},
  settings = {},
  answers = {},
  props = {},
  blank = [],
  accounts = [ANN],
}: {
  draft?: Partial<Draft>;
  settings?: Record<string, string>;
  answers?: Record<string, CoreAnswer>;
  props?: Partial<ComposeWindowProps>;
  blank?: number[];
  accounts?: Account[];
} = {}): Promise<Opened> {
  const core = fakeCore(bridge, {
    app_settings: { undo_send: "0", ...settings },
    draft_get: makeDraft(draft),
    draft_save: () => makeDraft(draft),
    draft_discard: { discarded: true },
    send_draft: { rfc_id: "<a@x>", sent: true, warnings: [] },
    my_templates: [],
    team_templates: [],
    pgp_can_encrypt: { own_key: false, missing: [] },
    contacts: [],
    ...answers,
  });
  const events = {
    onClose: vi.fn(),
    onSent: vi.fn(),
    onQueue: vi.fn(),
    onOpenSettings: vi.fn(),
    onLeft: vi.fn(),
    onInboxGone: vi.fn(),
    onSendDone: vi.fn(),
  };
  const { onSendDone, ...always } = events;
  void onSendDone;
  const blankDrafts = new Set(blank);
  let current: Partial<ComposeWindowProps> & { shown?: boolean } = { accounts, ...props };
  const ui = () => (
    <SettingsProvider>
      {current.shown !== false && <ComposeWindow draftId={7} blankDrafts={blankDrafts} accounts={accounts} {...always} {...current} />}
    </SettingsProvider>
  );
  const view = render(ui());
  await settle();
  return {
    ...core,
    events,
    blank: blankDrafts,
    redraw: async (changes) => {
      current = { ...current, ...changes };
      view.rerender(ui());
      await wait(0);
    },
  };
}

const body = () => screen.getByRole("textbox", { name: "Message" });
const editor = () => (body() as HTMLElement & { editor: Editor }).editor;
const subject = () => screen.getByRole("textbox", { name: "Subject" }) as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: /^(Send|Sending…)$/ }) as HTMLButtonElement;
const problem = () => screen.queryByRole("alert")?.textContent ?? null;

async function write(html: string) {
  await act(async () => {
    editor().commands.setContent(html, { emitUpdate: true });
  });
}

async function typeSubject(text: string) {
  fireEvent.input(subject(), { target: { value: text } });
  await wait(0);
}

async function addTo(address: string) {
  const to = screen.getByRole("textbox", { name: "To" });
  fireEvent.input(to, { target: { value: address } });
  fireEvent.keyDown(to, { key: "Enter" });
  await wait(0);
}

async function click(name: string | RegExp) {
  fireEvent.click(screen.getByRole("button", { name }));
  await wait(0);
}

describe("autosave", () => {
  it("stores three edits made within 800 ms in one save, and shows Draft saved", async () => {
    const core = await open();
    await typeSubject("Plans");
    await wait(300);
    await write("<p>See you</p>");
    await wait(300);
    await addTo("bob@y.io");
    await wait(799);
    expect(core.calls("draft_save")).toHaveLength(0);
    await wait(1);
    const saves = core.calls("draft_save").map((c) => c.args);
    expect(saves).toEqual([
      expect.objectContaining({ id: 7, account_id: 1, subject: "Plans", html: "<p>See you</p>", text: "See you", to: [{ name: "", address: "bob@y.io" }], encrypt: false, sign: false, allow_plain: false }),
    ]);
    expect(screen.getByText("Draft saved")).toBeTruthy();
    await typeSubject("Plans!");
    expect(screen.queryByText("Draft saved")).toBeNull();
  });

  it("keeps a failed timer save silent, and the next change stores both changes", async () => {
    let fail = true;
    const core = await open({
      answers: {
        draft_save: () => {
          if (fail) throw { code: "io", message: "Disk full" };
          return makeDraft();
        },
      },
    });
    await typeSubject("One");
    await wait(800);
    expect(problem()).toBeNull();
    fail = false;
    await write("<p>Two</p>");
    await wait(800);
    expect(core.calls("draft_save").at(-1)!.args).toMatchObject({ subject: "One", text: "Two" });
    expect(core.calls("draft_save")).toHaveLength(2);
  });

  it("stores a change whose timer save failed when the window closes with nothing changed since", async () => {
    let fail = true;
    const core = await open({
      draft: { to: [BOB] },
      answers: {
        draft_save: () => {
          if (fail) throw { code: "io", message: "Disk full" };
          return makeDraft();
        },
      },
    });
    await typeSubject("Only copy");
    await wait(800);
    fail = false;
    await click("Close");
    expect(core.calls("draft_save").map((c) => c.args.subject)).toEqual(["Only copy", "Only copy"]);
  });

  it("saves unsaved typing when the app lock hides the window", async () => {
    let locked = false;
    const core = fakeCore(bridge, {
      app_settings: { undo_send: "0" },
      draft_get: makeDraft(),
      draft_save: () => makeDraft(),
      pgp_can_encrypt: { own_key: false, missing: [] },
      app_lock_state: () => ({ locked }),
    });
    const onLeft = vi.fn();
    render(
      <SettingsProvider>
        <LockGate>
          <ComposeWindow
            draftId={7}
            blankDrafts={new Set()}
            accounts={[ANN]}
            onClose={vi.fn()}
            onSent={vi.fn()}
            onQueue={vi.fn()}
            onOpenSettings={vi.fn()}
            onLeft={onLeft}
            onInboxGone={vi.fn()}
          />
        </LockGate>
      </SettingsProvider>,
    );
    await settle();
    await write("<p>Every last word</p>");
    locked = true;
    bridge.fire("lock-changed", null);
    await wait(0);
    expect(screen.queryByRole("textbox", { name: "Message" })).toBeNull();
    await wait(0);
    expect(core.calls("draft_save").map((c) => c.args.text)).toEqual(["Every last word"]);
    expect(onLeft).toHaveBeenCalledTimes(1);
  });
});

type CloseCase = [string, Partial<Draft>, number[], () => Promise<void>, "discard" | "save"];

describe("closing", () => {
  it.each<CloseCase>([
    ["an untouched new message is discarded", { mode: "new" }, [], async () => undefined, "discard"],
    ["an untouched reply the host made is discarded", { mode: "reply", to: [BOB], subject: "Re: x" }, [7], async () => undefined, "discard"],
    ["a reply changed then emptied is kept", { mode: "reply", to: [BOB], subject: "Re: x" }, [7], async () => {
      await write("<p>x</p>");
      await write("");
    }, "save"],
    ["a new message changed then emptied is discarded", { mode: "new" }, [7], async () => {
      await typeSubject("x");
      await typeSubject("");
    }, "discard"],
  ])("%s", async (_name, draft, blank, change, outcome) => {
    const core = await open({ draft, blank });
    await change();
    await click("Close");
    expect(core.events.onClose).toHaveBeenCalledTimes(1);
    await core.redraw({ shown: false });
    expect(core.calls("draft_discard")).toHaveLength(outcome === "discard" ? 1 : 0);
    expect(core.calls("draft_save")).toHaveLength(outcome === "save" ? 1 : 0);
    // A Close that discards has closed the window: no onLeft follows its going away.
    expect(core.events.onLeft).toHaveBeenCalledTimes(outcome === "save" ? 1 : 0);
  });

  it("discards a still-blank draft when the host replaces the window, then calls onLeft", async () => {
    let done: (v: unknown) => void = () => undefined;
    const core = await open({ draft: { mode: "reply", to: [BOB] }, blank: [7], answers: { draft_discard: () => new Promise((r) => (done = r)) } });
    await core.redraw({ shown: false });
    expect(core.calls("draft_discard")).toHaveLength(1);
    expect(core.events.onLeft).not.toHaveBeenCalled();
    await act(async () => done({ discarded: true }));
    expect(core.events.onLeft).toHaveBeenCalledTimes(1);
    expect(core.calls("draft_save")).toHaveLength(0);
  });

  it("closes through onInboxGone, with no save and no discard, when the draft's inbox goes away", async () => {
    const core = await open({ draft: { to: [BOB] } });
    await typeSubject("pending");
    await core.redraw({ accounts: [makeAccount({ id: 2, email: "other@x.io" })] });
    expect(core.events.onInboxGone).toHaveBeenCalledTimes(1);
    await wait(800);
    await core.redraw({ shown: false });
    expect(core.calls("draft_save")).toHaveLength(0);
    expect(core.calls("draft_discard")).toHaveLength(0);
    expect(core.events.onLeft).not.toHaveBeenCalled();
  });

  it("hides Discard on an untouched empty new message, shows it once touched, and asks first", async () => {
    const core = await open();
    expect(screen.queryByRole("button", { name: "Discard" })).toBeNull();
    await typeSubject("x");
    await click("Discard");
    expect(screen.getByRole("dialog", { name: "Throw this draft away?" })).toBeTruthy();
    await click("Yes, discard");
    expect(core.calls("draft_discard")).toHaveLength(1);
    expect(core.events.onClose).toHaveBeenCalledTimes(1);
  });

  it("shows a failed discard and stays open", async () => {
    const core = await open({ draft: { to: [BOB] }, answers: { draft_discard: () => Promise.reject({ code: "io", message: "Busy" }) } });
    await click("Discard");
    await click("Yes, discard");
    expect(problem()).toBe("Busy");
    expect(core.events.onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog", { name: "Throw this draft away?" })).toBeNull();
  });

  it("shows only a small frame with the problem when the draft can't be read", async () => {
    await open({ answers: { draft_get: () => Promise.reject({ code: "not_found", message: "That draft is gone." }) } });
    expect(screen.getByRole("dialog", { name: "New message" })).toBeTruthy();
    expect(problem()).toBe("That draft is gone.");
    expect(screen.queryByRole("textbox", { name: "Message" })).toBeNull();
  });
});

describe("sending", () => {
  it("asks about a mentioned attachment; Send anyway sends without asking again", async () => {
    const core = await open({ draft: { to: [BOB], text: "The plan is attached.", html: "<p>The plan is attached.</p>" } });
    await click("Send");
    expect(screen.getByRole("dialog", { name: "Send without an attachment?" })).toBeTruthy();
    expect(core.calls("send_draft")).toHaveLength(0);
    await click("Send anyway");
    await wait(0);
    expect(core.calls("send_draft")).toHaveLength(1);
    expect(core.events.onSent).toHaveBeenCalledWith([]);
  });

  it("opens the file chooser from Attach a file and sends nothing", async () => {
    const core = await open({ draft: { to: [BOB], subject: "Invoice attached" } });
    const chooser = document.querySelector<HTMLInputElement>("input[type=file]")!;
    const picked = vi.spyOn(chooser, "click").mockImplementation(() => undefined);
    await click("Send");
    await click("Attach a file");
    expect(picked).toHaveBeenCalledTimes(1);
    expect(core.calls("send_draft")).toHaveLength(0);
  });

  it.each([
    ["an implausible address, named", { to: [BOB], cc: [{ name: "", address: "carl@host" }] }, "\"carl@host\" doesn't look like an email address."],
    ["no recipients", {}, "Add at least one person to send this to."],
  ])("stops on %s", async (_name, draft, shown) => {
    const core = await open({ draft: { subject: "Hi", ...draft } });
    await click("Send");
    expect(problem()).toBe(shown);
    expect(core.calls("draft_save")).toHaveLength(0);
    expect(core.calls("send_draft")).toHaveLength(0);
  });

  it("asks before sending an encrypted reply in the clear: Send unencrypted stores plain_ok and sends", async () => {
    const core = await open({ draft: { mode: "reply", to: [BOB], from_encrypted: true } });
    await click("Send");
    await click("Send unencrypted");
    await wait(0);
    expect(core.calls("draft_save").map((c) => c.args)).toEqual([expect.objectContaining({ allow_plain: true, encrypt: false })]);
    expect(core.calls("send_draft")).toHaveLength(1);
  });

  it("Keep it encrypted turns encryption and signing on, and the next send goes without asking", async () => {
    const core = await open({ draft: { mode: "reply", to: [BOB], from_encrypted: true } });
    await click("Send");
    await click("Keep it encrypted");
    expect(core.calls("send_draft")).toHaveLength(0);
    await click("Send");
    expect(screen.queryByRole("dialog")?.getAttribute("aria-label")).not.toBe("Send without encryption?");
    expect(core.calls("draft_save").map((c) => c.args)).toEqual([expect.objectContaining({ encrypt: true, sign: true, allow_plain: false })]);
    expect(core.calls("send_draft")).toHaveLength(1);
  });

  it("hands the draft to the host's queue with undo_send 10, after saving", async () => {
    const core = await open({ settings: { undo_send: "10" }, draft: { to: [BOB] } });
    await typeSubject("Soon");
    await click("Send");
    expect(core.calls("draft_save")).toHaveLength(1);
    expect(core.events.onQueue).toHaveBeenCalledWith(7);
    expect(core.calls("send_draft")).toHaveLength(0);
    // Closed: a later change stores nothing, and going away calls no onLeft.
    await typeSubject("Later");
    await wait(800);
    await core.redraw({ shown: false });
    expect(core.calls("draft_save")).toHaveLength(1);
    expect(core.events.onLeft).not.toHaveBeenCalled();
  });

  it("sends at once with undo_send 0 and stays open until the answer", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const core = await open({ draft: { to: [BOB] }, answers: { send_draft: () => new Promise((r) => (answer = r)) } });
    await click("Send");
    expect(core.calls("send_draft").map((c) => c.args)).toEqual([{ id: 7, force: false }]);
    expect(sendButton().textContent).toBe("Sending…");
    expect(sendButton().disabled).toBe(true);
    expect(core.events.onSent).not.toHaveBeenCalled();
    await act(async () => answer({ rfc_id: "<a@x>", sent: true, warnings: ["Copy not filed"] }));
    expect(core.events.onSent).toHaveBeenCalledWith(["Copy not filed"]);
  });

  it("sends with Ctrl+Enter from the body, and with Shift the send-and-finish variant", async () => {
    const onSendDone = vi.fn();
    const core = await open({ draft: { to: [BOB] }, props: { onSendDone } });
    fireEvent.keyDown(body(), { key: "Enter", ctrlKey: true, shiftKey: true });
    await wait(0);
    expect(core.calls("send_draft")).toHaveLength(1);
    expect(editor().getHTML()).not.toContain("<br>");
    expect(onSendDone).toHaveBeenCalledTimes(1);
  });

  it("hints the keys with Ctrl, keeping the ⇧ of the send-and-finish tooltip", async () => {
    await open({ props: { onSendDone: vi.fn() } });
    expect([sendButton().getAttribute("data-tip"), sendButton().getAttribute("data-tip-key")]).toEqual(["Send. Add ⇧ to archive and open the next one", "Ctrl+↩"]);
    expect(screen.getByRole("button", { name: "Close" }).getAttribute("data-tip-key")).toBe("Esc");
  });

  it("offers Send anyway for a teammate's send, which sends with force", async () => {
    let first = true;
    const core = await open({
      draft: { to: [BOB] },
      answers: {
        send_draft: () => {
          if (first) {
            first = false;
            throw { code: "teammate_sending", message: "A teammate is sending a reply." };
          }
          return { rfc_id: "<a@x>", sent: true, warnings: [] };
        },
      },
    });
    await click("Send");
    expect(problem()).toContain("A teammate is sending a reply.");
    expect(sendButton().disabled).toBe(false);
    await click("Send anyway");
    expect(core.calls("send_draft").map((c) => c.args.force)).toEqual([false, true]);
    expect(core.events.onSent).toHaveBeenCalledTimes(1);
  });

  it("links a refused sign-in to the inbox's outgoing server settings", async () => {
    const core = await open({ draft: { to: [BOB] }, answers: { send_draft: () => Promise.reject({ code: "smtp_auth", message: "The outgoing server refused the password." }) } });
    await click("Send");
    await click("Check the outgoing server settings");
    expect(core.events.onOpenSettings).toHaveBeenCalledWith(1);
    expect(sendButton().disabled).toBe(false);
  });
});

describe("send later and the reminder", () => {
  it("schedules a picked time after saving and tells the host; a refusal keeps the window open", async () => {
    const onScheduled = vi.fn();
    const core = await open({ draft: { to: [BOB] }, props: { onScheduled }, answers: { schedule_draft: (a: { send_at: number }) => ({ send_at: a.send_at }) } });
    await typeSubject("Soon");
    await click("Send later");
    fireEvent.click(screen.getByRole("menuitem", { name: /^Tomorrow morning/ }));
    await settle();
    expect(core.calls("draft_save")).toHaveLength(1);
    const [asked] = core.calls("schedule_draft").map((c) => c.args as { id: number; send_at: number });
    expect(asked?.id).toBe(7);
    expect(onScheduled).toHaveBeenCalledWith(asked?.send_at);

    const refused = vi.fn();
    cleanup();
    await open({
      props: { onScheduled: refused },
      answers: { schedule_draft: () => Promise.reject({ code: "no_recipients", message: "Add at least one person to send this to." }) },
    });
    await click("Send later");
    fireEvent.click(screen.getByRole("menuitem", { name: /^Tomorrow morning/ }));
    await settle();
    expect(refused).not.toHaveBeenCalled();
    expect(problem()).toContain("Add at least one person to send this to.");
  });

  it("checks the current reminder, and a choice is stored on its own and switches the button on", async () => {
    const core = await open({ draft: { to: [BOB] }, answers: { draft_remind: (a: { days: number | null }) => makeDraft({ to: [BOB], remind_days: a.days }) } });
    const button = () => screen.getByRole("button", { name: "Remind me if there's no reply" });
    expect(button().getAttribute("data-tip")).toBe("Remind me if there's no reply");
    expect(button().getAttribute("aria-pressed")).toBe("false");
    await click("Remind me if there's no reply");
    const checked = () => screen.getAllByRole("menuitem").filter((b) => b.querySelector("svg")).map((b) => b.textContent);
    expect(checked()).toEqual(["Don't remind me"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "After 3 days" }));
    await settle();
    expect(core.calls("draft_remind").map((c) => c.args)).toEqual([{ id: 7, days: 3 }]);
    expect(core.calls("draft_save")).toHaveLength(0);
    expect(button().getAttribute("data-tip")).toBe("Reminding after 3 days with no reply");
    expect(button().getAttribute("aria-pressed")).toBe("true");
    await click("Remind me if there's no reply");
    expect(checked()).toEqual(["After 3 days"]);
  });
});

describe("attachments", () => {
  it("adds files one after another; a failed one shows its problem and the others stay; Send waits", async () => {
    const names: string[] = [];
    let release: () => void = () => undefined;
    const core = await open({
      draft: { to: [BOB] },
      answers: {
        draft_add_attachment: (args: Record<string, unknown>) => {
          const name = String(args.name);
          if (name === "b.txt") throw { code: "too_big", message: "That's more than 25 MB." };
          names.push(name);
          const attachments = names.map((n) => ({ id: n, name: n, mime: "text/plain", size: 3 }));
          if (name === "a.txt") return new Promise((r) => (release = () => r(makeDraft({ attachments }))));
          return makeDraft({ attachments });
        },
      },
    });
    const files = ["a.txt", "b.txt", "c.txt"].map((n) => new File(["abc"], n, { type: "text/plain" }));
    fireEvent.change(document.querySelector("input[type=file]")!, { target: { files } });
    await wait(0);
    expect(screen.getByText("Adding…")).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
    for (let i = 0; i < 50 && core.calls("draft_add_attachment").length === 0; i++) await readFiles();
    await act(async () => release());
    for (let i = 0; i < 50 && screen.queryByText("Adding…"); i++) await readFiles();
    expect(core.calls("draft_add_attachment").map((c) => [c.args.name, c.args.mime, c.args.data])).toEqual([
      ["a.txt", "text/plain", "YWJj"],
      ["b.txt", "text/plain", "YWJj"],
      ["c.txt", "text/plain", "YWJj"],
    ]);
    expect([...document.querySelectorAll(".compose-file .chip-label")].map((c) => c.textContent)).toEqual(["a.txt", "c.txt"]);
    expect(problem()).toBe("That's more than 25 MB.");
    expect(screen.queryByText("Adding…")).toBeNull();
    expect(sendButton().disabled).toBe(false);
  });

  it("saves before removing an attachment and takes the returned list", async () => {
    const core = await open({
      draft: { to: [BOB], attachments: [{ id: "x", name: "x.pdf", mime: "application/pdf", size: 2048 }] },
      answers: { draft_remove_attachment: () => makeDraft({ attachments: [] }) },
    });
    await typeSubject("Now");
    await click("Remove x.pdf");
    expect(core.calls().map((c) => c.cmd).filter((c) => c.startsWith("draft_s") || c.startsWith("draft_r"))).toEqual(["draft_save", "draft_remove_attachment"]);
    expect(screen.queryByText("x.pdf")).toBeNull();
  });

  it("highlights the window while files are dragged over it and attaches the files dropped", async () => {
    const core = await open({
      draft: { to: [BOB] },
      answers: { draft_add_attachment: (args: Record<string, unknown>) => makeDraft({ attachments: [{ id: "d", name: String(args.name), mime: "text/plain", size: 3 }] }) },
    });
    const frame = screen.getByRole("dialog");
    const highlighted = () => frame.classList.contains("compose-drop");
    fireEvent.dragOver(frame, { dataTransfer: { types: ["text/plain"], files: [] } });
    await wait(0);
    expect(highlighted()).toBe(false);
    fireEvent.dragOver(body(), { dataTransfer: { types: ["Files"], files: [] } });
    await wait(0);
    expect(highlighted()).toBe(true);
    // Moving from one inner control to another leaves the window highlighted; leaving the window itself does not.
    fireEvent.dragLeave(subject(), { dataTransfer: { types: ["Files"], files: [] } });
    await wait(0);
    expect(highlighted()).toBe(true);
    fireEvent.dragLeave(frame, { dataTransfer: { types: ["Files"], files: [] } });
    await wait(0);
    expect(highlighted()).toBe(false);
    fireEvent.dragOver(frame, { dataTransfer: { types: ["Files"], files: [] } });
    fireEvent.drop(frame, { dataTransfer: { types: ["Files"], files: [new File(["abc"], "d.txt", { type: "text/plain" })] } });
    await wait(0);
    expect(highlighted()).toBe(false);
    for (let i = 0; i < 50 && screen.queryByText("Adding…"); i++) await readFiles();
    expect(core.calls("draft_add_attachment").map((c) => c.args.name)).toEqual(["d.txt"]);
    expect(screen.getByText("d.txt")).toBeTruthy();
  });
});

describe("the host's start text", () => {
  it("puts the text in at the cursor once the draft is read, tells the host, and stores it like typing", async () => {
    const onStarted = vi.fn();
    const core = await open({ draft: { mode: "reply", to: [BOB], html: "<p>Best, Ann</p>" }, blank: [7], props: { start: { text: "Sounds good." }, onStarted } });
    await wait(0);
    expect(onStarted).toHaveBeenCalledTimes(1);
    expect(editor().getText()).toContain("Sounds good.");
    expect(core.blank.has(7)).toBe(false);
    await wait(800);
    expect(String(core.calls("draft_save").at(-1)!.args.text)).toContain("Sounds good.");
  });

  it("takes the start again when the host raises the counter, and never without a start", async () => {
    const onStarted = vi.fn();
    const core = await open({ draft: { to: [BOB] }, props: { onStarted } });
    await wait(0);
    expect(onStarted).not.toHaveBeenCalled();
    await core.redraw({ start: { text: "First" }, startAgain: 1 });
    await wait(0);
    await core.redraw({ start: { text: "Second" }, startAgain: 2 });
    await wait(0);
    expect(onStarted).toHaveBeenCalledTimes(2);
    expect(editor().getText()).toMatch(/First[\s\S]*Second|Second[\s\S]*First/);
  });
});

describe("AI writing", () => {
  beforeEach(() => {
    // The live typer paces its words on display frames: those run on the test's clock too.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  });

  const REPLY: Partial<Draft> = { mode: "reply", parent_message_id: 50, to: [BOB] };
  const AI_ON = { ai_status: { has_key: true } };

  function openAi({ draft = REPLY, answers = {}, settings = {}, props = {} }: { draft?: Partial<Draft>; answers?: Record<string, CoreAnswer>; settings?: Record<string, string>; props?: Partial<ComposeWindowProps> } = {}) {
    return open({ draft, settings: { ai_replies: "on", ...settings }, answers: { ...AI_ON, ...answers }, props });
  }

  /** The live pieces of the running written reply, as the shell sends them, then typed out. */
  async function stream(core: Opened, pieces: string[]) {
    const live = core.calls("ai_write_reply").at(-1)!.args.live;
    expect(typeof live).toBe("string");
    for (const text of pieces) bridge.fire("ai-writing", { id: live, text });
    bridge.fire("ai-writing", { id: "another-window", text: " NOT MINE" });
    await wait(2000);
  }

  const ideas = () => [...document.querySelectorAll(".compose-ai-idea")].map((b) => b.textContent);
  const field = () => screen.getByRole("textbox", { name: "What should the reply say" }) as HTMLInputElement;

  it.each([
    { name: "only continues what streamed", answer: "Hello Bob,\nFriday works. See you then.", kept: true, html: "<p>Hello Bob,</p><p>Friday works. See you then.</p>" },
    { name: "has a bold word", answer: "Hello Bob,\nFriday works. **See you.**", kept: false, html: "<p>Hello Bob,</p><p>Friday works. <strong>See you.</strong></p>" },
    { name: "has a list", answer: "Hello Bob,\nFriday works.\n- bring the maps", kept: false, html: "<p>Hello Bob,</p><p>Friday works.</p><ul><li><p>bring the maps</p></li></ul><p></p>" },
    { name: "says something else", answer: "Hi Bob, yes.", kept: false, html: "<p>Hi Bob, yes.</p>" },
  ])("types a reply in as it streams; a final answer that $name settles it", async ({ answer, kept, html }) => {
    const reply = held<unknown>();
    const core = await openAi({ answers: { ai_write_reply: () => reply.promise } });
    const end = vi.spyOn(LiveTyper.prototype, "end");
    await click("Use AI");
    expect(ideas()).toEqual(["Write it for me", "Yes", "No", "Need more time", "Ask for details", "Say thanks"]);
    expect(document.activeElement).toBe(field());
    expect(field().placeholder).toBe("Or say what it should say, like: yes, Friday works");
    await click("Yes");
    expect(core.calls("ai_write_reply").at(-1)!.args).toMatchObject({ message_id: 50, instruction: "Say yes, politely." });
    // Nothing yet on an empty body: the overlay says so, and the controls wait.
    expect(screen.getByRole("status").textContent).toContain("Writing your reply");
    expect((screen.getByRole("button", { name: "Write" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Polish with AI" }) as HTMLButtonElement).disabled).toBe(true);

    await stream(core, ["Hello Bob,", "\nFriday works."]);
    expect(editor().getHTML()).toBe("<p>Hello Bob,</p><p>Friday works.</p>");
    expect(screen.queryByText("Writing your reply")).toBeNull();
    await act(async () => reply.resolve({ reply: answer }));
    await wait(2000);
    expect(end).toHaveBeenCalledWith(kept ? undefined : textToHtml(answer));
    expect(editor().getHTML()).toBe(html);
    // Done: the row closed, the controls back, the text stored like typing.
    expect(screen.queryByRole("textbox", { name: "What should the reply say" })).toBeNull();
    expect((screen.getByRole("button", { name: "Use AI" }) as HTMLButtonElement).disabled).toBe(false);
    await wait(800);
    expect(core.calls("draft_save").at(-1)!.args.html).toBe(html);
    end.mockRestore();
  });

  it("asks nothing for a new message with a blank note and writes it from a note; a reply asks with an empty one", async () => {
    const core = await openAi({ draft: { to: [BOB] }, answers: { ai_polish: { text: "Hi Ana,\n\nAre you free for dinner on Saturday?" } } });
    await click("Use AI");
    expect(ideas()).toEqual([]);
    expect(field().placeholder).toBe("Say what the email should say, like: ask Ana about dinner on Saturday");
    fireEvent.input(field(), { target: { value: "   " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await click("Write");
    expect(core.calls("ai_polish")).toHaveLength(0);
    fireEvent.input(field(), { target: { value: "ask Ana about dinner on Saturday" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await wait(2000);
    expect(core.calls("ai_polish").map((c) => c.args)).toEqual([{ text: "ask Ana about dinner on Saturday", how: "write", account_id: 1 }]);
    expect(core.calls("ai_write_reply")).toHaveLength(0);
    expect(editor().getText()).toContain("Are you free for dinner on Saturday?");
    cleanup();

    const reply = await openAi({ answers: { ai_write_reply: { reply: "Thanks, Bob." } } });
    await click("Use AI");
    await click("Write it for me");
    await wait(2000);
    expect(reply.calls("ai_write_reply").map((c) => c.args.instruction)).toEqual([""]);
    expect(editor().getText()).toBe("Thanks, Bob.");
  });

  it("closes the row on Escape without closing the window", async () => {
    const core = await openAi();
    await click("Use AI");
    expect(screen.getByRole("button", { name: "Hide AI" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(field(), { key: "Escape" });
    await wait(0);
    expect(screen.queryByRole("textbox", { name: "What should the reply say" })).toBeNull();
    expect(core.events.onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Use AI" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("says above the toolbar that the reply is coming when the body already has text", async () => {
    const reply = held<unknown>();
    await openAi({ draft: { ...REPLY, html: "<p>Best, Ann</p>", text: "Best, Ann" }, answers: { ai_write_reply: () => reply.promise } });
    await click("Use AI");
    await click("No");
    expect(screen.getByRole("status").textContent).toBe("Writing your reply… It shows up above in a few seconds, for you to check before sending.");
    await act(async () => reply.resolve({ reply: "No, sorry." }));
    await wait(2000);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("polishes the body's text, saves the change, and Undo AI change brings back the earlier formatting once", async () => {
    const core = await openAi({
      draft: { ...REPLY, html: "<p>Frday is <strong>fine</strong></p>", text: "Frday is fine" },
      answers: { ai_polish: { text: "Friday is fine." } },
    });
    await click("Polish with AI");
    fireEvent.click(screen.getByRole("menuitem", { name: "Make it shorter" }));
    await wait(0);
    expect(core.calls("ai_polish").map((c) => c.args)).toEqual([{ text: "Frday is fine", how: "shorter", account_id: 1 }]);
    expect(editor().getHTML()).toBe("<p>Friday is fine.</p>");
    await wait(800);
    expect(core.calls("draft_save").at(-1)!.args).toMatchObject({ html: "<p>Friday is fine.</p>", text: "Friday is fine." });
    await click("Undo AI change");
    expect(editor().getHTML()).toBe("<p>Frday is <strong>fine</strong></p>");
    expect(screen.queryByRole("button", { name: "Undo AI change" })).toBeNull();
  });

  it("asks nothing to polish an empty body, and a failed polish leaves the body and shows why", async () => {
    const core = await openAi({ answers: { ai_polish: () => { throw { code: "ai_failed", message: "The AI couldn't work that one out." }; } } });
    await click("Polish with AI");
    fireEvent.click(screen.getByRole("menuitem", { name: "Friendlier" }));
    await wait(0);
    expect(core.calls("ai_polish")).toHaveLength(0);
    await write("<p>hi <em>there</em></p>");
    await click("Polish with AI");
    fireEvent.click(screen.getByRole("menuitem", { name: "Fix spelling and grammar" }));
    await wait(0);
    expect(core.calls("ai_polish").map((c) => c.args.how)).toEqual(["fix"]);
    expect(editor().getHTML()).toBe("<p>hi <em>there</em></p>");
    expect(problem()).toBe("The AI couldn't work that one out.");
    expect(screen.queryByRole("button", { name: "Undo AI change" })).toBeNull();
  });

  it.each<{ name: string; draft: Partial<Draft>; answers: Record<string, CoreAnswer>; settings: Record<string, string>; useAi: boolean; polish: boolean }>([
    { name: "a forward", draft: { mode: "forward", to: [BOB] }, answers: {}, settings: {}, useAi: false, polish: true },
    { name: "a reply", draft: REPLY, answers: {}, settings: {}, useAi: true, polish: true },
    { name: "replies turned off", draft: REPLY, answers: {}, settings: { ai_replies: "off" }, useAi: false, polish: false },
    { name: "no AI connected", draft: REPLY, answers: { ai_status: { has_key: false } }, settings: {}, useAi: false, polish: false },
    { name: "a failed status", draft: REPLY, answers: { ai_status: () => { throw { code: "db", message: "Locked." }; } }, settings: {}, useAi: false, polish: false },
  ])("offers Use AI and Polish only where they fit: $name", async ({ draft, answers, settings, useAi, polish }) => {
    await openAi({ draft, answers, settings });
    expect(screen.queryByRole("button", { name: "Use AI" }) !== null).toBe(useAi);
    expect(screen.queryByRole("button", { name: "Polish with AI" }) !== null).toBe(polish);
  });

  it.each([
    { name: "removes the live text the user left alone", edit: false, html: "<p></p>" },
    { name: "leaves the live text the user changed", edit: true, html: "<p>Hello Bob, I wrote this</p>" },
  ])("on a failed reply $name and shows the problem", async ({ edit, html }) => {
    const reply = held<unknown>();
    const core = await openAi({ answers: { ai_write_reply: () => reply.promise } });
    await click("Use AI");
    await click("Say thanks");
    await stream(core, ["Hello Bob,"]);
    if (edit) await act(async () => void editor().chain().focus("end").insertContent(" I wrote this").run());
    await act(async () => reply.resolve(Promise.reject({ code: "ai_network", message: "The AI service can't be reached." })));
    await wait(2000);
    expect(editor().getHTML()).toBe(html);
    expect(problem()).toBe("The AI service can't be reached.");
    expect((screen.getByRole("button", { name: "Write" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("drops an answer that comes after the window closed", async () => {
    const reply = held<unknown>();
    const core = await openAi({ answers: { ai_write_reply: () => reply.promise } });
    await click("Use AI");
    await click("Yes");
    await click("Close");
    expect(core.events.onClose).toHaveBeenCalledTimes(1);
    const saves = core.calls("draft_save").length;
    await act(async () => reply.resolve({ reply: "Too late." }));
    await wait(2000);
    expect(editor().getText()).toBe("");
    expect(core.calls("draft_save")).toHaveLength(saves);
  });

  it("writes from the host's note once loaded, and again with a new note in the open window", async () => {
    let n = 0;
    const onStarted = vi.fn();
    const core = await openAi({ answers: { ai_write_reply: () => ({ reply: `Reply ${++n}.` }) }, props: { start: { note: "Say yes, politely." }, onStarted } });
    await wait(2000);
    expect(onStarted).toHaveBeenCalledTimes(1);
    await core.redraw({ start: { note: "" }, startAgain: 1 });
    await wait(2000);
    expect(core.calls("ai_write_reply").map((c) => c.args.instruction)).toEqual(["Say yes, politely.", ""]);
    expect(onStarted).toHaveBeenCalledTimes(2);
    expect(editor().getText()).toMatch(/Reply 1\.[\s\S]*Reply 2\.|Reply 2\.[\s\S]*Reply 1\./);
  });

  it("links Settings › AI in a refusal to the AI settings page", async () => {
    const openSettings = vi.fn();
    setOpenAiSettings(openSettings);
    await openAi({ answers: { ai_write_reply: () => { throw { code: "ai_key", message: "Connect an AI plan or key in Settings › AI first." }; } } });
    await click("Use AI");
    await click("Write it for me");
    await wait(0);
    expect(problem()).toBe("Connect an AI plan or key in Settings › AI first.");
    await click("Settings › AI");
    expect(openSettings).toHaveBeenCalledTimes(1);
    setOpenAiSettings(() => {});
  });
});

describe("encryption", () => {
  it("uses only the latest check's answer and keeps it when a later check fails", async () => {
    const asked: { to: unknown; answer: (v: unknown) => void; fail: () => void }[] = [];
    await open({
      draft: { to: [BOB] },
      answers: { pgp_can_encrypt: (args: Record<string, unknown>) => new Promise((answer, fail) => asked.push({ to: args.to, answer, fail: () => fail({ code: "x", message: "x" }) })) },
    });
    await addTo("Cid@Z.io ");
    expect(asked.map((a) => a.to)).toEqual([["bob@y.io"], ["bob@y.io", "cid@z.io"]]);
    await act(async () => asked[1]!.answer({ own_key: true, missing: [] }));
    await act(async () => asked[0]!.answer({ own_key: false, missing: [] }));
    expect(screen.getByRole("button", { name: "Encrypt" }).getAttribute("data-tip")).toBe("Encrypt: everyone here can read encrypted email");
    await addTo("dee@z.io");
    await act(async () => asked[2]!.fail());
    expect(screen.getByRole("button", { name: "Encrypt" })).toBeTruthy();
  });

  it("has no encrypt button without an own key", async () => {
    await open({ draft: { to: [BOB] } });
    expect(screen.queryByRole("button", { name: /^Encrypt/ })).toBeNull();
  });

  it("flips encrypt and sign together and names the people without a key", async () => {
    const core = await open({
      draft: { to: [BOB, { name: "", address: "cid@z.io" }, { name: "", address: "dee@z.io" }] },
      answers: { pgp_can_encrypt: { own_key: true, missing: ["cid@z.io", "dee@z.io"] } },
    });
    const button = () => screen.getByRole("button", { name: /^Encrypt/ });
    expect(button().getAttribute("data-tip")).toBe("Encrypt");
    await click("Encrypt");
    expect(button().textContent).toBe("Encrypted");
    expect(button().getAttribute("data-tip")).toBe("Encrypted: only the people it's to can read it");
    expect(screen.getByRole("status").textContent).toBe(
      "There's no encryption key for cid@z.io, dee@z.io, so they couldn't read it. Remove them, or turn encryption off.",
    );
    await click("Encrypted");
    await wait(800);
    expect(core.calls("draft_save").map((c) => [c.args.encrypt, c.args.sign])).toEqual([[false, false]]);
  });
});

describe("the window's parts", () => {
  it.each([
    ["new", "New message"],
    ["reply", "Reply"],
    ["reply_all", "Reply all"],
    ["forward", "Forward"],
    ["something", "New message"],
  ])("titles mode %s as %s", async (mode, title) => {
    await open({ draft: { mode } });
    expect(screen.getByRole("dialog", { name: title })).toBeTruthy();
  });

  it.each([
    ["reply", false],
    ["forward", true],
  ])("an inline %s shows the subject row: %s", async (mode, shown) => {
    await open({ draft: { mode, to: [BOB] }, props: { inline: true } });
    expect(screen.getByRole("region")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Subject" }) !== null).toBe(shown);
  });

  it("keeps an inline window's end in sight while it settles, then when it grows past the page", async () => {
    const reveal = vi.fn();
    const watchers: { target: Element | null; grew: () => void }[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry: { target: Element | null; grew: () => void };
        constructor(grew: () => void) {
          this.entry = { target: null, grew };
          watchers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.target = target;
        }
        disconnect() {
          this.entry.target = null;
        }
      },
    );
    Element.prototype.scrollIntoView = reveal;
    try {
      await open({ draft: { mode: "reply", to: [BOB] }, props: { inline: true } });
      const frame = screen.getByRole("region");
      const scrolled = () => reveal.mock.contexts.filter((el) => el === frame).length;
      expect(scrolled()).toBe(1);
      await wait(1200);
      expect(scrolled()).toBe(3);
      const watcher = watchers.find((w) => w.target === frame)!;
      let bottom = window.innerHeight - 10;
      frame.getBoundingClientRect = () => new DOMRect(0, 0, 100, bottom);
      await act(async () => watcher.grew());
      expect(scrolled()).toBe(3);
      bottom = window.innerHeight + 50;
      await act(async () => watcher.grew());
      expect(scrolled()).toBe(4);
      expect(reveal).toHaveBeenLastCalledWith({ block: "end" });
    } finally {
      vi.unstubAllGlobals();
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("never scrolls a floating window", async () => {
    const reveal = vi.fn();
    Element.prototype.scrollIntoView = reveal;
    try {
      await open({ draft: { to: [BOB] } });
      await wait(1300);
      expect(reveal.mock.contexts.filter((el) => el === screen.getByRole("dialog"))).toHaveLength(0);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("takes spell checking and the font from the settings", async () => {
    await open({ settings: { spell_check: "off", font: "georgia", font_size: "18" } });
    expect(subject().getAttribute("spellcheck")).toBe("false");
    expect(body().getAttribute("spellcheck")).toBe("false");
    const frame = screen.getByRole("dialog");
    expect([frame.dataset["font"], frame.dataset["fontSize"]]).toEqual(["georgia", "18"]);
  });

  it("lets Escape close the link row, then the suggestions, and only then the window", async () => {
    localStorage.setItem("tobri.composer-tools", "on");
    const core = await open({ answers: { contacts: [{ name: "Bob", address: "bob@y.io" }] } });
    await click("Link");
    const row = screen.getByRole("textbox", { name: "Link address" });
    fireEvent.keyDown(row, { key: "Escape" });
    await wait(0);
    expect(screen.queryByRole("textbox", { name: "Link address" })).toBeNull();
    const to = screen.getByRole("textbox", { name: "To" });
    await act(async () => to.focus());
    fireEvent.input(to, { target: { value: "bo" } });
    await wait(130);
    expect(screen.getAllByRole("option")).toHaveLength(1);
    fireEvent.keyDown(to, { key: "Escape" });
    await wait(0);
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    expect(core.events.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(to, { key: "Escape" });
    expect(core.events.onClose).toHaveBeenCalledTimes(1);
  });

  it("remembers the formatting toolbar on the device, and enlarges a floating window until the backdrop is clicked", async () => {
    await open();
    expect(screen.queryByRole("toolbar", { name: "Formatting" })).toBeNull();
    await click("Formatting");
    expect(screen.getByRole("toolbar", { name: "Formatting" })).toBeTruthy();
    expect(localStorage.getItem("tobri.composer-tools")).toBe("on");
    await click("Hide formatting");
    expect(localStorage.getItem("tobri.composer-tools")).toBe("off");
    // The body's editor is the same one in both sizes: one made anew would start from the last
    // drawn draft and drop what was typed since.
    const editor = document.querySelector(".editor");
    await click("Full screen");
    const backdrop = document.querySelector(".compose-backdrop")!;
    expect(screen.getByRole("button", { name: "Exit full screen" })).toBeTruthy();
    expect(document.querySelector(".editor")).toBe(editor);
    fireEvent.click(backdrop);
    await wait(0);
    expect(document.querySelector(".compose-backdrop")).toBeNull();
    expect(document.querySelector(".editor")).toBe(editor);
  });

  it("lists personal then team templates and puts the chosen one in the body", async () => {
    await open({
      draft: { to: [BOB] },
      answers: { my_templates: [{ id: "1", name: "Thanks", body: "Thank you!" }], team_templates: [{ id: "t", name: "Hours", body: "We open at **9**." }] },
    });
    await click("Templates");
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Thanks", "Hours"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Hours" }));
    await wait(0);
    expect(editor().getHTML()).toContain("<strong>9</strong>");
  });

  it("swaps the signature when From moves to another inbox", async () => {
    const bea = makeAccount({ id: 2, email: "bea@x.io", signature: "Bea" });
    const core = await open({
      accounts: [makeAccount({ id: 1, email: "ann@x.io", signature: "Ann" }), bea],
      draft: { to: [BOB], html: "<p>Hello</p><p>Ann</p>", text: "Hello\nAnn" },
    });
    await click("ann@x.io");
    fireEvent.click(screen.getByRole("menuitem", { name: "bea@x.io" }));
    await wait(800);
    expect(core.calls("draft_save").at(-1)!.args).toMatchObject({ account_id: 2, from_address: "", html: "<p>Hello</p><p>Bea</p>" });
  });
});
