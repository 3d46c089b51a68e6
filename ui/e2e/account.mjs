// End-to-end run of the service account on screen, in Debian's chromium against the real core:
// two core hosts aimed at the tests' fake account server stand for two computers of one user
// (the shared one and a second with a fixture of its own), Dovecot holds the inbox that receives
// the sign-in code, and a third core host without an account server shows what a build without
// one says. The order matters: the first computer sets the account up, the second links to it,
// then the Profile page removes the second and signs the first out and in again.
//
//   node e2e/account.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, artifacts, dist, e2eSuite, newContext, openPage, testProgram, until as waitUntil } from "./harness.mjs";
import { startFixture } from "./fixture-server.mjs";
import { startAccountServer, startCoreHost } from "./peers.mjs";

const EMAIL = "u1@example.org";
const shot = (page, name) => page.screenshot({ path: join(artifacts, `account-${name}.png`) });
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const sidebarSettings = (page) => page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ });
const overlay = (page) => page.getByRole("dialog", { name: "Settings" });

const { test, run } = e2eSuite("e2e-account");

/** Opens Settings › Profile in the frame. */
async function openProfile(page) {
  await sidebarSettings(page).click();
  await overlay(page).waitFor();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: "Profile", exact: true }).click();
  await overlay(page).locator(".settings-title", { hasText: "Your account" }).waitFor();
}

/** From an empty computer (the welcome card): u1's inbox on Dovecot, the frame, Settings ›
 * Profile's "Set up a free account", and the offer of that inbox's address. */
async function offerFromProfile(page, env) {
  await page.getByText("Welcome to Velmio").waitFor();
  await addInbox(page, env);
  await page.reload();
  await page.locator(".app-frame").waitFor();
  await openProfile(page);
  await overlay(page).getByRole("button", { name: "Set up a free account" }).click();
  await page.getByText("Use Velmio on your other devices").waitFor();
  assert.ok(await page.getByText(EMAIL).isVisible());
}

/** Signs in from the welcome card by a code typed from the fake's mail log. */
async function signInByTypedCode(page, env) {
  await page.getByRole("button", { name: "Already have an account? Sign in" }).click();
  await page.getByLabel("Email address").fill(EMAIL);
  await page.getByRole("button", { name: "Email me a code" }).click();
  await page.getByText("Check your email").waitFor();
  const { code } = await env.hostPeer.ask({ code_for: EMAIL });
  assert.match(code, /^\d{6}$/);
  await page.getByLabel("Code").fill(code);
  await page.getByRole("button", { name: "Continue" }).click();
}

test("a build without an account server: Profile's offer opens the sign-in flow, whose first step says so", async (env) => {
  const ctx = await newContext({ ...env, fixture: env.plain.fixture });
  const page = await openPage(ctx, { fixture: env.plain.fixture });
  await offerFromProfile(page, env);
  await page.getByRole("button", { name: "Continue with this email" }).click();
  assert.equal(await page.getByRole("alert").textContent(), "No account server is set up.");
  // Not now: back to the inboxes as they were.
  await page.getByRole("button", { name: "Not now" }).click();
  await page.locator(".app-frame").waitFor();
  await ctx.close();
});

test("the first computer: Continue with this email, the code found in its own inbox, a 39-character key, then the inbox", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await offerFromProfile(page, env);
  await page.getByRole("button", { name: "Continue with this email" }).click();
  // Nobody types: the search finds the code mail in u1's inbox and the screen signs in (often
  // before the code screen has been seen at all).
  await page.getByText("Save your recovery key").waitFor({ timeout: 30_000 });
  const verified = env.sent.filter((c) => c.cmd === "auth_verify");
  assert.equal(verified.length, 1);
  assert.ok(env.sent.some((c) => c.cmd === "find_signin_code" && c.args.email === EMAIL));
  assert.ok(env.sent.some((c) => c.cmd === "auth_start" && c.args.email === EMAIL), "a code was mailed (no mail proof)");
  assert.ok(!page.url().includes(verified[0].args.code));
  const key = (await page.getByLabel("Recovery key").textContent()).trim();
  assert.equal(key.length, 39);
  await shot(page, "recovery-key");
  const go = page.getByRole("button", { name: "Continue" });
  assert.equal(await go.isDisabled(), true);
  await page.getByLabel("I've saved it somewhere safe").check();
  assert.equal(await go.isDisabled(), false);
  await go.click();
  await page.locator(".app-frame").waitFor();
  await page.locator("button.thread", { hasText: "Welcome aboard" }).waitFor();
  // Neither the code nor the key is kept where the page could leak it.
  const kept = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
  assert.ok(!kept.includes(key) && !kept.includes(verified[0].args.code));
  env.first = { ctx, page };
});

