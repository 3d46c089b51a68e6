import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeAccount } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

// The page runs in app mode: the fake bridge is on the window before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

// The frame is tested here; its pages have tests of their own and need the settings context.
vi.mock("./pages/InboxSettingsPage", async () => {
  const { SettingsPage } = await import("./blocks");
  const { accountName } = await import("../sidebar/FolderDialogs");
  return { InboxSettingsPage: ({ account }: { account: Account }) => <SettingsPage title={accountName(account)} /> };
});

// The device pages stand in as their titles.
function titleOnly(title: string) {
  return async () => {
    const { SettingsPage } = await import("./blocks");
    return () => <SettingsPage title={title} />;
  };
}
vi.mock("./pages/GeneralPage", async () => ({ GeneralPage: await titleOnly("General")() }));
vi.mock("./pages/AppearancePage", async () => ({ AppearancePage: await titleOnly("Appearance")() }));
vi.mock("./pages/NotificationsPage", async () => ({ NotificationsPage: await titleOnly("Notifications")() }));
vi.mock("./pages/WritingPage", async () => ({ WritingPage: await titleOnly("Writing")() }));
vi.mock("./pages/StoragePage", async () => ({ StoragePage: await titleOnly("Storage")() }));

import { ConfirmDialog } from "../components";
import { SettingsProvider } from "../frame/SettingsContext";
import type { Account } from "../generated/records";
import { ChoiceMenu, Segmented, SettingSwitch } from "./blocks";
import { SettingsFrame, type SettingsFrameProps } from "./SettingsFrame";

afterEach(() => cleanup());

const ann = makeAccount({ id: 1, email: "ann@example.org", prefs: { label: "Work" } });
const bo = makeAccount({ id: 2, email: "bo@example.org" });
const cy = makeAccount({ id: 3, email: "cy@example.org" });

/** The frame with recording callbacks; `page` follows changePage as the main frame's would. */
function drawFrame(options: { page?: string; accounts?: Account[]; extra?: () => ComponentChildren } = {}) {
  const did: string[] = [];
  const shown: { set: (a: Account[]) => void } = { set: () => {} };
  function Host() {
    const [page, setPage] = useState(options.page ?? "general");
    const [accounts, setAccounts] = useState(options.accounts ?? [ann, bo]);
    shown.set = setAccounts;
    const props: SettingsFrameProps = {
      page,
      email: "",
      accounts,
      foldersByAccount: {},
      changePage: (p) => {
        did.push(`page ${p}`);
        setPage(p);
      },
      close: () => did.push("close"),
      accountsChanged: () => did.push("accounts changed"),
      aiChanged: () => did.push("ai changed"),
      openThread: () => did.push("open thread"),
      disconnect: (id) => did.push(`disconnect ${id}`),
      saveDefaultInbox: (id) => did.push(`default ${id}`),
      savedMailCleared: () => did.push("saved mail cleared"),
      setUp: () => did.push("set up"),
      connect: () => did.push("connect"),
    };
    return (
      <>
        <SettingsFrame {...props} />
        {options.extra?.()}
      </>
    );
  }
  render(<Host />);
  return { did, setAccounts: (a: Account[]) => act(() => shown.set(a)) };
}

const field = () => screen.getByRole("searchbox", { name: "Search settings" }) as HTMLInputElement;
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });
/** The hits as drawn: each button's word and, when shown, the page label under it. */
const hits = () =>
  [...document.querySelectorAll(".settings-hit")].map((b) => {
    const page = b.querySelector(".settings-hit-page")?.textContent;
    const word = b.querySelector(".settings-nav-label")!.textContent!;
    return page ? `${word} / ${page}` : word;
  });

