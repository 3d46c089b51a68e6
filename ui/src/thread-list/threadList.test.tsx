import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DraftsList } from "./Drafts";
import { unscheduled } from "./ListColumn";
import { type Thread, avatarName, compactCount, dayLabel, dueLabel, participantsText, pills, sections, showsPicture, waitingLabel } from "./labels";
import { toggleSelection } from "./selection";
import { SmartTabsBar } from "./Tabs";
import { ThreadList } from "./ThreadList";
import { type RowHandlers, ThreadRow } from "./ThreadRow";
import { MOST_AHEAD, ScrollSpeed, rowsAhead, withKept } from "./useVirtualRows";
import { makeThread } from "../test-support/records";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Tests run with TZ=UTC; the clock is Wednesday 2026-03-18 15:00 UTC.
const NOW = new Date(Date.UTC(2026, 2, 18, 15, 0, 0));
const at = (y: number, m: number, d: number, h = 12) => Date.UTC(y, m - 1, d, h) / 1000;

function t(id: string, extra: Partial<Thread> = {}): Thread {
  return { ...makeThread({ account_id: 1, thread_id: id, subject: `S ${id}`, participants: ["Ann"], last_date: at(2026, 3, 18) }), ...extra };
}

describe("sections", () => {
  it("puts a pinned best match under Best matches", () => {
    expect(sections([t("a", { best_match: true, pinned: true })], NOW).map((s) => s.label)).toEqual(["Best matches"]);
  });

  it("splits Today around a pinned row, keying each section by its first row", () => {
    const out = sections([t("a"), t("b", { pinned: true }), t("c")], NOW);
    expect(out.map((s) => [s.label, s.key])).toEqual([
      ["Today", "Today|1:a"],
      ["Pinned", "Pinned|1:b"],
      ["Today", "Today|1:c"],
    ]);
  });

  it("labels each dated row as its own day label would, across day, week, month and year edges", () => {
    // Newest first, as lists come: hours of one day, then each edge where the label changes.
    const dates = [
      at(2026, 3, 18, 20), at(2026, 3, 18, 0), at(2026, 3, 17, 23), at(2026, 3, 17, 0), at(2026, 3, 16, 23),
      at(2026, 3, 12, 1), at(2026, 3, 11, 23), at(2026, 3, 1, 0), at(2026, 2, 28, 23), at(2026, 1, 1, 0),
      at(2025, 12, 31, 23), at(2025, 12, 31, 1), at(2024, 12, 31, 23),
    ];
    const rows = dates.map((d, i) => t(String(i), { last_date: d }));
    const labels = sections(rows, NOW).flatMap((s) => s.threads.map(() => s.label));
    expect(labels).toEqual(dates.map((d) => dayLabel(d, NOW)));
  });

  it("labels a follow-up due or a returned row Needs a look", () => {
    expect(sections([t("a", { follow_due: true }), t("b", { returned_at: 5 })], NOW).map((s) => s.label)).toEqual(["Needs a look"]);
  });
});

describe("date labels with a fixed clock", () => {
  it.each([
    [at(2026, 3, 19), "Today"],
    [at(2026, 3, 18, 0), "Today"],
    [at(2026, 3, 17, 23), "Yesterday"],
    [at(2026, 3, 13), "Friday"],
    [at(2026, 3, 11), "March"],
    [at(2026, 1, 2), "January"],
    [at(2025, 12, 30), "December 2025"],
  ])("dayLabel(%i) = %s", (seconds, label) => {
    expect(dayLabel(seconds, NOW)).toBe(label);
  });

  it.each([
    [NOW.getTime() / 1000 - 3600, null],
    [NOW.getTime() / 1000 - 86_400, "Waiting 1 day"],
    [NOW.getTime() / 1000 - 86_400 * 3.5, "Waiting 3 days"],
  ])("waitingLabel(%i) = %s", (seconds, label) => {
    expect(waitingLabel(seconds, NOW)).toBe(label);
  });

  it.each([
    [NOW.getTime() / 1000 - 86_400 * 1.5, "Overdue"],
    [NOW.getTime() / 1000, "Due today"],
    [NOW.getTime() / 1000 + 3600, "Due tomorrow"],
    [NOW.getTime() / 1000 + 86_400 * 0.5, "Due tomorrow"],
    [at(2026, 3, 25), "Due Mar 25"],
  ])("dueLabel(%i) = %s", (seconds, label) => {
    expect(dueLabel(seconds, NOW)).toBe(label);
  });
});