test("the second computer: Allow this device with a number, the first one's prompt shows it, Allow, and its inbox syncs here", async (env) => {
  const { page: first } = env.first;
  const ctx = await newContext({ ...env, fixture: env.second.fixture });
  const page = await openPage(ctx, { fixture: env.second.fixture });
  await page.getByText("Welcome to Velmio").waitFor();
  await signInByTypedCode(page, env);
  await page.getByText("Allow this device").waitFor();
  const box = page.getByLabel("Number your other device shows");
  await until(async () => /^\d+$/.test((await box.textContent()).trim()), "the comparison number");
  const number = (await box.textContent()).trim();
  await shot(page, "allow-this-device");
  // The first computer asks wherever it is, with the same number.
  const prompt = first.getByRole("dialog", { name: "Allow a new device" });
  await prompt.waitFor({ timeout: 15_000 });
  assert.equal((await prompt.getByLabel("Number to match").textContent()).trim(), number);
  await shot(first, "device-prompt");
  await prompt.getByRole("button", { name: "Allow" }).click();
  await prompt.waitFor({ state: "detached" });
  // The second computer opens with the first one's inbox, from the vault, synced from Dovecot.
  await page.locator(".app-frame").waitFor({ timeout: 20_000 });
  await page.locator("button.thread", { hasText: "Welcome aboard" }).waitFor({ timeout: 30_000 });
  const accounts = await page.evaluate(() => window.velmioProbe.api.listAccounts());
  assert.deepEqual(accounts.map((a) => a.email), [EMAIL]);
  env.secondPage = { ctx, page };
});

test("Profile lists both computers; Remove signs the other out; sign out, then in again with no prompt", async (env) => {
  const { page: first } = env.first;
  const { page: second } = env.secondPage;
  await first.reload();
  await first.locator(".app-frame").waitFor();
  await openProfile(first);
  const rows = overlay(first).locator(".device-entry");
  await until(async () => (await rows.count()) === 2, "both computers");
  const self = rows.filter({ hasText: "this device" });
  assert.equal(await self.count(), 1);
  assert.equal(await self.getByRole("button", { name: "Remove" }).count(), 0);
  await shot(first, "profile");
  const other = rows.filter({ hasNotText: "this device" });
  await other.getByRole("button", { name: "Remove" }).click();
  await first.getByRole("button", { name: "Yes, remove" }).click();
  await until(async () => (await rows.count()) === 1 || (await rows.filter({ hasText: "signed out" }).count()) === 1, "the removed computer gone");
  // The removed computer's next poll hears its session ended and goes to the welcome screen.
  await second.getByText("Welcome to Velmio").waitFor({ timeout: 20_000 });

  await overlay(first).getByRole("button", { name: "Sign out of this device" }).click();
  await first.getByRole("button", { name: "Yes, sign out" }).click();
  await first.locator(".welcome").waitFor();
  assert.equal(await first.locator(".app-frame").count(), 0);
  await shot(first, "signed-out");
  // Signing in again: this computer is remembered, so it comes back ready with no prompt.
  const before = env.sent.length;
  await signInByTypedCode(first, env);
  await first.locator(".app-frame").waitFor({ timeout: 20_000 });
  assert.equal(await first.getByText("Allow this device").count(), 0);
  assert.ok(!env.sent.slice(before).some((c) => c.cmd === "finish_setup" || c.cmd === "link_status"));
  await env.secondPage.ctx.close();
  await env.first.ctx.close();
});

run({
  keepArtifacts: true,
  crashSummary: true,
  async hostPeer(dovecot) {
    const server = await startAccountServer(testProgram("velmio-fake-account-server"), ["--mail-codes-to", `${dovecot.port}:u1:secret-1`]);
    return { ...server, args: server.hostArgs };
  },
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver("u1", "INBOX", `From: Ann <ann@example.org>\r\nTo: ${EMAIL}\r\nSubject: Welcome aboard\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <aboard@example.org>\r\n\r\nGlad you're here.\r\n`);
  },
  // The second computer on the same fake, and a third core host with no account server at all.
  async prepare(env) {
    const secondCore = startCoreHost(testProgram("velmio-corehost"), { args: env.hostPeer.args });
    const plainCore = startCoreHost(testProgram("velmio-corehost"));
    env.second = { core: secondCore, fixture: await startFixture({ core: secondCore, dist, probe: env.probe }) };
    env.plain = { core: plainCore, fixture: await startFixture({ core: plainCore, dist, probe: env.probe }) };
    return {
      async close() {
        for (const one of [env.second, env.plain]) {
          await one.fixture.close();
          await one.core.close();
        }
      },
    };
  },
});
