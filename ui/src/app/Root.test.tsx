import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import { makeThread } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { Root } from "./Root";
import { useSettings } from "../frame/SettingsContext";

afterEach(() => {
  cleanup();
  delete document.documentElement.dataset["theme"];
});

const two = [
  { id: 1, email: "a@example.org" },
  { id: 2, email: "b@example.org" },
];

/** Renders the root with a sidebar slot that hands out the frame's operations. */
function renderRoot() {
  const seen: { frame: FrameApi | null } = { frame: null };
  function Probe({ frame }: { frame: FrameApi }) {
    seen.frame = frame;
    const { settings, change } = useSettings();
    return (
      <div data-testid="probe" data-view={JSON.stringify(frame.view)}>
        <select aria-label="density" value={settings["density"] ?? "comfortable"} onChange={(e) => void change("density", (e.currentTarget as HTMLSelectElement).value)}>
          <option value="comfortable">comfortable</option>
          <option value="compact">compact</option>
        </select>
      </div>
    );
  }
  render(<Root slots={{ sidebar: (frame) => <Probe frame={frame} /> }} />);
  return seen;
}

describe("the root", () => {
  it("signed out with two accounts shows the frame; the panel hears the state", async () => {
    fakeCore(bridge, { list_accounts: two });
    renderRoot();
    await screen.findByTestId("probe");
    expect(document.querySelector(".app-frame")).not.toBeNull();
    await waitFor(() => expect(bridge.emitted).toContainEqual({ label: "panel", event: "sign-in-changed", payload: "signed_out" }));
  });

  it("signed out with no account shows the welcome card with no way back; its sign-in link opens the e-mail sign-in", async () => {
    fakeCore(bridge, { auth_options: { google: false } });
    renderRoot();
    await screen.findByText("Welcome to Velmio");
    expect(screen.getByText("Connect the inbox you use and your mail opens right away. It stays on this device, and there's no account to make.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Already have an account? Sign in" }));
    await screen.findByText("Sign in to Velmio");
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Continue with Google" })).toBeNull();
  });

  it.each([
    ["needs_setup", "Setting up your account…"],
    ["linking", "Signing in…"],
  ])("the state %s shows its sign-in screen", async (state, text) => {
    fakeCore(bridge, { auth_status: { state }, finish_setup: () => new Promise(() => {}), link_status: () => new Promise(() => {}) });
    renderRoot();
    await screen.findByText(text);
  });

  it("signed in, the frame shows the first waiting device's prompt; answered it goes; a revoked session signs the frame out", async () => {
    // The poll's 5 s pass on a fake clock; the rest of the page runs in real time.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    onTestFinished(() => void vi.useRealTimers());
    const laptop = { id: 7, name: "Work laptop", number: "482913", created_at: 1 };
    let waiting = [laptop];
    let state = "ready";
    const core = fakeCore(bridge, {
      auth_status: () => ({ state, email: "me@example.org", device_id: 1 }),
      list_accounts: () => (state === "ready" ? two : []),
      vault_sync: { changed: false },
      pending_devices: () => {
        if (state !== "ready") throw { code: "session_revoked", message: "This device was signed out." };
        return waiting;
      },
      reject_device: () => {
        waiting = [];
        return null;
      },
    });
    renderRoot();
    await screen.findByTestId("probe");
    const prompt = await screen.findByRole("dialog", { name: "Allow a new device" });
    expect(prompt.textContent).toContain("482913");
    fireEvent.click(screen.getByRole("button", { name: "Not me" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Allow a new device" })).toBeNull());
    expect(core.calls("reject_device")).toEqual([{ cmd: "reject_device", args: { id: 7 } }]);
    // The account server ends the session: the next poll hears it and the root asks again.
    state = "signed_out";
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    await screen.findByText("Welcome to Velmio");
    expect(screen.queryByTestId("probe")).toBeNull();
  });

  it("a failing auth_status shows only \"Velmio couldn't start\" with the message", async () => {
    fakeCore(bridge, {
      auth_status: () => {
        throw { code: "store", message: "The mail store could not be opened." };
      },
    });
    renderRoot();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Velmio couldn't startThe mail store could not be opened.");
  });

  it("the welcome screen's own failing list_accounts shows a card with only its problem line", async () => {
    let n = 0;
    const core = fakeCore(bridge, {
      list_accounts: () => {
        if (++n === 1) return [];
        throw { code: "store", message: "Couldn't read your inboxes." };
      },
    });
    renderRoot();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Couldn't read your inboxes.");
    expect(document.querySelector(".welcome-card")!.querySelectorAll("input, button, h1")).toHaveLength(0);
    expect(core.calls("list_accounts")).toHaveLength(2);
  });

  it("a new device id rebuilds the frame from scratch", async () => {
    const core = fakeCore(bridge, { list_accounts: two, auth_status: { state: "signed_out", device_id: 1 } });
    const seen = renderRoot();
    await screen.findByTestId("probe");
    act(() => seen.frame!.switchView({ kind: "drafts" }));
    await waitFor(() => expect(screen.getByTestId("probe").dataset["view"]).toBe('{"kind":"drafts"}'));
    // The same id keeps the frame; another id starts a new one in All.
    act(() => seen.frame!.signedOut());
    await waitFor(() => expect(core.calls("auth_status")).toHaveLength(2));
    expect(screen.getByTestId("probe").dataset["view"]).toBe('{"kind":"drafts"}');
    core.answers["auth_status"] = { state: "signed_out", device_id: 2 };
    act(() => seen.frame!.signedOut());
    await waitFor(() => expect(screen.getByTestId("probe").dataset["view"]).toBe('{"kind":"all"}'));
  });
});

describe("the lock gate", () => {
  it("shows the lock screen while locked, asks to unlock once on its own, and the frame after lock-changed", async () => {
    const core = fakeCore(bridge, { list_accounts: two, app_lock_state: { locked: true } });
    core.shell["unlock_app"] = () => {
      throw "Unknown shell command: unlock_app";
    };
    renderRoot();
    await screen.findByText("Velmio is locked");
    expect(screen.getByText("Use your login password to open your mail.")).toBeTruthy();
    expect(document.querySelector(".app-frame")).toBeNull();
    await screen.findByText("Unknown shell command: unlock_app");
    expect(core.shellCalls("unlock_app")).toEqual([{ reason: "unlock Velmio" }]);
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    await waitFor(() => expect(core.shellCalls("unlock_app")).toHaveLength(2));

    core.answers["app_lock_state"] = { locked: false };
    act(() => bridge.fire("lock-changed", null));
    await screen.findByTestId("probe");
    core.answers["app_lock_state"] = { locked: true };
    act(() => bridge.fire("lock-changed", null));
    await screen.findByText("Velmio is locked");
    expect(document.querySelector(".app-frame")).toBeNull();
  });
});

describe("the settings context", () => {
  it("puts the visual settings on the root element and tells the shell the theme", async () => {
    const core = fakeCore(bridge, {
      list_accounts: two,
      app_settings: { theme: "dark", density: "compact", preview_lines: "3", reading_size: "large" },
    });
    renderRoot();
    await screen.findByTestId("probe");
    const root = document.documentElement.dataset;
    expect([root["theme"], root["density"], root["preview"], root["reading"]]).toEqual(["dark", "compact", "3", "large"]);
    expect(core.shellCalls("set_window_theme")).toContainEqual({ theme: "dark" });

    core.answers["app_settings"] = { theme: "system" };
    act(() => bridge.fire("settings-changed", null));
    await waitFor(() => expect(root["theme"]).toBeUndefined());
    expect([root["density"], root["preview"], root["reading"]]).toEqual(["comfortable", "1", "normal"]);
    expect(core.shellCalls("set_window_theme").at(-1)).toEqual({ theme: "system" });
  });

  it("a refused save puts the control back to the stored value", async () => {
    const core = fakeCore(bridge, {
      list_accounts: two,
      app_settings: { density: "comfortable" },
      set_setting: () => {
        throw { code: "invalid", message: "That setting can't be changed." };
      },
    });
    renderRoot();
    const select = (await screen.findByLabelText("density")) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "compact" } });
    expect(document.documentElement.dataset["density"]).toBe("compact");
    await waitFor(() => expect(core.calls("app_settings")).toHaveLength(2));
    await waitFor(() => expect(select.value).toBe("comfortable"));
    expect(document.documentElement.dataset["density"]).toBe("comfortable");
    expect(core.calls("set_setting")).toEqual([{ cmd: "set_setting", args: { key: "density", value: "compact" } }]);
  });
});

