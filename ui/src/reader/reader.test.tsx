import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { answerByCommand, calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { vi } from "vitest";
import { ConversationReader, type ConversationReaderProps } from "./ConversationReader";
import { MessageCard } from "./MessageCard";
import { OriginalMessageDialog } from "./OriginalMessageDialog";
import { AttachmentRow, previewableName } from "./attachments";
import { firstUnseenIndex, foldedRun, startsOpen } from "./folding";
import { clearPictureSenders, loadPictureSenders, pictureSenders, setPictureSender } from "./pictureSenders";
import { makeAttachment, makeBody, makeMessage } from "../test-support/records";
import { fixClock } from "../test-support/clock";
import type { LaterMarks } from "./LaterControls";
import type { MessageDetail } from "./types";

/** Engine answers by command name; a function answers from the arguments, an Error is a failure. */
let answers: Record<string, unknown> = {};
beforeEach(() => {
  answers = {};
  bridge.invoked.length = 0;
  answerByCommand(bridge, () => answers);
});
afterEach(() => {
  cleanup();
  clearPictureSenders();
});

const sent = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);

function message(id: number, extra: Partial<MessageDetail> = {}): MessageDetail {
  return makeMessage({
    id,
    account_id: 1,
    thread_id: "t",
    subject: "Plans",
    from: { name: `Sender ${id}`, address: `s${id}@example.org` },
    to: [{ name: "Me", address: "me@example.org" }],
    date: 1_700_000_000 + id,
    seen: true,
    body: makeBody({ text: `body of ${id}` }),
    ...extra,
  });
}

function readerProps(messages: MessageDetail[], extra: Partial<ConversationReaderProps> = {}): ConversationReaderProps {
  const nothing = () => {};
  return {
    messages,
    loading: false,
    folder: { id: 10, name: "Inbox", role: "inbox" },
    folders: [{ id: 10, name: "Inbox", role: "inbox" }],
    starred: false,
    unread: false,
    onArchive: nothing,
    onDelete: nothing,
    onDeleteForever: nothing,
    onMove: nothing,
    onMarkRead: nothing,
    onMarkUnread: nothing,
    onStar: nothing,
    onPhoneBack: nothing,
    ...extra,
  };
}

/** The ids of the cards shown, and the fold button's text in its place. */
function shownOrder(container: Element): string[] {
  return [...container.querySelectorAll(".reader-cards > *")].map((el) =>
    el.classList.contains("reader-fold") ? el.textContent! : (el as HTMLElement).dataset["message"]!,
  );
}

describe("folding", () => {
  it.each([
    // n, u, folded run
    [4, 3, null],
    [5, 4, { end: 3, count: 2 }],
    [5, 0, null],
    [5, 2, null],
    [10, 9, { end: 8, count: 7 }],
    [10, 5, { end: 4, count: 3 }],
    [10, 1, null],
    [10, 3, { end: 2, count: 1 }],
  ])("%i messages, first unseen %i", (n, u, run) => {
    expect(foldedRun(n, u)).toEqual(run);
  });

  it("takes the first unseen message, else the last, and opens the newest and the unseen", () => {
    const list = [{ seen: true }, { seen: false }, { seen: true }, { seen: true }];
    expect(firstUnseenIndex(list)).toBe(1);
    expect(firstUnseenIndex([{ seen: true }, { seen: true }])).toBe(1);
    expect(list.map((_, i) => startsOpen(list, i))).toEqual([false, true, false, true]);
  });

  it("shows the first message, the fold and the rest; the fold opens them all", () => {
    const read = Array.from({ length: 10 }, (_, i) => message(i + 1));
    const { container, unmount } = render(<ConversationReader {...readerProps(read)} />);
    expect(shownOrder(container)).toEqual(["1", "7 earlier emails", "9", "10"]);
    fireEvent.click(screen.getByRole("button", { name: "7 earlier emails" }));
    expect(shownOrder(container)).toHaveLength(10);
    unmount();

    const sixthUnread = read.map((m, i) => (i === 5 ? { ...m, seen: false } : m));
    const second = render(<ConversationReader {...readerProps(sixthUnread)} />);
    expect(shownOrder(second.container)).toEqual(["1", "3 earlier emails", "5", "6", "7", "8", "9", "10"]);
    // The unseen message and the newest are open; the one before it is a line.
    const open = [...second.container.querySelectorAll(".message-card-open")].map((el) => (el as HTMLElement).dataset["message"]);
    expect(open).toEqual(["6", "10"]);
  });
});

