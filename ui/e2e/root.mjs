// End-to-end run of the main window's root: the welcome card connecting a Dovecot inbox, the
// root's choices and failures, the app lock, the settings on the page, the Dock badge and a
// banner click, in Debian's chromium against the real core (its own core host from an empty
// data folder). Reuses the shared fixture and peers; a thin layer over the core host can answer
// chosen commands with a failure or another answer (`env.override`).
//
//   node e2e/root.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifacts, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const shot = (page, name) => page.screenshot({ path: join(artifacts, `root-${name}.png`) });

const { test, run } = e2eSuite("e2e-root");

async function open(ctx, env, path = "/") {
  const page = await openPage(ctx, env, path);
  if (await page.evaluate(() => window.__VELMIO__ !== undefined)) await page.evaluate(() => window.__e2eEventsOpen);
  return page;
}

const until = (check, what, ms = 10_000) => waitUntil(check, what, ms, 50);

// ---- the tests (in order: the first one starts from the empty data folder)

test("from an empty data folder the welcome card connects a Dovecot inbox and the frame replaces it", async (env) => {
  const ctx = await newContext(env);
  const page = await open(ctx, env);
  await page.getByText("Welcome to Velmio").waitFor();
  await shot(page, "welcome");
  await page.getByLabel("Email address").fill("u1@example.org");
  await page.getByRole("button", { name: "Continue" }).click();
  // Discovery finds nothing at once here, and the manual road opens with the server fields.
  await page.getByLabel("Mail server (IMAP)").waitFor();
  assert.ok(env.sent.some((c) => c.cmd === "find_provider" && c.args.email === "u1@example.org"));
  await page.getByLabel("Mail server (IMAP)").fill("127.0.0.1");
  await page.getByLabel("Port").fill(String(env.dovecot.port));

  // A wrong password: the one login name is refused ("auth") and the engine's message shows.
  const adds = () => env.sent.filter((c) => c.cmd === "add_account");
  await page.locator("#connect-password").fill("not-the-password");
  await page.getByRole("button", { name: "Connect inbox" }).click();
  await page.getByRole("alert").waitFor();
  const refused = await page.getByRole("alert").textContent();
  assert.equal(adds().length, 1);
  assert.equal(adds()[0].args.security, "plain");
  assert.ok(!refused.includes("not-the-password"));

  // A network error (nothing listens there) stops at once with the server settings open.
  await page.getByLabel("Port").fill("1");
  await page.getByRole("button", { name: "Connect inbox" }).click();
  await until(async () => (await page.getByRole("alert").textContent()) !== refused, "the network error");
  assert.equal(adds().length, 2);
  assert.ok(await page.getByLabel("Mail server (IMAP)").isVisible());
  await shot(page, "manual-road");

  await page.getByLabel("Port").fill(String(env.dovecot.port));
  await page.getByLabel("Username").fill("u1");
  await page.locator("#connect-password").fill("secret-1");
  await page.getByRole("button", { name: "Connect inbox" }).click();
  await page.locator(".app-frame").waitFor();
  assert.equal(await page.locator(".welcome").count(), 0);
  const accounts = await page.evaluate(() => window.velmioProbe.api.listAccounts());
  assert.deepEqual(accounts.map((a) => a.email), ["u1@example.org"]);
  assert.ok(env.sent.some((c) => c.cmd === "sync_account" && c.args.account_id === accounts[0].id), "first sync started");
  // The password went to the core only: not in the address, the storage or the page's text.
  assert.ok(!page.url().includes("secret-1"));
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }) + document.body.innerText);
  assert.ok(!stored.includes("secret-1"));
  await ctx.close();
});

test("add_account with security plain to 127.0.0.2 is refused by the core", async (env) => {
  const ctx = await newContext(env);
  const page = await open(ctx, env);
  const failure = await page.evaluate(
    (port) =>
      window.velmioProbe.api
        .addAccount({ email: "u2@example.org", imap_host: "127.0.0.2", imap_port: port, security: "plain", username: "u2", password: "secret-2", smtp_host: "", smtp_port: 0, smtp_security: "tls" })
        .then(() => null, (e) => e.message),
    env.dovecot.port,
  );
  assert.equal(failure, "Unencrypted connections are only allowed to this computer.");
  await ctx.close();
});