describe("the frame", () => {
  const folders = (args: Record<string, unknown>) =>
    args["account_id"] === 1
      ? [{ id: 11, account_id: 1, name: "INBOX", role: "inbox", unread: 3 }, { id: 12, account_id: 1, name: "Work", role: "folder", unread: 5 }]
      : [{ id: 21, account_id: 2, name: "INBOX", role: "inbox", unread: 4 }];

  it.each([
    ["on", 7],
    ["off", 0],
  ])("with dock_badge %s the badge shows %d while the panel hears the total; 0 when the frame goes", async (dock, badge) => {
    const core = fakeCore(bridge, { list_accounts: two, list_folders: folders, app_settings: { dock_badge: dock } });
    const { unmount } = render(<Root />);
    await waitFor(() => expect(core.shellCalls("set_dock_badge")).toContainEqual({ count: badge }));
    expect(bridge.emitted).toContainEqual({ label: "panel", event: "unread-changed", payload: 7 });
    unmount();
    expect(core.shellCalls("set_dock_badge").at(-1)).toEqual({ count: 0 });
  });

  it("opens the clicked banner's conversation at start and on banner-clicked", async () => {
    const core = fakeCore(bridge, {
      list_accounts: two,
      list_folders: folders,
      thread_summary: (a: Record<string, unknown>) => ({ account_id: a["account_id"], thread_id: a["thread_id"], folder_id: 11 }),
      get_thread: { messages: [] },
    });
    core.shell["clicked_banner"] = [1, "t1"];
    const seen = renderRoot();
    await waitFor(() => expect(seen.frame?.open).toEqual({ account_id: 1, thread_id: "t1", folder_id: 11 }));
    act(() => seen.frame!.switchView({ kind: "calendar" }));
    core.shell["clicked_banner"] = [2, "t2"];
    act(() => bridge.fire("banner-clicked", null));
    await waitFor(() => expect(seen.frame?.open?.thread_id).toBe("t2"));
    expect(seen.frame!.view).toEqual({ kind: "all" });
    expect(core.calls("get_thread").map((c) => c.args["thread_id"])).toEqual(["t1", "t2"]);
  });

  it("in the full layout travel back closes the open conversation before leaving the view", async () => {
    fakeCore(bridge, { list_accounts: two, list_folders: folders, app_settings: { layout: "full" }, get_thread: { messages: [] } });
    const seen = renderRoot();
    await screen.findByTestId("probe");
    expect(document.querySelector(".app-frame")!.getAttribute("data-layout")).toBe("full");
    act(() => seen.frame!.switchView({ kind: "folder", folderId: 11 }));
    act(() => seen.frame!.openConversation(makeThread({ account_id: 1, thread_id: "t1", folder_id: 11 })));
    await waitFor(() => expect(document.querySelector(".app-frame")!.getAttribute("data-pane")).toBe("reader"));
    act(() => bridge.fire("travel", "back"));
    await waitFor(() => expect(seen.frame!.open).toBeNull());
    expect(seen.frame!.view).toEqual({ kind: "folder", folderId: 11 });
    act(() => bridge.fire("travel", "back"));
    await waitFor(() => expect(seen.frame!.view).toEqual({ kind: "all" }));
  });

  it("choosing an account shows its inbox; open_first selected starts there once", async () => {
    fakeCore(bridge, { list_accounts: two, list_folders: folders, app_settings: { open_first: "selected" } });
    const seen = renderRoot();
    await waitFor(() => expect(seen.frame?.view).toEqual({ kind: "folder", folderId: 11 }));
    act(() => seen.frame!.chooseAccount(2));
    await waitFor(() => expect(seen.frame!.view).toEqual({ kind: "folder", folderId: 21 }));
    expect(seen.frame!.chosenAccount).toBe(2);
    act(() => seen.frame!.back());
    await waitFor(() => expect(seen.frame!.view).toEqual({ kind: "folder", folderId: 11 }));
    // The entry carries its account, which is chosen again.
    expect(seen.frame!.chosenAccount).toBe(1);
  });

  it("follows travel, show-unread and open-settings, and leaves a deleted folder's view for All", async () => {
    fakeCore(bridge, { list_accounts: two, list_folders: folders });
    const seen = renderRoot();
    await screen.findByTestId("probe");
    await waitFor(() => expect(seen.frame!.foldersByAccount[1]).toBeDefined());
    act(() => seen.frame!.switchView({ kind: "folder", folderId: 12 }));
    act(() => seen.frame!.switchView({ kind: "drafts" }));
    act(() => seen.frame!.setFolders(1, seen.frame!.foldersByAccount[1]!.filter((f) => f.id !== 12)));
    act(() => bridge.fire("travel", "back"));
    await waitFor(() => expect(seen.frame!.view).toEqual({ kind: "all" }));
    expect(seen.frame!.canForward).toBe(true);
    act(() => bridge.fire("open-settings", null));
    await waitFor(() => expect(seen.frame!.settingsPage).toBe("general"));
    act(() => seen.frame!.switchView({ kind: "contacts" }));
    act(() => bridge.fire("show-unread", null));
    await waitFor(() => expect(seen.frame!.view).toEqual({ kind: "all" }));
    expect([seen.frame!.unreadOnly, seen.frame!.smartTab, seen.frame!.settingsPage]).toEqual([true, "all", null]);
  });
});

