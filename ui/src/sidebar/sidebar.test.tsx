import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Account, Folder } from "../generated/records";
import { makeAccount, makeFolder } from "../test-support/records";
import { fakeHttp } from "../test-support/testkit";
import { ARRANGEMENT_KEY, arrange, mergeOrder, readArrangement, withHidden, withMove } from "./arrangement";
import { dragTarget, shiftOf } from "./DragReorder";
import { movedToArchiveText, sidebarViews } from "./FrameSidebar";
import type { FrameApi } from "../frame/slots";
import { DownloadProgress, FolderMoveItems, SearchUpdateProgress } from "./parts";
import { Sidebar, type SidebarProps, type SidebarView } from "./Sidebar";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("the arrangement", () => {
  const ids = (xs: { id: string }[]) => xs.map((x) => x.id);
  const items = ["a", "b", "c", "d", "e"].map((id) => ({ id }));
  it.each([
    ["nothing arranged keeps the given order", [], [], ["a", "b", "c", "d", "e"], []],
    ["arranged items first, the others after in the given order", ["d", "b"], [], ["d", "b", "a", "c", "e"], []],
    ["ids no longer given are skipped", ["x", "c", "y", "a"], [], ["c", "a", "b", "d", "e"], []],
    ["hidden items leave the shown list in arranged order", ["e", "d"], ["d", "a"], ["e", "b", "c"], ["d", "a"]],
  ])("%s", (_name, order, hidden, shown, hiddenOut) => {
    const got = arrange(items, (x) => x.id, { order, hidden });
    expect(ids(got.shown)).toEqual(shown);
    expect(ids(got.hidden)).toEqual(hiddenOut);
  });

  it("merges a move into the stored order, keeping ids of items not shown", () => {
    expect(mergeOrder(["c", "a"], ["a", "gone", "c", "hidden"])).toEqual(["c", "a", "gone", "hidden"]);
    const next = withMove({ views: { order: ["x"], hidden: ["h"] } }, "views", ["a", "b", "c"], 2, 0);
    expect(next.views).toEqual({ order: ["c", "a", "b", "x"], hidden: ["h"] });
    expect(withHidden(next, "views", "h", false).views!.hidden).toEqual([]);
    expect(withHidden(next, "folders:a@b", "INBOX", true)["folders:a@b"]).toEqual({ order: [], hidden: ["INBOX"] });
  });

  it.each([["not json"], ["[1,2]"], ['{"views": 3}'], ['{"views": {"order": "a", "hidden": [1, "b"]}}']])("reads %s without failing", (raw) => {
    localStorage.setItem(ARRANGEMENT_KEY, raw);
    const got = readArrangement(localStorage);
    for (const g of Object.values(got)) expect(g.order.every((x) => typeof x === "string") && g.hidden.every((x) => typeof x === "string")).toBe(true);
  });

  it("drags within the list: target rounding, clamping at both ends, the others shifting toward the start", () => {
    expect(dragTarget(1, 4, 30, 14)).toEqual({ offset: 14, target: 1 });
    expect(dragTarget(1, 4, 30, 16)).toEqual({ offset: 16, target: 2 });
    expect(dragTarget(1, 4, 30, -500)).toEqual({ offset: -30, target: 0 });
    expect(dragTarget(1, 4, 30, 500)).toEqual({ offset: 60, target: 3 });
    expect(dragTarget(0, 1, 0, 50)).toEqual({ offset: 0, target: 0 });
    expect([0, 1, 2, 3].map((i) => shiftOf(i, 1, 3, 30))).toEqual([0, 0, -30, -30]);
    expect([0, 1, 2, 3].map((i) => shiftOf(i, 2, 0, 30))).toEqual([30, 30, 0, 0]);
  });
});

const account: Account = makeAccount({ id: 1, email: "me@example.org", prefs: { in_all_inbox: true } });
const folder = (id: number, role: string, name: string, unread = 0): Folder => makeFolder({ id, account_id: 1, role, name, path: name, unread });
const FOLDERS = [folder(10, "inbox", "INBOX", 3), folder(11, "sent", "Sent"), folder(12, "folder", "Receipts"), folder(13, "folder", "Trips")];

