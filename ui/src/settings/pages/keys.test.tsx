import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeAccount } from "../../test-support/records";
import { fakeCore, held } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { COPIED_MS, OtherKeysSection, OwnKeySection, groupedFingerprint } from "./keys";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const FP = "0123456789ABCDEF0123456789ABCDEF01234567";
const NEW_FP = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
const account = makeAccount({ id: 7, email: "ann@example.org" });
const withKey = { has_key: true, fingerprint: FP, created_at: 1, public_key: "-----BEGIN PGP PUBLIC KEY BLOCK-----\nabc" };
const noKey = { has_key: false, fingerprint: null, created_at: null, public_key: null };

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("groupedFingerprint", () => {
  it("shows 40 characters as ten groups of four", () => {
    const shown = groupedFingerprint(FP);
    expect(shown.split(" ")).toHaveLength(10);
    expect(shown).toBe("0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567");
  });
});

describe("the inbox's own key", () => {
  it("making a key disables both buttons while it runs, then reads the status again and shows the fingerprint", async () => {
    let status: object = noKey;
    const making = held<object>();
    const core = fakeCore(bridge, {
      pgp_status: () => status,
      pgp_generate: () => making.promise,
    });
    render(<OwnKeySection account={account} />);
    await screen.findByText("No key yet");
    fireEvent.click(button("Make a key"));
    await waitFor(() => expect(button("Import a key").disabled).toBe(true));
    expect(button("Make a key").disabled).toBe(true);
    status = withKey;
    making.resolve(withKey);
    await screen.findByText(groupedFingerprint(FP));
    expect(core.calls("pgp_status")).toHaveLength(2);
    expect(core.calls("pgp_generate")[0]!.args).toEqual({ account_id: 7 });
  });

  it("a failed status read shows its message in place of the spinner", async () => {
    fakeCore(bridge, {
      pgp_status: () => {
        throw { code: "store", message: "The key store is locked." };
      },
    });
    render(<OwnKeySection account={account} />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect((await screen.findByRole("alert")).textContent).toBe("The key store is locked.");
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("Remove asks first: keeping calls nothing, confirming removes and reads again", async () => {
    let status: object = withKey;
    const core = fakeCore(bridge, {
      pgp_status: () => status,
      pgp_remove: () => {
        status = noKey;
        return { removed: true };
      },
    });
    render(<OwnKeySection account={account} />);
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    const ask = screen.getByRole("dialog", { name: "Remove your key?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Keep it" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(core.calls("pgp_remove")).toEqual([]);
    expect(screen.getByText(groupedFingerprint(FP))).toBeTruthy();

    fireEvent.click(button("Remove"));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Yes, remove" }));
    await screen.findByText("No key yet");
    expect(core.calls("pgp_remove")).toHaveLength(1);
  });

  it("Copy public key puts the key on the clipboard and reads Copied for two seconds; a failed copy changes nothing", async () => {
    const core = fakeCore(bridge, { pgp_status: withKey });
    core.shell["copy_text"] = false;
    render(<OwnKeySection account={account} />);
    fireEvent.click(await screen.findByRole("button", { name: "Copy public key" }));
    await waitFor(() => expect(core.shellCalls("copy_text")).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Copied" })).toBeNull();

    core.shell["copy_text"] = true;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(button("Copy public key"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy());
    expect(core.shellCalls("copy_text")[1]).toEqual({ text: withKey.public_key });
    act(() => void vi.advanceTimersByTime(COPIED_MS - 1));
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy public key" })).toBeTruthy();
  });

  it("the import dialog shows the engine's message and stays open for another try; success closes it and reads again", async () => {
    let status: object = noKey;
    const tries: unknown[] = [];
    const core = fakeCore(bridge, {
      pgp_status: () => status,
      pgp_import_secret: (args: Record<string, unknown>) => {
        tries.push(args);
        if (!args["passphrase"]) throw { code: "invalid", message: "This key is protected by a passphrase. Enter it to import the key." };
        status = withKey;
        return withKey;
      },
    });
    render(<OwnKeySection account={account} />);
    fireEvent.click(await screen.findByRole("button", { name: "Import a key" }));
    const dialog = screen.getByRole("dialog", { name: "Import your key" });
    expect(within(dialog).getByText("Paste the private key from your other mail app.")).toBeTruthy();
    const importButton = within(dialog).getByRole("button", { name: "Import" }) as HTMLButtonElement;
    expect(importButton.disabled).toBe(true);
    fireEvent.input(within(dialog).getByRole("textbox", { name: "Private key" }), { target: { value: "-----BEGIN PGP PRIVATE KEY BLOCK-----\nx" } });
    fireEvent.click(importButton);
    expect((await within(dialog).findByRole("alert")).textContent).toBe("This key is protected by a passphrase. Enter it to import the key.");
    expect(screen.getByRole("dialog", { name: "Import your key" })).toBeTruthy();

    fireEvent.input(within(dialog).getByLabelText("Its passphrase, if it has one"), { target: { value: "pw" } });
    fireEvent.click(importButton);
    await screen.findByText(groupedFingerprint(FP));
    expect(screen.queryByRole("dialog")).toBeNull();
    // The empty passphrase of the first try was left out.
    expect(tries).toEqual([
      { account_id: 7, armored: "-----BEGIN PGP PRIVATE KEY BLOCK-----\nx" },
      { account_id: 7, armored: "-----BEGIN PGP PRIVATE KEY BLOCK-----\nx", passphrase: "pw" },
    ]);
    expect(core.calls("pgp_status")).toHaveLength(2);
  });

  it("reads the status again for another account, and an old answer never lands over the new one", async () => {
    const first = held<object>();
    fakeCore(bridge, { pgp_status: (args: Record<string, unknown>) => (args["account_id"] === 7 ? first.promise : noKey) });
    const { rerender } = render(<OwnKeySection account={account} />);
    rerender(<OwnKeySection account={makeAccount({ id: 8, email: "bo@example.org" })} />);
    await screen.findByText("No key yet");
    first.resolve(withKey);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByText("No key yet")).toBeTruthy();
  });
});

describe("other people's keys", () => {
  const changed = { address: "bo@example.org", fingerprint: FP, source: "email", changed: true, old_fingerprint: FP, new_fingerprint: NEW_FP };
  const pasted = { address: "cy@example.org", fingerprint: NEW_FP, source: "imported", changed: false };

  it("a changed key shows both fingerprints and keeps the old one until Use the new key", async () => {
    let list: object[] = [changed, pasted];
    const core = fakeCore(bridge, {
      pgp_keys_list: () => list,
      pgp_key_accept_change: () => {
        list = [{ ...changed, fingerprint: NEW_FP, changed: false }, pasted];
        return { address: "bo@example.org", fingerprint: NEW_FP };
      },
    });
    render(<OtherKeysSection />);
    const row = (await screen.findByText("bo@example.org")).closest(".settings-row") as HTMLElement;
    const help = row.querySelector(".settings-row-help")!.textContent!;
    expect(help.startsWith(`${groupedFingerprint(FP)} · from their email`)).toBe(true);
    expect(help).toContain(`offered a different key: ${groupedFingerprint(NEW_FP)}. The one above is still used.`);
    const other = screen.getByText("cy@example.org").closest(".settings-row") as HTMLElement;
    expect(other.querySelector(".settings-row-help")!.textContent).toBe(`${groupedFingerprint(NEW_FP)} · added by you`);
    expect(within(other).queryByRole("button", { name: "Use the new key" })).toBeNull();

    fireEvent.click(within(row).getByRole("button", { name: "Use the new key" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Use the new key" })).toBeNull());
    expect(core.calls("pgp_key_accept_change")[0]!.args).toEqual({ address: "bo@example.org" });
  });

  it("Remove deletes at once; a failure shows its message; a failed read is an empty list", async () => {
    let fail = false;
    const core = fakeCore(bridge, {
      pgp_keys_list: () => {
        if (fail) throw { code: "store", message: "gone" };
        return [pasted];
      },
      pgp_key_delete: () => {
        fail = true;
        throw { code: "store", message: "Couldn't remove that key." };
      },
    });
    render(<OtherKeysSection />);
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't remove that key.");
    expect(core.calls("pgp_key_delete")[0]!.args).toEqual({ address: "cy@example.org" });
    expect(screen.queryByRole("dialog")).toBeNull();
    await screen.findByText("None yet");
  });

  it("the paste dialog shows the engine's refusal and stays; a good key closes it, empties it and reads again", async () => {
    let list: object[] = [];
    fakeCore(bridge, {
      pgp_keys_list: () => list,
      pgp_key_import: (args: Record<string, unknown>) => {
        if (String(args["armored"]).includes("PRIVATE")) throw { code: "invalid", message: "No public keys with an email address were found in what you pasted." };
        list = [pasted];
        return [{ address: "cy@example.org", fingerprint: NEW_FP }];
      },
    });
    render(<OtherKeysSection />);
    await screen.findByText("None yet");
    fireEvent.click(button("Paste a key"));
    const dialog = screen.getByRole("dialog", { name: "Add someone's key" });
    const add = within(dialog).getByRole("button", { name: "Add" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    const text = within(dialog).getByRole("textbox", { name: "Public key" });
    fireEvent.input(text, { target: { value: "-----BEGIN PGP PRIVATE KEY BLOCK-----" } });
    fireEvent.click(add);
    expect((await within(dialog).findByRole("alert")).textContent).toBe("No public keys with an email address were found in what you pasted.");
    fireEvent.input(text, { target: { value: "-----BEGIN PGP PUBLIC KEY BLOCK-----" } });
    fireEvent.click(add);
    await screen.findByText("cy@example.org");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button("Paste a key"));
    expect((screen.getByRole("textbox", { name: "Public key" }) as HTMLTextAreaElement).value).toBe("");
  });
});
