import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Account, AccountPrefs } from "../../generated/records";
import { makeAccount, makeFolder } from "../../test-support/records";
import { fakeCore, type CoreAnswer } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../../frame/SettingsContext";
import { drainPendingWork, resetPendingForTesting } from "../../lib/pending";
import { InboxHues, InboxSettingsPage, PREFS_SAVE_MS } from "./InboxSettingsPage";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetPendingForTesting();
});

const ann = makeAccount({ id: 4, email: "ann@example.org", display_name: "Ann Lee" });
const base: Record<string, CoreAnswer> = {
  pgp_status: { has_key: false, fingerprint: null, created_at: null, public_key: null },
  auto_reply_get: { supported: false, provider: "", link: null },
  update_account_prefs: { saved: true },
  update_account_settings: { saved: true },
};

function drawPage(account: Account = ann, answers: Record<string, CoreAnswer> = {}, folders = [] as ReturnType<typeof makeFolder>[]) {
  const core = fakeCore(bridge, { ...base, ...answers });
  const did: string[] = [];
  const view = render(
    <SettingsProvider>
      <InboxSettingsPage account={account} folders={folders} accountsChanged={() => did.push("accounts changed")} disconnect={() => did.push("disconnect")} />
    </SettingsProvider>,
  );
  const saves = () => core.calls("update_account_prefs").map((c) => c.args["prefs"] as AccountPrefs);
  return { core, did, view, saves };
}

/** Waits for the settings to load, then fakes the clock for the save delay. */
async function withFakeTimers() {
  await screen.findByText("Identity");
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
}
const settle = () => act(async () => void (await Promise.resolve()));
async function pass(ms: number) {
  await act(async () => void vi.advanceTimersByTime(ms));
  await settle();
  await settle();
}

const toggle = (name: string) => fireEvent.click(screen.getByRole("switch", { name }));
async function pick(menu: string, option: string) {
  fireEvent.click(screen.getByRole("button", { name: menu }));
  fireEvent.click(await screen.findByRole("menuitem", { name: option }));
}
const shownChoice = (menu: string) => screen.getByRole("button", { name: menu }).textContent;