function draw(over: Partial<SidebarProps> = {}) {
  const calls: string[] = [];
  const props: SidebarProps = {
    accounts: [account],
    chosenAccount: 1,
    foldersByAccount: { 1: FOLDERS },
    shownFolder: null,
    allShown: true,
    draftsShown: false,
    draftsCount: () => 0,
    views: [],
    download: null,
    paused: false,
    setPaused: (on) => calls.push(`paused ${on}`),
    rail: false,
    showAll: () => calls.push("all"),
    pickAccount: (id) => calls.push(`account ${id}`),
    pickFolder: (id) => calls.push(`folder ${id}`),
    showDrafts: () => calls.push("drafts"),
    connect: () => calls.push("connect"),
    toggleRail: () => calls.push("rail"),
    chosen: () => calls.push("chosen"),
    folderAdded: (f) => calls.push(`added ${f.name}`),
    folderDeleted: (f, moved) => calls.push(`deleted ${f.name} ${moved}`),
    storage: localStorage,
    ...over,
  };
  const result = render(<Sidebar {...props} />);
  const rerender = (more: Partial<SidebarProps>) => result.rerender(<Sidebar {...props} {...more} />);
  return { ...result, calls, rerender };
}

const folderList = () => screen.getByRole("list", { name: "Folders" });
const rowNames = (list: HTMLElement) => within(list).getAllByRole("button").map((b) => b.textContent);
const views = (...ids: string[]): SidebarView[] => ids.map((id) => ({ id, label: id, more: id.startsWith("m"), action: () => {} }));

