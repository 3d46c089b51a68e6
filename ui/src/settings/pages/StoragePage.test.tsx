import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FolderHealth, InboxHealth as InboxRecord, MailHealth } from "../../generated/records";
import { fakeCore } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../../frame/SettingsContext";
import { HEALTH_EVERY_MS, StoragePage, lastSyncText, stillToDownload } from "./StoragePage";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function folder(fields: Partial<FolderHealth> & Pick<FolderHealth, "id">): FolderHealth {
  return { name: `F${fields.id}`, role: "", server_total: null, saved: 0, last_synced_at: null, problem: null, bodies_to_come: 0, ...fields };
}

function inbox(fields: Partial<InboxRecord> & Pick<InboxRecord, "account_id">): InboxRecord {
  return { email: `box${fields.account_id}@example.org`, last_try: null, last_ok: null, problem: null, folders: [], ...fields };
}

function drawPage() {
  render(
    <SettingsProvider>
      <StoragePage />
    </SettingsProvider>,
  );
}

const block = (email: string) => screen.getByText(email).closest(".inbox-health") as HTMLElement;

describe("the Storage figures", () => {
  it.each([
    ["an unknown server total counts only the bodies to come", [folder({ id: 1, server_total: null, saved: 40, bodies_to_come: 3 })], 3],
    ["a known total counts what is not saved yet", [folder({ id: 1, server_total: 50, saved: 40, bodies_to_come: 2 })], 12],
    ["a server total below saved counts nothing", [folder({ id: 1, server_total: 30, saved: 40 })], 0],
    ["the folders add up", [folder({ id: 1, server_total: 5, saved: 0 }), folder({ id: 2, saved: 7, bodies_to_come: 1 })], 6],
  ])("%s", (_, folders, count) => {
    expect(stillToDownload(inbox({ account_id: 1, folders }))).toBe(count);
  });

  it.each([
    [null, "Not yet"],
    [1_700_000_000 - 30, "just now"],
    [1_700_000_000 - 5 * 60, "5 min ago"],
    [1_700_000_000 - 59 * 60, "59 min ago"],
  ])("the last good sync %s reads %s", (lastOk, text) => {
    expect(lastSyncText(lastOk, 1_700_000_000)).toBe(text);
  });

  it("an hour or more shows the date and time with a capital first letter", () => {
    const text = lastSyncText(1_700_000_000 - 7200, 1_700_000_000);
    expect(text).toMatch(/2023/);
    expect(text[0]).toBe(text[0]!.toUpperCase());
  });
});

