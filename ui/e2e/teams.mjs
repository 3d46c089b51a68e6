// End-to-end run of Settings › Team in Debian's chromium over two real cores, each a teammate's
// computer signed in to the tests' fake account server: A starts "Acme", makes an invite code and
// shares its Dovecot inbox; B joins with the code as a person might type it, gets the inbox in its
// sidebar with the team's pill and its mail under Open; roles decide what each page offers; a
// template A saves reaches B's compose window; and B's edit of a template A deleted meanwhile is
// saved as a new one on the second try. The order matters: each test goes on from the last.
//
//   node e2e/teams.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, dist, e2eSuite, newContext, openPage, testProgram, until as waitUntil } from "./harness.mjs";
import { startFixture } from "./fixture-server.mjs";
import { startAccountServer, startCoreHost } from "./peers.mjs";

const A_EMAIL = "a@example.org";
const B_EMAIL = "b@example.org";
const SUPPORT = "u1@example.org";
const QUESTION = "Where is my order?";
const TEMPLATE = "Thanks for writing in";

const { test, run } = e2eSuite("e2e-teams");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const shot = (page, name) => page.screenshot({ path: join(artifacts, `teams-${name}.png`) });
const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const section = (page, title) => overlay(page).locator("section", { has: page.getByRole("heading", { name: title, exact: true }) });

/** Settings › Team from the sidebar, on the teams list (its spinner gone). */
async function openTeams(page) {
  await page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ }).click();
  await overlay(page).waitFor();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: "Team", exact: true }).click();
  await overlay(page).locator(".settings-title", { hasText: /^Teams$/ }).waitFor();
  await overlay(page).getByRole("button", { name: "Start a team" }).waitFor();
}

/** Settings › Team › Acme, the list asked of the account server first. */
async function openAcme(page) {
  await openTeams(page);
  // The row as the server has it: the device's own list may still be the older one.
  await until(async () => (await overlay(page).locator(".team-row", { hasText: "Acme" }).count()) === 1, "the Acme row");
  await overlay(page).locator(".team-row", { hasText: "Acme" }).click();
  await overlay(page).locator(".settings-title", { hasText: "Acme" }).waitFor();
}

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await overlay(page).waitFor({ state: "detached" });
}

/** A computer's service account, signed in straight through its core (the sign-in screens have
 * their own run): the mailed code, then the new account's vault. */
async function signIn(core, server, email) {
  const started = await core.call("auth_start", { email });
  assert.ok(started.ok, JSON.stringify(started));
  const { code } = await server.ask({ code_for: email });
  assert.equal((await core.call("auth_verify", { email, code })).ok?.state, "needs_setup");
  assert.equal((await core.call("finish_setup", {})).ok?.state, "ready");
}

/** The page loaded again, on its list, with the probe back in it. */
async function reloadPage(page, fixture) {
  await page.reload();
  await page.locator("button.thread").first().waitFor();
  await addProbe(page, { fixture });
}

/** A computer's page on its own inbox, in the frame. */
async function openComputer(env, fixture, user, password) {
  const ctx = await newContext({ ...env, fixture }, { viewport: { width: 1320, height: 860 } });
  const page = await openPage(ctx, { fixture });
  await addInbox(page, env, { user, password });
  await reloadPage(page, fixture);
  return { ctx, page };
}

test("A starts Acme and makes an invite code; B joins with it in lower case with spaces", async (env) => {
  const { a, b } = env;
  await openTeams(a);
  await overlay(a).getByText("Handle shared email together.").waitFor();
  await overlay(a).getByRole("button", { name: "Start a team" }).click();
  const start = a.getByRole("dialog", { name: "Start a team" });
  const create = start.getByRole("button", { name: "Create team" });
  assert.equal(await create.isDisabled(), true);
  await start.getByLabel("Team name").fill("Acme");
  await create.click();
  // The new team opens at once, its creator the owner.
  await overlay(a).locator(".settings-title", { hasText: "Acme" }).waitFor();
  const me = section(a, "People").locator(".team-member", { hasText: A_EMAIL });
  await me.getByText("you", { exact: true }).waitFor();
  assert.equal(await section(a, "People").getByRole("button", { name: "Remove" }).count(), 0);

  const invites = section(a, "Invite someone");
  assert.equal(await invites.getByRole("radio", { name: "Member" }).getAttribute("aria-checked"), "true");
  await invites.getByRole("button", { name: "Make an invite code" }).click();
  const box = invites.getByRole("textbox", { name: "Invite code" });
  await box.waitFor();
  const code = (await box.textContent()).trim();
  assert.match(code, /^[A-Z0-9]{4}(-[A-Z0-9]{4})+$/);
  await invites.getByText("Member invite, not used yet").waitFor();
  await shot(a, "invite-code");

  await openTeams(b);
  await overlay(b).getByRole("button", { name: "I have an invite code" }).click();
  const join = b.getByRole("dialog", { name: "Join a team" });
  await join.getByLabel("Invite code").fill(` ${code.toLowerCase().replaceAll("-", " ")} `);
  await join.getByRole("button", { name: "Join team" }).click();
  await overlay(b).locator(".settings-title", { hasText: "Acme" }).waitFor();
  await section(b, "People").locator(".team-member", { hasText: B_EMAIL }).getByText("you", { exact: true }).waitFor();
  await section(b, "People").locator(".team-member", { hasText: A_EMAIL }).getByText("Owner").waitFor();
  await closeSettings(b);
});

