import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { onSenderPicturesCleared } from "../../components/avatar";
import { SettingsProvider } from "../../frame/SettingsContext";
import { isPictureSender } from "../../reader/pictureSenders";
import { PrivacyPage } from "./PrivacyPage";

afterEach(() => cleanup());

function drawPage() {
  render(
    <SettingsProvider>
      <PrivacyPage />
    </SettingsProvider>,
  );
}

const base = { image_senders: [], privacy_stats: { images_held: 0, trackers: [] }, pgp_keys_list: [], set_setting: {} };
const lockGroup = () => screen.getByRole("radiogroup", { name: "Lock with your login password" });
const checked = () => within(lockGroup()).getByRole("radio", { checked: true }).textContent;

describe("the Privacy page", () => {
  it.each([
    [1, "1 email"],
    [2, "2 emails"],
  ])("%i email held back reads %s; no tracker section until one is known", async (n, text) => {
    fakeCore(bridge, { ...base, privacy_stats: { images_held: n, trackers: [] } });
    drawPage();
    const row = (await screen.findByText("Pictures held back")).closest(".settings-row")!;
    expect(row.querySelector(".settings-figure")!.textContent).toBe(text);
    expect(screen.queryByText("Who tried to track you")).toBeNull();
  });

  it("known trackers are listed with their counts; failed figures leave the row away", async () => {
    fakeCore(bridge, { ...base, privacy_stats: { images_held: 3, trackers: [{ company: "Acme Pixel", seen: 1 }] } });
    drawPage();
    await screen.findByText("Who tried to track you");
    expect(screen.getByText("Acme Pixel").closest(".settings-row")!.querySelector(".settings-figure")!.textContent).toBe("1 email");
    cleanup();
    fakeCore(bridge, {
      ...base,
      privacy_stats: () => {
        throw { code: "store", message: "no" };
      },
    });
    drawPage();
    await screen.findByText("Pictures in emails");
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("Pictures held back")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("removing the last picture sender shows None yet at once and tells the engine", async () => {
    const core = fakeCore(bridge, { ...base, image_senders: ["Bo@Example.org"], set_sender_images: () => new Promise(() => {}) });
    drawPage();
    fireEvent.click(await screen.findByRole("button", { name: "Remove bo@example.org" }));
    const section = screen.getByText("Senders whose pictures always show").closest("section")!;
    expect(within(section as HTMLElement).getByText("None yet")).toBeTruthy();
    expect(isPictureSender("bo@example.org")).toBe(false);
    expect(core.calls("set_sender_images")[0]!.args).toEqual({ address: "bo@example.org", allowed: false });
  });

  it("switching sender pictures clears the picture cache only after the setting is stored", async () => {
    const saving = held<object>();
    const core = fakeCore(bridge, { ...base, app_settings: { sender_pictures: "on" }, set_setting: () => saving.promise });
    let cleared = 0;
    const stop = onSenderPicturesCleared(() => cleared++);
    drawPage();
    fireEvent.click(await screen.findByRole("switch", { name: "Show sender pictures and logos" }));
    await waitFor(() => expect(core.calls("set_setting")).toHaveLength(1));
    expect(core.calls("set_setting")[0]!.args).toEqual({ key: "sender_pictures", value: "off" });
    expect(cleared).toBe(0);
    saving.resolve({});
    await waitFor(() => expect(cleared).toBe(1));
    stop();
  });
});

describe("the app lock", () => {
  function lockCore(stored: string, proof: () => unknown) {
    const core = fakeCore(bridge, { ...base, app_settings: { app_lock: stored } });
    core.shell["prove_its_me"] = proof;
    return core;
  }
  const writes = (core: ReturnType<typeof fakeCore>) => core.calls("set_setting").map((c) => c.args["value"]);

  it("Off to When it opens asks first, and cancelling keeps Off", async () => {
    const core = lockCore("", () => false);
    drawPage();
    await screen.findByText("Lock Velmio");
    expect(checked()).toBe("Off");
    fireEvent.click(within(lockGroup()).getByRole("radio", { name: "When it opens" }));
    await waitFor(() => expect(core.shellCalls("prove_its_me")).toEqual([{ reason: "turn on locking for Velmio" }]));
    await waitFor(() => expect((within(lockGroup()).getByRole("radio", { name: "Off" }) as HTMLButtonElement).disabled).toBe(false));
    expect(checked()).toBe("Off");
    expect(writes(core)).toEqual([]);
  });

  it("Off to away with the proof given stores it; start to away asks nothing", async () => {
    const core = lockCore("off", () => true);
    drawPage();
    fireEvent.click(within(await screen.findByRole("radiogroup", { name: "Lock with your login password" })).getByRole("radio", { name: "When it opens" }));
    await waitFor(() => expect(checked()).toBe("When it opens"));
    fireEvent.click(within(lockGroup()).getByRole("radio", { name: "Also after 15 minutes away" }));
    await waitFor(() => expect(checked()).toBe("Also after 15 minutes away"));
    expect(core.shellCalls("prove_its_me")).toHaveLength(1);
    expect(writes(core)).toEqual(["start", "away"]);
  });

  it("away to Off asks too: a refusal keeps away, a failing proof shows its message under the control", async () => {
    let answer: () => unknown = () => false;
    const core = lockCore("away", () => answer());
    drawPage();
    fireEvent.click(within(await screen.findByRole("radiogroup", { name: "Lock with your login password" })).getByRole("radio", { name: "Off" }));
    await waitFor(() => expect(core.shellCalls("prove_its_me")).toEqual([{ reason: "turn off locking for Velmio" }]));
    await waitFor(() => expect((within(lockGroup()).getByRole("radio", { name: "Off" }) as HTMLButtonElement).disabled).toBe(false));
    expect(checked()).toBe("Also after 15 minutes away");

    answer = () => {
      throw "The password check isn't available.";
    };
    fireEvent.click(within(lockGroup()).getByRole("radio", { name: "Off" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("The password check isn't available.");
    expect(lockGroup().closest(".settings-row")!.contains(alert)).toBe(true);
    expect(checked()).toBe("Also after 15 minutes away");
    expect(writes(core)).toEqual([]);
  });
});
