import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, fakeHttp, loadClient } from "../test-support/testkit";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("callCore in the app", () => {
  it("invokes the shell's call with {cmd, args}, an empty object when args are left out", async () => {
    const b = fakeBridge();
    b.answer = () => [{ id: 1 }];
    const { lib } = await loadClient(b);
    await expect(lib.callCore("list_accounts")).resolves.toEqual([{ id: 1 }]);
    expect(b.invoked).toEqual([{ cmd: "call", args: { cmd: "list_accounts", args: {} } }]);
  });

  it.each([
    ["a {code, message} object", { code: "auth", message: "The mail server rejected this email address or password." }, "auth", "The mail server rejected this email address or password."],
    ["a bare text", "command call not found", "unknown", "command call not found"],
    ["an object without a code", { message: "odd" }, "unknown", "odd"],
    ["an Error", new Error("worker ended"), "unknown", "worker ended"],
  ])("a rejection that is %s becomes a CommandError", async (_what, failure, code, message) => {
    const b = fakeBridge();
    b.answer = () => {
      throw failure;
    };
    const { lib } = await loadClient(b);
    const error = await lib.callCore("list_accounts").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(lib.CommandError);
    expect(error).toMatchObject({ code, message, coreText: message });
  });

  it("shows a core message that is a table key translated, keeping the code and the core's text", async () => {
    const b = fakeBridge();
    b.answer = () => {
      throw { code: "invalid", message: "Sign in to keep going." };
    };
    const { lib, i18n } = await loadClient(b);
    i18n.chooseLanguageForTesting("de");
    const error = await lib.callCore("auth_status").catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "invalid", message: "Melde dich an, um weiterzumachen.", coreText: "Sign in to keep going." });
  });
});

describe("callCore in a browser", () => {
  it("posts JSON with x-tobri to /api/call and answers the body", async () => {
    const http = fakeHttp(() => Response.json({ locked: false }));
    const { lib } = await loadClient(null);
    await expect(lib.callCore("app_lock_state")).resolves.toEqual({ locked: false });
    expect(http.requests).toHaveLength(1);
    const { url, init } = http.requests[0]!;
    expect(url).toBe("/api/call");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toEqual({ "content-type": "application/json", "x-tobri": "1" });
    expect(JSON.parse(String(init?.body))).toEqual({ cmd: "app_lock_state", args: {} });
  });

  it.each([
    ["a non-2xx {code, message} body", () => Response.json({ code: "not_found", message: "Not found: draft 3" }, { status: 400 }), "not_found", "Not found: draft 3"],
    ["a non-2xx text body", () => Response.json("Bad gateway", { status: 502 }), "unknown", "Bad gateway"],
    ["a body that is not JSON", () => new Response("<html>oops</html>", { status: 200 }), "unknown", expect.stringMatching(/JSON/)],
  ])("%s fails the call", async (_what, respond, code, message) => {
    fakeHttp(respond);
    const { lib } = await loadClient(null);
    await expect(lib.callCore("list_accounts")).rejects.toMatchObject({ code, message });
  });

  it("a network failure fails with code unknown", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch")));
    const { lib } = await loadClient(null);
    await expect(lib.callCore("list_accounts")).rejects.toMatchObject({ code: "unknown", message: "Failed to fetch" });
  });

  it("a 401 sends the page to /sign-in and fails signed_out, translated", async () => {
    fakeHttp(() => new Response("", { status: 401 }));
    const { lib, navigation, i18n } = await loadClient(null);
    const go = vi.spyOn(navigation, "go").mockImplementation(() => {});
    await expect(lib.callCore("list_accounts")).rejects.toMatchObject({ code: "signed_out", message: "Sign in to keep going." });
    expect(go).toHaveBeenCalledWith("/sign-in");
    i18n.chooseLanguageForTesting("fr");
    await expect(lib.callCore("list_accounts")).rejects.toMatchObject({ code: "signed_out", message: "Connectez-vous pour continuer.", coreText: "Sign in to keep going." });
    i18n.chooseLanguageForTesting("en");
  });
});

