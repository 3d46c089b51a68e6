import { act, cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../frame/SettingsContext";
import { FrameStore, type FrameCore } from "../frame/frameStore";
import { useStore } from "../frame/useStore";
import type { MailTransport, TeamPollAnswer } from "./mailDrivers";
import { useMailDrivers } from "./useMailDrivers";

afterEach(() => cleanup());

it("a bump of the frame's teamChanges starts a new team poll at once; the team feed's change raises the frame's team tick", async () => {
  fakeCore(bridge, { app_settings: {} });
  const polls: ((a: TeamPollAnswer) => void)[] = [];
  const transport: MailTransport = {
    listFolders: async () => [],
    sync: async () => ({}),
    mailWait: () => new Promise(() => {}),
    mailWaitStop: async () => ({}),
    mailHealth: async () => ({ inboxes: [] }),
    teamPoll: () => new Promise((resolve) => polls.push(resolve)),
  };
  const store = new FrameStore({ listAccounts: async () => [] } as unknown as FrameCore, { settings: () => ({}), leavingView: () => {} });
  // Drawn again at every change of the store, as the main frame is.
  function Drivers() {
    useStore(store);
    useMailDrivers(store, () => null, transport);
    return null;
  }
  render(
    <SettingsProvider>
      <Drivers />
    </SettingsProvider>,
  );
  expect(polls).toHaveLength(0);
  act(() => store.set({ started: true, accounts: [] }));
  await waitFor(() => expect(polls).toHaveLength(1));
  act(() => store.teamChanged());
  await waitFor(() => expect(polls).toHaveLength(2));
  // The replaced loop's answer is dropped; the new loop's change raises the tick.
  polls[0]!({ active: true, changed: true });
  await new Promise((r) => setTimeout(r, 10));
  expect(store.state.teamTick).toBe(0);
  polls[1]!({ active: true, changed: true });
  await waitFor(() => expect(store.state.teamTick).toBe(1));
  await waitFor(() => expect(polls).toHaveLength(3));
});
