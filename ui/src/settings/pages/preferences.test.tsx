import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateState } from "../../updates";
import { makeAccount, makeThread } from "../../test-support/records";
import { fakeCore, held } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

// The update state is the updates area's; here only what the section shows of it.
const updates = vi.hoisted(() => ({
  state: { version: null, checking: false, ready: null, restarting: false, said: null, failed: null, noFeed: false } as UpdateState,
  checks: [] as [string, boolean][],
  restarts: [] as string[],
}));
vi.mock("../../updates", () => ({
  NO_FEED: "This build has no update feed, so it doesn't check for updates.",
  useUpdateState: () => updates.state,
  checkForUpdate: (channel: string, byUser: boolean) => void updates.checks.push([channel, byUser]),
  restartToUpdate: (channel: string) => void updates.restarts.push(channel),
}));

import { SettingsProvider } from "../../frame/SettingsContext";
import { AdvancedPage } from "./AdvancedPage";
import { AppearancePage } from "./AppearancePage";
import { GeneralPage } from "./GeneralPage";
import { NotificationsPage, hourLabel } from "./NotificationsPage";
import { ShortcutsPage } from "./ShortcutsPage";
import { WritingPage } from "./WritingPage";
import { LayoutPicker, ListPreview, WritingPreview } from "./previews";

const idle: UpdateState = { version: null, checking: false, ready: null, restarting: false, said: null, failed: null, noFeed: false };

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});
beforeEach(() => {
  updates.state = { ...idle };
  updates.checks.length = 0;
  updates.restarts.length = 0;
});

function draw(page: ComponentChildren) {
  render(<SettingsProvider>{page}</SettingsProvider>);
}

/** A device with the given pointers, as the `pointer` media queries see it. */
function pointers(coarse: boolean, anyFine: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query === "(pointer: coarse)" ? coarse : query === "(any-pointer: fine)" ? anyFine : false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
}

const row = (label: string) => screen.queryByText(label, { selector: ".settings-row-label" });
const toggle = (name: string) => screen.getByRole("switch", { name }) as HTMLInputElement;
const labels = () => [...document.querySelectorAll(".settings-row-label")].map((l) => l.textContent);

/** Everything on the defaults the engine answers, with the changes of a case. */
const defaults = {
  smart_tabs: "on",
  open_first: "all",
  open_tab: "all",
  show_in_menu_bar: "on",
  show_in_dock: "on",
  open_at_login: "off",
  alerts: "on",
  alert_sound: "on",
  alert_tone: "Chime",
  alert_details: "on",
  alert_preview: "off",
  alert_menu_bar: "on",
  quiet_hours: "off",
  quiet_start: "22",
  quiet_end: "7",
  update_channel: "stable",
};

