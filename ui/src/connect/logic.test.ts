import { describe, expect, it } from "vitest";
import { type Found, accountArgs, failureText, flags, isLocalHost, loginNames, parseStep, stepStates } from "./logic";

const found = (over: Partial<Found> = {}): Found => ({
  provider: "icloud",
  name: "iCloud",
  method: "app_password",
  imap_host: "imap.mail.me.com",
  imap_port: 993,
  smtp_host: "smtp.mail.me.com",
  smtp_port: 587,
  smtp_security: "starttls",
  usernames: [],
  steps: [],
  link: null,
  link_label: null,
  note: null,
  source: "list",
  browser: null,
  ...over,
});

const fields = { email: "me@icloud.com", host: "imap.mail.me.com", port: "993", username: "", password: "abcd efgh ijkl mnop" };

describe("add_account arguments", () => {
  it.each([
    ["app_password", "abcdefghijklmnop"],
    ["password", "abcd efgh ijkl mnop"],
    ["manual", "abcd efgh ijkl mnop"],
  ] as const)("method %s sends the password as %j", (method, sent) => {
    expect(accountArgs(fields, found({ method }), "").password).toBe(sent);
  });

  it.each([
    [" LocalHost ", "localhost", "plain"],
    ["127.0.0.1", "127.0.0.1", "plain"],
    ["::1", "::1", "plain"],
    ["127.0.0.2", "127.0.0.2", "tls"],
    ["mail.example.org", "mail.example.org", "tls"],
  ])("host %j is sent as %j with security %s", (host, sent, security) => {
    const args = accountArgs({ ...fields, host }, null, "");
    expect([args.imap_host, args.security]).toEqual([sent, security]);
  });

  it("isLocalHost matches the exact loopback names only", () => {
    expect(["localhost", "127.0.0.1", "::1", "127.0.0.2", "LOCALHOST", " localhost"].map(isLocalHost)).toEqual([true, true, true, false, false, false]);
  });

  it("takes the found SMTP server only while the IMAP host is the found one", () => {
    expect(accountArgs(fields, found(), "")).toMatchObject({ smtp_host: "smtp.mail.me.com", smtp_port: 587, smtp_security: "starttls" });
    expect(accountArgs({ ...fields, host: " IMAP.Mail.Me.com " }, found(), "")).toMatchObject({ smtp_host: "smtp.mail.me.com" });
    expect(accountArgs({ ...fields, host: "imap.other.org" }, found(), "")).toMatchObject({ smtp_host: "", smtp_port: 0, smtp_security: "tls" });
  });

  it("leaves the username empty when the login name is the address", () => {
    expect(accountArgs(fields, found(), "me@icloud.com").username).toBe("");
    expect(accountArgs(fields, found(), "me").username).toBe("me");
    expect(accountArgs({ ...fields, port: "1143" }, null, "").imap_port).toBe(1143);
  });

  it("tries the typed username, else the found names, else one empty name", () => {
    expect(loginNames(found({ usernames: ["a", "b"] }), "  typed ")).toEqual(["typed"]);
    expect(loginNames(found({ usernames: ["a", "b"] }), "  ")).toEqual(["a", "b"]);
    expect(loginNames(null, "")).toEqual([""]);
  });
});

describe("the text after the last refusal", () => {
  it.each([
    ["auth", "app_password", "iCloud refused that. It needs an app password, not your normal password."],
    ["auth", "bridge", "Bridge refused that. Use the password Bridge shows, not your Proton password, and check Bridge is running."],
    ["auth", "password", "Wrong password."],
    ["network", "app_password", "Wrong password."],
  ] as const)("%s with method %s", (code, method, text) => {
    expect(failureText(code, "Wrong password.", found({ method }))).toBe(text);
  });
});

describe("the guide", () => {
  const three = 3;
  it.each([
    ["no link opened", [], "", ["current", "next", "next"]],
    ["step 2's link opened", [1], "", ["done", "done", "current"]],
    ["step 1's link opened", [0], "", ["done", "current", "next"]],
    ["a password typed", [], "x", ["done", "done", "done"]],
    ["only blanks typed", [], "   ", ["current", "next", "next"]],
  ])("%s", (_, opened, password, states) => {
    expect(stepStates(three, new Set(opened as number[]), password as string)).toEqual(states);
  });

  it("reads a step's own https link, the record's link, or none", () => {
    const rec = { link: "https://appleid.apple.com", link_label: "Open Apple ID" };
    expect(parseStep("Sign in|At Apple ID|https://x.example/a|Open it", rec)).toEqual({ title: "Sign in", detail: "At Apple ID", link: "https://x.example/a", label: "Open it", recordLink: false });
    expect(parseStep("Make one||link", rec)).toMatchObject({ link: "https://appleid.apple.com", label: "Open Apple ID", recordLink: true });
    expect(parseStep("Paste it here", rec)).toEqual({ title: "Paste it here", detail: "", recordLink: false });
  });

  it("derives the roads from the record and the app-password choice", () => {
    const both = found({ method: "app_password", browser: "microsoft", steps: ["a", "b"] });
    expect(flags(both, false)).toEqual({ browserRoad: true, passwordKind: true, passwordShown: false, guided: false, passwordInGuide: false });
    expect(flags(both, true)).toEqual({ browserRoad: false, passwordKind: true, passwordShown: true, guided: true, passwordInGuide: true });
    expect(flags(found({ method: "unsupported" }), false)).toMatchObject({ passwordKind: false, passwordShown: false });
  });
});