describe("the Storage page", () => {
  // The units the page names, as disks count them: 1 MB is a million bytes, not 1,048,576.
  it.each([
    [999, "999 B"],
    [1000, "1 KB"],
    [999_499, "999 KB"],
    [999_500, "1.0 MB"],
    [1_048_576, "1.0 MB"],
    [29_360_128, "29.4 MB"],
  ])("%i bytes read %s", async (bytes, text) => {
    fakeCore(bridge, { mail_health: { bytes, inboxes: [] } });
    drawPage();
    await waitFor(() => expect(screen.getByText("Room used on this device").closest(".settings-row")!.querySelector(".settings-figure")?.textContent).toBe(text));
    expect(screen.queryByText("Inboxes")).toBeNull();
  });

  it("each inbox's head line, its marks and its folder lines", async () => {
    const health: MailHealth = {
      bytes: 10,
      inboxes: [
        inbox({ account_id: 1, last_ok: null, folders: [folder({ id: 1, name: "INBOX", server_total: 3000, saved: 1766 })] }),
        inbox({ account_id: 2, last_ok: Math.floor(Date.now() / 1000) - 10, folders: [folder({ id: 2, name: "INBOX", server_total: 9, saved: 9 })] }),
        inbox({ account_id: 3, problem: "Login refused", last_ok: Math.floor(Date.now() / 1000) - 600, folders: [folder({ id: 3, saved: 4 })] }),
        inbox({ account_id: 4, folders: [folder({ id: 4, name: "Archive", server_total: 20, saved: 5, problem: "No such folder" })] }),
      ],
    };
    fakeCore(bridge, { mail_health: health });
    drawPage();
    await screen.findByText("box1@example.org");

    const first = block("box1@example.org");
    expect(first.querySelector(".inbox-health-state")!.textContent).toBe("1,234 still to download.");
    expect(first.querySelector(".inbox-health-when")!.textContent).toBe("Not yet");
    expect(first.querySelector(".health-bad")).toBeNull();
    const head = first.querySelector("button")!;
    expect(head.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(head);
    expect(head.getAttribute("aria-expanded")).toBe("true");
    expect(first.querySelector(".inbox-health-count")!.textContent).toBe("1,766 of 3,000");

    const second = block("box2@example.org");
    expect(second.querySelector(".inbox-health-state")!.textContent).toBe("Everything's here.");
    expect(second.querySelector(".inbox-health-when")!.textContent).toBe("just now");

    const third = block("box3@example.org");
    expect(third.querySelector(".inbox-health-state")!.textContent).toBe("Last try failed: Login refused");
    expect(third.querySelector(".inbox-health-state")!.classList.contains("health-bad")).toBe(true);
    expect(third.querySelector(".inbox-health-when")!.classList.contains("health-bad")).toBe(true);
    expect(third.querySelector(".inbox-health-when")!.textContent).toBe("10 min ago");
    expect(third.querySelector("button")!.getAttribute("aria-expanded")).toBe("false");

    // A folder with a problem opens its block at once and marks the line, not the time.
    const fourth = block("box4@example.org");
    expect(fourth.querySelector("button")!.getAttribute("aria-expanded")).toBe("true");
    expect(fourth.querySelector(".inbox-health-state")!.classList.contains("health-bad")).toBe(true);
    expect(fourth.querySelector(".inbox-health-when")!.classList.contains("health-bad")).toBe(false);
    expect(fourth.querySelector(".inbox-health-count.health-bad")!.textContent).toBe("5 of 20");
    expect(screen.getByText("No such folder").classList.contains("health-bad")).toBe(true);
  });

  it("asks again every five seconds; a failure shows its message over the last good answer; leaving stops", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let answer: () => MailHealth = () => ({ bytes: 2048, inboxes: [inbox({ account_id: 1, folders: [folder({ id: 1, server_total: 10, saved: 2 })] })] });
    const core = fakeCore(bridge, { mail_health: () => answer() });
    drawPage();
    await screen.findByText("8 still to download.");
    expect(core.calls("mail_health")).toHaveLength(1);

    answer = () => ({ bytes: 2048, inboxes: [inbox({ account_id: 1, folders: [folder({ id: 1, server_total: 10, saved: 10 })] })] });
    await act(async () => void (await vi.advanceTimersByTimeAsync(HEALTH_EVERY_MS)));
    await screen.findByText("Everything's here.");
    expect(core.calls("mail_health")).toHaveLength(2);

    answer = () => {
      throw { code: "store", message: "The store is locked." };
    };
    await act(async () => void (await vi.advanceTimersByTimeAsync(HEALTH_EVERY_MS)));
    await screen.findByText("The store is locked.");
    expect(screen.getByText("Everything's here.")).toBeTruthy();
    expect(screen.getByText("2 KB")).toBeTruthy();

    cleanup();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3 * HEALTH_EVERY_MS)));
    expect(core.calls("mail_health")).toHaveLength(3);
  });

  it("Keep whole emails from stores keep_mail", async () => {
    const core = fakeCore(bridge, { app_settings: { keep_mail: "year" }, mail_health: { bytes: 0, inboxes: [] }, set_setting: {} });
    drawPage();
    const menu = await screen.findByRole("button", { name: "Keep whole emails from" });
    expect(menu.textContent).toBe("The past year");
    fireEvent.click(menu);
    fireEvent.click(screen.getByRole("menuitem", { name: "The past 3 months" }));
    await waitFor(() => expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "keep_mail", value: "quarter" }]));
  });
});
