import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import { fakeCore } from "../test-support/testCore";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "./Root";
import { ProblemLine } from "../components";
import { FrameSidebar } from "../sidebar/FrameSidebar";
import { settingsView, teamsPageView } from "./lazyParts";

// The overlay's chunk is in before the first test, as it is once the window has been up a while:
// these tests are about what the frame does, not about when a chunk comes.
beforeAll(() => Promise.all([settingsView.load(), teamsPageView.load()]));
afterEach(() => cleanup());

const two = [
  { id: 1, email: "a@example.org", prefs: {} },
  { id: 2, email: "b@example.org", prefs: {} },
];

/** The root with the real sidebar, a problem line in the list column, and the frame handed out. */
async function renderFrame(answers: Record<string, unknown> = {}) {
  const core = fakeCore(bridge, { list_accounts: two, ...answers });
  const seen: { frame: FrameApi | null } = { frame: null };
  render(
    <Root
      slots={{
        sidebar: (frame) => {
          seen.frame = frame;
          return <FrameSidebar frame={frame} />;
        },
        list: () => <ProblemLine text="Add a key in Settings › AI first." />,
      }}
    />,
  );
  await screen.findByText("Settings", { selector: ".nav-label" });
  return { core, seen, frame: () => seen.frame! };
}

/** The sidebar's row: its name is the label followed by the key hint. */
const settingsRow = () => screen.getByText("Settings", { selector: ".nav-label" }).closest("button")!;
const overlay = () => document.querySelector(".settings");
const openPage = () => document.querySelector(".settings-title")?.textContent ?? null;

describe("the settings overlay in the main frame", () => {
  it("the sidebar's Settings opens General; Escape closes it and the list reloads", async () => {
    const { frame } = await renderFrame();
    expect(settingsRow().textContent).toBe("SettingsCtrl+,");
    fireEvent.click(settingsRow());
    await waitFor(() => expect(openPage()).toBe("General"));
    const generation = frame().listGeneration;
    fireEvent.keyDown(document.body, { key: "Escape" });
    await waitFor(() => expect(overlay()).toBeNull());
    expect(frame().settingsPage).toBeNull();
    expect(frame().listGeneration).toBe(generation + 1);
  });

  it.each([
    ["closed, the tray's event opens General", null, null, "general"],
    ["closed, Ctrl+comma opens General", null, { toggle: true }, "general"],
    ["open, the tray's event leaves the page", "mail", null, "mail"],
    ["open, the panel's event leaves the page", "inbox:2", undefined, "inbox:2"],
    ["open, Ctrl+comma closes it", "mail", { toggle: true }, null],
  ])("open-settings: %s", async (_name, before, payload, after) => {
    const { frame } = await renderFrame();
    if (before) act(() => frame().openSettings(before));
    act(() => bridge.fire("open-settings", payload));
    await waitFor(() => expect(frame().settingsPage).toBe(after));
    expect(overlay() !== null).toBe(after !== null);
  });

  it("a problem line's Settings › AI opens the AI page", async () => {
    await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "Settings › AI" }));
    await waitFor(() => expect(openPage()).toBe("AI"));
  });

  it("Connect an inbox closes the overlay for the connect screen; Cancel comes back to the page", async () => {
    const { frame } = await renderFrame();
    act(() => frame().openSettings("inbox:2"));
    await waitFor(() => expect(openPage()).toBe("b@example.org"));
    fireEvent.click(screen.getAllByRole("button", { name: "Connect an inbox" }).find((b) => b.closest(".settings"))!);
    // The connect screen is its own chunk: its first load can take a while on a busy machine.
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }, { timeout: 10_000 }));
    await waitFor(() => expect(openPage()).toBe("b@example.org"));
    expect(frame().settingsPage).toBe("inbox:2");
  }, 20_000);

  it("the Writing page's default inbox writes only the inboxes whose mark changes, then reloads the accounts", async () => {
    let accounts = [
      { id: 1, email: "a@example.org", prefs: { default_for_new: false, label: "" } },
      { id: 2, email: "b@example.org", prefs: { default_for_new: true, label: "" } },
      { id: 3, email: "c@example.org", prefs: { default_for_new: false, label: "" } },
    ];
    const { core, frame } = await renderFrame({
      list_accounts: () => accounts,
      update_account_prefs: ({ account_id, prefs }: Record<string, unknown>) => {
        accounts = accounts.map((a) => (a.id === account_id ? { ...a, prefs: prefs as (typeof a)["prefs"] } : a));
        return {};
      },
    });
    act(() => frame().openSettings("writing"));
    const menu = await screen.findByRole("button", { name: "New messages come from" });
    const loads = core.calls("list_accounts").length;
    fireEvent.click(menu);
    fireEvent.click(screen.getByRole("menuitem", { name: "c@example.org" }));
    await waitFor(() => expect(core.calls("list_accounts").length).toBe(loads + 1));
    expect(core.calls("update_account_prefs").map((c) => [c.args["account_id"], (c.args["prefs"] as { default_for_new: boolean }).default_for_new])).toEqual([
      [2, false],
      [3, true],
    ]);
    await waitFor(() => expect(screen.getByRole("button", { name: "New messages come from" }).textContent).toBe("c@example.org"));
  });

  it("saved mail cleared closes the reader, reloads the list and syncs every inbox; the account offer leads to the sign-in and Not now back", async () => {
    const { core, frame } = await renderFrame({ clear_saved_mail: {}, sync_account: {} });
    act(() => frame().openSettings("advanced"));
    fireEvent.click(await screen.findByRole("button", { name: "Clear and download again" }));
    const generation = frame().listGeneration;
    const syncs = core.calls("sync_account").length;
    fireEvent.click(screen.getByRole("button", { name: "Yes, clear it" }));
    await screen.findByText("Cleared. Your mail is downloading again.");
    expect(frame().listGeneration).toBe(generation + 1);
    await waitFor(() => expect(core.calls("sync_account").length).toBeGreaterThan(syncs));

    act(() => frame().openSettings("account"));
    expect(await screen.findByText("Your account")).toBeTruthy();
    // Signed out with inboxes: the offer of the first inbox's address, with a way back.
    fireEvent.click(screen.getByRole("button", { name: "Set up a free account" }));
    await screen.findByText("Use Velmio on your other devices");
    expect(screen.getByText("a@example.org")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await screen.findByText("Settings", { selector: ".nav-label" });
  });

  it("a team action on Settings › Team counts a team change and reloads the accounts", async () => {
    const acme = { team_id: 7, name: "Acme", status: "ready", role: "owner", me: 1, members: [{ user_id: 1, email: "me@example.org", role: "owner" }] };
    const { core, frame } = await renderFrame({
      auth_status: { state: "ready", email: "me@example.org", device_id: 1 },
      vault_sync: { changed: false },
      pending_devices: [],
      teams_status: { teams: [] },
      teams_refresh: { teams: [] },
      team_create: acme,
      team_invites: [],
      team_templates: [],
    });
    expect(frame().teamChanges).toBe(0);
    act(() => frame().openSettings("team"));
    fireEvent.click(await screen.findByRole("button", { name: "Start a team" }));
    fireEvent.input(screen.getByLabelText("Team name"), { target: { value: "Acme" } });
    const loads = core.calls("list_accounts").length;
    fireEvent.click(screen.getByRole("button", { name: "Create team" }));
    await waitFor(() => expect(frame().teamChanges).toBe(1));
    await waitFor(() => expect(core.calls("list_accounts").length).toBe(loads + 1));
  });
});