describe("pills and names", () => {
  it("orders pills and lets risk replace the AI label", () => {
    const row = t("a", {
      needs_you: true,
      due_at: NOW.getTime() / 1000,
      why: "Asked a question",
      last_date: NOW.getTime() / 1000 - 86_400 * 2,
      follow_due: true,
      returned_at: 1,
      label: "receipt",
      risk: 1,
      tags: [{ tag_id: 1 }],
      team: { assignee: 5, assignee_email: "bo@x.org", mine: false, done: true, comments: 2, viewing: [], replying: [] },
      message_count: 3,
    });
    expect(pills(row, NOW).map((p) => (p.tags ? `tags ${p.tags.map((x) => x.tag_id)}` : (p.label ?? p.text)))).toEqual([
      "Due today",
      "Waiting 2 days",
      "No reply yet",
      "Be careful",
      "tags 1",
      "Done",
      "2 team notes",
      "Assigned to bo@x.org",
      "3",
    ]);
    expect(pills(t("b", { label: "receipt" }), NOW).map((p) => p.text)).toEqual(["Receipt"]);
    expect(pills(t("c", { label: "x", risk: 2 }), NOW).map((p) => p.text)).toEqual(["Looks like spam"]);
  });

  it("hides the sender picture on a risky row even with pictures on", () => {
    expect([showsPicture(t("a"), true), showsPicture(t("a", { risk: 1 }), true), showsPicture(t("a"), false)]).toEqual([true, false, false]);
  });

  it.each([
    [["me", "me"], "me, me", "me"],
    [["me", "Ann"], "me, Ann", "Ann"],
    [[], "(unknown sender)", "?"],
  ])("participants %j -> %s with avatar %s", (participants, line, avatar) => {
    const row = t("a", { participants });
    expect(participantsText(row)).toBe(line);
    expect(avatarName(row)).toBe(avatar);
  });

  it.each([
    [999, "999", null],
    [1234, "1.2K", "1,234"],
    [9_999, "10K", "9,999"],
    [10_000, "10K", "10,000"],
    [12_345, "12K", "12,345"],
  ])("count %i shows %s with tip %s", (n, text, tip) => {
    expect(compactCount(n)).toEqual({ text, tip });
  });

  it("shows tab counts above 0 with the full number as tip", () => {
    render(<SmartTabsBar tab="all" counts={{ needs_you: 999, rest: 12_345, good_to_know: 0 }} onPick={() => {}} />);
    const tabs = screen.getAllByRole("tab").map((tab) => [tab.textContent, tab.querySelector(".tab-count")?.getAttribute("data-tip") ?? null]);
    expect(tabs).toEqual([
      ["All", null],
      ["Needs you999", null],
      ["Good to know", null],
      ["The rest12K", "12,345"],
    ]);
  });
});

describe("rows", () => {
  function row(handlers: Partial<RowHandlers>) {
    const ref = { current: { picking: false, ...handlers } as RowHandlers };
    render(
      <ThreadRow thread={t("a", { unread_count: 1 })} picked={false} open={false} menuOpen={false} pictures={false} oneLine={false} hasQuick hasCopy={false} handlers={ref} />,
    );
    return { el: document.querySelector<HTMLElement>("button.thread")!, ref };
  }

  it("opens the menu after a 500 ms touch and swallows the click that ends it", () => {
    vi.useFakeTimers();
    const onPick = vi.fn();
    const onRowMenu = vi.fn();
    const { el } = row({ onPick, onRowMenu });
    fireEvent.touchStart(el, { touches: [{ clientX: 5, clientY: 6 }] });
    act(() => void vi.advanceTimersByTime(499));
    expect(onRowMenu).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    fireEvent.touchEnd(el);
    fireEvent.click(el);
    expect(onRowMenu).toHaveBeenCalledWith(expect.objectContaining({ thread_id: "a" }), 5, 6);
    expect(onPick).not.toHaveBeenCalled();
    fireEvent.click(el);
    expect(onPick).toHaveBeenCalledTimes(1);
  });

  it("toggles with a modifier, in picking mode and on the checkbox; a quick action never opens", () => {
    const onPick = vi.fn();
    const onTogglePicked = vi.fn();
    const onQuick = vi.fn();
    const { el, ref } = row({ onPick, onTogglePicked, onQuick });
    expect(el.className).toBe("thread thread-unread");
    expect(el.getAttribute("data-key")).toBe("1:a");
    fireEvent.click(el, { metaKey: true });
    fireEvent.click(el, { shiftKey: true });
    fireEvent.click(screen.getByRole("checkbox", { name: "Select S a" }));
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    ref.current = { ...ref.current, picking: true };
    fireEvent.click(el);
    expect(onTogglePicked.mock.calls.map((c) => c[1])).toEqual([false, true, false, false]);
    expect(onQuick).toHaveBeenCalledWith(expect.objectContaining({ thread_id: "a" }), "archive");
    expect(onPick).not.toHaveBeenCalled();
  });

  it("shows the quick action Done on a row that needs you only when Done is handled", () => {
    const ref = { current: { picking: false } as RowHandlers };
    const view = (hasDone: boolean) => (
      <ThreadRow thread={t("a", { needs_you: true })} picked={false} open={false} menuOpen={false} pictures={false} oneLine={false} hasQuick hasDone={hasDone} hasCopy={false} handlers={ref} />
    );
    const { rerender } = render(view(false));
    expect(screen.queryByRole("button", { name: "Done with S a" })).toBeNull();
    rerender(view(true));
    expect(screen.getByRole("button", { name: "Done with S a" })).toBeTruthy();
  });
});