describe("message card", () => {
  it.each([
    // [folder, risk, heading, the alert's buttons]
    ["junk", 1, "Why this is in Spam", ["Not spam"]],
    ["inbox", 2, "This looks like spam", ["Mark as spam", "It's fine"]],
    ["inbox", 1, "Be careful with this email", ["Mark as spam", "It's fine"]],
  ])("in %s with risk %i the warnings read %s", (folder, risk, heading, buttons) => {
    const got: string[] = [];
    const warnings = ["The sender's name and address don't match.", "<b>A link</b> hides its real address."];
    render(<MessageCard message={message(1, { risk, warnings })} startOpen inJunk={folder === "junk"} onSpam={() => got.push("spam")} onNotSpam={() => got.push("clear")} />);
    const alert = screen.getByRole("alert");
    expect(alert.querySelector("strong")!.textContent).toBe(heading);
    // Reasons are text: markup in one stays as written.
    expect([...alert.querySelectorAll(":scope > div:not([class])")].map((d) => d.textContent)).toEqual(warnings);
    expect(alert.querySelector("b")).toBeNull();
    const shown = within(alert).getAllByRole("button");
    expect(shown.map((b) => b.textContent)).toEqual(buttons);
    for (const b of shown) fireEvent.click(b);
    expect(got).toEqual(buttons.map((b) => (b === "Mark as spam" ? "spam" : "clear")));
  });

  it.each([
    // [folder, what the toolbar offers]
    ["inbox", "Mark as spam"],
    ["junk", "Not spam"],
    ["trash", null],
  ])("the reader's toolbar in %s offers %s", (role, offered) => {
    const got: string[] = [];
    render(<ConversationReader {...readerProps([message(1)], { folder: { id: 10, name: role, role }, onSpam: () => got.push("spam"), onNotSpam: () => got.push("clear") })} />);
    const bar = screen.getByRole("toolbar", { name: "Conversation actions" });
    const named = (name: string) => within(bar).queryByRole("button", { name });
    expect(named(offered === "Mark as spam" ? "Not spam" : "Mark as spam")).toBeNull();
    if (!offered) return expect(named("Not spam")).toBeNull();
    fireEvent.click(named(offered)!);
    if (offered === "Not spam") return expect(got).toEqual(["clear"]);
    // Marking spam asks first; Cancel keeps the conversation where it is.
    const dialog = screen.getByRole("dialog", { name: "Mark as spam?" });
    expect(dialog.textContent).toContain("This conversation moves to Spam, and Velmio learns to catch emails like it.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(got).toEqual([]);
    fireEvent.click(named(offered)!);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Yes, mark as spam" }));
    expect(got).toEqual(["spam"]);
  });

  it("draws an over-large body as a cut of its text, with Show the original opening the original", async () => {
    answers["message_source"] = { message_id: null, text: "Subject: report", cut_short: true };
    const html = "<table>" + "<tr style='color:#333'><td>row</td></tr>".repeat(30_000) + "</table>";
    const text = "Report\n" + "one line of the report\n".repeat(60_000);
    const { container } = render(<MessageCard message={message(1, { body: makeBody({ html, text }) })} startOpen />);
    expect(container.querySelector("iframe")).toBeNull();
    const shown = container.querySelector("pre.mail-text")!.textContent!;
    expect(shown.startsWith("Report\none line")).toBe(true);
    expect(shown.length).toBeLessThan(text.length / 2);
    fireEvent.click(screen.getByRole("button", { name: "Show the original" }));
    await waitFor(() => expect(sent("message_source")).toEqual([{ message_id: 1 }]));
  });

  it("prepares a large body after the card has drawn, and drops the work when the card goes", async () => {
    // Over the size that is prepared at once, in few elements (the test DOM is slow).
    const html = "<p>Large</p><p>" + "words ".repeat(9_000) + "</p>";
    const first = render(<MessageCard message={message(1, { body: makeBody({ html }) })} startOpen />);
    expect(first.container.querySelector(".message-card-head")).not.toBeNull();
    expect(first.container.querySelector("iframe")).toBeNull();
    await waitFor(() => expect(first.container.querySelector("iframe")?.getAttribute("srcdoc")).toContain("<p>Large</p>"), { timeout: 5_000 });
    first.unmount();
    const second = render(<MessageCard message={message(2, { body: makeBody({ html }) })} startOpen />);
    second.unmount();
    await new Promise((r) => setTimeout(r, 50));
  });

  it("collapsed, shows the sender and the first 140 characters of the body with white space made single", () => {
    const text = "Line one\n\n   line\ttwo " + "x".repeat(200);
    const { container } = render(<MessageCard message={message(1, { body: makeBody({ text }) })} startOpen={false} />);
    expect(container.querySelector(".message-card-sender")!.textContent).toBe("Sender 1");
    const snippet = container.querySelector(".message-card-snippet")!.textContent!;
    expect(snippet).toHaveLength(140);
    expect(snippet.startsWith("Line one line two xx")).toBe(true);
  });

  it("fetches its body once, only when it opens, and shows the engine's message when that fails", async () => {
    answers["fetch_body"] = (a: Record<string, unknown>) =>
      a["message_id"] === 2 ? new Error("This email hasn't been downloaded yet, and the mail server can't be reached.") : makeBody({ text: "fetched words" });
    const { container } = render(
      <>
        <MessageCard message={message(1, { body: null })} startOpen={false} />
        <MessageCard message={message(2, { body: null })} startOpen={true} />
      </>,
    );
    await screen.findByRole("alert");
    expect(screen.getByRole("alert").textContent).toBe("This email hasn't been downloaded yet, and the mail server can't be reached.");
    expect(container.querySelector('[data-message="2"] iframe, [data-message="2"] pre')).toBeNull();
    expect(sent("fetch_body")).toEqual([{ message_id: 2 }]);

    fireEvent.click(container.querySelector('[data-message="1"] .message-card-line')!);
    await screen.findByText("fetched words");
    // Collapsing and opening again does not ask twice.
    fireEvent.click(container.querySelector('[data-message="1"] .message-card-sender-area')!);
    fireEvent.click(container.querySelector('[data-message="1"] .message-card-line')!);
    expect(sent("fetch_body")).toEqual([{ message_id: 2 }, { message_id: 1 }]);
  });

  it("shows the first ten recipients of a line and and N more, which shows the rest", () => {
    const to = Array.from({ length: 200 }, (_, i) => ({ name: "", address: `r${i}@example.org` }));
    const cc = [{ name: "Cy", address: "cy@example.org" }];
    const { container } = render(<MessageCard message={message(1, { to, cc })} startOpen={true} />);
    const line = container.querySelector(".message-card-to")!;
    expect(line.querySelectorAll(".copy-address")).toHaveLength(11);
    const more = line.querySelector<HTMLElement>(".recipients-more")!;
    expect(more.textContent).toBe("and 190 more");
    fireEvent.click(more);
    expect(line.querySelectorAll(".copy-address")).toHaveLength(201);
    expect(line.querySelector(".recipients-more")).toBeNull();
  });

  it("isolates the sender's name from the address after it", () => {
    const { container } = render(<MessageCard message={message(1, { from: { name: "\u202eMallory", address: "m@example.org" } })} startOpen={true} />);
    expect(container.querySelector(".message-card-who strong bdi")!.textContent).toBe("\u202eMallory");
  });

  it("copies an address without collapsing the card, and says Copied for a moment", async () => {
    bridge.answer = (cmd) => (cmd === "copy_text" ? true : {});
    render(<MessageCard message={message(1)} startOpen={true} />);
    const copy = screen.getByRole("button", { name: "Copy s1@example.org" });
    fireEvent.click(copy);
    await waitFor(() => expect(copy.getAttribute("data-tip")).toBe("Copied"));
    expect(copy.hasAttribute("data-tip-now")).toBe(true);
    expect(document.querySelector(".message-card-open")).not.toBeNull();
    expect(bridge.invoked.find((i) => i.cmd === "copy_text")?.args).toEqual({ text: "s1@example.org" });
  });
});

const PICTURE_HTML = `<p>Hello there</p><img src="https://cdn.example.org/a.png" width="300" height="200">`;
const pictureMail = (extra: Partial<MessageDetail> = {}) => message(1, { body: makeBody({ text: "Hello there", html: PICTURE_HTML }), ...extra });
const pictureNote = () => screen.queryByText("Pictures are hidden, so the sender can't tell you opened this.");

describe("remote pictures and the picture senders", () => {
  it("keeps one page-wide list: loaded lower-cased, trust added at the end or removed, failures ignored", async () => {
    answers["image_senders"] = ["News@Example.org", "b@example.org"];
    await loadPictureSenders();
    expect(pictureSenders()).toEqual(["news@example.org", "b@example.org"]);
    answers["set_sender_images"] = new Error("no store");
    setPictureSender("New@Example.ORG", true);
    setPictureSender("b@example.org", false);
    expect(pictureSenders()).toEqual(["news@example.org", "new@example.org"]);
    await waitFor(() => expect(sent("set_sender_images")).toHaveLength(2));
    expect(sent("set_sender_images")).toEqual([
      { address: "new@example.org", allowed: true },
      { address: "b@example.org", allowed: false },
    ]);
    // A failed load keeps what the page has.
    answers["image_senders"] = new Error("down");
    await loadPictureSenders();
    expect(pictureSenders()).toEqual(["news@example.org", "new@example.org"]);
  });

  it("a reader shows a trusted sender's pictures; Show pictures trusts, Stop showing them hides again", async () => {
    answers["image_senders"] = [];
    const { container } = render(<ConversationReader {...readerProps([pictureMail()])} />);
    await waitFor(() => expect(sent("image_senders")).toHaveLength(1));
    expect(pictureNote()).not.toBeNull();
    await waitFor(() => expect(sent("note_images_held")).toEqual([{ message_id: 1 }]));

    fireEvent.click(screen.getByRole("button", { name: "Show pictures" }));
    expect(pictureSenders()).toEqual(["s1@example.org"]);
    expect(pictureNote()).toBeNull();
    expect(container.querySelector("iframe")!.getAttribute("srcdoc")).toContain("zibboimage");
    screen.getByText("Pictures from this sender are always shown.");

    fireEvent.click(screen.getByRole("button", { name: "Stop showing them" }));
    expect(pictureSenders()).toEqual([]);
    expect(pictureNote()).not.toBeNull();
    expect(container.querySelector("iframe")!.getAttribute("srcdoc")).not.toContain("zibboimage");
    expect(sent("set_sender_images")).toEqual([
      { address: "s1@example.org", allowed: true },
      { address: "s1@example.org", allowed: false },
    ]);
    // Held again: reported again for the new state, once.
    await waitFor(() => expect(sent("note_images_held")).toHaveLength(2));
  });

  it("a risky message from a picture sender stays hidden, and Show pictures does not add the sender again", async () => {
    answers["image_senders"] = ["s1@example.org"];
    await loadPictureSenders();
    render(<ConversationReader {...readerProps([pictureMail({ risk: 1 })])} />);
    expect(pictureNote()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show pictures" }));
    expect(pictureNote()).toBeNull();
    expect(sent("set_sender_images")).toEqual([]);
  });

  it("drops a card's own Show pictures when its sender stops being trusted", () => {
    const { rerender } = render(<MessageCard message={pictureMail()} startOpen trustedSender onTrustSender={() => {}} />);
    expect(pictureNote()).toBeNull();
    rerender(<MessageCard message={pictureMail()} startOpen trustedSender={false} onTrustSender={() => {}} />);
    expect(pictureNote()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show pictures" }));
    expect(pictureNote()).toBeNull();
    rerender(<MessageCard message={pictureMail()} startOpen trustedSender onTrustSender={() => {}} />);
    rerender(<MessageCard message={pictureMail()} startOpen trustedSender={false} onTrustSender={() => {}} />);
    expect(pictureNote()).not.toBeNull();
  });

  it("in Spam with remote_images always, pictures stay held and are reported once; trackers are reported", async () => {
    const html = `${PICTURE_HTML}<img src="https://list-manage.com/track/open.php?u=1" width="1" height="1">`;
    const spam = { id: 30, name: "Spam", role: "junk" };
    const { rerender } = render(
      <ConversationReader {...readerProps([message(1, { body: makeBody({ text: "x", html }) })], { folder: spam, remoteImages: "always" })} />,
    );
    expect(pictureNote()).not.toBeNull();
    screen.getByText("Blocked a tracker from Mailchimp");
    rerender(<ConversationReader {...readerProps([message(1, { body: makeBody({ text: "x", html }) })], { folder: spam, remoteImages: "always" })} />);
    await waitFor(() => expect(sent("note_trackers")).toEqual([{ message_id: 1, companies: ["Mailchimp"] }]));
    expect(sent("note_images_held")).toEqual([{ message_id: 1 }]);
  });
});

describe("first unseen", () => {
  it("scrolls the first unseen card (the newest when all are read) to the top, and not the first one", async () => {
    const scrolled: string[] = [];
    const before = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push((this as HTMLElement).dataset["message"]!);
    };
    try {
      const list = [message(1), message(2), message(3, { seen: false }), message(4)];
      const { unmount } = render(<ConversationReader {...readerProps(list)} />);
      await waitFor(() => expect(scrolled).toEqual(["3"]));
      unmount();
      const second = render(<ConversationReader {...readerProps([message(1), message(2)])} />);
      await waitFor(() => expect(scrolled).toEqual(["3", "2"]));
      second.unmount();
      render(<ConversationReader {...readerProps([message(1, { seen: false }), message(2)])} />);
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      await new Promise((r) => setTimeout(r, 50));
      expect(scrolled).toEqual(["3", "2"]);
    } finally {
      Element.prototype.scrollIntoView = before;
    }
  });
});

describe("find", () => {
  it("opens a collapsed card whose body matches, shows its quote, and counts the matches", () => {
    const quoted = `<p>The kumquat order is in.</p><blockquote type="cite">Earlier words</blockquote>`;
    const list = [message(1, { body: makeBody({ text: "The kumquat order is in.\n> Earlier words", html: quoted }) }), message(2), message(3)];
    const { container } = render(<ConversationReader {...readerProps(list)} />);
    expect(container.querySelector('[data-message="1"].message-card-collapsed')).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "More actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Find in this conversation" }));
    fireEvent.input(screen.getByRole("searchbox"), { target: { value: "  KUMQUAT " } });
    const card = container.querySelector('[data-message="1"]')!;
    expect(card.classList.contains("message-card-open")).toBe(true);
    const doc = card.querySelector("iframe")!.getAttribute("srcdoc")!;
    expect(doc).toContain("<mark>kumquat</mark>");
    expect(doc).not.toContain("display: none !important");
    expect(screen.getByRole("status").textContent).toBe("1 of 3");
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "Escape" });
    expect(screen.queryByRole("searchbox")).toBeNull();
    expect(container.querySelector('[data-message="1"].message-card-collapsed')).not.toBeNull();
  });
});