describe("preference saving", () => {
  it("three edits within 500 ms send one save carrying all three", async () => {
    const { saves, did } = drawPage();
    await withFakeTimers();
    toggle("Include in All Inbox");
    await pass(200);
    fireEvent.click(screen.getByRole("radio", { name: "Colour 145" }));
    await pass(200);
    fireEvent.input(screen.getByRole("textbox", { name: "About you" }), { target: { value: "I design." } });
    await pass(PREFS_SAVE_MS - 1);
    expect(saves()).toEqual([]);
    await pass(1);
    expect(saves()).toHaveLength(1);
    expect(saves()[0]).toMatchObject({ in_all_inbox: false, color: 145, about: "I design." });
    expect(did).toEqual(["accounts changed"]);
  });

  it("closing the page during the wait still saves; a pending copy holds a restart until it is sent", async () => {
    const { saves, view } = drawPage();
    await withFakeTimers();
    toggle("Include in All Inbox");
    const drained = drainPendingWork();
    await settle();
    expect(saves()).toHaveLength(1);
    expect(await drained).toBe("done");
    fireEvent.click(screen.getByRole("radio", { name: "Colour 4" }));
    view.unmount();
    await settle();
    expect(saves()).toHaveLength(2);
    expect(saves()[1]).toMatchObject({ in_all_inbox: false, color: 4 });
  });

  it("a failed save shows the message and keeps the edit; the next edit sends the whole record", async () => {
    let refuse = true;
    const { saves } = drawPage(ann, {
      update_account_prefs: () => {
        if (refuse) throw { code: "store", message: "Couldn't save that." };
        return { saved: true };
      },
    });
    await withFakeTimers();
    toggle("Include in All Inbox");
    await pass(PREFS_SAVE_MS);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save that.");
    expect((screen.getByRole("switch", { name: "Include in All Inbox" }) as HTMLInputElement).checked).toBe(false);
    refuse = false;
    fireEvent.click(screen.getByRole("radio", { name: "Colour 4" }));
    await pass(PREFS_SAVE_MS);
    expect(saves()[1]).toMatchObject({ in_all_inbox: false, color: 4 });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("identity and colour", () => {
  it("the name commit sends all six fields with the current values, and the address when the name is emptied", async () => {
    const account = makeAccount({ id: 4, email: "ann@example.org", display_name: "Ann", signature: "Ann", smtp_host: "smtp.x.org", smtp_port: 587, smtp_security: "starttls" });
    const { core, did } = drawPage(account);
    const name = (await screen.findByRole("textbox", { name: "Your name, as people see it" })) as HTMLInputElement;
    expect(name.value).toBe("Ann");
    act(() => name.focus());
    fireEvent.input(name, { target: { value: "  Ann Lee " } });
    // Enter leaves the field, which commits it.
    fireEvent.keyDown(name, { key: "Enter" });
    expect(document.activeElement).not.toBe(name);
    await waitFor(() => expect(did).toEqual(["accounts changed"]));
    act(() => name.focus());
    fireEvent.input(name, { target: { value: " " } });
    act(() => name.blur());
    await waitFor(() => expect(core.calls("update_account_settings")).toHaveLength(2));
    const rest = { account_id: 4, signature: "Ann", smtp_host: "smtp.x.org", smtp_port: 587, smtp_security: "starttls" };
    expect(core.calls("update_account_settings").map((c) => c.args)).toEqual([
      { ...rest, display_name: "Ann Lee" },
      { ...rest, display_name: "ann@example.org" },
    ]);
    // Leaving the field unchanged commits nothing.
    act(() => name.focus());
    act(() => name.blur());
    expect(core.calls("update_account_settings")).toHaveLength(2);
  });

  it("a display name equal to the address shows as empty; the label is trimmed into prefs and titles the page", async () => {
    const { saves } = drawPage(makeAccount({ id: 4, email: "ann@example.org", display_name: "ann@example.org" }));
    const name = (await screen.findByRole("textbox", { name: "Your name, as people see it" })) as HTMLInputElement;
    expect(name.value).toBe("");
    expect(name.placeholder).toBe("ann@example.org");
    const label = screen.getByRole("textbox", { name: "Short label" }) as HTMLInputElement;
    act(() => label.focus());
    fireEvent.input(label, { target: { value: " Work " } });
    act(() => label.blur());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Work");
    expect(screen.getByText("ann@example.org", { selector: ".settings-intro" })).toBeTruthy();
    await waitFor(() => expect(saves()).toHaveLength(1), { timeout: 2000 });
    expect(saves()[0]!.label).toBe("Work");
  });

  it("offers the nine hues in order with the current one checked; a click sets the colour", async () => {
    const { saves } = drawPage(makeAccount({ id: 4, email: "ann@example.org", prefs: { color: 230 } }));
    const group = await screen.findByRole("radiogroup", { name: "Inbox colour" });
    const radios = within(group).getAllByRole("radio");
    expect(radios.map((r) => r.getAttribute("aria-label"))).toEqual(InboxHues.map((h) => `Colour ${h}`));
    expect(InboxHues).toEqual([4, 28, 45, 145, 175, 205, 230, 265, 315]);
    expect(within(group).getByRole("radio", { checked: true }).getAttribute("aria-label")).toBe("Colour 230");
    fireEvent.click(radios[1]!);
    expect(within(group).getByRole("radio", { checked: true }).getAttribute("aria-label")).toBe("Colour 28");
    await waitFor(() => expect(saves()[0]?.color).toBe(28), { timeout: 2000 });
  });
});

describe("signatures, About you and other addresses", () => {
  it("a plain signature shows as the first signature and is stored only with another edit", async () => {
    const { saves } = drawPage(makeAccount({ id: 4, email: "ann@example.org", signature: "Ann <CEO> & co\nBye" }));
    expect(((await screen.findByRole("textbox", { name: "Signature name" })) as HTMLInputElement).value).toBe("Signature");
    expect(shownChoice("Signature for new messages")).toBe("Signature");
    expect(shownChoice("Signature for replies")).toBe("Signature");
    await new Promise((r) => setTimeout(r, PREFS_SAVE_MS + 100));
    expect(saves()).toEqual([]);
    toggle("Include in All Inbox");
    await waitFor(() => expect(saves()).toHaveLength(1), { timeout: 2000 });
    expect(saves()[0]).toMatchObject({
      signatures: [{ id: "first", name: "Signature", html: "<p>Ann &lt;CEO&gt; &amp; co</p><p>Bye</p>" }],
      signature_new: "first",
      signature_reply: "first",
    });
  });

  it("the first added signature becomes both defaults, later ones none; deleting the reply signature sets None", async () => {
    const { saves } = drawPage();
    fireEvent.click(await screen.findByRole("button", { name: "Add a signature" }));
    fireEvent.click(screen.getByRole("button", { name: "Add a signature" }));
    const names = () => screen.getAllByRole("textbox", { name: "Signature name" }).map((f) => (f as HTMLInputElement).value);
    expect(names()).toEqual(["Signature", "New signature"]);
    expect(shownChoice("Signature for new messages")).toBe("Signature");
    await pick("Signature for replies", "New signature");
    expect(shownChoice("Signature for replies")).toBe("New signature");
    fireEvent.click(screen.getByRole("button", { name: "Delete New signature" }));
    expect(names()).toEqual(["Signature"]);
    expect(shownChoice("Signature for replies")).toBe("None");
    expect(shownChoice("Signature for new messages")).toBe("Signature");
    await waitFor(() => expect(saves()).toHaveLength(1), { timeout: 2000 });
    expect(saves()[0]!.signature_reply).toBeNull();
    expect(saves()[0]!.signatures).toHaveLength(1);
  });

  it("About you stops at 1,000 characters", async () => {
    drawPage();
    const about = (await screen.findByRole("textbox", { name: "About you" })) as HTMLTextAreaElement;
    expect(about.maxLength).toBe(1000);
    fireEvent.input(about, { target: { value: "a".repeat(1200) } });
    expect(about.value).toHaveLength(1000);
  });

  it("the alias form appends the trimmed address and name and clears itself; Reply from comes with the first alias", async () => {
    const { saves } = drawPage();
    const address = (await screen.findByRole("textbox", { name: "Other address" })) as HTMLInputElement;
    expect(screen.queryByRole("radiogroup", { name: "Reply from" })).toBeNull();
    fireEvent.input(address, { target: { value: "  " } });
    fireEvent.submit(address.form!);
    expect(screen.queryByRole("radiogroup", { name: "Reply from" })).toBeNull();
    fireEvent.input(address, { target: { value: " sales@example.org " } });
    fireEvent.input(screen.getByRole("textbox", { name: "Name for that address" }), { target: { value: " Sales " } });
    fireEvent.submit(address.form!);
    expect(address.value).toBe("");
    expect((screen.getByRole("textbox", { name: "Name for that address" }) as HTMLInputElement).value).toBe("");
    expect(screen.getByText("sales@example.org")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Reply from" })).getByRole("radio", { name: "This inbox" }));
    await waitFor(() => expect(saves()).toHaveLength(1), { timeout: 2000 });
    expect(saves()[0]).toMatchObject({ aliases: [{ name: "Sales", address: "sales@example.org" }], reply_from: "main" });
  });
});

describe("notifications and folders", () => {
  it.each([
    [{}, "Default (Nothing)"],
    [{ alerts: "off", alert_which: "people" }, "Default (Nothing)"],
    [{ alerts: "on", alert_which: "important" }, "Default (Only what needs me)"],
    [{ alerts: "on", alert_which: "people" }, "Default (People only)"],
    [{ alerts: "on", alert_which: "all" }, "Default (All new mail)"],
  ])("with app settings %o the default reads %s", async (settings, label) => {
    drawPage(ann, { app_settings: settings });
    await screen.findByText("Identity");
    expect(shownChoice("Notify me about")).toBe(label);
  });

  it("choosing for Archive a folder mapped to Spam leaves Spam on Automatic; inbox folders are not offered", async () => {
    const folders = [
      makeFolder({ id: 1, account_id: 4, path: "INBOX", role: "inbox" }),
      makeFolder({ id: 2, account_id: 4, path: "Junk", role: "folder" }),
      makeFolder({ id: 3, account_id: 4, path: "Old", role: "folder" }),
    ];
    const { saves } = drawPage(makeAccount({ id: 4, email: "ann@example.org", prefs: { folder_roles: { Junk: "junk", Old: "archive" } } }), {}, folders);
    await screen.findByText("Identity");
    expect(shownChoice("Spam folder")).toBe("Junk");
    fireEvent.click(screen.getByRole("button", { name: "Archive folder" }));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Automatic", "Junk", "Old"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Junk" }));
    expect(shownChoice("Archive folder")).toBe("Junk");
    expect(shownChoice("Spam folder")).toBe("Automatic");
    await waitFor(() => expect(saves()).toHaveLength(1), { timeout: 2000 });
    expect(saves()[0]!.folder_roles).toEqual({ Junk: "archive" });
  });

  it("no folders, no Folders section", async () => {
    drawPage();
    await screen.findByText("Identity");
    expect(screen.queryByText("Folders")).toBeNull();
  });
});

describe("team inboxes and disconnecting", () => {
  const teamAnn = makeAccount({ id: 4, email: "ann@example.org", prefs: { team_shared: true, team_id: 9 } });

  it("a member sees the team note and no connection forms and no Disconnect; the team's name stays unknown without an answer", async () => {
    drawPage(teamAnn);
    await screen.findByText("Shared with your team");
    expect(screen.getByText("Team inbox. An admin can change how it connects.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Test and save" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Test connection" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Disconnect this inbox" })).toBeNull();
  });

  it("an admin sees the team's name and the forms, still without Disconnect", async () => {
    drawPage(teamAnn, { team_status: { name: "Studio", role: "admin" } });
    await screen.findByText("Shared with Studio");
    expect(screen.getByText("Team inbox. A new password here reaches everyone. Stop sharing in Team settings.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Test and save" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Disconnect this inbox" })).toBeNull();
  });

  it("Disconnect asks with the address; Keep calls nothing, confirming runs the frame's disconnect", async () => {
    const { did } = drawPage();
    fireEvent.click(await screen.findByRole("button", { name: "Disconnect this inbox" }));
    let ask = screen.getByRole("dialog", { name: "Disconnect this inbox?" });
    expect(ask.textContent).toContain("ann@example.org will be removed from all your devices. Your mail stays with your email provider.");
    fireEvent.click(within(ask).getByRole("button", { name: "Keep" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(did).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Disconnect this inbox" }));
    ask = screen.getByRole("dialog", { name: "Disconnect this inbox?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Yes, disconnect" }));
    expect(did).toEqual(["disconnect"]);
  });
});

describe("out-of-office replies", () => {
  const stored = { on: true, subject: "Away", message: "Back Monday.", starts: 100, ends: null, contacts_only: true };

  it("shows nothing until the answer; the switch turned off keeps the text, which Save sends; Saved. after", async () => {
    let answer!: (v: unknown) => void;
    const { core } = drawPage(ann, { auto_reply_get: () => new Promise((r) => (answer = r)), auto_reply_set: { saved: true } });
    await screen.findByText("Identity");
    await waitFor(() => expect(answer).toBeDefined());
    expect(screen.queryByText("Out-of-office replies")).toBeNull();
    answer({ supported: true, reply: stored });
    const box = (await screen.findByRole("textbox", { name: "Out-of-office message" })) as HTMLTextAreaElement;
    expect(box.value).toBe("Back Monday.");
    toggle("Reply automatically");
    expect(screen.queryByRole("textbox", { name: "Out-of-office message" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved.");
    expect(core.calls("auto_reply_set")[0]!.args).toEqual({ account_id: 4, reply: { ...stored, on: false } });
  });

  it("a refused save shows the engine's message", async () => {
    drawPage(ann, {
      auto_reply_get: { supported: true, reply: null },
      auto_reply_set: () => {
        throw { code: "invalid", message: "Write the message people should get." };
      },
    });
    toggle((await screen.findByRole("switch", { name: "Reply automatically" })).getAttribute("aria-label")!);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Write the message people should get.");
    expect(screen.queryByText("Saved.")).toBeNull();
  });

  it("a failed request shows only its message", async () => {
    drawPage(ann, {
      auto_reply_get: () => {
        throw { code: "network", message: "Couldn't reach Google." };
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't reach Google.");
    expect(screen.queryByText("Out-of-office replies")).toBeNull();
  });

  it.each([
    [{ supported: false, provider: "Fastmail", link: "https://fastmail.example/settings" }, "Fastmail", true],
    [{ supported: false, provider: "", link: null }, "your provider", false],
  ])("an unsupported inbox %o names %s", async (answer, name, link) => {
    drawPage(ann, { auto_reply_get: answer });
    await screen.findByText("Set on your provider's website");
    expect(screen.getByText(`Email has no standard way to ask for these, so ${name} handles it itself.`)).toBeTruthy();
    expect(screen.queryByRole("link", { name: "Open" })?.getAttribute("href") ?? null).toBe(link ? answer.link : null);
  });
});

describe("the connection forms", () => {
  it("the incoming test sends the host trimmed and lower-cased, plain only for this computer, and null for an empty password", async () => {
    const sent: unknown[] = [];
    const { did } = drawPage(ann, { update_connection: (a: Record<string, unknown>) => (sent.push(a), { saved: true }) });
    const host = await screen.findByRole("textbox", { name: "Mail server (IMAP)" });
    for (const [typed, security] of [
      [" ::1 ", "plain"],
      ["LocalHost", "plain"],
      ["127.0.0.1", "plain"],
      ["IMAP.Example.org", "tls"],
    ] as const) {
      fireEvent.input(host, { target: { value: typed } });
      fireEvent.click(screen.getByRole("button", { name: "Test and save" }));
      await waitFor(() => expect(sent).toHaveLength(did.length + 1));
      await waitFor(() => expect(did).toHaveLength(sent.length));
      expect(sent.at(-1)).toMatchObject({ imap_host: typed.trim().toLowerCase(), security, password: null });
    }
    expect(screen.getByText("Connected, and saved.")).toBeTruthy();
  });

  it("a port that is not a number goes as 0; a password is sent once and the field empties", async () => {
    const { core } = drawPage(ann, { update_connection: { saved: true } });
    fireEvent.input((await screen.findAllByRole("textbox", { name: "Port" }))[0]!, { target: { value: "99x" } });
    fireEvent.input(screen.getByLabelText("New password"), { target: { value: "s3cret" } });
    fireEvent.click(screen.getByRole("button", { name: "Test and save" }));
    await screen.findByText("Connected, and saved.");
    expect(core.calls("update_connection")[0]!.args).toMatchObject({ imap_port: 0, password: "s3cret", username: "ann@example.org" });
    expect((screen.getByLabelText("New password") as HTMLInputElement).value).toBe("");
  });

  it("None is offered only for localhost and 127.0.0.1; moving the host away with None chosen shows no chosen segment", async () => {
    drawPage(makeAccount({ id: 4, email: "ann@example.org", smtp_host: "localhost", smtp_port: 2525, smtp_security: "plain" }));
    const group = await screen.findByRole("radiogroup", { name: "Outgoing security" });
    expect(within(group).getByRole("radio", { checked: true }).textContent).toBe("None");
    const host = screen.getByRole("textbox", { name: "Server name (SMTP)" });
    for (const [typed, offered] of [
      ["127.0.0.1", true],
      ["::1", false],
      ["smtp.example.org", false],
      [" localhost ", true],
    ] as const) {
      fireEvent.input(host, { target: { value: typed } });
      expect(within(group).queryByRole("radio", { name: "None" }) !== null).toBe(offered);
    }
    fireEvent.input(host, { target: { value: "smtp.example.org" } });
    expect(within(group).queryByRole("radio", { checked: true })).toBeNull();
  });

  it("Test connection saves the typed server, then fills the fields from the check's answer", async () => {
    const { core, did } = drawPage(ann, { check_smtp: { host: "mail.example.org", port: 587, security: "starttls" } });
    fireEvent.input(await screen.findByRole("textbox", { name: "Server name (SMTP)" }), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Test connection" }));
    await screen.findByText("Connected to mail.example.org. Sending should work.");
    expect(core.calls("update_account_settings")[0]!.args).toEqual({
      account_id: 4,
      display_name: "Ann Lee",
      signature: "",
      smtp_host: "",
      smtp_port: 465,
      smtp_security: "tls",
    });
    expect((screen.getByRole("textbox", { name: "Server name (SMTP)" }) as HTMLInputElement).value).toBe("mail.example.org");
    expect(within(screen.getByRole("radiogroup", { name: "Outgoing security" })).getByRole("radio", { checked: true }).textContent).toBe("STARTTLS");
    expect(did).toEqual(["accounts changed"]);
  });

  it("a provider inbox has the sign-in section instead of the forms; a cancelled sign-in shows nothing", async () => {
    let code = "cancelled";
    const { core } = drawPage(makeAccount({ id: 4, email: "ann@gmail.com", auth: "google" }), {
      mail_sign_in: () => {
        throw { code, message: code === "cancelled" ? "Cancelled." : "Google said no." };
      },
    });
    await screen.findByText("Signed in with Google");
    expect(screen.queryByRole("button", { name: "Test and save" })).toBeNull();
    expect(screen.getByRole("button", { name: "Disconnect this inbox" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    await waitFor(() => expect(core.calls("mail_sign_in")).toHaveLength(1));
    expect(core.calls("mail_sign_in")[0]!.args).toEqual({ email: "ann@gmail.com", provider: "google" });
    await waitFor(() => expect((screen.getByRole("button", { name: "Sign in again" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByRole("alert")).toBeNull();
    code = "network";
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Google said no.");
  });
});
