import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, loadClient } from "../test-support/testkit";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function later<T>(ms: number, value: T): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

describe("drainPendingWork", () => {
  it.each([
    ["flushers and sends finish in time", 19_000, 30_000, "done", 30_000],
    ["a flusher outlasts 20 s", 25_000, 0, "timeout", 20_000],
    ["a send outlasts 60 s after the flushers finished", 1_000, 200_000, "sending", 61_000],
  ])("%s", async (_what, flushMs, sendMs, want, settlesAt) => {
    const { lib } = await loadClient(null);
    const ran = vi.fn(() => later(flushMs, null));
    lib.registerFlusher(ran);
    lib.registerFlusher(() => Promise.reject(new Error("a failed flush still counts as settled")));
    if (sendMs > 0) lib.trackSend(later(sendMs, { sent: true }));
    let result: string | undefined;
    void lib.drainPendingWork().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(settlesAt - 1);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(want);
    expect(ran).toHaveBeenCalledOnce();
  });

  it("forgets a removed flusher and a settled send, failed or not", async () => {
    const { lib } = await loadClient(null);
    const flush = vi.fn(async () => {});
    lib.registerFlusher(flush)();
    const failed = lib.trackSend(Promise.reject(new Error("smtp")));
    await expect(failed).rejects.toThrow("smtp");
    await expect(lib.drainPendingWork()).resolves.toBe("done");
    expect(flush).not.toHaveBeenCalled();
  });
});

describe("askPanelToDrain", () => {
  it("asks the panel with a fresh id and answers its result, ignoring other ids", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    let result: string | undefined;
    void lib.askPanelToDrain().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    expect(b.emitted).toHaveLength(1);
    const { label, event, payload: id } = b.emitted[0]!;
    expect([label, event]).toEqual(["panel", "before-restart"]);
    expect(id).toMatch(/^\d+-\d+$/);
    b.fire("ready-to-restart", { asked: "1-2", finished: "timeout" });
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toBeUndefined();
    b.fire("ready-to-restart", { asked: id, finished: "sending" });
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toBe("sending");
    expect(b.listenerCount("ready-to-restart")).toBe(0);
  });

  it("answers done after 90 s without an answer, and at once in a browser", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    let result: string | undefined;
    void lib.askPanelToDrain().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(89_999);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe("done");
    const { lib: inBrowser } = await loadClient(null);
    await expect(inBrowser.askPanelToDrain()).resolves.toBe("done");
  });

  it("answers done when it cannot subscribe", async () => {
    const b = fakeBridge();
    b.listen = () => {
      throw new Error("no event system");
    };
    const { lib } = await loadClient(b);
    await expect(lib.askPanelToDrain()).resolves.toBe("done");
    expect(b.emitted).toEqual([]);
  });
});

describe("drainBeforeQuit", () => {
  it("answers the shell's before-quit once this window's flushers and the panel's answer settled", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    const stop = lib.drainBeforeQuit();
    const flush = vi.fn(() => later(5_000, null));
    lib.registerFlusher(flush);
    const [answer] = b.ask("before-quit", null);
    let settled = false;
    void (answer as Promise<unknown>).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    // Both at once: the panel is asked while this window's flusher still runs.
    expect(flush).toHaveBeenCalledOnce();
    const [{ label, event, payload: id }] = b.emitted as [{ label: string; event: string; payload: unknown }];
    expect([label, event]).toEqual(["panel", "before-restart"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(settled).toBe(false);
    b.fire("ready-to-restart", { asked: id, finished: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    stop();
    expect(b.listenerCount("before-quit")).toBe(0);
  });

  it("answers at once with nothing pending once the panel answered", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    lib.drainBeforeQuit();
    const [answer] = b.ask("before-quit", null);
    let settled = false;
    void (answer as Promise<unknown>).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    b.fire("ready-to-restart", { asked: b.emitted[0]!.payload, finished: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
  });
});
