import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { chooseLanguageForTesting } from "../i18n";
import { makeAccount } from "../test-support/records";
import { AccountPage } from "./AccountPage";
import { CODE_SEARCH_MS, CodeCheck } from "./CodeCheck";
import { DeviceLinking, LINK_POLL_MS } from "./DeviceLinking";
import { FinishSetup } from "./FinishSetup";
import { bookedText, freshOpen, linkStateOf } from "./logic";
import { SaveRecoveryKeyScreen } from "./SaveRecoveryKeyScreen";
import { SignInFlow } from "./SignInFlow";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  chooseLanguageForTesting("en");
});

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });
const wrong = (message: string) => () => {
  throw { code: "invalid", message };
};

describe("CodeCheck", () => {
  it("a code typed and then found by the search is checked once; the search waits while a check runs", async () => {
    vi.useFakeTimers();
    const check = held<unknown>();
    const core = fakeCore(bridge, { find_signin_code: { code: null }, auth_verify: () => check.promise });
    const changed = vi.fn();
    render(<CodeCheck email="me@example.org" search changed={changed} back={() => {}} />);
    await flush();
    expect(core.calls("find_signin_code")).toHaveLength(1);
    fireEvent.input(screen.getByLabelText("Code"), { target: { value: " 123456 " } });
    fireEvent.submit(screen.getByLabelText("Code").closest("form")!);
    // A second press while the check runs is dropped.
    fireEvent.submit(screen.getByLabelText("Code").closest("form")!);
    core.answers.find_signin_code = { code: "123456" };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * CODE_SEARCH_MS);
    });
    expect(core.calls("find_signin_code")).toHaveLength(1);
    check.resolve({ state: "needs_setup" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CODE_SEARCH_MS);
    });
    // The search now finds the code already typed: it is not checked again.
    expect(core.calls("find_signin_code").length).toBeGreaterThan(1);
    expect(core.calls("auth_verify")).toEqual([{ cmd: "auth_verify", args: { email: "me@example.org", code: " 123456 " } }]);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("a found code that fails says nothing and leaves the typed code's message; it is never tried again", async () => {
    vi.useFakeTimers();
    const core = fakeCore(bridge, { find_signin_code: { code: null }, auth_verify: wrong("That code isn't right.") });
    render(<CodeCheck email="Me@Example.org" search changed={() => {}} back={() => {}} />);
    await flush();
    fireEvent.input(screen.getByLabelText("Code"), { target: { value: "111111" } });
    fireEvent.submit(screen.getByLabelText("Code").closest("form")!);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("That code isn't right.");
    core.answers.auth_verify = wrong("That code has expired.");
    core.answers.find_signin_code = { code: "222222" };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * CODE_SEARCH_MS);
    });
    expect(core.calls("auth_verify").map((c) => c.args.code)).toEqual(["111111", "222222"]);
    expect(screen.getByRole("alert").textContent).toBe("That code isn't right.");
  });

  it("without the address among the inboxes nothing is searched; the search stops with the screen", async () => {
    vi.useFakeTimers();
    const core = fakeCore(bridge, { find_signin_code: { code: null } });
    const off = render(<CodeCheck email="me@example.org" search={false} changed={() => {}} back={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * CODE_SEARCH_MS);
    });
    expect(core.calls("find_signin_code")).toHaveLength(0);
    off.unmount();
    const on = render(<CodeCheck email="me@example.org" search changed={() => {}} back={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * CODE_SEARCH_MS);
    });
    expect(core.calls("find_signin_code")).toHaveLength(3);
    on.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * CODE_SEARCH_MS);
    });
    expect(core.calls("find_signin_code")).toHaveLength(3);
  });

  it("Send again asks for a new code and says so; Change email goes back", async () => {
    const core = fakeCore(bridge, { auth_start: null });
    const back = vi.fn();
    render(<CodeCheck email="me@example.org" search={false} changed={() => {}} back={back} />);
    fireEvent.click(screen.getByRole("button", { name: "Send again" }));
    await screen.findByText("We sent a new code.");
    expect(core.calls("auth_start")).toEqual([{ cmd: "auth_start", args: { email: "me@example.org" } }]);
    fireEvent.click(screen.getByRole("button", { name: "Change email" }));
    expect(back).toHaveBeenCalledTimes(1);
  });
});

