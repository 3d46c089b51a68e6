import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { fakeCore } from "../test-support/testCore";
import { BRIEF_HIDDEN_KEY, BriefBar, RestBar } from "./BriefBar";

const zero = { deadlines: 0, maybe_real: 0, needs_you: 0, no_reply: 0, sorted: 0 };

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.localStorage.clear();
});

describe("the brief bar", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["Date"] }));

  const bar = (refreshKey: unknown, did: string[] = []) => (
    <BriefBar refreshKey={refreshKey} onDeadlines={() => did.push("deadlines")} onNoReply={() => did.push("no_reply")} onSpam={() => did.push("spam")} />
  );

  it.each([
    ["four zero counts show no bar", { ...zero, needs_you: 4 }, []],
    ["only no_reply 2 shows its one chip", { ...zero, no_reply: 2 }, ["2 people haven't answered you yet"]],
    [
      "every count shows its chip, one or many",
      { deadlines: 1, maybe_real: 3, needs_you: 0, no_reply: 1, sorted: 1 },
      ["1 deadline coming up", "1 person hasn't answered you yet", "3 emails in Spam may be real", "1 less important email is in the other tabs"],
    ],
    [
      "many of each",
      { deadlines: 2, maybe_real: 1, needs_you: 0, no_reply: 0, sorted: 1200 },
      ["2 deadlines coming up", "1 email in Spam may be real", "1,200 less important emails are in the other tabs"],
    ],
  ])("%s", async (_name, brief, chips) => {
    const core = fakeCore(bridge, { brief });
    const { container } = render(bar(0));
    await waitFor(() => expect(core.calls("brief")).toHaveLength(1));
    await act(async () => {});
    const shown = [...container.querySelectorAll(".brief-chip, .brief-text")].map((c) => c.textContent);
    expect(shown).toEqual(chips);
    expect(container.querySelector(".brief-bar") !== null).toBe(chips.length > 0);
  });

  it("the chips lead to their lists; a failed brief shows nothing", async () => {
    fakeCore(bridge, { brief: { ...zero, deadlines: 1, no_reply: 1, maybe_real: 1 } });
    const did: string[] = [];
    render(bar(0, did));
    fireEvent.click(await screen.findByText("1 deadline coming up"));
    fireEvent.click(screen.getByText("1 person hasn't answered you yet"));
    fireEvent.click(screen.getByText("1 email in Spam may be real"));
    expect(did).toEqual(["deadlines", "no_reply", "spam"]);
    cleanup();

    const core = fakeCore(bridge, {
      brief: () => {
        throw { code: "db", message: "The store is busy." };
      },
    });
    const { container } = render(bar(0));
    await waitFor(() => expect(core.calls("brief")).toHaveLength(1));
    await act(async () => {});
    expect(container.innerHTML).toBe("");
  });

  it("hidden at 23:59 stays away that day and shows again after midnight on the next refresh", async () => {
    vi.setSystemTime(new Date(2026, 2, 9, 23, 59));
    const core = fakeCore(bridge, { brief: { ...zero, sorted: 2 } });
    const { rerender } = render(bar(1));
    fireEvent.click(await screen.findByRole("button", { name: "Hide for today" }));
    expect(screen.queryByText("2 less important emails are in the other tabs")).toBeNull();
    expect(window.localStorage.getItem(BRIEF_HIDDEN_KEY)).toBe(new Date(2026, 2, 9).toDateString());

    rerender(bar(2));
    await act(async () => {});
    expect(core.calls("brief")).toHaveLength(1);
    expect(screen.queryByText("2 less important emails are in the other tabs")).toBeNull();

    vi.setSystemTime(new Date(2026, 2, 10, 0, 1));
    rerender(bar(3));
    expect(await screen.findByText("2 less important emails are in the other tabs")).toBeTruthy();
    expect(core.calls("brief")).toHaveLength(2);
  });

  it("a hidden day on load asks nothing", async () => {
    window.localStorage.setItem(BRIEF_HIDDEN_KEY, new Date().toDateString());
    const core = fakeCore(bridge, { brief: { ...zero, sorted: 2 } });
    const { container } = render(bar(0));
    await act(async () => {});
    expect(core.calls("brief")).toHaveLength(0);
    expect(container.innerHTML).toBe("");
  });
});

describe("the rest bar", () => {
  it.each([
    [1, "Archive 1 email?"],
    [5000, "Archive all 5,000 emails?"],
  ])("counting %i asks %s; confirming archives, keeping does not", async (n, question) => {
    const did: string[] = [];
    render(<RestBar count={3} onCountAll={async () => n} onArchiveAll={() => did.push("archive")} />);
    expect(screen.getByText("Newsletters, offers and updates. Nothing here needs you.")).toBeTruthy();
    expect(screen.queryByText("Unsubscribe from senders")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Archive all" }));
    expect(await screen.findByText(question)).toBeTruthy();
    expect(screen.getByText("They leave your inbox and stay in Archive, where you can still find them.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(did).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Archive all" }));
    fireEvent.click(await screen.findByRole("button", { name: "Yes, archive" }));
    expect(did).toEqual(["archive"]);
  });

  it("is disabled while counting, asks nothing for a count of 0 and offers nothing on an empty tab", async () => {
    let finish: (n: number) => void = () => {};
    const { rerender } = render(<RestBar count={3} onCountAll={() => new Promise((done) => (finish = done))} onArchiveAll={() => {}} />);
    const button = screen.getByRole("button", { name: "Archive all" }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    await act(async () => finish(0));
    expect(button.disabled).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(<RestBar count={0} onCountAll={async () => 1} onArchiveAll={() => {}} />);
    expect(screen.queryByRole("button", { name: "Archive all" })).toBeNull();
  });
});