describe("the General page", () => {
  it.each([
    ["smart tabs off hides the tab that opens first", { smart_tabs: "off" }, { hidden: ["Tab that opens first"], disabled: [] }],
    ["smart tabs on shows it", {}, { shown: ["Tab that opens first"], disabled: [] }],
    ["the taskbar off disables the tray switch alone", { show_in_dock: "off" }, { disabled: ["Show in the tray"] }],
    ["the tray off disables the taskbar switch alone", { show_in_menu_bar: "off" }, { disabled: ["Show in the taskbar"] }],
  ])("%s", async (_, settings, expected: { shown?: string[]; hidden?: string[]; disabled: string[] }) => {
    pointers(false, true);
    fakeCore(bridge, { app_settings: { ...defaults, ...settings } });
    draw(<GeneralPage />);
    await screen.findByText("Group emails into conversations");
    for (const label of expected.shown ?? []) expect(row(label)).not.toBeNull();
    for (const label of expected.hidden ?? []) expect(row(label)).toBeNull();
    const disabled = screen.getAllByRole("switch").filter((s) => (s as HTMLInputElement).disabled);
    expect(disabled.map((s) => s.getAttribute("aria-label"))).toEqual(expected.disabled);
  });

  it.each([
    ["a touch-only device", true, false, false],
    ["a touch screen with a mouse", true, true, true],
    ["a desktop", false, true, true],
  ])("on %s: System and Updates shown unless touch only", async (_, coarse, fine, shown) => {
    pointers(coarse, fine);
    fakeCore(bridge, { app_settings: defaults });
    draw(<GeneralPage />);
    await screen.findByText("Reading");
    expect(screen.queryByText("System") !== null).toBe(shown);
    expect(screen.queryByText("Updates") !== null).toBe(shown);
    expect(row("Open at login") !== null).toBe(shown);
  });

  it("a stored System switch tells the shell; a refused one springs back and tells it nothing", async () => {
    pointers(false, true);
    let refuse = false;
    const core = fakeCore(bridge, {
      app_settings: defaults,
      set_setting: () => {
        if (refuse) throw { code: "invalid", message: "Velmio has to stay in the menu bar or the Dock." };
        return {};
      },
    });
    draw(<GeneralPage />);
    fireEvent.click(await screen.findByRole("switch", { name: "Open at login" }));
    await waitFor(() => expect(core.shellCalls("set_open_at_login")).toEqual([{ on: true }]));
    expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "open_at_login", value: "on" }]);

    refuse = true;
    fireEvent.click(toggle("Show in the taskbar"));
    expect(toggle("Show in the taskbar").checked).toBe(false);
    await waitFor(() => expect(toggle("Show in the taskbar").checked).toBe(true));
    expect(core.shellCalls("set_dock_icon")).toEqual([]);
  });

  it.each([
    ["nothing yet", {}, "Updates wait until you restart.", "Check for updates"],
    ["what the last check said", { said: "You have the newest version." }, "You have the newest version.", "Check for updates"],
    ["an update ready", { ready: { version: "2.1.0", notes: null } }, "Velmio 2.1.0 is downloaded. Restart to use it. Your drafts are kept.", "Restart to update"],
    [
      "a failed restart",
      { ready: { version: "2.1.0", notes: null }, failed: "The update couldn't be put in place. Your current version still works.", said: "x" },
      "The update couldn't be put in place. Your current version still works.",
      "Try again",
    ],
  ])("the Updates help with %s", async (_, state, help, button) => {
    pointers(false, true);
    updates.state = { ...idle, version: "2.0.0", ...state };
    fakeCore(bridge, { app_settings: { ...defaults, update_channel: "beta" } });
    draw(<GeneralPage />);
    const first = (await screen.findByText("Velmio 2.0.0")).closest(".settings-row") as HTMLElement;
    expect(first.querySelector(".settings-row-help")!.textContent).toBe(help);
    fireEvent.click(within(first).getByRole("button", { name: button }));
    if (button === "Check for updates") expect(updates.checks).toEqual([["beta", true]]);
    else expect(updates.restarts).toEqual(["beta"]);
  });

  it("a build without an update feed says so where the check was, with no button to check", async () => {
    pointers(false, true);
    updates.state = { ...idle, version: "2.0.0", noFeed: true };
    fakeCore(bridge, { app_settings: defaults });
    draw(<GeneralPage />);
    const first = (await screen.findByText("Velmio 2.0.0")).closest(".settings-row") as HTMLElement;
    expect(first.querySelector(".settings-row-help")!.textContent).toBe("This build has no update feed, so it doesn't check for updates.");
    expect(within(first).queryByRole("button")).toBeNull();
  });

  it("checking disables the button; early versions write beta and stable; no version reads Velmio", async () => {
    pointers(false, true);
    updates.state = { ...idle, checking: true };
    const core = fakeCore(bridge, { app_settings: defaults, set_setting: {} });
    draw(<GeneralPage />);
    expect(((await screen.findByRole("button", { name: "Checking…" })) as HTMLButtonElement).disabled).toBe(true);
    expect(row("Velmio")).not.toBeNull();
    fireEvent.click(toggle("Get early versions"));
    await waitFor(() => expect(toggle("Get early versions").checked).toBe(true));
    fireEvent.click(toggle("Get early versions"));
    await waitFor(() => expect(core.calls("set_setting").map((c) => c.args["value"])).toEqual(["beta", "stable"]));
  });
});

