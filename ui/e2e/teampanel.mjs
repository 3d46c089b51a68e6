// End-to-end run of the team panel of a shared conversation and the team feed, in Debian's
// chromium against two real cores: two people (A and B) signed in to the tests' fake account
// server, one team whose shared inbox is on Dovecot. The team is set up through the page's
// client; then A takes a conversation and B's row and panel follow within a feed round, B's note
// with an @-mention reaches A's panel and notifies A, A marks it done and it moves to B's Done
// tab, and a new message in Dovecot opens it again on both.
//
//   node e2e/teampanel.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addProbe, artifacts, dist, e2eSuite, newContext, openPage, testProgram, until as waitUntil } from "./harness.mjs";
import { startFixture } from "./fixture-server.mjs";
import { startAccountServer, startCoreHost } from "./peers.mjs";

const A = "amy@acme.example";
const B = "ben@acme.example";
const INBOX = { user: "support", password: "secret-s" };
const SUBJECT = "Printer on fire";
const FEED_ROUND_MS = 15_000;
const shot = (page, name) => page.screenshot({ path: join(artifacts, `teampanel-${name}.png`) });
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

const { test, run } = e2eSuite("e2e-teampanel");

const message = (id, subject, at, refs = "") =>
  `From: Cleo Client <cleo@example.org>\r\nTo: support@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(at).toUTCString()}\r\n` +
  `Message-ID: <${id}@example.org>\r\n${refs}\r\nThe printer on floor 2 is smoking.\r\n`;

/** Signs the page's core in as `email` by the code the fake recorded, and finishes the set-up. */
async function signIn(page, env, email) {
  await page.evaluate((email) => window.velmioProbe.api.authStart(email), email);
  const { code } = await env.hostPeer.ask({ code_for: email });
  assert.match(code, /^\d{6}$/);
  await page.evaluate(async ([email, code]) => {
    await window.velmioProbe.api.authVerify(email, code);
    await window.velmioProbe.api.finishSetup();
  }, [email, code]);
}

/** The page reloaded into the frame, showing the shared inbox (the only account) on its Open tab. */
async function showSharedInbox(page, env) {
  await page.reload();
  await addProbe(page, env);
  await page.locator(".app-frame").waitFor({ timeout: 20_000 });
  await page.locator(".frame-sidebar").getByRole("button", { name: /^Inbox/ }).click();
  const tabs = page.getByRole("tablist", { name: "Team view" });
  await tabs.waitFor();
  assert.equal(await tabs.getByRole("tab", { name: "Open" }).getAttribute("aria-selected"), "true");
  await row(page).waitFor({ timeout: 30_000 });
}

const row = (page) => page.locator("button.thread", { hasText: SUBJECT });
const panel = (page) => page.locator(".reader-column .team-panel");
const assignLabel = (page) => panel(page).locator("button.team-assign .team-assign-label");

async function openConversation(page) {
  await row(page).first().click();
  await panel(page).waitFor({ timeout: 15_000 });
}

test("A starts a team, invites B, B joins, A shares the inbox: both lists show its mail under Open", async (env) => {
  const a = await newContext(env);
  const b = await newContext({ ...env, fixture: env.second.fixture });
  const pageA = await openPage(a, env);
  const pageB = await openPage(b, { fixture: env.second.fixture });
  await signIn(pageA, env, A);
  await signIn(pageB, env, B);
  const accountId = await pageA.evaluate(
    async ([port, user, password]) => {
      const api = window.velmioProbe.api;
      const added = await api.addAccount({
        email: `${user}@example.org`, imap_host: "127.0.0.1", imap_port: port, security: "plain", username: user, password,
        smtp_host: "", smtp_port: 0, smtp_security: "tls",
      });
      const id = added.id ?? added.account_id;
      await api.sync(id);
      return id;
    },
    [env.dovecot.port, INBOX.user, INBOX.password],
  );
  const team = await pageA.evaluate(() => window.velmioProbe.api.teamCreate("Acme"));
  const { code } = await pageA.evaluate((id) => window.velmioProbe.api.teamInvite(id, "member"), team.team_id);
  await pageB.evaluate((code) => window.velmioProbe.api.teamJoin(code), code);
  await pageA.evaluate(([team, account]) => window.velmioProbe.api.teamShareInbox(team, account), [team.team_id, accountId]);
  // B's computer gets the inbox from the team's vault.
  await until(async () => {
    await pageB.evaluate(() => window.velmioProbe.api.teamsRefresh());
    return (await pageB.evaluate(() => window.velmioProbe.api.listAccounts())).some((x) => x.prefs.team_shared);
  }, "the shared inbox on B's computer");
  await showSharedInbox(pageA, env);
  await showSharedInbox(pageB, { fixture: env.second.fixture });
  env.a = { ctx: a, page: pageA };
  env.b = { ctx: b, page: pageB };
});