describe("holding commands back", () => {
  it("lets the named commands through, sends the held ones in order on release, and holds nothing after", async () => {
    const b = fakeBridge();
    b.answer = (_cmd, args) => (args as { cmd: string }).cmd;
    const { lib } = await loadClient(b);
    const sent = () => b.invoked.map((i) => (i.args as { cmd: string }).cmd);
    const release = lib.holdCommandsBut(["list_all"]);
    const folders = lib.callCore("list_folders", { account_id: 1 });
    const health = lib.callCore("mail_health");
    await expect(lib.callCore("list_all", { role: "inbox" })).resolves.toBe("list_all");
    await new Promise((r) => setTimeout(r, 10));
    expect(sent()).toEqual(["list_all"]);
    release();
    await expect(Promise.all([folders, health])).resolves.toEqual(["list_folders", "mail_health"]);
    expect(sent()).toEqual(["list_all", "list_folders", "mail_health"]);
    release();
    await lib.callCore("tab_counts");
    expect(sent().at(-1)).toBe("tab_counts");
  });

  it("an answer asked for early is taken once by the same command and arguments, within its time, past a hold", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const b = fakeBridge();
      let n = 0;
      b.answer = (_cmd, args) => `${(args as { cmd: string }).cmd} ${++n}`;
      const { lib } = await loadClient(b);
      const sent = () => b.invoked.map((i) => (i.args as { cmd: string; args: unknown }).args);
      lib.askEarly(() => lib.api.listAll("inbox", undefined, 200, false));
      lib.askEarly(() => lib.api.listAccounts());
      expect(b.invoked).toHaveLength(2);
      // A hold does not hold an answer already asked for; the next answer of list_all is this one.
      const release = lib.holdCommandsBut([]);
      const shown = lib.nextAnswerOf(["list_all"]);
      await expect(lib.api.listAll("inbox", undefined, 200, false)).resolves.toBe("list_all 1");
      await shown;
      // Taken once: the same call again asks again (once the hold lets it go).
      const again = lib.api.listAll("inbox", undefined, 200, false);
      release();
      await expect(again).resolves.toBe("list_all 3");
      // Other arguments are another question.
      await expect(lib.api.listAll("inbox", "needs_you", 200, false)).resolves.toBe("list_all 4");
      // Past its time an early answer is not taken.
      vi.setSystemTime(Date.now() + lib.EARLY_FOR_MS + 1);
      await expect(lib.api.listAccounts()).resolves.toBe("list_accounts 5");
      expect(sent()).toEqual([{ role: "inbox", limit: 200, unread_only: false, offset: 0 }, {},
        { role: "inbox", limit: 200, unread_only: false, offset: 0 },
        { role: "inbox", tab: "needs_you", limit: 200, unread_only: false, offset: 0 }, {}]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("an early failure reaches the one that takes it as a CommandError, and no one else", async () => {
    const b = fakeBridge();
    b.answer = () => {
      throw { code: "invalid", message: "The store is locked." };
    };
    const { lib } = await loadClient(b);
    lib.askEarly(() => lib.api.authStatus());
    await new Promise((r) => setTimeout(r, 0));
    const error = await lib.api.authStatus().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(lib.CommandError);
    expect(error).toMatchObject({ code: "invalid" });
    expect(b.invoked).toHaveLength(1);
  });

  it("a newer hold is not ended by the release of an older one", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    const older = lib.holdCommandsBut([]);
    const newer = lib.holdCommandsBut([]);
    older();
    const health = lib.callCore("mail_health");
    await new Promise((r) => setTimeout(r, 10));
    expect(b.invoked).toEqual([]);
    newer();
    await health;
    expect(b.invoked).toHaveLength(1);
  });
});