describe("the sidebar", () => {
  it("counts everything hidden and still lists the hidden items, greyed and usable", () => {
    localStorage.setItem(ARRANGEMENT_KEY, JSON.stringify({ views: { order: [], hidden: ["v1", "m1"] }, "folders:me@example.org": { order: [], hidden: FOLDERS.map((f) => f.path) } }));
    const { calls } = draw({ views: views("v1", "m1"), shownFolder: 12, allShown: false });
    expect(screen.queryByRole("list", { name: "Folders" })).toBeNull();
    expect(screen.queryByRole("button", { name: "More" })).toBeNull();
    const toggle = screen.getByRole("button", { name: "6 hidden" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(toggle);
    const hiddenRow = screen.getByRole("button", { name: "Receipts" });
    // Hiding the folder being shown keeps it shown and reachable.
    expect(hiddenRow.getAttribute("aria-current")).toBe("page");
    expect(hiddenRow.className).toContain("nav-item-hidden");
    fireEvent.click(hiddenRow);
    expect(calls).toContain("folder 12");
  });

  it("hides and shows an item from its menu, and offers deleting only for ordinary folders", () => {
    draw();
    fireEvent.contextMenu(screen.getByRole("button", { name: "Sent" }));
    expect(screen.getByRole("menu", { name: "Sidebar item actions" })).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: "Delete folder…" })).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "Hide from sidebar" }));
    expect(rowNames(folderList())).toEqual(["Inbox3", "Receipts", "Trips"]);
    expect(JSON.parse(localStorage.getItem(ARRANGEMENT_KEY)!)).toEqual({ "folders:me@example.org": { order: [], hidden: ["Sent"] } });
    fireEvent.click(screen.getByRole("button", { name: "1 hidden" }));
    fireEvent.contextMenu(screen.getByRole("button", { name: "Sent" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Show in sidebar" }));
    expect(screen.queryByRole("button", { name: "1 hidden" })).toBeNull();
    fireEvent.contextMenu(screen.getByRole("button", { name: "Receipts" }));
    expect(screen.getByRole("menuitem", { name: "Delete folder…" })).toBeTruthy();
  });

  it("names no key that nothing in the window binds, in the sidebar or its account menu", () => {
    const { container } = draw({ back: () => {}, forward: () => {}, compose: () => {}, openSettings: () => {} });
    fireEvent.click(container.querySelector(".account-switcher")!);
    screen.getByRole("menu", { name: "Switch account" });
    // Settings' Ctrl+comma is the shell's accelerator; no other key is named.
    expect(document.body.textContent!.match(/Ctrl\+./g)).toEqual(["Ctrl+,"]);
    expect(document.querySelector("[data-tip-key], .menu-key")).toBeNull();
  });

  it("moves a focused row with Alt+Up and Alt+Down and stores the new order", () => {
    draw();
    const trips = screen.getByRole("button", { name: "Trips" });
    fireEvent.keyDown(trips, { key: "ArrowUp", altKey: true });
    expect(rowNames(folderList())).toEqual(["Inbox3", "Sent", "Trips", "Receipts"]);
    fireEvent.keyDown(screen.getByRole("button", { name: "Inbox3" }), { key: "ArrowUp", altKey: true });
    expect(rowNames(folderList())[0]).toBe("Inbox3");
    expect(JSON.parse(localStorage.getItem(ARRANGEMENT_KEY)!)["folders:me@example.org"].order).toEqual(["INBOX", "Sent", "Trips", "Receipts"]);
    expect(folderList().querySelector("li")!.getAttribute("aria-keyshortcuts")).toBe("Alt+ArrowUp Alt+ArrowDown");
  });

  it("shows the extra Drafts row only for an account with local drafts and no drafts folder", () => {
    const { calls, rerender } = draw({ draftsCount: () => 2 });
    fireEvent.click(screen.getByRole("button", { name: "Drafts2" }));
    expect(calls).toEqual(["chosen", "drafts"]);
    rerender({ foldersByAccount: { 1: [...FOLDERS, folder(14, "drafts", "Drafts")] } });
    expect(screen.getAllByRole("button", { name: /^Drafts/ }).map((b) => b.closest("ul") === folderList())).toEqual([true]);
    expect(within(folderList()).getByRole("button", { name: "Drafts2" })).toBeTruthy();
    rerender({ draftsCount: () => 0 });
    expect(screen.queryByRole("button", { name: /^Drafts\d/ })).toBeNull();
  });

  it("opens the More list by itself while one of its views is current, and by the user for good", () => {
    const { rerender } = draw({ views: views("v1", "m1", "m2") });
    const more = screen.getByRole("button", { name: "More" });
    expect(more.getAttribute("aria-expanded")).toBe("false");
    rerender({ views: [...views("v1"), { ...views("m1")[0]!, current: true }, ...views("m2")] });
    expect(screen.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).toBe("true");
    expect(localStorage.getItem("sidebar-more")).toBeNull();
    rerender({ views: views("v1", "m1", "m2") });
    expect(screen.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(localStorage.getItem("sidebar-more")).toBe("open");
    expect(screen.getByRole("button", { name: "m2" })).toBeTruthy();
  });

  it("counts All Inbox over the accounts in it, and names rows in rail mode", () => {
    const other: Account = makeAccount({ id: 2, email: "b@example.org", prefs: { in_all_inbox: false } });
    draw({ accounts: [account, other], foldersByAccount: { 1: FOLDERS, 2: [{ ...folder(20, "inbox", "INBOX", 7), account_id: 2 }] }, rail: true });
    expect(screen.getByRole("button", { name: "All Inbox" }).textContent).toContain("3");
    expect(screen.getByRole("button", { name: "Inbox, 3 unread" }).getAttribute("data-tip")).toBe("Inbox, 3 unread");
    expect(screen.getByRole("button", { name: "Expand sidebar" })).toBeTruthy();
  });
});

describe("tag views", () => {
  it("lists the tags that carry a conversation, in the tag list's order, and opens a tag's view", () => {
    const switchView = vi.fn();
    const tags = [
      { id: 4, name: "Owed", colour: "red", count: 2 },
      { id: 2, name: "paid", colour: "green", count: 1 },
      { id: 9, name: "Unused", colour: "blue", count: 0 },
    ];
    const frame = { view: { kind: "tag", tagId: 2, name: "paid" }, tags, laterCounts: {}, drafts: [], switchView } as unknown as FrameApi;
    const views = sidebarViews(frame).filter((v) => v.id.startsWith("tag:"));
    expect(views.map((v) => [v.id, v.label, v.colour, v.current])).toEqual([
      ["tag:4", "Owed", "red", false],
      ["tag:2", "paid", "green", true],
    ]);
    views[0]!.action();
    expect(switchView).toHaveBeenCalledWith({ kind: "tag", tagId: 4, name: "Owed" });
  });
});

