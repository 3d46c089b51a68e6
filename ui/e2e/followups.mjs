// End-to-end run of follow-ups on screen in Debian's chromium against the real core, the tests'
// Dovecot and the tests' SMTP server (aiosmtpd): a follow-up set up from the reader and saved for
// next time, its bar, the Follow-ups settings page, the step going out once the core's clock has
// passed its wait, a second run stopped from its bar, and no follow-up offered where the newest
// email is someone else's. The page runs on a fake clock; the core's clock is moved through the
// core host, not waited out.
//
//   node e2e/followups.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-followups");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const ticks = (env, after) => env.sent.filter((c) => c.cmd === "due_tick" && c.at >= after && c.answeredAt !== null);

function message(id, from, to, subject, minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60_000).toUTCString();
  return `From: ${from}\r\nTo: ${to}\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout ${subject}.\r\n`;
}

const ME = "User 1 <u1@example.org>";
const ANN = "Ann <ann@example.org>";

async function openConversation(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.clock.runFor(500);
  await page.locator(".reader-subject", { hasText: subject }).waitFor();
}

const bar = (page) => page.locator(".follow-bar");
const overlay = (page) => page.getByRole("dialog", { name: "Settings" });

async function followUpsPage(env, page) {
  await page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ }).click();
  await overlay(page).waitFor();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: "Follow-ups", exact: true }).click();
  await overlay(page).getByRole("heading", { name: "Follow-ups" }).waitFor();
  await page.clock.runFor(500);
}

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await overlay(page).waitFor({ state: "detached" });
}

const sectionTexts = (page, title) =>
  overlay(page).locator("section.settings-section", { has: page.getByRole("heading", { name: title }) }).locator(".settings-row-label, .settings-row-help").allTextContents();

test("Follow up with one written step saved as Chase: the bar, the page, then the step goes out once due and the bar is gone", async (env) => {
  const { page } = env;
  await openConversation(page, "Proposal");
  await page.getByRole("button", { name: "Follow up", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Follow up automatically" });
  await dialog.getByRole("button", { name: "1", exact: true }).click();
  // Without an AI back end a new step starts written by hand.
  assert.equal(await dialog.getByRole("switch", { name: "Let AI write it" }).isChecked(), false);
  await dialog.getByRole("textbox", { name: "What follow-up 1 says" }).fill("Hi {first_name},\n\nAny thoughts on the proposal?");
  await dialog.getByRole("checkbox", { name: "Save for next time" }).check();
  await dialog.getByPlaceholder("Chase a proposal").fill("Chase");
  await dialog.getByRole("button", { name: "Start 1 follow-up" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.clock.runFor(500);
  await bar(page).waitFor();
  // The dialog starts the run with its own steps (saving is a copy for next time), so the run
  // carries the core's name for such runs, not the saved sequence's.
  assert.match(await bar(page).textContent(), /^Follow-ups: 0 of 1 sent, next on .+\. Stops if they reply\.Stop$/);
  // The entries are gone while a run is on its way.
  assert.equal(await page.getByRole("button", { name: "Follow up", exact: true }).count(), 0);

  await followUpsPage(env, page);
  await until(async () => (await sectionTexts(page, "On their way")).length > 0, "the run on its way");
  assert.match((await sectionTexts(page, "On their way")).join("|"), /^Proposal\|0 of 1 sent, next on \w+ \d+$/);
  assert.deepEqual(await sectionTexts(page, "Saved for next time"), ["Chase", "1 follow-up, on day 3"]);
  await closeSettings(page);

  assert.equal(env.smtp.delivered().length, 0, "nothing goes before its wait is over");
  const moved = await env.core.advanceClock(3 * 86_400 + 3600);
  assert.ok(moved.ok?.now > 0, JSON.stringify(moved));
  // The runner sends only on freshly synced mail, so a reply that came meanwhile isn't missed.
  await page.evaluate((id) => window.velmioProbe.api.sync(id), env.accountId);
  const advanced = Date.now();
  await page.clock.runFor(30_000);
  await until(() => ticks(env, advanced).length > 0, "the page's next due tick");
  await until(() => env.smtp.delivered().some((m) => m.rcpt_tos.includes("ann@example.org")), "the follow-up at aiosmtpd", 30_000);
  const sent = env.smtp.delivered().find((m) => m.rcpt_tos.includes("ann@example.org"));
  assert.match(sent.data ?? JSON.stringify(sent), /Any thoughts on the proposal\?/);
  // A new message in the conversation makes the reader ask again; the finished run has no bar.
  await page.reload();
  await addProbe(page, env);
  await page.clock.runFor(500);
  await openConversation(page, "Proposal");
  await until(async () => (await bar(page).count()) === 0, "the bar gone once the run finished");
  const runs = await page.evaluate(() => window.velmioProbe.api.sequenceRuns());
  assert.deepEqual(
    runs.map((r) => [r.subject, r.state, r.sent]),
    [["Proposal", "finished", 1]],
  );
});

test("a second run stopped from its bar leaves the page", async (env) => {
  const { page } = env;
  await openConversation(page, "Invoice");
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Follow up automatically…" }).click();
  const dialog = page.getByRole("dialog", { name: "Follow up automatically" });
  await dialog.getByRole("button", { name: "Start 3 follow-ups" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.clock.runFor(500);
  await bar(page).waitFor();
  await bar(page).getByRole("button", { name: "Stop" }).click();
  await page.clock.runFor(500);
  await until(async () => (await bar(page).count()) === 0, "the bar gone once stopped");
  await followUpsPage(env, page);
  await until(async () => (await sectionTexts(page, "Saved for next time")).length > 0, "the page loaded");
  assert.deepEqual(await sectionTexts(page, "On their way"), []);
  await closeSettings(page);
});

test("no follow-up is offered where the newest email came from someone else", async (env) => {
  const { page } = env;
  await openConversation(page, "Lunch");
  assert.equal(await page.getByRole("button", { name: "Follow up", exact: true }).count(), 0);
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menu").waitFor();
  assert.equal(await page.getByRole("menuitem", { name: "Follow up automatically…" }).count(), 0);
  await page.keyboard.press("Escape");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    // The tests' SMTP server takes only this password.
    await dovecot.addUser("u1", "right-password");
    await dovecot.deliver("u1", "INBOX", message("p1", ME, ANN, "Proposal", 60));
    await dovecot.deliver("u1", "INBOX", message("i1", ME, "Bea <bea@example.org>", "Invoice", 50));
    await dovecot.deliver("u1", "INBOX", message("l1", ANN, ME, "Lunch", 40));
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    const page = await env.ctx.newPage();
    await page.clock.install();
    assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
    await addProbe(page, env);
    env.accountId = await addInbox(page, env, { password: "right-password", smtpPort: env.smtp.ports.plain });
    await page.reload();
    await addProbe(page, env);
    await page.clock.runFor(500);
    await page.locator("button.thread").first().waitFor();
    env.page = page;
    return {
      close: async () => {
        await env.ctx.close();
        await env.smtp.close();
      },
    };
  },
});