test("the root: two accounts show the frame; failures show their card", async (env) => {
  const ctx = await newContext(env);
  const setup = await open(ctx, env);
  await setup.evaluate(
    (port) =>
      window.velmioProbe.api.addAccount({ email: "u2@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "u2", password: "secret-2", smtp_host: "", smtp_port: 0, smtp_security: "tls" }),
    env.dovecot.port,
  );
  await setup.locator(".app-frame").waitFor();

  env.override("auth_status", () => ({ err: { code: "store", message: "The mail store could not be opened." } }));
  const broken = await open(ctx, env);
  await broken.getByText("Velmio couldn't start").waitFor();
  assert.match(await broken.getByRole("alert").textContent(), /The mail store could not be opened\./);
  env.override("auth_status", null);

  let n = 0;
  env.override("list_accounts", () => (++n === 1 ? { ok: [] } : { err: { code: "store", message: "Couldn't read your inboxes." } }));
  const welcome = await open(ctx, env);
  await welcome.getByText("Couldn't read your inboxes.").waitFor();
  assert.equal(await welcome.locator(".welcome-card input, .welcome-card button, .welcome-card h1").count(), 0);
  await ctx.close();
});

test("settings: the root element follows them and the shell hears the theme", async (env) => {
  const ctx = await newContext(env, { app: true });
  const page = await open(ctx, env);
  await page.locator(".app-frame").waitFor();
  await page.evaluate(async () => {
    const { api } = window.velmioProbe;
    for (const [k, v] of [["theme", "dark"], ["density", "compact"], ["preview_lines", "2"], ["reading_size", "large"]]) await api.setSetting(k, v);
    await window.__VELMIO__.emitTo("main", "settings-changed", null);
  });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  const data = await page.evaluate(() => ({ ...document.documentElement.dataset }));
  assert.deepEqual([data.density, data.preview, data.reading], ["compact", "2", "large"]);
  assert.ok(env.fixture.shellLog.some((e) => e.cmd === "set_window_theme" && e.args.theme === "dark"));
  await page.evaluate(async () => {
    const { api } = window.velmioProbe;
    for (const k of ["theme", "density", "preview_lines", "reading_size"]) await api.setSetting(k, { theme: "system", density: "comfortable", preview_lines: "1", reading_size: "normal" }[k]);
  });
  await ctx.close();
});

test("two windows: with dock_badge off the badge stays 0 while the panel hears unread-changed; a banner clicked before the page loaded opens", async (env) => {
  const ctx = await newContext(env, { app: true });
  const panel = await open(ctx, env, "/?panel");
  await panel.evaluate(() => {
    window.__unread = [];
    window.velmioProbe.onShellEvent("unread-changed", (n) => window.__unread.push(n));
  });
  // Unread mail in u1's inbox, synced, and a banner for it clicked before the main page loads.
  await env.dovecot.deliver("u1", "INBOX", `From: Ann <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Lunch?\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <lunch@example.org>\r\n\r\nAt noon.\r\n`);
  const row = await panel.evaluate(async () => {
    const { api } = window.velmioProbe;
    await api.setSetting("dock_badge", "off");
    await api.sync(1);
    return (await api.listAll("inbox")).find((t) => t.subject === "Lunch?");
  });
  env.fixture.shellAnswers.clicked_banner = [row.account_id, row.thread_id];
  const logged = env.fixture.shellLog.length;
  const main = await open(ctx, env);
  await main.locator(".app-frame").waitFor();
  await until(() => env.fixture.shellLog.slice(logged).some((e) => e.cmd === "call" && e.args.cmd === "get_thread" && e.args.args.thread_id === row.thread_id), "the banner's conversation");
  await until(() => panel.evaluate(() => window.__unread.length > 0), "unread-changed in the panel");
  assert.ok((await panel.evaluate(() => window.__unread.at(-1))) >= 1);
  const badges = env.fixture.shellLog.slice(logged).filter((e) => e.label === "main" && e.cmd === "set_dock_badge");
  assert.ok(badges.length > 0);
  assert.ok(badges.every((e) => e.args.count === 0));
  env.fixture.shellAnswers.clicked_banner = null;
  await main.evaluate(() => window.velmioProbe.api.setSetting("dock_badge", "on"));
  await ctx.close();
});

// Last: the engine stays locked afterwards (only the shell unlocks it).
test("lock: locked with lock-changed the frame goes and the lock screen shows; in a browser the frame stays", async (env) => {
  const ctx = await newContext(env, { app: true });
  const page = await open(ctx, env);
  await page.locator(".app-frame").waitFor();
  const set = await env.core.call("app_lock_set", { locked: true });
  assert.deepEqual(set.ok, { locked: true });
  await page.evaluate(() => window.__VELMIO__.emitTo("main", "lock-changed", null));
  await page.getByText("Velmio is locked").waitFor();
  await shot(page, "locked");
  assert.equal(await page.locator(".app-frame").count(), 0);
  // Unlock is the shell's; this shell refuses it and the screen says so.
  await page.getByText("Unknown shell command: unlock_app").waitFor();
  await ctx.close();

  const plain = await newContext(env);
  const browserPage = await open(plain, env);
  await browserPage.locator(".app-frame").waitFor();
  // A list load refused by the locked engine may put its message in the notice; the lock screen itself must not show.
  assert.equal(await browserPage.locator(".lock-screen").count(), 0);
  await plain.close();
});

run({
  keepArtifacts: true,
  crashSummary: true,
  async seed(dovecot) {
    for (let i = 1; i <= 2; i++) await dovecot.addUser(`u${i}`, `secret-${i}`);
  },
  afterEach(env) {
    for (const cmd of ["auth_status", "list_accounts", "set_setting"]) env.override(cmd, null);
  },
});
