import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { ConnectInbox } from "./ConnectInbox";

afterEach(cleanup);

const outlook = {
  provider: "microsoft",
  name: "Outlook",
  method: "app_password",
  imap_host: "outlook.office365.com",
  imap_port: 993,
  smtp_host: "smtp.office365.com",
  smtp_port: 587,
  smtp_security: "starttls",
  usernames: [],
  steps: ["Turn on two-step sign-in||link", "Make an app password|Name it Velmio", "Paste it here"],
  link: "https://account.live.com/proofs/AppPassword",
  link_label: "Open Microsoft account",
  source: "list",
  browser: "microsoft",
};

const manual = {
  provider: "",
  name: "example.org",
  method: "manual",
  imap_host: "",
  imap_port: 993,
  smtp_host: "",
  smtp_port: 0,
  smtp_security: "tls",
  usernames: ["u1", "u1@example.org"],
  note: "We couldn't find the settings for this address. Your email provider's help pages will list them.",
  source: "none",
};

async function lookUp(address: string) {
  fireEvent.input(screen.getByLabelText("Email address"), { target: { value: address } });
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
}

describe("ConnectInbox", () => {
  it("browser road: the app password choice, then Back returns to the browser button", async () => {
    fakeCore(bridge, { sign_in_providers: { google: false }, find_provider: outlook });
    render(<ConnectInbox added={() => {}} />);
    await lookUp("me@outlook.com");
    await screen.findByRole("button", { name: "Continue with Microsoft" });
    expect(screen.getByText("You'll sign in on Microsoft's own page.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use an app password instead" }));
    expect(screen.getByText("Connect Outlook")).toBeTruthy();
    expect(screen.getByPlaceholderText("Paste here")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Continue with Microsoft" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByRole("button", { name: "Continue with Microsoft" })).toBeTruthy();
    expect(screen.queryByLabelText("Email address")).toBeNull();
  });

  it("gives the password field the focus once the address step is done", async () => {
    fakeCore(bridge, { find_provider: manual });
    render(<ConnectInbox added={() => {}} />);
    await lookUp("u1@example.org");
    await screen.findByRole("button", { name: "Connect inbox" });
    await waitFor(() => expect(document.activeElement?.id).toBe("connect-password"));
  });

  it("editing the address after the look-up returns to the address step", async () => {
    fakeCore(bridge, { find_provider: manual });
    render(<ConnectInbox added={() => {}} />);
    await lookUp("u1@example.org");
    await screen.findByRole("button", { name: "Connect inbox" });
    fireEvent.input(screen.getByLabelText("Email address"), { target: { value: "u1@example.net" } });
    expect(screen.getByRole("button", { name: "Continue" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Connect inbox" })).toBeNull();
    expect((screen.getByLabelText("Email address") as HTMLInputElement).value).toBe("u1@example.net");
  });

  it("moves to the next login name only on auth and ends with the engine's message", async () => {
    const sent: Record<string, unknown>[] = [];
    const core = fakeCore(bridge, {
      find_provider: manual,
      add_account: (args: Record<string, unknown>) => {
        sent.push(args);
        throw { code: "auth", message: "The server refused the password." };
      },
    });
    const added = vi.fn();
    render(<ConnectInbox added={added} />);
    await lookUp("u1@example.org");
    fireEvent.input(await screen.findByLabelText("Mail server (IMAP)"), { target: { value: " 127.0.0.1 " } });
    fireEvent.input(screen.getByLabelText("Port"), { target: { value: "1143" } });
    fireEvent.input(document.getElementById("connect-password")!, { target: { value: "wrong pass" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect inbox" }));
    await screen.findByText("The server refused the password.");
    expect(sent.map((a) => a["username"])).toEqual(["u1", ""]);
    expect(sent[0]).toMatchObject({ imap_host: "127.0.0.1", imap_port: 1143, security: "plain", password: "wrong pass", smtp_host: "", smtp_port: 0 });
    expect(added).not.toHaveBeenCalled();

    // A network failure stops at the first name and keeps the server settings open.
    sent.length = 0;
    core.answers["add_account"] = (args: Record<string, unknown>) => {
      sent.push(args);
      throw { code: "network", message: "Could not reach the mail server: connection refused" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Connect inbox" }));
    await screen.findByText("Could not reach the mail server: connection refused");
    expect(sent).toHaveLength(1);
    expect(screen.getByLabelText("Mail server (IMAP)")).toBeTruthy();
    // Nothing of the password reaches the page's address or storage.
    expect(window.location.href).not.toContain("wrong");
    expect(JSON.stringify({ ...window.localStorage, ...window.sessionStorage })).not.toContain("wrong");
  });

  it("an empty server asks for it; a success hands over the account", async () => {
    fakeCore(bridge, { find_provider: manual, add_account: { id: 5, email: "u1@example.org" } });
    const added = vi.fn();
    render(<ConnectInbox added={added} />);
    await lookUp("u1@example.org");
    const connect = await screen.findByRole("button", { name: "Connect inbox" });
    fireEvent.input(document.getElementById("connect-password")!, { target: { value: "secret" } });
    fireEvent.click(connect);
    await screen.findByText("Enter your mail server. Your email provider's help pages will list it.");
    fireEvent.input(screen.getByLabelText("Mail server (IMAP)"), { target: { value: "LocalHost" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect inbox" }));
    await waitFor(() => expect(added).toHaveBeenCalledWith({ id: 5, email: "u1@example.org" }));
  });

  it("an app password refused for every name gives the provider's own words", async () => {
    const sent: unknown[] = [];
    fakeCore(bridge, {
      find_provider: { ...outlook, browser: undefined, usernames: ["me@outlook.com"] },
      add_account: (args: Record<string, unknown>) => {
        sent.push(args["password"]);
        throw { code: "auth", message: "Login failed." };
      },
    });
    render(<ConnectInbox added={() => {}} />);
    await lookUp("me@outlook.com");
    fireEvent.input(await screen.findByPlaceholderText("Paste here"), { target: { value: "abcd efgh ijkl mnop" } });
    expect(document.querySelectorAll('[data-state="done"]')).toHaveLength(3);
    fireEvent.click(screen.getByRole("button", { name: "Connect inbox" }));
    await screen.findByText("Outlook refused that. It needs an app password, not your normal password.");
    expect(sent).toEqual(["abcdefghijklmnop"]);
  });
});