describe("unsubscribing from a card", () => {
  it.each([
    ["a way out and the frame's handler", true, true, true],
    ["no way out", false, true, false],
    ["no handler", true, false, false],
  ])("with %s the card offers Unsubscribe: %s", (_name, can, handled, offered) => {
    const left: number[] = [];
    render(<ConversationReader {...readerProps([message(7, { can_unsubscribe: can })], handled ? { onUnsubscribe: (m) => left.push(m.id) } : {})} />);
    const link = screen.queryByRole("button", { name: "Unsubscribe" });
    expect(!!link).toBe(offered);
    if (!link) return;
    // It asks first; staying subscribed sends nothing.
    fireEvent.click(link);
    const dialog = screen.getByRole("dialog", { name: "Unsubscribe from Sender 7?" });
    expect(dialog.textContent).toContain("This tells the sender to stop emailing this address.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Stay subscribed" }));
    expect(left).toEqual([]);
    fireEvent.click(link);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Yes, unsubscribe" }));
    expect(left).toEqual([7]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("toolbar", () => {
  it.each([
    ["inbox", ["Archive", "Delete", "Mark unread", "Star"]],
    ["archive", ["Move to inbox", "Delete", "Mark unread", "Star"]],
    ["trash", ["Move to inbox", "Delete for good", "Mark unread", "Star"]],
    ["junk", ["Delete for good", "Mark unread", "Star"]],
  ])("in a folder of role %s offers %j", (role, labels) => {
    render(<ConversationReader {...readerProps([message(1)], { folder: { id: 10, name: "F", role } })} />);
    const toolbar = screen.getByRole("toolbar", { name: "Conversation actions" });
    const names = [...toolbar.querySelectorAll("button.icon-btn:not(.reader-back)")].map((b) => b.getAttribute("aria-label"));
    expect(names.slice(0, labels.length)).toEqual(labels);
  });

  it("deletes for good only after the question", () => {
    let deleted = 0;
    render(<ConversationReader {...readerProps([message(1)], { folder: { id: 30, name: "Trash", role: "trash" }, onDeleteForever: () => deleted++ })} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete for good" }));
    screen.getByText("This conversation will be removed from this folder for good. This can't be undone.");
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(deleted).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete for good" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, delete for good" }));
    expect(deleted).toBe(1);
  });

  it("names the inbox only when given, and goes to it", () => {
    let went = 0;
    const { container, rerender } = render(<ConversationReader {...readerProps([message(1)])} />);
    expect(container.querySelector(".reader-crumb")).toBeNull();
    rerender(<ConversationReader {...readerProps([message(1)], { accountEmail: "u2@example.org", onGoToInbox: () => went++ })} />);
    fireEvent.click(screen.getByText("u2@example.org"));
    expect(went).toBe(1);
  });

  it("shows the empty block with no conversation, and only the back button while one loads", () => {
    const { container, rerender } = render(<ConversationReader {...readerProps([])} messages={null} />);
    screen.getByText("Pick a conversation to read it");
    // No key is bound in the window yet, so the empty block names none.
    expect(container.querySelector("kbd")).toBeNull();
    rerender(<ConversationReader {...readerProps([])} messages={null} loading />);
    expect(container.querySelectorAll("button")).toHaveLength(1);
    screen.getByRole("button", { name: "Back to the list" });
  });
});

describe("attachments", () => {
  it.each([
    ["REPORT.PDF", true],
    ["photo.heic", true],
    ["notes.Json", true],
    ["archive.zip", false],
    ["notes.docx", false],
  ])("%s previewable: %s", (name, yes) => expect(previewableName(name)).toBe(yes));

  it.each([
    ["report\u202etxt.exe", "reporttxt.exe"],
    ["\u2067invoice\u2069.pdf\u200f", "invoice.pdf"],
    ["plain name.txt", "plain name.txt"],
  ])("shows the attachment %j as %j, without direction controls", (name, shown) => {
    render(<AttachmentRow messageId={5} attachment={makeAttachment({ name, part: 0 })} index={0} />);
    const el = document.querySelector(".attachment-name")!;
    expect([el.textContent, el.getAttribute("data-tip")]).toEqual([shown, shown]);
  });

  it("asks for an attachment without a part number by its place in the list", async () => {
    answers["attachment_preview"] = { kind: "text", name: "c.txt", text: "words", cut_short: true };
    render(<AttachmentRow messageId={5} attachment={makeAttachment({ name: "c.txt", mime: "text/plain", size: 1536 })} index={2} />);
    screen.getByText("2 KB");
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    await screen.findByRole("dialog", { name: "c.txt" });
    expect(sent("attachment_preview")).toEqual([{ message_id: 5, part: 2 }]);
    expect(document.querySelector(".preview-text")!.textContent).toBe("words\n…");
  });

  it("after a save offers Open only for files that may open, and shows failures in its second line", async () => {
    answers["save_attachment"] = { path: "/d/run.sh", name: "run (1).sh", can_open: false };
    answers["use_saved_file"] = new Error("This kind of file can run programs, so it can only be shown in its folder.");
    render(<AttachmentRow messageId={5} attachment={makeAttachment({ name: "run.sh", size: 10, part: 0 })} index={0} />);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved to Downloads as run (1).sh");
    expect(screen.queryByRole("button", { name: "Open" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await screen.findByRole("alert");
    expect(sent("use_saved_file")).toEqual([{ path: "/d/run.sh", open: false }]);
    expect(screen.getByRole("alert").textContent).toBe("This kind of file can run programs, so it can only be shown in its folder.");
  });

  it("gives HEIC pictures the no-preview text with Save, and releases a PDF's address on closing", async () => {
    const revoked: string[] = [];
    URL.createObjectURL = () => "blob:pdf-1";
    URL.revokeObjectURL = (url: string) => void revoked.push(url);
    answers["attachment_preview"] = (a: Record<string, unknown>) =>
      a["part"] === 0 ? { kind: "image", name: "p.heic", mime: "image/heic", data: "AAAA" } : { kind: "pdf", name: "r.pdf", mime: "application/pdf", data: "JVBERg==" };
    render(
      <>
        <AttachmentRow messageId={5} attachment={makeAttachment({ name: "p.heic", part: 0 })} index={0} />
        <AttachmentRow messageId={5} attachment={makeAttachment({ name: "r.pdf", part: 1 })} index={1} />
      </>,
    );
    fireEvent.click(screen.getAllByRole("button", { name: "Preview" })[0]!);
    await screen.findByText("There's no preview for this file. Save it to open it.");
    screen.getByRole("button", { name: "Save to Downloads" });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Preview" })[1]!);
    const dialog = await screen.findByRole("dialog", { name: "r.pdf" });
    await waitFor(() => expect(dialog.querySelector("iframe")?.getAttribute("src")).toBe("blob:pdf-1"));
    // In the app the frame is sandboxed: a PDF's links cannot move the window or open others.
    expect(dialog.querySelector("iframe")?.getAttribute("sandbox")).toBe("allow-same-origin allow-scripts");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(revoked).toEqual(["blob:pdf-1"]);
  });
});

describe("original message", () => {
  it("reads Not checked three times without results, and marks pass and fail with them", async () => {
    answers["message_source"] = { message_id: null, text: "Subject: x\r\n\r\nhi", cut_short: false };
    const first = render(<OriginalMessageDialog message={message(1)} onClose={() => {}} />);
    await screen.findByText("Subject: x", { exact: false });
    expect(screen.getAllByText("Not checked")).toHaveLength(3);
    first.unmount();

    answers["message_source"] = { message_id: "<a@b>", text: "big", cut_short: true, spf: "pass", dkim: "fail", dmarc: "softfail" };
    const { container } = render(<OriginalMessageDialog message={message(1)} onClose={() => {}} />);
    await screen.findByText("<a@b>");
    const marks = [...container.ownerDocument.querySelectorAll(".original-fact[data-mark]")].map((f) => f.textContent);
    expect(marks).toEqual(["SPFPASS", "DKIMFAIL", "DMARCSOFTFAIL"]);
    screen.getByText("This email is very large, so only the start is shown. Download it to see it all.");
  });

  it("saves the original, shows its name, and shows a failure in place", async () => {
    answers["message_source"] = { text: "x" };
    answers["save_original"] = new Error("Could not save the file: No space left on device");
    render(<OriginalMessageDialog message={message(1)} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Download original" }));
    await screen.findByText("Could not save the file: No space left on device");
    answers["save_original"] = { path: "/d/Plans.eml", name: "Plans.eml", can_open: true };
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Download original" }));
    });
    await screen.findByText("Plans.eml");
  });
});

const tomorrow9 = Date.parse("2026-03-19T09:00:00Z") / 1000;

function draw(marks: Partial<LaterMarks> = {}, canFollowUp = false) {
  const got: string[] = [];
  const full: LaterMarks = {
    pinned: false,
    muted: false,
    snoozed: false,
    reminding: false,
    onPin: (on) => got.push(`pin ${on}`),
    onMute: (on) => got.push(`mute ${on}`),
    onSnooze: (at) => got.push(`snooze ${at}`),
    onFollowUp: (at) => got.push(`follow ${at}`),
    ...marks,
  };
  const props = readerProps([message(1)], { folders: [], marks: full, canFollowUp });
  render(<ConversationReader {...props} />);
  const click = (role: "button" | "menuitem", name: string | RegExp) => fireEvent.click(screen.getByRole(role, { name }));
  return { got, click };
}

describe("the reader's Later controls", () => {
  fixClock("2026-03-18T10:00:00Z");

  it("snoozes from the toolbar with a choice or the dialog, and brings a snoozed one back", () => {
    const { got, click } = draw();
    click("button", "Snooze");
    click("menuitem", /Tomorrow morning/);
    click("button", "Snooze");
    click("menuitem", "Pick a date and time");
    const dialog = screen.getByRole("dialog", { name: "Snooze until" });
    fireEvent.input(screen.getByLabelText("Date and time"), { target: { value: "2026-03-20T08:00" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Snooze" }));
    expect(got).toEqual([`snooze ${tomorrow9}`, `snooze ${Date.parse("2026-03-20T08:00:00Z") / 1000}`]);
    expect(screen.queryByRole("dialog")).toBeNull();
    cleanup();

    const back = draw({ snoozed: true });
    expect(screen.getByRole("button", { name: "Snooze" }).getAttribute("data-tip")).toBe("Snoozed");
    back.click("button", "Snooze");
    back.click("menuitem", "Bring back now");
    expect(back.got).toEqual(["snooze null"]);
  });

  it.each([
    [{}, true, ["Pin to the top", "Remind me if there's no reply", "Mute conversation"], "Remind me if there's no reply by"],
    [{}, false, ["Pin to the top", "Remind me to reply", "Mute conversation"], "Remind me to reply on"],
    [{ pinned: true, muted: true, reminding: true }, false, ["Unpin", "Cancel reminder", "Unmute"], null],
  ])("More actions with %j (own last: %s) offers %j", (marks, canFollowUp, entries, dialog) => {
    const { got, click } = draw(marks, canFollowUp);
    click("button", "More actions");
    expect(screen.getAllByRole("menuitem").slice(0, 3).map((m) => m.textContent)).toEqual(entries);
    click("menuitem", entries[1]!);
    if (dialog) {
      fireEvent.click(within(screen.getByRole("dialog", { name: dialog })).getByRole("button", { name: "Remind me" }));
      expect(got).toEqual([`follow ${Date.parse("2026-03-18T11:00:00Z") / 1000}`]);
    } else expect(got).toEqual(["follow null"]);
    got.length = 0;
    click("button", "More actions");
    click("menuitem", entries[0]!);
    click("button", "More actions");
    click("menuitem", entries[2]!);
    const on = !("pinned" in marks);
    expect(got).toEqual([`pin ${on}`, `mute ${on}`]);
  });

  it("offers Remind me beside the subject only for mail the user has to answer", () => {
    const { got, click } = draw();
    const button = screen.getByRole("button", { name: "Remind me" });
    expect(button.getAttribute("data-tip")).toBe("Bring this back so you remember to reply");
    click("button", "Remind me");
    click("menuitem", /Tomorrow morning/);
    expect(got).toEqual([`follow ${tomorrow9}`]);
    cleanup();
    const set = draw({ reminding: true });
    set.click("button", "Reminder set");
    set.click("menuitem", "Cancel reminder");
    expect(set.got).toEqual(["follow null"]);
    cleanup();
    draw({}, true);
    expect(screen.queryByRole("button", { name: "Remind me" })).toBeNull();
  });
});

describe("replying from the reader", () => {
  it("answers the newest message from the toolbar and a card's own message from its buttons", () => {
    const onCompose = vi.fn();
    const list = [message(1), message(2)];
    render(<ConversationReader {...readerProps(list, { onCompose })} />);
    const toolbar = document.querySelector(".reader-toolbar") as HTMLElement;
    fireEvent.click(within(toolbar).getByRole("button", { name: "Reply" }));
    fireEvent.click(within(toolbar).getByRole("button", { name: "Reply all" }));
    fireEvent.click(within(toolbar).getByRole("button", { name: "Forward" }));
    expect(within(toolbar).getByRole("button", { name: "Reply" }).getAttribute("data-tip-key")).toBe("Ctrl+R");
    const newest = document.querySelector('[data-message="2"]') as HTMLElement;
    fireEvent.click(within(newest).getByRole("button", { name: "Forward this message" }));
    fireEvent.click(within(newest).getByRole("button", { name: "Reply all to this message" }));
    expect(onCompose.mock.calls.map(([mode, m]) => [mode, m.id])).toEqual([
      ["reply", 2],
      ["reply_all", 2],
      ["forward", 2],
      ["forward", 2],
      ["reply_all", 2],
    ]);
  });

  it.each([
    ["reply", false, "Reply", false],
    ["reply_all", false, "Reply all", false],
    ["reply", true, "Reply", true],
  ] as const)("the wide button with %s, starting %s, reads %s", (replyMode, replyStarting, label, disabled) => {
    const onCompose = vi.fn();
    render(<ConversationReader {...readerProps([message(1)], { onCompose, replyMode, replyStarting })} />);
    const wide = document.querySelector(".reader-reply") as HTMLButtonElement;
    expect([wide.textContent, wide.disabled]).toEqual([`${label}Ctrl+R`, disabled]);
    fireEvent.click(wide);
    expect(onCompose.mock.calls.map(([mode]) => mode)).toEqual(disabled ? [] : [replyMode]);
  });

  it("puts the reply box in place of the wide button, and shows no reply controls without onCompose", () => {
    const { unmount } = render(<ConversationReader {...readerProps([message(1)], { onCompose: vi.fn(), replyBox: <div data-testid="box" /> })} />);
    expect(screen.getByTestId("box")).toBeTruthy();
    expect(document.querySelector(".reader-reply")).toBeNull();
    unmount();
    render(<ConversationReader {...readerProps([message(1)])} />);
    expect(screen.queryByRole("button", { name: "Reply" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Reply to this message" })).toBeNull();
  });
});
