// End-to-end run of the settings pages in Debian's chromium against the real core and its peers on
// loopback: Dovecot for the inboxes, the tests' SMTP server (aiosmtpd) for the outgoing check and
// GnuPG for a correspondent's key. An inbox's own key, the Templates page, other people's keys on
// the Privacy page, the connection forms, a name commit during a pending preference save, a
// provider inbox's sign-in section, copying the public key in app mode, and disconnecting.
//
//   node e2e/settings-pages.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { addInbox, addProbe, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-settings-pages");
const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 50);

/** The SMTP server's accepted password; the second inbox signs in to Dovecot with it too. */
const SMTP_PASSWORD = "right-password";

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const title = (page) => overlay(page).locator(".settings-title");
const sidebarSettings = (page) => page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ });
const row = (scope, label) => scope.locator(".settings-row", { has: scope.page().locator(".settings-row-label", { hasText: label }) });
const accounts = (page) => page.evaluate(() => window.velmioProbe.api.listAccounts());

/** Reloads the page and opens the settings on the given page of the navigation. */
async function openSettings(env, page, navLabel) {
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await sidebarSettings(page).click();
  await overlay(page).waitFor();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: navLabel, exact: true }).click();
  await until(async () => (await title(page).textContent()) === navLabel, navLabel);
}

/** The newest answer the page got for a command, and its arguments. */
const lastSent = (env, cmd) => env.sent.filter((c) => c.cmd === cmd).at(-1);

// ---- the peers of this run: a GnuPG key (the SMTP server is the shared one of peers.mjs)