describe("the settings search", () => {
  const signatures = (inbox: string) => ["Signature", "Signature for new messages", "Signature for replies"].map((w) => `${w} / ${inbox}`);
  const SIG = ["Sign out / Profile", "Assign emails / Team", ...signatures("Work"), ...signatures("bo@example.org")];
  it.each([
    ["sig", SIG, false, false],
    ["  SIG ", SIG, false, false],
    // Every control is found by the words of its label, the app lock among them.
    ["lock", ["Blocked senders / Spam", "Lock Velmio / Privacy", "Lock with your login password / Privacy"], false, false],
    ["password", ["Lock with your login password / Privacy", "New password / Work", "New password / bo@example.org"], false, false],
    ["updates automatically", ["Download updates automatically / General"], false, false],
    [
      "inbox",
      [
        "Sort the inbox into tabs / Spam",
        "Shared inboxes / Team",
        "Inbox colour / Work",
        "Include in All Inbox / Work",
        "Disconnect this inbox / Work",
        "Inbox colour / bo@example.org",
        "Include in All Inbox / bo@example.org",
        "Disconnect this inbox / bo@example.org",
      ],
      true,
      false,
    ],
    // The label itself is a hit without the label repeated under it.
    ["storage", ["Storage"], false, false],
    ["work", ["Work"], false, false],
    ["connect", ["Allow connected apps / MCP", "Disconnect this inbox / Work", "Disconnect this inbox / bo@example.org"], true, false],
    ["zzqx", [], false, true],
  ])("%j", (query, expected, connect, none) => {
    drawFrame();
    type(query);
    expect(hits()).toEqual(expected);
    expect(screen.queryByRole("button", { name: "Connect an inbox" }) !== null).toBe(connect);
    expect(screen.queryByText("No settings found") !== null).toBe(none);
    // The groups give way to the hits.
    expect(screen.queryByRole("button", { name: "General" })).toBeNull();
  });

  it("a query matching nothing shows only \"No settings found\"", () => {
    drawFrame();
    type("zzqx");
    const nav = document.querySelector(".settings-nav-scroll")!;
    expect(nav.textContent).toBe("No settings found");
  });

  it("Enter opens the first hit; Escape with text clears it and keeps the overlay; Clear search clears", () => {
    const { did } = drawFrame();
    type("colour");
    fireEvent.submit(field().form!);
    expect(did).toEqual(["page inbox:1"]);
    expect(document.querySelector(".settings")!.hasAttribute("data-phone-page")).toBe(true);

    fireEvent.keyDown(field(), { key: "Escape" });
    expect(field().value).toBe("");
    expect(did).not.toContain("close");
    expect(screen.getByRole("button", { name: "General" })).toBeTruthy();

    type("theme");
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(field().value).toBe("");
    // An empty field lets Escape through: the overlay closes.
    fireEvent.keyDown(field(), { key: "Escape" });
    expect(did).toEqual(["page inbox:1", "close"]);
  });
});

