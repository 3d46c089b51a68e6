import { afterEach, describe, expect, it, vi } from "vitest";
import { calls, fakeBridge, fakeHttp, loadClient } from "../test-support/testkit";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("shell wrappers in the app", () => {
  it("copyText answers when the shell copied and fails with \"Couldn't copy that.\" on false", async () => {
    const b = fakeBridge();
    let copied = true;
    b.answer = () => copied;
    const { lib } = await loadClient(b);
    await expect(lib.copyText("code 1234")).resolves.toBeUndefined();
    copied = false;
    await expect(lib.copyText("code 1234")).rejects.toMatchObject({ message: "Couldn't copy that." });
    expect(b.invoked[0]).toEqual({ cmd: "copy_text", args: { text: "code 1234" } });
  });

  it("clickedBanner asks the shell, then the thread's summary; null when nothing was clicked", async () => {
    const b = fakeBridge();
    let pair: unknown = [3, "t-9"];
    b.answer = (cmd) => (cmd === "clicked_banner" ? pair : { subject: "Hi" });
    const { lib } = await loadClient(b);
    await expect(lib.clickedBanner()).resolves.toEqual({ subject: "Hi" });
    expect(calls(b)).toEqual([{ cmd: "thread_summary", args: { account_id: 3, thread_id: "t-9" } }]);
    pair = null;
    await expect(lib.clickedBanner()).resolves.toBeNull();
  });

  it("runShell sends a copy of its arguments and swallows failures; printPage ignores failure", async () => {
    const b = fakeBridge();
    b.answer = () => Promise.reject("window gone");
    const { lib } = await loadClient(b);
    const args = { count: 3 };
    lib.runShell("set_dock_badge", args);
    args.count = 99;
    lib.printPage();
    await new Promise((r) => setTimeout(r, 0));
    expect(b.invoked).toEqual([
      { cmd: "set_dock_badge", args: { count: 3 } },
      { cmd: "print_page", args: undefined },
    ]);
  });

  it.each([
    ["a true answer", () => true, true],
    ["a false answer", () => false, false],
  ])("proveItsMe and unlockApp pass on %s", async (_what, answer, want) => {
    const b = fakeBridge();
    b.answer = answer;
    const { lib } = await loadClient(b);
    await expect(lib.proveItsMe("show the recovery key")).resolves.toBe(want);
    await expect(lib.unlockApp("unlock Velmio")).resolves.toBe(want);
    expect(b.invoked).toEqual([
      { cmd: "prove_its_me", args: { reason: "show the recovery key" } },
      { cmd: "unlock_app", args: { reason: "unlock Velmio" } },
    ]);
  });

  it("a failing lock command becomes code unsupported with the shell's text", async () => {
    const b = fakeBridge();
    b.answer = () => {
      throw "No password check is available.";
    };
    const { lib } = await loadClient(b);
    await expect(lib.unlockApp("unlock Velmio")).rejects.toMatchObject({ code: "unsupported", message: "No password check is available." });
    await expect(lib.proveItsMe("x")).rejects.toMatchObject({ code: "unsupported" });
  });

  it("isAppLocked answers the locked field, and true when the question fails", async () => {
    const b = fakeBridge();
    let state: unknown = { locked: false };
    b.answer = () => {
      if (state instanceof Error) throw state;
      return state;
    };
    const { lib } = await loadClient(b);
    await expect(lib.isAppLocked()).resolves.toBe(false);
    state = { locked: true };
    await expect(lib.isAppLocked()).resolves.toBe(true);
    state = new Error("store closed");
    await expect(lib.isAppLocked()).resolves.toBe(true);
    expect(calls(b)[0]).toEqual({ cmd: "app_lock_state", args: {} });
  });
});

