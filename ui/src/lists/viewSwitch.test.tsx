import { act, cleanup, render, screen, waitFor } from "@testing-library/preact";
import { h, options } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";
import type { FrameApi } from "../frame/slots";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "../app/Root";
import { ListColumn } from "../thread-list";

afterEach(() => cleanup());

const accounts = [{ id: 1, email: "a@example.org" }];
const folders = [{ id: 11, account_id: 1, name: "INBOX", role: "inbox", unread: 0 }, { id: 12, account_id: 1, name: "Work", role: "folder", unread: 0 }];
const row = (id: string, subject: string, folder_id: number) => ({ account_id: 1, thread_id: id, folder_id, subject, participants: ["Ann"], last_date: 1_700_000_000 });

function renderFrame() {
  const seen: { frame: FrameApi | null } = { frame: null };
  function Probe({ frame }: { frame: FrameApi }) {
    seen.frame = frame;
    return null;
  }
  render(<Root slots={{ sidebar: (frame) => <Probe frame={frame} />, list: (frame) => h(ListColumn, { frame }) }} />);
  return seen;
}

/** Holds the hooks' after-paint callbacks (passive effects) until `release`, as a browser that has not drawn the next frame yet. */
function holdPaint() {
  const held: (() => void)[] = [];
  const before = options.requestAnimationFrame;
  options.requestAnimationFrame = (cb: () => void) => void held.push(cb);
  return () => {
    options.requestAnimationFrame = before;
    act(() => held.splice(0).forEach((cb) => cb()));
  };
}

describe("a switch to a cached list", () => {
  it("shows the cached rows in the commit that shows the new view, with no loading state", async () => {
    let allCalls = 0;
    let slowAll: ((rows: unknown) => void) | null = null;
    fakeCore(bridge, {
      list_accounts: accounts,
      list_folders: folders,
      list_all: () => {
        allCalls += 1;
        // The reload after the switch stays pending: only the cache can show the rows.
        return allCalls === 1 ? [row("a1", "From the cache", 11)] : new Promise((resolve) => (slowAll = resolve));
      },
      list_threads: [row("w1", "Work thread", 12)],
    });
    const seen = renderFrame();
    await screen.findByText("From the cache");
    act(() => seen.frame!.switchView({ kind: "folder", folderId: 12 }));
    await screen.findByText("Work thread");

    const release = holdPaint();
    seen.frame!.switchView({ kind: "all" });
    // Renders run as microtasks; a frame would only come after them.
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    expect(seen.frame!.view).toEqual({ kind: "all" });
    expect(screen.queryByText("From the cache")).not.toBeNull();
    expect(screen.queryByText("Work thread")).toBeNull();
    expect(document.querySelector(".list-loading")).toBeNull();
    release();
    await waitFor(() => expect(allCalls).toBe(2));
    await act(async () => slowAll?.([row("a1", "From the cache", 11)]));
  });
});
