import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppLink, McpStatus } from "../generated/records";
import { fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../frame/SettingsContext";
import { McpPage } from "./McpPage";

afterEach(() => cleanup());

const app = (id: string, name: string, link: string, after = ""): AppLink => ({ id, name, link, after });
const status = (apps: AppLink[], last_used: string | null = null): McpStatus => ({ apps, last_used, setup: '{\n  "mcpServers": {}\n}' });

function drawPage(answers: Record<string, unknown>, settings: Record<string, string> = {}) {
  const stored: Record<string, string> = { ...settings };
  const core = fakeCore(bridge, {
    app_settings: () => ({ ...stored }),
    set_setting: (a: Record<string, unknown>) => {
      stored[a["key"] as string] = a["value"] as string;
      return {};
    },
    ...answers,
  });
  const seeActivity = vi.fn();
  render(
    <SettingsProvider>
      <McpPage seeActivity={seeActivity} />
    </SettingsProvider>,
  );
  return { core, stored, seeActivity };
}

const rowOf = (label: string) => screen.getByText(label, { selector: ".settings-row-label" }).closest(".settings-row") as HTMLElement;
const helpOf = (label: string) => rowOf(label).querySelector(".settings-row-help")?.textContent ?? null;

describe("the MCP page's apps", () => {
  it("shows each link state's help and control", async () => {
    drawPage(
      {
        mcp_status: status([
          app("cursor", "Cursor", "not_connected"),
          app("claude", "Claude", "connected", "Quit Claude and open it again to finish."),
          app("codex", "Codex", "outdated"),
          app("vscode", "VS Code", "taken"),
          app("windsurf", "Windsurf", "unreadable"),
        ]),
      },
      { mcp_on: "on" },
    );
    await screen.findByText("Cursor");
    const seen = ["Cursor", "Claude", "Codex", "VS Code", "Windsurf"].map((n) => [n, helpOf(n), within(rowOf(n)).getByRole("button").textContent]);
    expect(seen).toEqual([
      ["Cursor", null, "Connect"],
      // Connected before this visit: the plain word, not the app's hint.
      ["Claude", "Connected", "Disconnect"],
      ["Codex", "Needs reconnecting", "Reconnect"],
      ["VS Code", "Already has a connection with this name", "Copy setup"],
      ["Windsurf", "Set this one up by hand", "Copy setup"],
    ]);
  });

  it.each<[string, AppLink[], string | null, Record<string, string>, boolean]>([
    ["no app connected and mcp_on off", [app("cursor", "Cursor", "not_connected")], null, {}, false],
    ["no app connected but mcp_on on", [app("cursor", "Cursor", "not_connected")], null, { mcp_on: "on" }, true],
    ["an app connected and mcp_on off", [app("cursor", "Cursor", "connected")], null, {}, true],
  ])("Allow connected apps with %s", async (_, apps, lastUsed, settings, shown) => {
    drawPage({ mcp_status: status(apps, lastUsed) }, settings);
    await screen.findByText("Cursor");
    expect(screen.queryByRole("switch", { name: "Allow connected apps" }) !== null).toBe(shown);
  });

  it("says a connected app is paused while mcp_on is off", async () => {
    drawPage({ mcp_status: status([app("cursor", "Cursor", "connected")]) });
    await screen.findByText("Cursor");
    expect(helpOf("Cursor")).toBe("Paused. Turn on Allow connected apps to use it.");
  });

  it("connects: every button disabled and the pressed one spinning, then the app's hint and the settings read again", async () => {
    const answer = held<McpStatus>();
    const { core, stored } = drawPage({
      mcp_status: status([app("cursor", "Cursor", "not_connected", "Restart Cursor to finish."), app("claude", "Claude", "outdated")]),
      mcp_connect: () => answer.promise,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Connect Cursor" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Connect Cursor" }).querySelector(".spinner, svg")).not.toBeNull());
    expect((screen.getByRole("button", { name: "Connect Cursor" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Reconnect Claude" }) as HTMLButtonElement).disabled).toBe(true);
    expect(core.calls("mcp_connect").map((c) => c.args)).toEqual([{ id: "cursor" }]);
    const settingsReads = core.calls("app_settings").length;
    // The core turns agent access on as it connects the first app.
    stored["mcp_on"] = "on";
    answer.resolve(status([app("cursor", "Cursor", "connected", "Restart Cursor to finish."), app("claude", "Claude", "outdated")]));
    await waitFor(() => expect(helpOf("Cursor")).toBe("Restart Cursor to finish."));
    expect(core.calls("app_settings").length).toBe(settingsReads + 1);
    expect((screen.getByRole("switch", { name: "Allow connected apps" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("button", { name: "Reconnect Claude" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows a refused connect's message and keeps the list", async () => {
    drawPage({
      mcp_status: status([app("cursor", "Cursor", "not_connected")]),
      mcp_connect: () => {
        throw { code: "invalid", message: "We couldn't safely read Cursor's settings, so we left them alone. Use Copy setup instead." };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Connect Cursor" }));
    await screen.findByText(/We couldn't safely read Cursor's settings/);
    expect(screen.getByRole("button", { name: "Connect Cursor" })).toBeTruthy();
  });

  it("shows the last use as a date, the activity row, and the setup text to copy", async () => {
    const { core, seeActivity } = drawPage({ mcp_status: status([app("cursor", "Cursor", "not_connected")], `${Date.UTC(2026, 2, 10, 9, 5) / 1000} Claude`) });
    await screen.findByText("Cursor");
    expect(helpOf("Last used")).toMatch(/Mar 10, 2026/);
    fireEvent.click(screen.getByRole("button", { name: "See activity" }));
    expect(seeActivity).toHaveBeenCalledTimes(1);
    fireEvent.click(within(rowOf("Another app")).getByRole("button", { name: "Copy setup" }));
    const dialog = screen.getByRole("dialog", { name: "Copy setup" });
    expect(dialog.querySelector("pre.setup-code")!.textContent).toBe('{\n  "mcpServers": {}\n}');
    core.shell["copy_text"] = true;
    fireEvent.click(within(dialog).getByRole("button", { name: "Copy" }));
    await within(dialog).findByRole("button", { name: "Copied" });
    expect(core.shellCalls("copy_text")).toEqual([{ text: '{\n  "mcpServers": {}\n}' }]);
  });
});

describe("the risky switches", () => {
  const risky = () => screen.getByRole("switch", { name: "Delete forever" }) as HTMLInputElement;

  it("stores nothing when kept off in the confirmation, and on only after Yes", async () => {
    const { core, stored } = drawPage({ mcp_status: status([]) });
    fireEvent.click(await screen.findByRole("switch", { name: "Delete forever" }));
    const ask = screen.getByRole("dialog", { name: "Turn on “Delete forever”?" });
    expect(ask.textContent).toContain("AI apps could erase email from your trash and spam. You can't get it back.");
    fireEvent.click(within(ask).getByRole("button", { name: "Keep it off" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(risky().checked).toBe(false);
    expect(core.calls("set_setting")).toEqual([]);
    expect(stored["mcp_delete_forever"]).toBeUndefined();

    fireEvent.click(risky());
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Yes, turn it on" }));
    await waitFor(() => expect(stored["mcp_delete_forever"]).toBe("on"));
    expect(risky().checked).toBe(true);
  });

  it("stores off at once, without asking", async () => {
    const { core } = drawPage({ mcp_status: status([]) }, { mcp_suspicious: "on" });
    fireEvent.click(await screen.findByRole("switch", { name: "Read suspicious email" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "mcp_suspicious", value: "off" }]));
  });
});