test("A shares its Dovecot inbox; B's sidebar gets it with the team's pill and its mail under Open", async (env) => {
  const { a, b } = env;
  const row = section(a, "Shared inboxes").locator(".team-inbox", { hasText: SUPPORT });
  await row.getByRole("button", { name: "Share with team" }).click();
  const ask = a.getByRole("dialog", { name: `Share ${SUPPORT}?` });
  await ask.getByRole("button", { name: "Yes, share it" }).click();
  await row.getByRole("button", { name: "Stop sharing" }).waitFor();
  await row.getByText("shared", { exact: true }).waitFor();
  await closeSettings(a);

  // B's team page asks the account server, which brings the shared inbox to this computer; the
  // reloaded page then lists it and syncs it.
  await openAcme(b);
  await closeSettings(b);
  await until(async () => (await b.evaluate(() => window.velmioProbe.api.listAccounts())).some((x) => x.email === "u1@example.org"), "the shared inbox on B");
  await reloadPage(b, env.bFixture);
  await b.locator(".account-switcher").click();
  const item = b.getByRole("menuitem", { name: new RegExp(SUPPORT) });
  await item.locator(".pill", { hasText: "Acme" }).waitFor();
  await item.click();
  await b.locator(".frame-sidebar").getByRole("button", { name: /^Inbox/ }).first().click();
  const open = b.getByRole("tab", { name: "Open" });
  await open.waitFor();
  assert.equal(await open.getAttribute("aria-selected"), "true");
  await b.locator("button.thread", { hasText: QUESTION }).waitFor({ timeout: 30_000 });
  await shot(b, "shared-inbox");
});

test("B (member) sees no Stop sharing and no role choices; A makes B admin, then B invites with no Invite as", async (env) => {
  const { a, b } = env;
  await openAcme(b);
  assert.equal(await overlay(b).getByRole("radiogroup").count(), 0);
  const shared = section(b, "Shared inboxes").locator(".team-inbox", { hasText: SUPPORT });
  await shared.getByText("shared", { exact: true }).waitFor();
  assert.equal(await section(b, "Shared inboxes").getByRole("button").count(), 0);
  assert.equal(await section(b, "Invite someone").count(), 0);
  assert.equal(await section(b, "People").getByRole("button", { name: "Remove" }).count(), 0);
  await closeSettings(b);

  await openAcme(a);
  const role = section(a, "People").getByRole("radiogroup", { name: `Role for ${B_EMAIL}` });
  await role.getByRole("radio", { name: "Admin" }).click();
  await until(async () => (await role.getByRole("radio", { name: "Admin" }).getAttribute("aria-checked")) === "true", "B shown as admin");
  await closeSettings(a);

  await openAcme(b);
  const invites = section(b, "Invite someone");
  await invites.getByRole("button", { name: "Make an invite code" }).waitFor();
  assert.equal(await invites.getByRole("radiogroup", { name: "Invite as" }).count(), 0);
  // An admin may now share and stop, but never remove the owner.
  await section(b, "Shared inboxes").getByRole("button", { name: "Stop sharing" }).waitFor();
  assert.equal(await section(b, "People").locator(".team-member", { hasText: A_EMAIL }).getByRole("button", { name: "Remove" }).count(), 0);
  await closeSettings(b);
});