describe("Later views", () => {
  it.each([
    [{}, ["purchases"]],
    [{ snoozed: 0, reminders: 0, muted: 0, screener: 3 }, ["purchases", "screener"]],
    [{ snoozed: 1, muted: 1, screener: 0 }, ["purchases", "snoozed", "scheduled", "muted"], [{ id: 3, send_at: 9 }]],
    [{ snoozed: 1, muted: 1, screener: 2 }, ["purchases", "screener", "snoozed", "scheduled", "muted"], [{ id: 3, send_at: 9 }]],
    [{ snoozed: 2, muted: 1 }, ["purchases", "snoozed", "muted"]],
    [{ snoozed: 1, reminders: 4, muted: 1 }, ["purchases", "snoozed", "reminders", "muted"]],
    [{ reminders: 4, muted: 1 }, ["purchases", "reminders", "scheduled", "muted"], [{ id: 3, send_at: 9 }, { id: 4, send_at: null }]],
    [{}, ["purchases", "scheduled"], [{ id: 3, send_at: 9 }]],
    [{}, ["purchases"], [{ id: 4, send_at: null }]],
  ])("with the counts %j: %j before the tags", (laterCounts, ids, drafts: unknown[] = []) => {
    const frame = { view: { kind: "all" }, tags: [{ id: 1, name: "Owed", colour: "red", count: 1 }], laterCounts, drafts, switchView: vi.fn() } as unknown as FrameApi;
    expect(sidebarViews(frame).map((v) => v.id)).toEqual(["ask", "calendar", "contacts", "newsletters", ...ids, "tag:1"]);
  });

  it("marks the shown Later list current and opens a list when chosen", () => {
    const switchView = vi.fn();
    const frame = { view: { kind: "later", which: "snoozed" }, tags: [], laterCounts: { snoozed: 1 }, drafts: [], switchView } as unknown as FrameApi;
    const views = sidebarViews(frame);
    expect(views.map((v) => [v.label, v.current])).toEqual([
      ["Ask AI", false],
      ["Calendar", false],
      ["Contacts", false],
      ["Newsletters", false],
      ["Purchases", false],
      ["Snoozed", true],
    ]);
    views[4]!.action();
    expect(switchView).toHaveBeenCalledWith({ kind: "later", which: "purchases" });
    views[1]!.action();
    expect(switchView).toHaveBeenLastCalledWith({ kind: "calendar" });
    views[3]!.action();
    expect(switchView).toHaveBeenLastCalledWith({ kind: "newsletters" });
    views[0]!.action();
    expect(switchView).toHaveBeenLastCalledWith({ kind: "ask" });
    expect(views[0]!.tag).toBe("Beta");
  });

  it("shows New senders with the screener's count, current on the screener, opening it", () => {
    const switchView = vi.fn();
    const frame = { view: { kind: "screener" }, tags: [], laterCounts: { screener: 2 }, drafts: [], switchView } as unknown as FrameApi;
    const entry = sidebarViews(frame).find((v) => v.id === "screener")!;
    expect([entry.label, entry.count, entry.current]).toEqual(["New senders", 2, true]);
    entry.action();
    expect(switchView).toHaveBeenCalledWith({ kind: "screener" });
  });

  it("keeps Purchases current while its Subscriptions tab is shown", () => {
    const frame = { view: { kind: "subscriptions" }, tags: [], laterCounts: {}, drafts: [], switchView: vi.fn() } as unknown as FrameApi;
    expect(sidebarViews(frame).find((v) => v.id === "purchases")?.current).toBe(true);
  });
});

describe("Contacts view", () => {
  it("is always listed under More, current while shown, and opens Contacts", () => {
    const switchView = vi.fn();
    const frame = { view: { kind: "contacts" }, tags: [], laterCounts: {}, drafts: [], switchView } as unknown as FrameApi;
    const contacts = sidebarViews(frame).find((v) => v.id === "contacts")!;
    expect([contacts.label, contacts.more, contacts.current]).toEqual(["Contacts", true, true]);
    contacts.action();
    expect(switchView).toHaveBeenCalledWith({ kind: "contacts" });
  });
});

