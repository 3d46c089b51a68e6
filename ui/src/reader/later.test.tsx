import { cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { fixClock } from "../test-support/clock";
import { makeBody, makeMessage } from "../test-support/records";
import { ConversationReader, type ConversationReaderProps } from "./ConversationReader";
import type { LaterMarks } from "./LaterControls";

fixClock("2026-03-18T10:00:00Z");
afterEach(() => cleanup());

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
  const nothing = () => {};
  const props: ConversationReaderProps = {
    messages: [makeMessage({ id: 1, account_id: 1, thread_id: "t", subject: "Plans", seen: true, body: makeBody({ text: "hi" }) })],
    loading: false,
    folder: { id: 10, name: "Inbox", role: "inbox" },
    folders: [],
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
    marks: full,
    canFollowUp,
  };
  render(<ConversationReader {...props} />);
  const click = (role: "button" | "menuitem", name: string | RegExp) => fireEvent.click(screen.getByRole(role, { name }));
  return { got, click };
}

describe("the reader's Later controls", () => {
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
