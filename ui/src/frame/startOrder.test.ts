import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { START_CAP_MS, StartOrder } from "./startOrder";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A start whose paints are finished by hand. */
function order() {
  let runs = 0;
  const paints: (() => void)[] = [];
  const o = new StartOrder(
    () => void (runs += 1),
    (then) => {
      paints.push(then);
      return () => paints.splice(paints.indexOf(then), 1);
    },
  );
  return { o, runs: () => runs, paint: () => paints.shift()?.() };
}

describe("the start order", () => {
  it("runs the rest once, after the paint that follows the first list", () => {
    const s = order();
    s.o.listShown();
    s.o.listShown();
    expect(s.runs()).toBe(0);
    s.paint();
    s.o.now();
    s.o.listShown();
    vi.advanceTimersByTime(START_CAP_MS);
    expect(s.runs()).toBe(1);
  });

  it("runs at once when there is no list to wait for, and the pending paint does nothing", () => {
    const s = order();
    s.o.listShown();
    s.o.now();
    s.paint();
    expect(s.runs()).toBe(1);
  });

  it("runs after the cap when no list comes, and never once the frame went", () => {
    const late = order();
    vi.advanceTimersByTime(START_CAP_MS - 1);
    expect(late.runs()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(late.runs()).toBe(1);

    const gone = order();
    gone.o.listShown();
    gone.o.stop();
    gone.paint();
    gone.o.now();
    vi.advanceTimersByTime(START_CAP_MS);
    expect(gone.runs()).toBe(0);
  });
});
