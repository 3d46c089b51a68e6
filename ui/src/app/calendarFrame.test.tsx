import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import { makeAccount, makeFolder, makeOccurrence } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { frameSlots } from "./frameSlots";
import { Root } from "./Root";

afterEach(() => cleanup());

const NOW = Math.floor(Date.now() / 1000);

function renderFrame(layout: string) {
  const core = fakeCore(bridge, {
    app_settings: { layout },
    list_accounts: [makeAccount({ id: 1, email: "me@x.io" })],
    list_folders: [makeFolder({ id: 11, account_id: 1, name: "INBOX", role: "inbox" }), makeFolder({ id: 12, account_id: 1, name: "Receipts" })],
    list_all: [],
    list_threads: [],
    calendar_list: { calendars: [{ id: 1, account_id: null, kind: "local", name: "On this computer", hue: 210, problem: null }], can_connect: [] },
    calendar_events: [makeOccurrence({ title: "Design review", starts: NOW + 3600, ends: NOW + 7200 })],
  });
  const seen: { frame: FrameApi | null } = { frame: null };
  render(
    <Root
      slots={{
        ...frameSlots,
        sidebar: (frame) => {
          seen.frame = frame;
          return null;
        },
      }}
    />,
  );
  return { core, frame: () => seen.frame! };
}

describe("the calendar in the frame", () => {
  it("draws today's strip above All Inbox in the full layout only, not in a folder", async () => {
    const { frame } = renderFrame("full");
    await screen.findByRole("list", { name: "Today's calendar" });
    await waitFor(() => expect(frame().foldersByAccount[1]).toBeDefined());
    act(() => frame().switchView({ kind: "folder", folderId: 12 }));
    await waitFor(() => expect(screen.queryByRole("list", { name: "Today's calendar" })).toBeNull());
  });

  it("leaves the strip out of the side layout", async () => {
    const { core, frame } = renderFrame("side");
    await waitFor(() => expect(frame()?.view.kind).toBe("all"));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole("list", { name: "Today's calendar" })).toBeNull();
    expect(core.calls("calendar_events")).toEqual([]);
  });

  it("Go to Calendar in the command bar shows the month in the list slot", async () => {
    const { frame } = renderFrame("side");
    await waitFor(() => expect(frame()?.view.kind).toBe("all"));
    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
    fireEvent.input(screen.getByRole("textbox", { name: "Type a command" }), { target: { value: "Go to Calendar" } });
    fireEvent.click(screen.getByRole("option", { name: "Go to Calendar" }));
    await screen.findByRole("grid", { name: "Calendar" });
    expect(frame().view).toEqual({ kind: "calendar" });
  });
});