describe("the Notifications page", () => {
  it.each([
    ["alerts off leaves one switch", { alerts: "off" }, ["Notify me about new email"]],
    [
      "everything on",
      {},
      [
        "Notify me about new email",
        "Which email",
        "Play a sound",
        "Sound",
        "Test notification",
        "Show the sender and subject",
        "Show a preview of the message",
        "Show new mail in the tray",
        "Quiet hours",
      ],
    ],
    [
      "no sound, no details, tray off, quiet hours on",
      { alert_sound: "off", alert_details: "off", show_in_menu_bar: "off", quiet_hours: "on" },
      ["Notify me about new email", "Which email", "Play a sound", "Test notification", "Show the sender and subject", "Quiet hours", "From", "Until"],
    ],
    [
      "the tray off hides the tray text and nothing else",
      { show_in_menu_bar: "off" },
      [
        "Notify me about new email",
        "Which email",
        "Play a sound",
        "Sound",
        "Test notification",
        "Show the sender and subject",
        "Show a preview of the message",
        "Quiet hours",
      ],
    ],
  ])("%s", async (_, settings, shown) => {
    fakeCore(bridge, { app_settings: { ...defaults, ...settings } });
    draw(<NotificationsPage />);
    await screen.findByText("Notify me about new email");
    expect(labels()).toEqual(shown);
    expect(screen.getAllByRole("switch").every((s) => !(s as HTMLInputElement).disabled)).toBe(true);
  });

  it.each([
    [0, "12 AM"],
    [1, "1 AM"],
    [11, "11 AM"],
    [12, "12 PM"],
    [13, "1 PM"],
    [23, "11 PM"],
  ])("hour %i reads %s", (hour, label) => {
    expect(hourLabel(hour)).toBe(label);
  });

  it("plays a tone only when another one is chosen; the system sound is offered under its Linux name", async () => {
    const core = fakeCore(bridge, { app_settings: defaults, set_setting: {} });
    draw(<NotificationsPage />);
    const menu = await screen.findByRole("button", { name: "Sound" });
    expect(core.shellCalls("preview_alert_tone")).toEqual([]);

    fireEvent.click(menu);
    fireEvent.click(screen.getByRole("menuitem", { name: "Chime" }));
    fireEvent.click(screen.getByRole("button", { name: "Sound" }));
    expect(screen.getByRole("menuitem", { name: "System sound" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Glass" }));
    await waitFor(() => expect(core.shellCalls("preview_alert_tone")).toEqual([{ tone: "Glass" }]));
    expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "alert_tone", value: "Glass" }]);

    // Showing the row again (sound off, then on) is not a change of tone.
    fireEvent.click(toggle("Play a sound"));
    await waitFor(() => expect(row("Sound")).toBeNull());
    fireEvent.click(toggle("Play a sound"));
    await screen.findByRole("button", { name: "Sound" });
    expect(core.shellCalls("preview_alert_tone")).toHaveLength(1);
  });

  it("Send a test calls the engine and shows nothing when it fails", async () => {
    const core = fakeCore(bridge, {
      app_settings: defaults,
      alert_test: () => {
        throw { code: "unavailable", message: "No notification service" };
      },
    });
    draw(<NotificationsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Send a test" }));
    await waitFor(() => expect(core.calls("alert_test")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("No notification service")).toBeNull();
  });
});

describe("the Appearance page", () => {
  const checked = () => screen.getByRole("radio", { checked: true, name: /Email beside|Full width/ }).textContent;

  it.each([
    ["side", "Email beside the list"],
    [undefined, "Email beside the list"],
    ["anything", "Email beside the list"],
    ["full", "Full width, like Gmail"],
  ])("a stored layout %s shows %s chosen", async (layout, label) => {
    fakeCore(bridge, { app_settings: layout === undefined ? {} : { layout } });
    draw(<LayoutPicker />);
    await screen.findByRole("radiogroup", { name: "Layout" });
    expect(checked()).toBe(label);
  });

  it("choosing the full layout writes it; the language menu leads with Follow the system", async () => {
    const core = fakeCore(bridge, { app_settings: { theme: "system" }, list_all: [], set_setting: {} });
    draw(<AppearancePage />);
    fireEvent.click(await screen.findByRole("radio", { name: /Full width/ }));
    await waitFor(() => expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "layout", value: "full" }]));
    expect(within(screen.getByRole("radiogroup", { name: "Theme" })).getByRole("radio", { checked: true }).textContent).toBe("Follow the system");
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "Follow the system",
      "English",
      "Deutsch",
      "Español",
      "Français",
      "Português",
      "日本語",
      "한국어",
      "中文",
    ]);
  });
});

describe("the list preview", () => {
  const subjects = () => [...document.querySelectorAll(".list-preview .thread-subject")].map((s) => s.textContent);
  const rows = (n: number) =>
    Array.from({ length: n }, (_, i) => makeThread({ account_id: 1, thread_id: `t${i}`, subject: `S${i}`, lead_address: `p${i}@example.org`, last_date: 1_700_000_000 }));

  it("shows the two samples until real rows come, and keeps them when there are none", async () => {
    const answer = held<unknown>();
    fakeCore(bridge, { list_all: () => answer.promise });
    draw(<ListPreview />);
    await waitFor(() => expect(subjects()).toEqual(["Q4 launch plan", "Invoice 1042 for October"]));
    expect(document.querySelector(".list-preview")!.getAttribute("aria-hidden")).toBe("true");
    await act(async () => answer.resolve([]));
    expect(subjects()).toEqual(["Q4 launch plan", "Invoice 1042 for October"]);
  });

  it("asks for twelve inbox rows; a failed picture walk keeps the first two", async () => {
    const core = fakeCore(bridge, { list_all: rows(12) });
    draw(<ListPreview />);
    await waitFor(() => expect(subjects()).toEqual(["S0", "S1"]));
    expect(core.calls("list_all")[0]!.args).toMatchObject({ role: "inbox", limit: 12 });
    await waitFor(() => expect(core.calls("avatar")).toHaveLength(1));
    expect(subjects()).toEqual(["S0", "S1"]);
  });

  it("the walk skips risky senders and shows the first row with the first that has a picture", async () => {
    const listed = rows(6);
    listed[3]!.risk = 2;
    const core = fakeCore(bridge, {
      list_all: listed,
      avatar: ({ address }: Record<string, unknown>) => ({ picture: address === "p3@example.org" || address === "p4@example.org" ? "data:image/png;base64,AA==" : null }),
    });
    draw(<ListPreview />);
    await waitFor(() => expect(subjects()).toEqual(["S0", "S4"]));
    expect(core.calls("avatar").map((c) => c.args["address"])).toEqual(["p0@example.org", "p1@example.org", "p2@example.org", "p4@example.org"]);
  });
});

