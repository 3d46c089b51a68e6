import { describe, expect, it } from "vitest";
import { ALL, EMPTY_HISTORY, type History, type View, badgeNumber, landingView, recordSwitch, sameView, startTab, travel, unreadTotal } from "./frameState";
import { makeFolder } from "../test-support/records";

const folder = (id: number): View => ({ kind: "folder", folderId: id });

describe("history", () => {
  it("keeps the last 50 entries: the 51st switch drops the oldest", () => {
    let h: History = EMPTY_HISTORY;
    let current: View = ALL;
    for (let i = 1; i <= 51; i++) {
      h = recordSwitch(h, { view: current, account: 1 }, folder(i));
      current = folder(i);
    }
    expect(h.back).toHaveLength(50);
    expect(h.back[0]!.view).toEqual(folder(1));
    expect(h.back[49]!.view).toEqual(folder(50));
  });

  it("records nothing from search or for the same view, and clears ahead", () => {
    const h: History = { back: [], ahead: [{ view: folder(9), account: 1 }] };
    expect(recordSwitch(h, { view: { kind: "search" }, account: 1 }, ALL)).toBe(h);
    expect(recordSwitch(h, { view: folder(3), account: 1 }, { folderId: 3, kind: "folder" })).toBe(h);
    expect(recordSwitch(h, { view: folder(3), account: 1 }, ALL)).toEqual({ back: [{ view: folder(3), account: 1 }], ahead: [] });
  });

  it("back and forward mirror each other; search is not pushed", () => {
    const h: History = { back: [{ view: ALL, account: 1 }], ahead: [] };
    const back = travel(h, { view: folder(2), account: 1 }, "back")!;
    expect(back.to.view).toEqual(ALL);
    expect(back.history).toEqual({ back: [], ahead: [{ view: folder(2), account: 1 }] });
    const forward = travel(back.history, { view: ALL, account: 1 }, "forward")!;
    expect(forward.to.view).toEqual(folder(2));
    expect(forward.history).toEqual({ back: [{ view: ALL, account: 1 }], ahead: [] });
    expect(travel(h, { view: { kind: "search" }, account: 1 }, "back")!.history.ahead).toEqual([]);
    expect(travel(EMPTY_HISTORY, { view: ALL, account: 1 }, "back")).toBeNull();
  });

  it("a folder that no longer exists lands in All once folders are known", () => {
    const folders = { 1: [makeFolder({ id: 2, account_id: 1, role: "inbox" })] };
    expect(landingView(folder(7), folders, true)).toEqual(ALL);
    expect(landingView(folder(7), folders, false)).toEqual(folder(7));
    expect(landingView(folder(2), folders, true)).toEqual(folder(2));
  });

  it("compares views field by field, nested records included", () => {
    const from = (back: View): View => ({ kind: "from", folderId: 1, address: "a@b", title: "A", screened: false, back });
    expect(sameView(from(ALL), from({ kind: "all" }))).toBe(true);
    expect(sameView(from(ALL), from(folder(1)))).toBe(false);
  });
});

describe("unread total and the badge", () => {
  it("sums the inboxes of every account and shows it only with dock_badge on", () => {
    const total = unreadTotal({ 1: [{ id: 1, role: "inbox", unread: 3 }, { id: 2, role: "archive", unread: 9 }], 2: [{ id: 3, role: "inbox", unread: 4 }] });
    expect(total).toBe(7);
    expect([badgeNumber(total, "on"), badgeNumber(total, "off"), badgeNumber(total, undefined)]).toEqual([7, 0, 0]);
  });

  it("starts on open_tab only with smart tabs on and a known tab", () => {
    expect(startTab({ smart_tabs: "on", open_tab: "needs_you" })).toBe("needs_you");
    expect(startTab({ smart_tabs: "off", open_tab: "needs_you" })).toBe("all");
    expect(startTab({ smart_tabs: "on", open_tab: "team_open" })).toBe("all");
  });
});