describe("the settings overlay", () => {
  it("is a dialog on the body with the groups, aria-current on the open page, and the inboxes", () => {
    const { did } = drawFrame({ page: "mail" });
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog.parentElement).toBe(document.body);
    // Opened on a page other than the first: the narrow layout shows the page.
    expect(dialog.hasAttribute("data-phone-page")).toBe(true);
    expect([...dialog.querySelectorAll(".settings-heading")].map((h) => h.textContent)).toEqual(["App", "Email", "Data", "Account", "Inboxes"]);
    expect(screen.getByRole("button", { name: "Storage" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Storage");
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    expect(screen.getByRole("button", { name: "Work" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work");
    fireEvent.click(screen.getByRole("button", { name: "Back to inbox" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Connect an inbox" }));
    expect(did).toEqual(["page inbox:1", "close", "close", "connect"]);
  });

  it("opened on General shows the navigation first in the narrow layout; choosing a page shows it", () => {
    drawFrame();
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog.hasAttribute("data-phone-page")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    expect(dialog.hasAttribute("data-phone-page")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Back to settings" }));
    expect(dialog.hasAttribute("data-phone-page")).toBe(false);
  });

  it("an inbox page whose account is gone switches to General", () => {
    const { did, setAccounts } = drawFrame({ page: "inbox:2" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("bo@example.org");
    setAccounts([ann]);
    expect(did).toEqual(["page general"]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("General");
  });

  it("Escape closes only the confirmation dialog, then only the menu, then the overlay; its listener goes with it", () => {
    let confirmOpen = true;
    const { did } = drawFrame({
      extra: () => (
        <>
          {confirmOpen && <ConfirmDialog title="Sure?" body="" confirmLabel="Yes" keepLabel="Keep" confirm={() => {}} keep={() => did.push("keep")} />}
          <ChoiceMenu label="Pick" value="" options={[{ value: "a", label: "A" }]} choose={() => {}} />
        </>
      ),
    });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(did).toEqual(["keep"]);
    confirmOpen = false;
    // Drawn again without the dialog: a page change redraws the host.
    fireEvent.click(screen.getByRole("button", { name: "Writing" }));
    expect(document.querySelector(".scrim")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Pick" }));
    expect(screen.getByRole("menu", { name: "Pick" })).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(did).toEqual(["keep", "page writing"]);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(did).toEqual(["keep", "page writing", "close"]);
    cleanup();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(did.filter((d) => d === "close")).toHaveLength(1);
  });
});

describe("the inbox list", () => {
  const order = () => [...document.querySelectorAll(".settings-inboxes .settings-nav-label")].map((l) => l.textContent);
  const moveDown = (name: string) => fireEvent.keyDown(screen.getByRole("button", { name }).closest("li")!, { key: "ArrowDown", altKey: true });

  it("a move shows at once and sends every id; success reloads the accounts, whose change drops the held order", async () => {
    const core = fakeCore(bridge, { reorder_accounts: (args: Record<string, unknown>) => (args["account_ids"] as number[]).map((id) => ({ id })) });
    const { did, setAccounts } = drawFrame({ accounts: [ann, bo, cy] });
    expect(document.querySelectorAll(".settings-inboxes .nav-grip")).toHaveLength(3);
    moveDown("Work");
    expect(order()).toEqual(["bo@example.org", "Work", "cy@example.org"]);
    await waitFor(() => expect(did).toEqual(["accounts changed"]));
    expect(core.calls("reorder_accounts")).toEqual([{ cmd: "reorder_accounts", args: { account_ids: [2, 1, 3] } }]);
    setAccounts([cy, ann, bo]);
    expect(order()).toEqual(["cy@example.org", "Work", "bo@example.org"]);
  });

  it("a refused move puts the given order back without a message", async () => {
    fakeCore(bridge, {
      reorder_accounts: () => {
        throw { code: "store", message: "No." };
      },
    });
    const { did } = drawFrame({ accounts: [ann, bo, cy] });
    moveDown("bo@example.org");
    expect(order()).toEqual(["Work", "cy@example.org", "bo@example.org"]);
    await waitFor(() => expect(order()).toEqual(["Work", "bo@example.org", "cy@example.org"]));
    expect(did).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("one inbox has no grip and no moving", () => {
    const core = fakeCore(bridge);
    drawFrame({ accounts: [ann] });
    expect(document.querySelector(".settings-inboxes .nav-grip")).toBeNull();
    moveDown("Work");
    expect(core.calls("reorder_accounts")).toEqual([]);
  });
});

describe("the settings building blocks", () => {
  /** The blocks inside the window's settings, as every page draws them. */
  async function inSettings(children: ComponentChildren) {
    render(<SettingsProvider>{children}</SettingsProvider>);
    await screen.findByTestId("blocks");
  }

  it("SettingSwitch stores on and off and then calls back; a refused save puts the switch back", async () => {
    const stored: Record<string, string> = { sounds: "off" };
    let refuse = false;
    fakeCore(bridge, {
      app_settings: () => ({ ...stored }),
      set_setting: ({ key, value }: Record<string, unknown>) => {
        if (refuse) throw { code: "store", message: "No." };
        stored[key as string] = value as string;
        return null;
      },
    });
    const changed: boolean[] = [];
    await inSettings(
      <div data-testid="blocks">
        <SettingSwitch setting="sounds" label="Play a sound" changed={(on) => changed.push(on)} />
      </div>,
    );
    const toggle = screen.getByRole("switch", { name: "Play a sound" }) as HTMLInputElement;
    expect(toggle.checked).toBe(false);
    fireEvent.click(toggle);
    await waitFor(() => expect(changed).toEqual([true]));
    expect(stored["sounds"]).toBe("on");
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    await waitFor(() => expect(changed).toEqual([true, false]));
    expect(stored["sounds"]).toBe("off");

    refuse = true;
    fireEvent.click(toggle);
    expect(toggle.checked).toBe(true);
    await waitFor(() => expect(toggle.checked).toBe(false));
    expect(stored["sounds"]).toBe("off");
  });

  it("ChoiceMenu shows the chosen label, else \"Choose\", with a check on the chosen option", () => {
    const chosen: string[] = [];
    const options = [
      { value: "a", label: "Alpha" },
      { value: "b", label: "Beta" },
    ];
    render(
      <>
        <ChoiceMenu label="First" value="b" options={options} choose={(v) => chosen.push(v)} />
        <ChoiceMenu label="Second" value="gone" options={options} choose={(v) => chosen.push(v)} />
      </>,
    );
    expect(screen.getByRole("button", { name: "First" }).textContent).toBe("Beta");
    expect(screen.getByRole("button", { name: "Second" }).textContent).toBe("Choose");
    fireEvent.click(screen.getByRole("button", { name: "First" }));
    const menu = screen.getByRole("menu", { name: "First" });
    expect(within(menu).getAllByRole("menuitem").map((i) => [i.textContent, i.querySelector(".choice-check") !== null])).toEqual([
      ["Alpha", false],
      ["Beta", true],
    ]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Alpha" }));
    expect(chosen).toEqual(["a"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("Segmented marks the chosen option and is disabled as a whole", () => {
    const chosen: string[] = [];
    const options = ["s", "m", "l"].map((v) => ({ value: v, label: v.toUpperCase() }));
    render(
      <>
        <Segmented label="Size" value="m" options={options} choose={(v) => chosen.push(v)} />
        <Segmented label="Locked" value="m" options={options} disabled choose={(v) => chosen.push(v)} />
      </>,
    );
    const size = screen.getByRole("radiogroup", { name: "Size" });
    expect(within(size).getAllByRole("radio").map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "true", "false"]);
    fireEvent.click(within(size).getByRole("radio", { name: "L" }));
    const locked = screen.getByRole("radiogroup", { name: "Locked" });
    expect(within(locked).getAllByRole("radio").every((r) => (r as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.click(within(locked).getByRole("radio", { name: "S" }));
    expect(chosen).toEqual(["l"]);
  });
});