describe("the Writing page", () => {
  const ann = makeAccount({ id: 1, email: "ann@example.org", prefs: { label: "Work" } });
  const bo = makeAccount({ id: 2, email: "bo@example.org", prefs: { default_for_new: true } });

  it("offers the default inbox only with more than one, by label or address, and hands over the choice", async () => {
    fakeCore(bridge, { app_settings: {} });
    const chosen: (number | null)[] = [];
    draw(<WritingPage accounts={[ann]} saveDefaultInbox={(id) => chosen.push(id)} />);
    await screen.findByText("Undo send");
    expect(row("New messages come from")).toBeNull();
    cleanup();

    draw(<WritingPage accounts={[ann, bo]} saveDefaultInbox={(id) => chosen.push(id)} />);
    const menu = await screen.findByRole("button", { name: "New messages come from" });
    expect(menu.textContent).toBe("bo@example.org");
    fireEvent.click(menu);
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["The selected inbox", "Work", "bo@example.org"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Work" }));
    fireEvent.click(screen.getByRole("button", { name: "New messages come from" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "The selected inbox" }));
    expect(chosen).toEqual([1, null]);
    expect(screen.getByText("Used by Ctrl+R and the quick reply box.")).toBeTruthy();
  });

  it.each([
    [{ font: "georgia", font_size: "16", quote: "on" }, "georgia", "16", true],
    [{ quote: "off" }, null, null, false],
  ])("the preview takes the font and size as the compose window does: %o", async (settings, font, size, quoted) => {
    fakeCore(bridge, { app_settings: settings });
    draw(<WritingPreview />);
    const preview = (await screen.findByText("Hi Zode,")).closest(".writing-preview")!;
    expect(preview.getAttribute("data-font")).toBe(font);
    expect(preview.getAttribute("data-font-size")).toBe(size);
    expect(screen.queryByText("On Nov 1, Zode Zora wrote:") !== null).toBe(quoted);
  });
});

describe("the Shortcuts page", () => {
  it("shows Ctrl for the command key", async () => {
    fakeCore(bridge);
    draw(<ShortcutsPage />);
    await screen.findByText("Switch to each inbox");
    const keysOf = (label: string) => row(label)!.closest(".settings-row")!.querySelector(".kbd")!.textContent;
    expect(keysOf("Switch to each inbox")).toBe("Ctrl+2, Ctrl+3…");
    expect(keysOf("Send")).toBe("Ctrl+Enter");
    expect(keysOf("Select one more")).toBe("Ctrl click");
    expect(keysOf("Collapse or expand the sidebar")).toBe("Ctrl+\\");
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Writing", "Moving around", "Email list", "Single keys"]);
  });
});

describe("the Advanced page", () => {
  it("asks first; Keep clears nothing; a clear changes the help and tells the host", async () => {
    const core = fakeCore(bridge, { clear_saved_mail: {} });
    let cleared = 0;
    draw(<AdvancedPage onCleared={() => cleared++} />);
    fireEvent.click(await screen.findByRole("button", { name: "Clear and download again" }));
    expect(screen.getByText("Clear saved mail on this device?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(core.calls("clear_saved_mail")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Clear and download again" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, clear it" }));
    await screen.findByText("Cleared. Your mail is downloading again.");
    expect(core.calls("clear_saved_mail")).toHaveLength(1);
    expect(cleared).toBe(1);
  });

  it("a failed clear shows its message and keeps the help", async () => {
    fakeCore(bridge, {
      clear_saved_mail: () => {
        throw { code: "store", message: "The disk is full." };
      },
    });
    let cleared = 0;
    draw(<AdvancedPage onCleared={() => cleared++} />);
    fireEvent.click(await screen.findByRole("button", { name: "Clear and download again" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, clear it" }));
    await screen.findByText("The disk is full.");
    expect(screen.getByText("Downloads this computer's copy again. Your mail and drafts are kept.")).toBeTruthy();
    expect(cleared).toBe(0);
  });
});