describe("selection rules", () => {
  const rows = [t("a"), t("b"), t("c"), t("d")];
  it.each([
    ["toggle adds", { keys: [], anchor: null }, "b", false, ["1:b"]],
    ["toggle removes", { keys: ["1:b"], anchor: "1:b" }, "b", false, []],
    ["shift adds the range from the anchor", { keys: ["1:a"], anchor: "1:a" }, "c", true, ["1:a", "1:b", "1:c"]],
    ["shift upwards", { keys: [], anchor: "1:d" }, "b", true, ["1:b", "1:c", "1:d"]],
    ["shift after the anchor left the list selects only the clicked row", { keys: [], anchor: "1:gone" }, "c", true, ["1:c"]],
  ] as const)("%s", (_n, sel, clicked, shift, expected) => {
    const next = toggleSelection({ keys: new Set(sel.keys), anchor: sel.anchor }, rows, t(clicked), shift);
    expect([...next.keys].sort()).toEqual([...expected]);
    expect(next.anchor).toBe(`1:${clicked}`);
  });
});

describe("list", () => {
  it("keeps the open and focused rows in the mounted range", () => {
    expect(withKept({ startIndex: 10, endIndex: 12, overscan: 1, count: 100 }, [50, -1, 3])).toEqual([3, 9, 10, 11, 12, 13, 50]);
  });

  it.each([
    ["forward: rows after the visible ones", 3, "forward", [9, 10, 11, 12, 13, 14, 15, 16]],
    ["backward: rows before them", 3, "backward", [6, 7, 8, 9, 10, 11, 12, 13]],
    ["at rest: the overscan only", 3, null, [9, 10, 11, 12, 13]],
    ["never past the list's ends", 50, "forward", Array.from({ length: 12 }, (_, i) => 9 + i)],
  ] as const)("mounts rows ahead of the scroll, %s", (_n, ahead, direction, expected) => {
    expect(withKept({ startIndex: 10, endIndex: 12, overscan: 1, count: 21 }, [], ahead, direction)).toEqual(expected);
  });

  it("sizes the rows ahead to the scroll speed, within a bound", () => {
    expect([0, 0.5, 2, 50].map((speed) => rowsAhead(speed, 80))).toEqual([0, 2, 7, MOST_AHEAD]);
    const speed = new ScrollSpeed();
    speed.sample(0, 1000);
    // A wheel burst: 600 px in 50 ms.
    speed.sample(300, 1025);
    expect(speed.sample(600, 1050)).toBeGreaterThan(5);
    expect(speed.current(1100)).toBeGreaterThan(5);
    // A pause: no speed, so no extra rows, once the scroll has rested.
    expect(speed.current(1300)).toBe(0);
  });

  it.each([
    [{ loading: true }, "Loading"],
    [{ unreadOnly: true }, "You've read everything here."],
    [{}, "No mail in this folder."],
    [{ firstLoad: { done: 30, total: 20 } }, "20 of 20 emails"],
  ])("empty list %j shows %s", (props, text) => {
    const { container } = render(<ThreadList title="Inbox" threads={[]} selected={new Set()} showPictures={false} {...props} />);
    expect(container.innerHTML).toContain(text);
  });

  it("shows the Filter menu and the selected count", () => {
    render(<ThreadList title="Inbox" threads={[t("a"), t("b")]} selected={new Set(["1:a"])} showPictures={false} unreadOnly onToggleUnread={() => {}} onMarkAllRead={() => {}} />);
    expect(screen.getByRole("button", { name: "Unread" }).getAttribute("aria-haspopup")).toBe("menu");
    expect(screen.getByText("Mark all as read")).toBeTruthy();
    expect(document.querySelector(".list-subtitle")?.textContent).toBe("1 selected");
    expect(document.querySelector("main")?.className).toBe("list list-picking");
  });

  it("opens each list at its top, or where the user left it", () => {
    const rows = Array.from({ length: 40 }, (_, i) => t(`r${i}`));
    const list = (key: string) => <ThreadList title="Inbox" listKey={key} threads={rows} selected={new Set()} showPictures={false} />;
    const { rerender } = render(list("all"));
    const body = document.querySelector<HTMLElement>(".list-body")!;
    const scrollTo = (top: number) => {
      body.scrollTop = top;
      fireEvent.scroll(body);
    };
    scrollTo(2400);
    rerender(list("folder:7"));
    expect(body.scrollTop).toBe(0);
    scrollTo(300);
    rerender(list("all"));
    expect(body.scrollTop).toBe(2400);
    rerender(list("folder:7"));
    expect(body.scrollTop).toBe(300);
  });

  it("waits with a remembered position until the list has loaded", () => {
    const rows = Array.from({ length: 40 }, (_, i) => t(`r${i}`));
    const list = (key: string, threads: Thread[], loading = false) => (
      <ThreadList title="Inbox" listKey={key} threads={threads} loading={loading} selected={new Set()} showPictures={false} />
    );
    const { rerender } = render(list("all", rows));
    const body = document.querySelector<HTMLElement>(".list-body")!;
    body.scrollTop = 900;
    fireEvent.scroll(body);
    rerender(list("folder:7", rows));
    rerender(list("all", [], true));
    expect(body.scrollTop).toBe(0);
    rerender(list("all", rows));
    expect(body.scrollTop).toBe(900);
  });

  it("isolates each participant's name, so an override in one cannot reorder the next", () => {
    const { container } = render(
      <ThreadRow
        thread={t("a", { participants: ["\u202eMallory", "Bob"] })}
        picked={false}
        open={false}
        menuOpen={false}
        pictures={false}
        oneLine={false}
        hasQuick={false}
        hasCopy={false}
        handlers={{ current: { picking: false } }}
      />,
    );
    const from = container.querySelector(".thread-from")!;
    expect([...from.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual(["\u202eMallory", "Bob"]);
    expect(from.textContent).toBe("\u202eMallory, Bob");
  });

  it("shows No drafts for an account with only scheduled drafts", () => {
    const drafts = unscheduled([{ id: 1, account_id: 1, send_at: 99 }], 1);
    render(<DraftsList drafts={drafts} />);
    expect(screen.getByText("No drafts")).toBeTruthy();
  });
});

describe("memoised rows", () => {
  it("do not re-render for new handler functions, and call the newest handler", () => {
    const spy = vi.spyOn(Date.prototype, "toDateString");
    const rows = [t("a"), t("b")];
    const first = vi.fn();
    const { rerender } = render(<ThreadList title="Inbox" threads={rows} selected={new Set()} showPictures={false} onPick={first} />);
    const drawn = spy.mock.calls.length;
    expect(drawn).toBeGreaterThan(0);
    const second = vi.fn();
    rerender(<ThreadList title="Inbox" threads={rows} selected={new Set()} showPictures={false} onPick={second} />);
    expect(spy.mock.calls.length).toBe(drawn);
    fireEvent.click(document.querySelector<HTMLElement>('button.thread[data-key="1:a"]')!);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    spy.mockRestore();
  });
});

describe("peeking at rows", () => {
  it("prefetches a row the pointer moves onto, not the rows a scroll carries under it", () => {
    let now = 10_000;
    const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
    const peek = vi.fn();
    render(<ThreadList title="Inbox" threads={[t("a"), t("b")]} selected={new Set()} showPictures={false} onPeek={peek} />);
    const row = (key: string) => document.querySelector<HTMLElement>(`button.thread[data-key="${key}"]`)!;
    fireEvent.pointerEnter(row("1:a"));
    fireEvent.scroll(document.querySelector(".list-body")!);
    now += 20;
    fireEvent.pointerEnter(row("1:b"));
    now += 500;
    fireEvent.pointerEnter(row("1:b"));
    expect(peek.mock.calls.map(([th]) => (th as Thread).thread_id)).toEqual(["a", "b"]);
    clock.mockRestore();
  });
});
