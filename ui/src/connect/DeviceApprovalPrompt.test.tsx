import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { chooseLanguageForTesting } from "../i18n";
import { DeviceApprovalPrompt } from "./DeviceApprovalPrompt";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  chooseLanguageForTesting("en");
});

const device = { id: "d1", name: "Work laptop", number: "482913" };

describe("DeviceApprovalPrompt", () => {
  it("ignores Escape and sends the number as listed", async () => {
    const core = fakeCore(bridge, { approve_device: null });
    const done = vi.fn();
    render(<DeviceApprovalPrompt device={device} done={done} />);
    expect(screen.getByRole("dialog", { name: "Allow a new device" })).toBeTruthy();
    expect(screen.getByText("Allow Work laptop to use your inboxes?")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(core.calls("approve_device")).toEqual([{ cmd: "approve_device", args: { id: "d1", number: "482913" } }]);
  });

  it.each([
    ["en", "Too many wrong numbers, so that device was refused."],
    ["de", "Zu viele falsche Zahlen, deshalb wurde dieses Gerät abgewiesen."],
  ])("an engine refusal closes it 2.5 s later (%s)", async (lang, shown) => {
    chooseLanguageForTesting(lang);
    vi.useFakeTimers();
    fakeCore(bridge, {
      approve_device: () => {
        throw { code: "invalid", message: "Too many wrong numbers, so that device was refused." };
      },
    });
    const done = vi.fn();
    render(<DeviceApprovalPrompt device={device} done={done} />);
    fireEvent.click(screen.getAllByRole("button")[1]!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByRole("alert").textContent).toBe(shown);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2400);
    });
    expect(done).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("any other failure stays, with the buttons usable again", async () => {
    fakeCore(bridge, {
      reject_device: () => {
        throw { code: "network", message: "Couldn't reach Velmio. Check your connection." };
      },
    });
    const done = vi.fn();
    render(<DeviceApprovalPrompt device={device} done={done} />);
    fireEvent.click(screen.getByRole("button", { name: "Not me" }));
    await screen.findByText("Couldn't reach Velmio. Check your connection.");
    expect((screen.getByRole("button", { name: "Not me" }) as HTMLButtonElement).disabled).toBe(false);
    await new Promise((r) => setTimeout(r, 50));
    expect(done).not.toHaveBeenCalled();
  });
});
