import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sendingToastState } from "../components/SendingToast";
import { SendQueue, TICK_MS, undoDelayMs } from "./sendQueue";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

type Answer = { warnings?: string[] } | Promise<{ warnings?: string[] }>;

/** A queue over a stand-in send that records each draft handed over. */
function makeQueue(answer: (id: number) => Answer = () => ({ warnings: [] })) {
  const sends: number[] = [];
  const sent: [number, string[]][] = [];
  const failed: [number, string, string][] = [];
  const queue = new SendQueue<string>({
    send: async (id) => {
      sends.push(id);
      return answer(id);
    },
    sent: (entry, warnings) => sent.push([entry.draftId, warnings]),
    failed: (entry, error) => failed.push([entry.draftId, error.code ?? "", error.message]),
  });
  return { queue, sends, sent, failed };
}

const countdown = (queue: SendQueue<string>) =>
  queue.state.entries.map((e) => sendingToastState(e.from, e.sendAt, queue.state.clock).seconds);

describe("the undo delay", () => {
  it.each([
    ["0", 0],
    ["10", 10_000],
    ["30", 30_000],
    ["abc", 0],
    ["", 0],
    [undefined, 0],
    ["-5", 0],
  ])("undo_send %o waits %d ms", (setting, ms) => {
    expect(undoDelayMs(setting)).toBe(ms);
  });
});

describe("the send queue", () => {
  it("sends at once with no delay, within one tick", async () => {
    const { queue, sends, sent } = makeQueue(() => ({ warnings: ["The copy in Sent failed."] }));
    queue.queue(7, 0, "t");
    await vi.advanceTimersByTimeAsync(0);
    expect(sends).toEqual([7]);
    expect(sent).toEqual([[7, ["The copy in Sent failed."]]]);
    expect(queue.state.entries).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("counts a delay down and sends once it is over", async () => {
    const { queue, sends } = makeQueue();
    queue.queue(7, 10_000, "t");
    expect(countdown(queue)).toEqual([10]);
    expect(queue.has(7)).toBe(true);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(countdown(queue)).toEqual([8]);
    await vi.advanceTimersByTimeAsync(7_499);
    expect(sends).toEqual([]);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(sends).toEqual([7]);
    expect(queue.has(7)).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sends).toEqual([7]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("takes a draft back with Undo: nothing is sent and the ticker stops", async () => {
    const { queue, sends } = makeQueue();
    queue.queue(7, 10_000, "thread-a");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(queue.undo(7)).toMatchObject({ draftId: 7, data: "thread-a" });
    expect(queue.undo(7)).toBeNull();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sends).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps one entry per draft: queued twice, it is sent once and the queue empties", async () => {
    const { queue, sends } = makeQueue();
    queue.queue(7, 5_000, "t");
    await vi.advanceTimersByTimeAsync(1_000);
    queue.queue(7, 5_000, "t");
    expect(queue.state.entries).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sends).toEqual([7]);
    expect(queue.state.entries).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("sends once when Send now and the tick both want the same entry", async () => {
    let release: () => void = () => undefined;
    const { queue, sends } = makeQueue(() => new Promise((r) => (release = () => r({}))));
    queue.queue(7, TICK_MS, "t");
    queue.sendNow(7);
    queue.sendNow(7);
    await vi.advanceTimersByTimeAsync(TICK_MS * 3);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends).toEqual([7]);
  });

  it("reports a failed send with its code and message", async () => {
    const { queue, sent, failed } = makeQueue(() => {
      throw { code: "smtp_auth", message: "The outgoing server refused the password." };
    });
    queue.queue(7, 0, "t");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]);
    expect(failed).toEqual([[7, "smtp_auth", "The outgoing server refused the password."]]);
    expect(queue.state.entries).toEqual([]);
  });

  it("sends every entry at once when flushed, and answers once they have settled", async () => {
    const waiting: (() => void)[] = [];
    const { queue, sends, sent } = makeQueue(() => new Promise((r) => waiting.push(() => r({}))));
    queue.queue(7, 10_000, "t");
    queue.queue(8, 30_000, "u");
    let flushed = false;
    void queue.flush().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(sends).toEqual([7, 8]);
    expect(flushed).toBe(false);
    waiting.forEach((w) => w());
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);
    expect(sent.map(([id]) => id)).toEqual([7, 8]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("drops its entries unsent when its owner goes away", async () => {
    const { queue, sends } = makeQueue();
    queue.queue(7, 10_000, "t");
    queue.queue(8, 10_000, "u");
    expect(queue.drop().map((e) => e.draftId)).toEqual([7, 8]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sends).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("tells its readers of every change", () => {
    const { queue } = makeQueue();
    const heard = vi.fn();
    const stop = queue.subscribe(heard);
    queue.queue(7, 10_000, "t");
    vi.advanceTimersByTime(TICK_MS);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    queue.undo(7);
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