describe("team names", () => {
  it("asks teams_status only once an account is shared, and reads team without an answer", async () => {
    let fail = false;
    const http = fakeHttp(() => (fail ? Response.json({ code: "invalid", message: "no" }, { status: 400 }) : Response.json({ teams: [{ team_id: 7, name: "Support" }] })));
    const { rerender } = draw();
    await new Promise((r) => setTimeout(r, 0));
    expect(http.sent).toEqual([]);
    const shared: Account = makeAccount({ id: 1, email: "me@example.org", prefs: { in_all_inbox: true, team_shared: true, team_id: 7 } });
    rerender({ accounts: [shared] });
    await waitFor(() => expect(http.sent.map((s) => s.cmd)).toEqual(["teams_status"]));
    fireEvent.click(screen.getByRole("button", { name: "me@example.org" }));
    await screen.findByText("Support");
    cleanup();
    fail = true;
    draw({ accounts: [shared] });
    fireEvent.click(screen.getByRole("button", { name: "me@example.org" }));
    await waitFor(() => expect(http.sent.length).toBe(2));
    expect(screen.getByText("team")).toBeTruthy();
  });
});

describe("folder dialogs", () => {
  it("keeps Create folder disabled for a blank name and keeps refusals in the dialog", async () => {
    let refuse = true;
    const http = fakeHttp((body) =>
      refuse
        ? Response.json({ code: "invalid", message: "You already have a folder called Receipts." }, { status: 400 })
        : Response.json({ id: 40, account_id: 1, name: (body.args as { name: string }).name, role: "folder", unread: 0 }),
    );
    const { calls } = draw();
    fireEvent.click(screen.getByRole("button", { name: "New folder" }));
    const dialog = screen.getByRole("dialog");
    const create = within(dialog).getByRole("button", { name: "Create folder" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText("Folder name"), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText("Folder name"), { target: { value: "Receipts" } });
    fireEvent.click(create);
    await screen.findByText("You already have a folder called Receipts.");
    expect(create.disabled).toBe(false);
    refuse = false;
    fireEvent.click(create);
    await waitFor(() => expect(calls).toContain("added Receipts"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(http.sent.map((s) => s.cmd)).toEqual(["create_folder", "create_folder"]);
    expect(http.sent[1]!.args).toEqual({ account_id: 1, name: "Receipts" });
  });

  it("deletes a folder, handing on the moved count; a refusal stays in the dialog", async () => {
    let refuse = true;
    fakeHttp(() =>
      refuse
        ? Response.json({ code: "invalid", message: "This folder has folders inside it. Delete those first." }, { status: 400 })
        : Response.json({ moved: 4 }),
    );
    const { calls } = draw();
    fireEvent.contextMenu(screen.getByRole("button", { name: "Receipts" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete folder…" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Delete Receipts?")).toBeTruthy();
    expect(within(dialog).getByText("Any emails in it move to Archive.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete folder" }));
    await screen.findByText("This folder has folders inside it. Delete those first.");
    refuse = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete folder" }));
    await waitFor(() => expect(calls).toContain("deleted Receipts 4"));
    expect(movedToArchiveText(4)).toBe("4 emails moved to Archive.");
    expect(movedToArchiveText(1)).toBe("1 email moved to Archive.");
    expect(movedToArchiveText(0)).toBeNull();
  });
});

describe("download progress and move items", () => {
  it.each([
    [null, false, "Connecting to your inbox", null],
    [1200, false, "Downloading 300/1,200", "Pause"],
    [1200, true, "Paused 300/1,200", "Resume"],
  ])("total %s paused %s", (total, paused, text, link) => {
    const flips: boolean[] = [];
    render(<DownloadProgress done={300} total={total} paused={paused} setPaused={(on) => flips.push(on)} />);
    expect(screen.getByText(text)).toBeTruthy();
    if (link) {
      fireEvent.click(screen.getByRole("button", { name: link }));
      expect(flips).toEqual([!paused]);
    } else expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows the search index's update with its count and no button", () => {
    render(<SearchUpdateProgress done={12000} total={48000} />);
    expect(screen.getByText("Updating search 12,000/48,000")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("offers an account's folders by path, or the four roles across accounts", () => {
    const moved: unknown[] = [];
    const { rerender } = render(<FolderMoveItems folders={null} move={(to) => moved.push(to)} close={() => {}} />);
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Inbox", "Archive", "Spam", "Trash"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Spam" }));
    rerender(<FolderMoveItems folders={FOLDERS} move={(to) => moved.push(to)} close={() => {}} />);
    fireEvent.click(screen.getByRole("menuitem", { name: "Receipts" }));
    expect(moved).toEqual([{ role: "junk" }, { path: "Receipts" }]);
  });
});