/** A correspondent's key made by GnuPG in a throw-away home: its public and its private block. */
function gnupgKey(dir) {
  const home = join(dir, "gnupg");
  execFileSync("mkdir", ["-m", "700", home]);
  const gpg = (...args) => execFileSync("gpg", ["--homedir", home, "--batch", "--pinentry-mode", "loopback", "--passphrase", "", ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  gpg("--quick-gen-key", "Cy <cy@example.org>", "default", "default", "never");
  return { pub: gpg("--armor", "--export", "cy@example.org"), secret: gpg("--armor", "--export-secret-keys", "cy@example.org") };
}

// ---- the tests (in order, on one page: each builds on what the one before left)

test("an inbox's page: \"Make a key\" and then its fingerprint shows; out-of-office is set on the provider's website", async (env) => {
  const page = (env.page = await openPage(env.ctx, env));
  await page.getByText("Welcome to Velmio").waitFor();
  env.u1 = await addInbox(page, env, { sync: false });
  env.u2 = await addInbox(page, env, { user: "u2", password: SMTP_PASSWORD, sync: false });
  await openSettings(env, page, "u1@example.org");
  const own = overlay(page).locator(".settings-section", { hasText: "Encrypted email" });
  await own.getByText("No key yet").waitFor();
  await own.getByRole("button", { name: "Make a key" }).click();
  const help = row(own, "Your key").locator(".settings-row-help");
  await help.waitFor({ timeout: 60_000 });
  assert.match(await help.textContent(), /^[0-9A-F]{4}( [0-9A-F]{4}){9}$/);
  // A plain IMAP inbox has no standard way to set these.
  await overlay(page).getByText("Set on your provider's website").waitFor();
  // The browser has no app lock: only the desktop app offers it.
  await overlay(page).getByRole("button", { name: "Privacy", exact: true }).click();
  await overlay(page).getByText("What stays on your device").waitFor();
  assert.equal(await overlay(page).getByText("Lock Velmio").count(), 0);
});

test("Privacy: a key exported by GnuPG is listed \"added by you\"; a private key block is refused in the dialog", async (env) => {
  const page = env.page;
  const keys = overlay(page).locator(".settings-section", { hasText: "Other people's encryption keys" });
  await keys.getByText("None yet").waitFor();
  const paste = async (text) => {
    await keys.getByRole("button", { name: "Paste a key" }).click();
    const dialog = page.getByRole("dialog", { name: "Add someone's key" });
    await dialog.getByRole("textbox", { name: "Public key" }).fill(text);
    await dialog.getByRole("button", { name: "Add" }).click();
    return dialog;
  };
  const refused = await paste(env.gnupg.secret);
  const problem = await refused.getByRole("alert").textContent();
  assert.ok(problem.length > 0);
  assert.equal(await page.getByRole("dialog", { name: "Add someone's key" }).count(), 1);
  await refused.getByRole("button", { name: "Cancel" }).click();

  await paste(env.gnupg.pub);
  await until(async () => (await page.getByRole("dialog", { name: "Add someone's key" }).count()) === 0, "the dialog to close");
  const listed = row(keys, "cy@example.org").locator(".settings-row-help");
  await listed.waitFor();
  assert.match(await listed.textContent(), /^[0-9A-F]{4}( [0-9A-F]{4}){9} · added by you$/);
});

test("Templates: add, edit and delete, the list in name order", async (env) => {
  const page = env.page;
  await overlay(page).getByRole("button", { name: "Templates", exact: true }).click();
  await overlay(page).getByText("No templates yet").waitFor();
  const names = () => overlay(page).locator(".settings-row-label").allTextContents();
  const add = async (name, body) => {
    await overlay(page).getByRole("button", { name: "New template" }).click();
    const dialog = page.getByRole("dialog", { name: "New template" });
    await dialog.getByRole("textbox", { name: "Template name" }).fill(name);
    await dialog.getByRole("textbox", { name: "Template words" }).fill(body);
    await dialog.getByRole("button", { name: "Add template" }).click();
    await until(async () => (await names()).includes(name), name);
  };
  await add("Zeta", "Thanks, talk soon.");
  await add("Alpha", "Got it.");
  assert.deepEqual(await names(), ["Alpha", "Zeta"]);

  await overlay(page).getByRole("button", { name: "Edit template Zeta" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit template" });
  await dialog.getByRole("textbox", { name: "Template name" }).fill("Beta");
  await dialog.getByRole("button", { name: "Save changes" }).click();
  await until(async () => JSON.stringify(await names()) === JSON.stringify(["Alpha", "Beta"]), "Alpha, Beta");

  await overlay(page).getByRole("button", { name: "Delete template Alpha" }).click();
  await until(async () => JSON.stringify(await names()) === JSON.stringify(["Beta"]), "Beta alone");
  assert.equal(await overlay(page).locator(".settings-row-help").first().textContent(), "Thanks, talk soon.");
});

test("incoming form: a wrong password shows the engine's message, the right one saves; \"::1\" is tested as plain", async (env) => {
  const page = env.page;
  await overlay(page).getByRole("button", { name: "u1@example.org", exact: true }).click();
  const form = overlay(page).locator("form", { has: page.getByRole("button", { name: "Test and save" }) });
  await form.waitFor();
  const test = async () => {
    const before = env.sent.filter((c) => c.cmd === "update_connection").length;
    await form.getByRole("button", { name: "Test and save" }).click();
    await until(() => env.sent.filter((c) => c.cmd === "update_connection" && c.answeredAt).length > before, "the test");
    return lastSent(env, "update_connection");
  };
  await form.getByLabel("New password").fill("wrong-password");
  const wrong = await test();
  assert.ok(wrong.answer.err, "the wrong password is refused");
  assert.equal(await form.getByRole("alert").textContent(), wrong.answer.err.message);

  await form.getByLabel("New password").fill("secret-1");
  await test();
  await form.getByText("Connected, and saved.").waitFor();
  assert.equal(await form.getByLabel("New password").inputValue(), "");

  await form.getByRole("textbox", { name: "Mail server (IMAP)" }).fill("::1");
  const loopback6 = await test();
  assert.equal(loopback6.args.security, "plain");
  assert.equal(loopback6.args.imap_host, "::1");
  assert.ok(loopback6.answer.err);
  await form.getByRole("alert").waitFor();
  // Nothing was stored by the failed test.
  assert.equal((await accounts(page)).find((a) => a.id === env.u1).imap_host, "127.0.0.1");
});

test("outgoing form: \"Test connection\" against aiosmtpd fills the fields; \"None\" only for this computer, refused elsewhere", async (env) => {
  const page = env.page;
  await overlay(page).getByRole("button", { name: "u2@example.org", exact: true }).click();
  await until(async () => (await title(page).textContent()) === "u2@example.org", "u2's page");
  const form = overlay(page).locator("form", { has: page.getByRole("button", { name: "Test connection" }) });
  const security = form.getByRole("radiogroup", { name: "Outgoing security" });
  const host = form.getByRole("textbox", { name: "Server name (SMTP)" });
  await host.fill("smtp.example.org");
  assert.equal(await security.getByRole("radio", { name: "None" }).count(), 0);
  await host.fill("localhost");
  assert.equal(await security.getByRole("radio", { name: "None" }).count(), 1);
  await host.fill("127.0.0.1");
  await form.getByRole("textbox", { name: "Port" }).fill(String(env.smtpPorts.plain));
  await security.getByRole("radio", { name: "None" }).click();
  await form.getByRole("button", { name: "Test connection" }).click();
  await form.getByText("Connected to 127.0.0.1. Sending should work.").waitFor({ timeout: 30_000 });
  assert.equal(await host.inputValue(), "127.0.0.1");
  assert.equal(await form.getByRole("textbox", { name: "Port" }).inputValue(), String(env.smtpPorts.plain));
  assert.equal(await security.getByRole("radio", { checked: true }).textContent(), "None");
  const stored = (await accounts(page)).find((a) => a.id === env.u2);
  assert.deepEqual([stored.smtp_host, stored.smtp_port, stored.smtp_security], ["127.0.0.1", env.smtpPorts.plain, "plain"]);

  // Moving the host away keeps "None" chosen but not shown; the engine refuses it.
  await host.fill("smtp.example.org");
  assert.equal(await security.getByRole("radio", { checked: true }).count(), 0);
  await form.getByRole("button", { name: "Test connection" }).click();
  await form.getByRole("alert").waitFor();
  assert.equal(await form.getByRole("alert").textContent(), "Unencrypted connections are only allowed to this computer.");
});

test("a name commit made while a preference save is pending keeps both", async (env) => {
  const page = env.page;
  await overlay(page).getByRole("button", { name: "u1@example.org", exact: true }).click();
  const include = overlay(page).getByRole("switch", { name: "Include in All Inbox" });
  await include.waitFor();
  assert.equal(await include.isChecked(), true);
  await include.click();
  const name = overlay(page).getByRole("textbox", { name: "Your name, as people see it" });
  await name.fill("Una One");
  await name.press("Enter");
  await until(async () => {
    const u1 = (await accounts(page)).find((a) => a.id === env.u1);
    return u1.display_name === "Una One" && u1.prefs.in_all_inbox === false;
  }, "the name and the preference both stored");
});

test("a provider inbox shows the sign-in section in place of the forms; a cancelled sign-in shows nothing", async (env) => {
  const page = env.page;
  // The core's own account list with u2 signed in through Google; no provider's page is opened.
  env.override("list_accounts", async (args) => {
    const answer = await env.core.call("list_accounts", args);
    for (const a of answer.ok ?? []) if (a.id === env.u2) a.auth = "google";
    return answer;
  });
  env.override("mail_sign_in", async () => ({ err: { code: "cancelled", message: "Sign-in was cancelled." } }));
  try {
    await openSettings(env, page, "u2@example.org");
    const signIn = row(overlay(page), "Signed in with Google");
    await signIn.waitFor();
    assert.equal(await overlay(page).getByRole("button", { name: "Test and save" }).count(), 0);
    assert.equal(await overlay(page).getByRole("button", { name: "Test connection" }).count(), 0);
    await overlay(page).getByRole("button", { name: "Add a signature" }).waitFor();
    await overlay(page).getByRole("button", { name: "Disconnect this inbox" }).waitFor();
    await signIn.getByRole("button", { name: "Sign in again" }).click();
    await until(() => lastSent(env, "mail_sign_in")?.answeredAt, "the sign-in");
    assert.deepEqual(lastSent(env, "mail_sign_in").args, { email: "u2@example.org", provider: "google" });
    await until(async () => !(await signIn.getByRole("button", { name: "Sign in again" }).isDisabled()), "the button back");
    assert.equal(await overlay(page).getByRole("alert").count(), 0);
  } finally {
    env.override("list_accounts", null);
    env.override("mail_sign_in", null);
  }
});

test("in the app, \"Copy public key\" hands the key to the shell and reads \"Copied\"", async (env) => {
  const ctx = await newContext(env, { app: true, viewport: { width: 1280, height: 900 } });
  try {
    const page = await openPage(ctx, env);
    await sidebarSettings(page).click();
    await overlay(page).locator(".settings-nav").getByRole("button", { name: "u1@example.org", exact: true }).click();
    const own = overlay(page).locator(".settings-section", { hasText: "Encrypted email" });
    const shown = env.fixture.shellLog.length;
    await own.getByRole("button", { name: "Copy public key" }).click();
    await own.getByRole("button", { name: "Copied" }).waitFor();
    const copied = env.fixture.shellLog.slice(shown).find((e) => e.cmd === "copy_text");
    assert.match(copied.args.text, /^-----BEGIN PGP PUBLIC KEY BLOCK-----/);
    await own.getByRole("button", { name: "Copy public key" }).waitFor({ timeout: 5_000 });
  } finally {
    await ctx.close();
  }
});

test("Disconnect asks with the address; \"Keep\" keeps the inbox, \"Yes, disconnect\" removes it", async (env) => {
  const page = env.page;
  await openSettings(env, page, "u2@example.org");
  await overlay(page).getByRole("button", { name: "Disconnect this inbox" }).click();
  let ask = page.getByRole("dialog", { name: "Disconnect this inbox?" });
  assert.match(await ask.textContent(), /u2@example\.org will be removed from all your devices/);
  await ask.getByRole("button", { name: "Keep" }).click();
  assert.equal((await accounts(page)).length, 2);
  await overlay(page).getByRole("button", { name: "Disconnect this inbox" }).click();
  ask = page.getByRole("dialog", { name: "Disconnect this inbox?" });
  await ask.getByRole("button", { name: "Yes, disconnect" }).click();
  await until(async () => (await overlay(page).count()) === 0, "the overlay to close");
  await until(async () => (await accounts(page)).map((a) => a.email).join() === "u1@example.org", "u2 removed");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", SMTP_PASSWORD);
  },
  async prepare(env) {
    const dir = mkdtempSync(join(tmpdir(), "velmio-settings-pages-"));
    const smtp = await startSmtp();
    env.smtpPorts = smtp.ports;
    env.gnupg = gnupgKey(dir);
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    env.page = null;
    return {
      close: async () => {
        await env.ctx.close();
        await smtp.close();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  },
});