test("A takes the conversation: B's row and open panel show A's address within one feed round", async (env) => {
  const { page: pageA } = env.a;
  const { page: pageB } = env.b;
  await openConversation(pageB);
  assert.equal(await assignLabel(pageB).textContent(), "Assign");
  await openConversation(pageA);
  await panel(pageA).locator("button.team-assign").click();
  // A's own address is offered among the members as theirs.
  await pageA.getByRole("menuitem", { name: `${A} (you)` }).waitFor();
  await pageA.getByRole("menuitem", { name: "Take this" }).click();
  await until(async () => (await assignLabel(pageA).textContent()) === "You", "A's bar naming A");
  await until(async () => (await assignLabel(pageB).textContent()) === A, "B's panel naming A", FEED_ROUND_MS);
  await row(pageB).locator(`.pill-assignee[aria-label="Assigned to ${A}"]`).waitFor({ timeout: FEED_ROUND_MS });
  // B's panel beats made A see B here too.
  await panel(pageA).getByText(`${B} is here too`).waitFor({ timeout: FEED_ROUND_MS + 10_000 });
  await shot(pageB, "taken");
});

test("B's note mentioning A by the first suggestion: A is notified and sees the note", async (env) => {
  const { page: pageA } = env.a;
  const { page: pageB } = env.b;
  await panel(pageB).getByRole("button", { name: "Add a team note" }).click();
  const box = panel(pageB).getByRole("textbox", { name: "Write a note for your team" });
  await box.waitFor();
  await box.pressSequentially("@a");
  await panel(pageB).getByRole("list", { name: "Mention someone" }).getByText(A).waitFor();
  await pageB.keyboard.press("Enter");
  assert.equal(await box.inputValue(), `@${A} `);
  await box.pressSequentially("can you call <b>Cleo</b>?");
  await pageB.keyboard.press("Enter");
  // B's own note comes back through B's feed, as every computer's does.
  await panel(pageB).getByText(`@${A} can you call <b>Cleo</b>?`).waitFor({ timeout: FEED_ROUND_MS });
  await panel(pageA).getByText(`@${A} can you call <b>Cleo</b>?`).waitFor({ timeout: FEED_ROUND_MS });
  assert.equal(await panel(pageA).locator(".team-note b").count(), 0);
  await until(async () => env.alertsA.some((x) => x.title.endsWith("mentioned you") && x.body.includes("can you call")), "A's mention alert", FEED_ROUND_MS);
  await shot(pageA, "note");
});

test("A marks it done: it leaves B's Open tab and shows under Done; a new message opens it again on both", async (env) => {
  const { page: pageA } = env.a;
  const { page: pageB } = env.b;
  await panel(pageA).locator("button.team-assign").click();
  await pageA.getByRole("menuitem", { name: "Mark done" }).click();
  await panel(pageA).locator("button.team-assign[data-done]").waitFor();
  await until(async () => (await row(pageB).count()) === 0, "the row gone from B's Open tab", FEED_ROUND_MS);
  await pageB.getByRole("tablist", { name: "Team view" }).getByRole("tab", { name: "Done" }).click();
  await row(pageB).waitFor();
  await pageB.getByRole("tablist", { name: "Team view" }).getByRole("tab", { name: "Open" }).click();
  await until(async () => (await row(pageA).count()) === 0, "the row gone from A's Open tab");
  await env.dovecot.deliver(INBOX.user, "INBOX", message("fire-2", `Re: ${SUBJECT}`, Date.now(), "In-Reply-To: <fire-1@example.org>\r\nReferences: <fire-1@example.org>\r\n"));
  await row(pageA).waitFor({ timeout: 30_000 });
  await row(pageB).waitFor({ timeout: 30_000 });
  await shot(pageB, "reopened");
  await env.a.ctx.close();
  await env.b.ctx.close();
});

run({
  keepArtifacts: true,
  crashSummary: true,
  async hostPeer() {
    const server = await startAccountServer(testProgram("velmio-fake-account-server"));
    return { ...server, args: server.hostArgs };
  },
  async seed(dovecot) {
    await dovecot.addUser(INBOX.user, INBOX.password);
    await dovecot.deliver(INBOX.user, "INBOX", message("fire-1", SUBJECT, Date.now() - 3_600_000));
  },
  // B's computer: a second core on the same fake account server, with a fixture of its own.
  async prepare(env) {
    env.alertsA = [];
    env.core.onEvent((event, payload) => event === "alert" && env.alertsA.push(payload));
    const core = startCoreHost(testProgram("velmio-corehost"), { args: env.hostPeer.args });
    env.second = { core, fixture: await startFixture({ core, dist, probe: env.probe }) };
    return {
      async close() {
        await env.second.fixture.close();
        await env.second.core.close();
      },
    };
  },
});