test("a template A saves shows in B's compose template menu", async (env) => {
  const { a, b } = env;
  await openAcme(a);
  const templates = section(a, "Templates");
  await templates.getByRole("button", { name: "New template" }).click();
  const dialog = a.getByRole("dialog", { name: "New template" });
  await dialog.getByLabel("Name").fill(TEMPLATE);
  await dialog.getByLabel("Message").fill("We got your message <b>and</b> will answer today.");
  await dialog.getByRole("button", { name: "Save template" }).click();
  await dialog.waitFor({ state: "detached" });
  await templates.getByText(TEMPLATE).waitFor();
  await closeSettings(a);

  // B hears of it on its next team round, asked here as the feed would.
  await b.evaluate(() => window.velmioProbe.api.teamPoll(false));
  await b.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  const compose = b.getByRole("dialog", { name: "New message" });
  await compose.getByRole("button", { name: "Templates" }).click();
  await b.getByRole("menuitem", { name: TEMPLATE }).waitFor();
  // Escape closes the menu, then the window.
  await b.keyboard.press("Escape");
  await b.getByRole("menuitem", { name: TEMPLATE }).waitFor({ state: "detached" });
  await b.keyboard.press("Escape");
  await compose.waitFor({ state: "detached" });
});

test("B edits the template A deleted meanwhile: refused once, then saved as a new template", async (env) => {
  const { a, b } = env;
  await openAcme(b);
  const templates = section(b, "Templates");
  await templates.getByText(TEMPLATE).waitFor();
  const [before] = await b.evaluate(() => window.velmioProbe.api.teamTemplates());

  await openAcme(a);
  await section(a, "Templates").getByRole("button", { name: `Delete ${TEMPLATE}` }).click();
  await section(a, "Templates").getByText(TEMPLATE).waitFor({ state: "detached" });

  await templates.getByRole("button", { name: `Edit ${TEMPLATE}` }).click();
  const dialog = b.getByRole("dialog", { name: "Edit template" });
  await dialog.getByLabel("Message").fill("We'll answer within the hour.");
  await dialog.getByRole("button", { name: "Save template" }).click();
  await dialog.getByText("A teammate just changed this template. Check their version and try again.").waitFor();
  assert.equal(await dialog.getByLabel("Message").inputValue(), "We'll answer within the hour.");
  await shot(b, "template-refused");
  await dialog.getByRole("button", { name: "Save template" }).click();
  await dialog.waitFor({ state: "detached" });
  await templates.getByText(TEMPLATE).waitFor();
  const after = await b.evaluate(() => window.velmioProbe.api.teamTemplates());
  assert.equal(after.length, 1);
  assert.notEqual(after[0].id, before.id);
  assert.equal(after[0].body, "We'll answer within the hour.");
  // A's computer gets the new one on its next round.
  await a.evaluate(() => window.velmioProbe.api.teamPoll(false));
  const onA = await a.evaluate(() => window.velmioProbe.api.teamTemplates());
  assert.deepEqual(onA.map((t) => [t.id, t.body]), [[after[0].id, after[0].body]]);
});

run({
  keepArtifacts: true,
  crashSummary: true,
  async hostPeer() {
    const server = await startAccountServer(testProgram("velmio-fake-account-server"));
    return { ...server, args: server.hostArgs };
  },
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    const mail = (to, subject, id) =>
      `From: Cleo <cleo@customer.test>\r\nTo: ${to}\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <${id}@customer.test>\r\n\r\nHello there.\r\n`;
    await dovecot.deliver("u1", "INBOX", mail(SUPPORT, QUESTION, "order-1"));
    await dovecot.deliver("u2", "INBOX", mail("u2@example.org", "Lunch next week", "lunch-1"));
  },
  async prepare(env) {
    // env.core is A's computer; B's is a second core host on a fixture of its own.
    const bCore = startCoreHost(testProgram("velmio-corehost"), { args: env.hostPeer.args });
    const bFixture = await startFixture({ core: bCore, dist, probe: env.probe });
    await signIn(env.core, env.hostPeer, A_EMAIL);
    await signIn(bCore, env.hostPeer, B_EMAIL);
    const a = await openComputer(env, env.fixture, "u1", "secret-1");
    const b = await openComputer(env, bFixture, "u2", "secret-2");
    env.a = a.page;
    env.b = b.page;
    env.bFixture = bFixture;
    return {
      async close() {
        await a.ctx.close();
        await b.ctx.close();
        await bFixture.close();
        await bCore.close();
      },
    };
  },
});