describe("the frame's connect screen", () => {
  const manual = { provider: "other", name: "Your email provider", method: "manual", imap_host: "", imap_port: 993, smtp_host: "", smtp_port: 0, smtp_security: "tls", usernames: [], source: "none" };

  it("opened with accounts: Cancel returns to the settings page; an added account replaces its twin and clears needsSignIn", async () => {
    const core = fakeCore(bridge, {
      list_accounts: two,
      find_provider: manual,
      add_account: { id: 2, email: "b@example.org", display_name: "Bee" },
      mail_health: [],
    });
    const seen = renderRoot();
    await screen.findByTestId("probe");
    act(() => seen.frame!.openSettings("mail"));
    act(() => seen.frame!.openConnect());
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await screen.findByTestId("probe");
    expect(seen.frame!.settingsPage).toBe("mail");

    act(() => seen.frame!.markNeedsSignIn(2));
    act(() => seen.frame!.openConnect());
    fireEvent.input(await screen.findByLabelText("Email address"), { target: { value: "b@example.org" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.input(await screen.findByLabelText("Mail server (IMAP)"), { target: { value: "localhost" } });
    fireEvent.input(document.getElementById("connect-password")!, { target: { value: "pw" } });
    const health = core.calls("mail_health").length;
    fireEvent.click(screen.getByRole("button", { name: "Connect inbox" }));
    await screen.findByTestId("probe");
    expect(seen.frame!.accounts).toEqual([two[0], { id: 2, email: "b@example.org", display_name: "Bee" }]);
    expect(seen.frame!.needsSignIn.has(2)).toBe(false);
    expect(core.calls("mail_health").length).toBe(health + 1);
  });

  it("without accounts it has no Cancel", async () => {
    let n = 0;
    // The root sees an account (so the frame shows); the frame's own list is empty.
    fakeCore(bridge, { list_accounts: () => (++n === 1 ? two : []) });
    renderRoot();
    await screen.findByText("Connect an inbox");
    expect(screen.getByText("Your mail is saved only on your own devices. You can connect as many inboxes as you like.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });
});

describe("the page's context menu", () => {
  it("is kept for fields, editors, selectable text and selected text only", async () => {
    fakeCore(bridge, { list_accounts: two });
    renderRoot();
    await screen.findByTestId("probe");
    const host = document.createElement("div");
    host.innerHTML = '<input id="f"><textarea id="t"></textarea><div contenteditable="true" id="e"></div><p class="selectable"><span id="s">x</span></p><p id="plain">y</p>';
    document.body.append(host);
    const shown = (id: string) => fireEvent.contextMenu(document.getElementById(id)!);
    expect(["f", "t", "e", "s", "plain"].map(shown)).toEqual([true, true, true, true, false]);
    host.remove();
  });
});
