import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseLanguageForTesting, translate } from "../i18n";
import { resetPendingForTesting, trackSend } from "../lib/pending";
import { fakeBridge, loadClient } from "../test-support/testkit";
import {
  checkForUpdate,
  DRAIN_TIMEOUT,
  NEWEST,
  NO_FEED,
  resetUpdatesForTesting,
  restartToUpdate,
  startAutomaticChecks,
  STILL_SENDING,
  updateState,
} from "./state";

const OTHER_CHANNEL =
  "That update was for the other channel, so it wasn't put in place. Check for updates to get this one's.";

function fakeShell(answers: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (!answer) return null;
    return answer(args);
  });
  resetUpdatesForTesting(invoke);
  return calls;
}

const checks = (calls: [string, unknown][]) => calls.filter(([cmd]) => cmd === "update_check").length;

beforeEach(() => {
  vi.useFakeTimers();
  resetPendingForTesting();
});
afterEach(() => {
  vi.useRealTimers();
  resetUpdatesForTesting(null);
});

describe("automatic checks", () => {
  it("checks 20 s after start, then hourly, and on focus only after 15 minutes", async () => {
    const calls = fakeShell({});
    const auto = startAutomaticChecks({ channel: "stable", auto: true });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(checks(calls)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([["update_check", { channel: "stable" }]]);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    window.dispatchEvent(new Event("focus"));
    expect(checks(calls)).toBe(1);
    await vi.advanceTimersByTimeAsync(6 * 60_000);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(checks(calls)).toBe(2);
    await vi.advanceTimersByTimeAsync(3_600_000 - 16 * 60_000);
    expect(checks(calls)).toBe(3);
    auto.stop();
  });

  it("stops when auto_update is off and forgets the download on a channel change", async () => {
    const calls = fakeShell({ update_check: () => ({ version: "1.2.0", notes: null }) });
    const auto = startAutomaticChecks({ channel: "stable", auto: true });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(updateState().ready).toEqual({ version: "1.2.0", notes: null });
    auto.change({ channel: "beta", auto: true });
    expect(calls.at(-1)).toEqual(["update_forget", undefined]);
    expect(updateState().ready).toBeNull();
    auto.change({ channel: "beta", auto: false });
    await vi.advanceTimersByTimeAsync(5 * 3_600_000);
    window.dispatchEvent(new Event("focus"));
    expect(checks(calls)).toBe(1);
    auto.stop();
  });
});

describe("checkForUpdate", () => {
  it("says the newest version only to a user who asked", async () => {
    fakeShell({ update_check: () => null });
    await checkForUpdate("stable", false);
    expect(updateState().said).toBeNull();
    await checkForUpdate("stable", true);
    expect(updateState().said).toBe(NEWEST);
  });

  it("learns from a check that the build has no feed, and checks no more", async () => {
    const calls = fakeShell({
      update_check: () => {
        throw NO_FEED;
      },
    });
    await checkForUpdate("stable", false);
    expect(updateState()).toMatchObject({ noFeed: true, said: null });
    await checkForUpdate("stable", true);
    expect(calls.filter(([cmd]) => cmd === "update_check")).toHaveLength(1);
  });

  it("shows a failed check's text to the user only", async () => {
    const text = "Couldn't check for updates. Check your internet connection and try again.";
    fakeShell({
      update_check: () => {
        throw text;
      },
    });
    await checkForUpdate("stable", false);
    expect(updateState().said).toBeNull();
    await checkForUpdate("stable", true);
    expect(updateState().said).toBe(text);
  });
});

describe("restartToUpdate", () => {
  it("installs only after the undo-send queue drained", async () => {
    let sent = false;
    const calls = fakeShell({
      update_install: () => {
        expect(sent).toBe(true);
        return null;
      },
    });
    void trackSend(new Promise((resolve) => setTimeout(() => resolve((sent = true)), 5_000)));
    const restart = restartToUpdate("stable");
    await vi.advanceTimersByTimeAsync(5_000);
    await restart;
    expect(calls).toEqual([["update_install", { channel: "stable" }]]);
  });

  it("stops with the sending text when a send runs past 60 s", async () => {
    const calls = fakeShell({});
    void trackSend(new Promise(() => {}));
    const restart = restartToUpdate("stable");
    await vi.advanceTimersByTimeAsync(60_000);
    await restart;
    expect(updateState()).toMatchObject({ restarting: false, failed: STILL_SENDING });
    expect(calls).toEqual([]);
  });

  it("gives up after 100 s when a flusher never ends", async () => {
    const { registerFlusher } = await import("../lib/pending");
    fakeShell({});
    registerFlusher(() => new Promise(() => {}));
    // The flush limit (20 s) counts as a timeout of the drain itself.
    const restart = restartToUpdate("stable");
    await vi.advanceTimersByTimeAsync(100_000);
    await restart;
    expect(updateState()).toMatchObject({ restarting: false, failed: DRAIN_TIMEOUT });
  });

  it("installs after 90 s when the panel never answers", async () => {
    const b = fakeBridge();
    await loadClient(b);
    const fresh = await import("./state");
    void fresh.restartToUpdate("stable");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.emitted.map((e) => [e.label, e.event])).toEqual([["panel", "before-restart"]]);
    await vi.advanceTimersByTimeAsync(89_999);
    expect(b.invoked.map((i) => i.cmd)).not.toContain("update_install");
    await vi.advanceTimersByTimeAsync(1);
    expect(b.invoked.filter((i) => i.cmd === "update_install")).toEqual([
      { cmd: "update_install", args: { channel: "stable" } },
    ]);
    expect(fresh.updateState().failed).toBeNull();
    delete window.__VELMIO__;
  });

  it("in German still takes the shell's English other-channel refusal as said, not failed", async () => {
    chooseLanguageForTesting("de");
    try {
      fakeShell({
        update_check: () => ({ version: "1.2.0", notes: null }),
        update_install: () => {
          throw OTHER_CHANNEL;
        },
      });
      await checkForUpdate("stable", false);
      await restartToUpdate("beta");
      expect(updateState()).toMatchObject({ said: OTHER_CHANNEL, failed: null, ready: null, restarting: false });
      expect(translate(updateState().said!)).toMatch(/^Dieses Update war für den anderen Kanal/);
    } finally {
      chooseLanguageForTesting();
    }
  });

  it("shows the shell's other-channel refusal as said, any other failure as failed", async () => {
    fakeShell({
      update_check: () => ({ version: "1.2.0", notes: "New." }),
      update_install: () => {
        throw OTHER_CHANNEL;
      },
    });
    await checkForUpdate("stable", false);
    await restartToUpdate("beta");
    expect(updateState()).toMatchObject({ said: OTHER_CHANNEL, failed: null, ready: null, restarting: false });

    fakeShell({
      update_check: () => ({ version: "1.2.0", notes: "New." }),
      update_install: () => {
        throw "The update couldn't be put in place. Your current version still works.";
      },
    });
    await checkForUpdate("stable", false);
    await restartToUpdate("stable");
    expect(updateState().failed).toBe("The update couldn't be put in place. Your current version still works.");
    expect(updateState().ready).toEqual({ version: "1.2.0", notes: "New." });
  });
});
