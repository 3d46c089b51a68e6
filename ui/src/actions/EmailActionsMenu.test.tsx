import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fixClock } from "../test-support/clock";
import type { Row } from "../lists";
import { makeThread } from "../test-support/records";
import { EmailActionsMenu, type ThreadAction } from "./EmailActionsMenu";

fixClock("2026-03-18T10:00:00Z");
afterEach(() => cleanup());

const flags = { selectedCount: 1, folders: null, inBin: false, inJunk: false, inArchive: false, canGoToInbox: false };

function open(extra: Partial<Row> = {}) {
  const got: ThreadAction[] = [];
  const onClose = vi.fn();
  render(
    <EmailActionsMenu
      x={0}
      y={0}
      thread={makeThread({ account_id: 1, thread_id: "t1", ...extra })}
      isPicked={false}
      allPicked={false}
      flags={flags}
      onAction={(a) => got.push(a)}
      onClose={onClose}
    />,
  );
  const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("menuitem", { name }));
  return { got, onClose, click };
}

const tomorrow9 = Date.parse("2026-03-19T09:00:00Z") / 1000;

describe("the actions menu's Later pages", () => {
  it.each([
    [["Snooze…", /Tomorrow morning/], { kind: "snooze", at: tomorrow9 }],
    [["Snooze…", "Pick a date and time"], { kind: "pick_snooze" }],
    [["More…", "Remind me…", /Tomorrow morning/], { kind: "follow_up", at: tomorrow9 }],
    [["More…", "Remind me…", "Pick a date and time"], { kind: "pick_follow_up" }],
    [["More…", "Pin to the top"], { kind: "pin", on: true }],
    [["More…", "Mute conversation"], { kind: "mute", on: true }],
    [["More…", "Always put on tab…", "Good to know"], { kind: "sort", category: "general" }],
    [["More…", "Always put on tab…", "The rest"], { kind: "sort", category: "promotions" }],
    [["More…", "Mark as spam"], { kind: "spam", block: false }],
    [["More…", "Block sender"], { kind: "spam", block: true }],
  ])("%j gives %j", (path, want) => {
    const { got, onClose, click } = open();
    for (const step of path) click(step);
    expect(got).toEqual([want]);
    expect(onClose).toHaveBeenCalled();
  });

  it("a snoozed, reminded, pinned and muted row offers the way back from each", () => {
    const { got, click } = open({ snooze_until: 9999999999, follow_at: 9999999999, pinned: true, muted: true });
    expect(screen.queryByRole("menuitem", { name: "Snooze…" })).toBeNull();
    click("Bring back now");
    cleanup();
    const again = open({ snooze_until: 9999999999, follow_at: 9999999999, pinned: true, muted: true });
    again.click("More…");
    expect(screen.queryByRole("menuitem", { name: "Remind me…" })).toBeNull();
    for (const name of ["Cancel reminder", "Unpin", "Unmute"]) expect(screen.getByRole("menuitem", { name })).toBeTruthy();
    again.click("Cancel reminder");
    expect([...got, ...again.got]).toEqual([
      { kind: "snooze", at: null },
      { kind: "follow_up", at: null },
    ]);
  });
});
