import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkForUpdate, resetUpdatesForTesting, restartToUpdate } from "./state";
import { LATER_KEY, UpdateBar } from "./UpdateBar";
import { UpdateNote } from "./UpdateNote";

function offer(version: string, notes: string | null) {
  resetUpdatesForTesting(async (cmd) => (cmd === "update_check" ? { version, notes } : null));
  return checkForUpdate("stable", false);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetUpdatesForTesting(null);
});

describe("UpdateBar", () => {
  it("shows a ready update with the restart text when its notes are blank", async () => {
    await offer("1.2.0", "  ");
    render(<UpdateBar channel="stable" />);
    const bar = screen.getByRole("status");
    expect(bar.textContent).toContain("Velmio 1.2.0 is ready");
    expect(bar.textContent).toContain("Restart takes a few seconds. Your drafts are kept.");
    expect(screen.getByRole("button", { name: "Restart" }).getAttribute("title")).toBe("Your drafts are kept.");
  });

  it("hides for one day for that version only after Later", async () => {
    await offer("1.2.0", "Faster search.");
    const { unmount } = render(<UpdateBar channel="stable" />);
    expect(screen.getByRole("status").textContent).toContain("Faster search.");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(JSON.parse(localStorage.getItem(LATER_KEY)!)).toEqual({ version: "1.2.0", until: Date.now() + 86_400_000 });
    unmount();

    vi.setSystemTime(Date.now() + 86_399_000);
    const second = render(<UpdateBar channel="stable" />);
    expect(screen.queryByRole("status")).toBeNull();
    second.unmount();

    await offer("1.3.0", null);
    render(<UpdateBar channel="stable" />);
    expect(screen.getByRole("status").textContent).toContain("Velmio 1.3.0 is ready");
  });

  it("after a failed install says why and offers Try again, even while snoozed", async () => {
    const failure = "The update couldn't be put in place. Your current version still works.";
    resetUpdatesForTesting(async (cmd) => {
      if (cmd === "update_check") return { version: "1.2.0", notes: "Faster search." };
      if (cmd === "update_install") throw failure;
      return null;
    });
    await checkForUpdate("stable", false);
    localStorage.setItem(LATER_KEY, JSON.stringify({ version: "1.2.0", until: Date.now() + 60_000 }));
    await restartToUpdate("stable");
    render(<UpdateBar channel="stable" />);
    const bar = screen.getByRole("status");
    expect(bar.hasAttribute("data-failed")).toBe(true);
    expect(bar.textContent).toContain("Update didn't install");
    expect(bar.textContent).toContain(failure);
    expect(bar.textContent).not.toContain("Faster search.");
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("counts a snooze record that does not read as none", async () => {
    localStorage.setItem(LATER_KEY, "{not json");
    await offer("1.2.0", null);
    render(<UpdateBar channel="stable" />);
    expect(screen.getByRole("status")).toBeTruthy();
  });
});

describe("UpdateNote", () => {
  it("is a status row, or an icon button on the rail, only while an update is ready", async () => {
    resetUpdatesForTesting(async () => null);
    const none = render(<UpdateNote rail={false} channel="stable" />);
    expect(none.container.textContent).toBe("");
    none.unmount();

    await offer("1.2.0", null);
    const row = render(<UpdateNote rail={false} channel="stable" />);
    expect(screen.getByRole("status").textContent).toContain("Update ready");
    expect(screen.getByRole("button", { name: "Restart" }).getAttribute("title")).toBe(
      "Velmio 1.2.0 is ready. Restart to use it. Your drafts are kept.",
    );
    row.unmount();

    render(<UpdateNote rail={true} channel="stable" />);
    const button = screen.getByRole("button", { name: "Velmio 1.2.0 is ready. Restart to use it. Your drafts are kept." });
    expect(button.classList.contains("update-note-rail")).toBe(true);
  });
});