describe("DeviceLinking", () => {
  const now = Date.UTC(2026, 5, 10, 12) / 1000;

  it.each([
    ["no other device: the recovery form at once, no number box", { other_devices: 0, number: null, fresh_after: 0 }, { recovery: true, numberBox: false, fresh: "button" }],
    ["waiting for a number", { number: null }, { recovery: false, numberBox: "······", fresh: null }],
    ["a number", { number: "482913", other_devices: 2 }, { recovery: false, numberBox: "482913", fresh: null }],
    ["start fresh later", { other_devices: 0, fresh_after: now + 3 * 86_400 }, { recovery: true, numberBox: false, fresh: "June 13" }],
  ] as const)("%s", async (_, status, want) => {
    vi.useFakeTimers({ now: now * 1000 });
    fakeCore(bridge, { link_status: { state: "linking", ...status } });
    render(<DeviceLinking email="me@example.org" changed={() => {}} />);
    expect(screen.getByText("Signing in…")).toBeTruthy();
    await flush();
    expect(screen.queryByLabelText("Recovery key") !== null).toBe(want.recovery);
    const box = screen.queryByLabelText("Number your other device shows");
    expect(box?.textContent ?? false).toBe(want.numberBox);
    if (want.recovery) {
      expect(screen.getByText("Welcome back")).toBeTruthy();
      if (want.fresh === "button") expect(screen.getByRole("button", { name: "Lost your key? Start fresh" })).toBeTruthy();
      else expect(screen.getByText(`Lost your key? Because another of your devices was used recently, you can start fresh from ${want.fresh}.`)).toBeTruthy();
    } else {
      expect(screen.getByText("Allow this device")).toBeTruthy();
      expect(screen.queryByText("Waiting for one of your devices to come online…") !== null).toBe(want.numberBox === "······");
    }
  });

  it("asks every 2 s, ignores failures, and tells the root when the state moves on", async () => {
    vi.useFakeTimers();
    let n = 0;
    const core = fakeCore(bridge, {
      link_status: () => {
        n += 1;
        if (n === 2) throw { code: "network", message: "Couldn't reach the account server." };
        return n < 4 ? { state: "linking", number: "482913" } : { state: "ready" };
      },
    });
    const changed = vi.fn();
    render(<DeviceLinking email="me@example.org" changed={changed} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * LINK_POLL_MS + 10);
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(core.calls("link_status")).toHaveLength(4);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("start fresh: confirmed, a booked answer shows the booked screen and Go back returns; Cancel signs out", async () => {
    const core = fakeCore(bridge, { link_status: { state: "linking", other_devices: 0 }, start_fresh: { state: "fresh_booked", due_at: 1 }, sign_out: null });
    const changed = vi.fn();
    render(<DeviceLinking email="me@example.org" changed={changed} />);
    fireEvent.click(await screen.findByRole("button", { name: "Lost your key? Start fresh" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, start fresh" }));
    await screen.findByText("Start fresh is booked");
    expect(screen.getByText(/it happens in 48 hours unless/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(core.calls("sign_out")).toHaveLength(1);
  });

  it("a wrong recovery key shows the engine's message", async () => {
    fakeCore(bridge, { link_status: { state: "linking", other_devices: 0 }, link_with_recovery: wrong("That recovery key isn't right.") });
    render(<DeviceLinking email="me@example.org" changed={() => {}} />);
    fireEvent.input(await screen.findByLabelText("Recovery key"), { target: { value: "ABCD" } });
    fireEvent.click(screen.getByRole("button", { name: "Use recovery key" }));
    expect((await screen.findByRole("alert")).textContent).toBe("That recovery key isn't right.");
  });
});

describe("the sign-in rules", () => {
  const now = 1_000_000_000_000;
  it.each([
    ["fresh_booked", 5, "it happens in 48 hours unless"],
    ["fresh_waiting", now / 1000 + 3_600 * 5 + 1, "it happens in about 6 hours unless"],
    ["fresh_waiting", now / 1000 + 60, "it happens in about 1 hours unless"],
    ["fresh_waiting", now / 1000 - 600, "it happens in about 1 hours unless"],
    ["fresh_waiting", null, "it happens 48 hours after you first asked"],
  ] as const)("booked text for %s due %s", (state, due, part) => {
    expect(bookedText(state, due, now)).toContain(part);
  });

  it("link status defaults and when start fresh opens", () => {
    expect(linkStateOf({})).toEqual({ number: null, otherDevices: 1, freshAfter: 0 });
    expect(linkStateOf({ number: 12, other_devices: 0, fresh_after: 9 })).toEqual({ number: "12", otherDevices: 0, freshAfter: 9 });
    expect(freshOpen(100, 100_000)).toBe(true);
    expect(freshOpen(101, 100_000)).toBe(false);
  });
});

describe("setting up the first device", () => {
  it("finish_setup once; its key covers until the box is ticked; Continue tells the root", async () => {
    const key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567";
    const core = fakeCore(bridge, { finish_setup: { recovery_key: key, state: "ready" } });
    const changed = vi.fn();
    render(<FinishSetup changed={changed} />);
    expect(screen.getByText("Setting up your account…")).toBeTruthy();
    expect((await screen.findByLabelText("Recovery key")).textContent).toBe(key);
    const go = screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.click(go);
    expect(changed).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText("I've saved it somewhere safe"));
    expect(go.disabled).toBe(false);
    fireEvent.click(go);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(core.calls("finish_setup")).toHaveLength(1);
  });

  it("a failure shows its message and Try again asks again", async () => {
    let n = 0;
    const core = fakeCore(bridge, {
      finish_setup: () => {
        n += 1;
        if (n === 1) throw { code: "network", message: "Couldn't reach the account server." };
        return { state: "ready" };
      },
    });
    const changed = vi.fn();
    render(<FinishSetup changed={changed} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't reach the account server.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(core.calls("finish_setup")).toHaveLength(2);
  });

  it("Copy reads Copied only when the copy worked", async () => {
    const core = fakeCore(bridge);
    let copies = 0;
    core.shell.copy_text = () => ++copies > 1;
    render(<SaveRecoveryKeyScreen recoveryKey="KEY" done={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await vi.waitFor(() => expect(core.shellCalls("copy_text")).toEqual([{ text: "KEY" }]));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByRole("button", { name: "Copied" });
  });
});

describe("SignInFlow", () => {
  it("shows the screen of each state; signed out with an inbox offers its address, with Not now only when given", async () => {
    fakeCore(bridge, { list_accounts: [makeAccount({ id: 1, email: "me@example.org" })], finish_setup: () => new Promise(() => {}), link_status: () => new Promise(() => {}) });
    const first = render(<SignInFlow auth={{ state: "needs_setup" }} changed={() => {}} />);
    expect(screen.getByText("Setting up your account…")).toBeTruthy();
    first.unmount();
    const linking = render(<SignInFlow auth={{ state: "linking" }} changed={() => {}} />);
    expect(screen.getByText("Signing in…")).toBeTruthy();
    linking.unmount();
    const notNow = vi.fn();
    render(<SignInFlow auth={{ state: "signed_out" }} changed={() => {}} notNow={notNow} />);
    await screen.findByText("Use Velmio on your other devices");
    expect(screen.getByText("me@example.org")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(notNow).toHaveBeenCalledTimes(1);
  });

  it("Continue with this email without a proof sends a code and the code screen follows, searching that inbox", async () => {
    const core = fakeCore(bridge, {
      list_accounts: [makeAccount({ id: 1, email: "me@example.org" })],
      auth_with_mail_sign_in: { signed_in: false },
      auth_start: null,
      find_signin_code: { code: null },
    });
    render(<SignInFlow auth={{ state: "signed_out" }} changed={() => {}} />);
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Continue with this email" }));
    await screen.findByText("Check your email");
    expect(core.calls("auth_start")).toEqual([{ cmd: "auth_start", args: { email: "me@example.org" } }]);
    await vi.waitFor(() => expect(core.calls("find_signin_code")).toHaveLength(1));
    // Change email goes back to the offer: this device has an inbox.
    fireEvent.click(screen.getByRole("button", { name: "Change email" }));
    await screen.findByText("Use Velmio on your other devices");
  });

  it("a failure shows the engine's message in the problem line", async () => {
    fakeCore(bridge, { list_accounts: [makeAccount({ id: 1, email: "me@example.org" })], auth_with_mail_sign_in: wrong("No account server is set up.") });
    render(<SignInFlow auth={{ state: "signed_out" }} changed={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Continue with this email" }));
    expect((await screen.findByRole("alert")).textContent).toBe("No account server is set up.");
  });

  it.each([
    ["cancelled", null],
    ["network", "Google sign-in took too long. Please try again."],
  ])("Google sign-in failing with %s", async (code, shown) => {
    fakeCore(bridge, {
      list_accounts: [],
      auth_options: { google: true },
      google_sign_in: () => {
        throw { code, message: "Google sign-in took too long. Please try again." };
      },
    });
    render(<SignInFlow auth={{ state: "signed_out" }} changed={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Already have an account? Sign in" }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue with Google" }));
    await screen.findByRole("button", { name: "Continue with Google" });
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(shown);
  });
});

describe("AccountPage", () => {
  const devices = [
    { id: 1, name: "This laptop", is_self: true, signed_out: false, created_at: 1 },
    { id: 2, name: "Old desktop", is_self: false, signed_out: true, created_at: 2 },
  ];

  it("without an account it is the offer; with one the devices, Remove on others only", async () => {
    const setUp = vi.fn();
    fakeCore(bridge, { list_devices: devices, remove_device: null });
    const offer = render(<AccountPage email="" signedOut={() => {}} setUp={setUp} />);
    fireEvent.click(screen.getByRole("button", { name: "Set up a free account" }));
    expect(setUp).toHaveBeenCalledTimes(1);
    offer.unmount();
    const core = fakeCore(bridge, { list_devices: devices, remove_device: null });
    const { container } = render(<AccountPage email="me@example.org" signedOut={() => {}} setUp={setUp} />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    await screen.findByText("This laptop");
    const self = container.querySelector("[data-device='1']")!;
    const other = container.querySelector("[data-device='2']")!;
    expect(self.textContent).toContain("this device");
    expect(self.querySelector("button")).toBeNull();
    expect(other.textContent).toContain("signed out");
    fireEvent.click(other.querySelector("button")!);
    expect(screen.getByText("Remove Old desktop?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Yes, remove" }));
    await vi.waitFor(() => expect(core.calls("list_devices")).toHaveLength(2));
    expect(core.calls("remove_device")).toEqual([{ cmd: "remove_device", args: { id: 2 } }]);
  });

  it("a new recovery key covers the page until Continue; a second request meanwhile is ignored", async () => {
    const key = held<unknown>();
    const core = fakeCore(bridge, { list_devices: devices, new_recovery_key: () => key.promise });
    render(<AccountPage email="me@example.org" signedOut={() => {}} setUp={() => {}} />);
    const make = screen.getByRole("button", { name: "Make a new recovery key" }) as HTMLButtonElement;
    fireEvent.click(make);
    fireEvent.click(screen.getByRole("button", { name: "Yes, make a new key" }));
    await vi.waitFor(() => expect(make.disabled).toBe(true));
    key.resolve({ recovery_key: "NEW-KEY" });
    expect((await screen.findByLabelText("Recovery key")).textContent).toBe("NEW-KEY");
    expect(core.calls("new_recovery_key")).toHaveLength(1);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByText("Save your recovery key")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("I've saved it somewhere safe"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(screen.queryByText("Save your recovery key")).toBeNull();
  });

  it.each([
    ["Sign out of this device", "Yes, sign out", "sign_out"],
    ["Erase this device", "Yes, erase", "erase_device"],
  ])("%s asks, then runs and signs the frame out", async (button, yes, cmd) => {
    const core = fakeCore(bridge, { list_devices: devices, [cmd]: null });
    const signedOut = vi.fn();
    render(<AccountPage email="me@example.org" signedOut={signedOut} setUp={() => {}} />);
    fireEvent.click(screen.getAllByRole("button", { name: button }).at(-1)!);
    fireEvent.click(screen.getByRole("button", { name: yes }));
    await vi.waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(core.calls(cmd)).toHaveLength(1);
  });

  it("the delete dialog keeps the typed code after a wrong one and after Send again; the right one signs out", async () => {
    let tries = 0;
    const core = fakeCore(bridge, {
      list_devices: devices,
      account_delete_start: null,
      account_delete: () => {
        tries += 1;
        if (tries === 1) throw { code: "invalid", message: "That code isn't right." };
        return null;
      },
    });
    const signedOut = vi.fn();
    render(<AccountPage email="me@example.org" signedOut={signedOut} setUp={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete account" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, email me a code" }));
    const field = (await screen.findByLabelText("Code")) as HTMLInputElement;
    const remove = () => screen.getAllByRole("button", { name: "Delete account" }).at(-1) as HTMLButtonElement;
    expect(remove().disabled).toBe(true);
    fireEvent.input(field, { target: { value: " 654321 " } });
    fireEvent.click(remove());
    expect((await screen.findAllByRole("alert")).at(-1)!.textContent).toBe("That code isn't right.");
    expect(field.value).toBe(" 654321 ");
    fireEvent.click(screen.getByRole("button", { name: "Send again" }));
    await screen.findByText("We sent a new code.");
    expect(field.value).toBe(" 654321 ");
    fireEvent.click(remove());
    await vi.waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(core.calls("account_delete").map((c) => c.args.code)).toEqual(["654321", "654321"]);
    expect(core.calls("account_delete_start")).toHaveLength(2);
    expect(screen.queryByLabelText("Code")).toBeNull();
  });
});