describe("shell wrappers in a browser", () => {
  it("fall back to the browser or do nothing", async () => {
    const http = fakeHttp();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const print = vi.spyOn(window, "print").mockImplementation(() => {});
    const { lib } = await loadClient(null);
    await lib.copyText("abc");
    expect(writeText).toHaveBeenCalledWith("abc");
    writeText.mockRejectedValueOnce(new DOMException("Document is not focused."));
    await expect(lib.copyText("abc")).rejects.toMatchObject({ message: "Couldn't copy that." });
    await expect(lib.clickedBanner()).resolves.toBeNull();
    lib.printPage();
    expect(print).toHaveBeenCalledOnce();
    lib.runShell("show_main_window");
    await expect(lib.isAppLocked()).resolves.toBe(false);
    expect(http.requests).toEqual([]);
  });

  it("proveItsMe and unlockApp fail unsupported, translated", async () => {
    const { lib, i18n } = await loadClient(null);
    await expect(lib.proveItsMe("x")).rejects.toMatchObject({ code: "unsupported", message: "Locking only works in the desktop app." });
    i18n.chooseLanguageForTesting("de");
    await expect(lib.unlockApp("x")).rejects.toMatchObject({ code: "unsupported", message: "Sperren funktioniert nur in der Desktop-App." });
  });
});

describe("events", () => {
  it("in the app: shell events reach subscribers until they unsubscribe; sends go to one label", async () => {
    const b = fakeBridge("panel");
    const { lib } = await loadClient(b);
    const heard: unknown[] = [];
    const stop = lib.onShellEvent("new-mail", (p) => heard.push(p));
    b.fire("new-mail", null);
    stop();
    b.fire("new-mail", null);
    expect(heard).toEqual([null]);
    lib.emitToMain("mail-changed", [{ account_id: 1 }]);
    lib.emitToPanel("unread-changed");
    expect(b.emitted).toEqual([
      { label: "main", event: "mail-changed", payload: [{ account_id: 1 }] },
      { label: "panel", event: "unread-changed", payload: undefined },
    ]);
  });

  it("in the app: onWindowFocus follows the shell's focus event", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    const seen: boolean[] = [];
    const stop = lib.onWindowFocus((f) => seen.push(f));
    b.fire("window-focus", false);
    window.dispatchEvent(new Event("focus"));
    b.fire("window-focus", true);
    stop();
    b.fire("window-focus", false);
    expect(seen).toEqual([false, true]);
  });

  it("in a browser: nothing subscribes, and onWindowFocus follows focus and blur", async () => {
    const { lib } = await loadClient(null);
    const heard = vi.fn();
    lib.onShellEvent("new-mail", heard)();
    lib.emitToMain("mail-changed");
    const seen: boolean[] = [];
    const stop = lib.onWindowFocus((f) => seen.push(f));
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    stop();
    window.dispatchEvent(new Event("blur"));
    expect(seen).toEqual([false, true]);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("link interception", () => {
  function link(href: string, target?: string): HTMLElement {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    const inner = document.createElement("span");
    inner.textContent = "link";
    a.append(inner);
    document.body.append(a);
    return inner;
  }

  function click(el: HTMLElement, button = 0): boolean {
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button });
    // The web view's own navigation is not part of these tests.
    document.addEventListener("click", (e) => e.preventDefault(), { once: true });
    el.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    ["https, _blank", "https://example.org/a?b=1", "_blank", 0, true],
    ["MAILTO in capitals, _blank", "MAILTO:ann@example.org", "_blank", 0, true],
    ["http, _blank", "http://example.org/", "_blank", 0, true],
    ["ftp, _blank", "ftp://example.org/file", "_blank", 0, false],
    ["https without _blank", "https://example.org/", undefined, 0, false],
    ["https, _blank, middle button", "https://example.org/", "_blank", 1, false],
  ])("%s", async (_what, href, target, button, opens) => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    const stop = lib.interceptLinks();
    click(link(href, target), button);
    stop();
    expect(b.invoked).toEqual(opens ? [{ cmd: "open_link", args: { url: href } }] : []);
  });

  it("leaves an already handled click alone, and installs nothing in a browser", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    const stop = lib.interceptLinks();
    const el = link("https://example.org/", "_blank");
    window.addEventListener("click", (e) => e.preventDefault(), { capture: true, once: true });
    click(el);
    stop();
    expect(b.invoked).toEqual([]);
    const { lib: inBrowser } = await loadClient(null);
    const add = vi.spyOn(document, "addEventListener");
    inBrowser.interceptLinks();
    expect(add).not.toHaveBeenCalled();
  });
});
