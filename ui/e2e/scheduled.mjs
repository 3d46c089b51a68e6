// End-to-end run of sending later in Debian's chromium against the real core, the tests' Dovecot
// and the tests' SMTP server (aiosmtpd): a message scheduled from the compose window's "Send later"
// menu, listed under Scheduled, sent by the due tick once the core's clock has passed its time and
// filed in Sent; and one the server refuses, back in Drafts with its problem. The page runs on a
// fake clock; the core's clock is moved through the core host, not waited out.
//
//   node e2e/scheduled.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, newContext, showDraftsOf, until as waitUntil, writeNewMessage } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-scheduled");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const DAYS_AHEAD = 2 * 86_400; // past any zone's "Tomorrow morning"

const drafts = (page) => page.evaluate(() => window.velmioProbe.api.draftList());
const deliveredTo = (env, address) => env.smtp.delivered().filter((m) => m.rcpt_tos.includes(address));
const ticksAfter = (env, at) => env.sent.filter((c) => c.cmd === "due_tick" && c.at >= at && c.answeredAt !== null);
const sidebarRow = (page, name) => page.locator(".frame-sidebar").getByRole("button", { name: new RegExp(`^${name}`) });
const notice = (page) => page.locator(".notice-toast");

/** The app's page, its fake clock starting at the core's own time, with `user`'s inbox connected (sending through aiosmtpd). */
async function openScheduling(env, user) {
  const moved = await env.core.advanceClock(0);
  assert.ok(moved.ok?.now > 0, JSON.stringify(moved));
  const ctx = await newContext(env);
  const page = await ctx.newPage();
  await page.clock.install({ time: moved.ok.now * 1000 });
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await addInbox(page, env, { user, password: "right-password", smtpPort: env.smtp.ports.plain });
  await page.reload();
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

/** Writes a new message and schedules it for "Tomorrow morning" from the composer's Send later menu. */
async function writeAndSchedule(page, to, subject) {
  const dialog = await writeNewMessage(page, to, subject, "Written to go later.");
  await dialog.getByRole("button", { name: "Send later" }).click();
  await page.getByRole("menuitem", { name: /^Tomorrow morning/ }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Moves the core's clock past the schedule, then runs the page to its next due tick. */
async function passTheTime(env, page) {
  const moved = await env.core.advanceClock(DAYS_AHEAD);
  assert.ok(moved.ok?.now > 0, JSON.stringify(moved));
  const advanced = Date.now();
  await page.clock.runFor(30_000);
  await until(() => ticksAfter(env, advanced).length > 0, "the page's next due tick");
  await page.clock.runFor(500);
}

test("Send later › Tomorrow morning lists it under Scheduled; the tick after its time sends it and Sent has it", async (env) => {
  const { ctx, page } = await openScheduling(env, "s1");
  await writeAndSchedule(page, "ann@example.org", "Goes tomorrow");
  await notice(page).getByText(/^Scheduled for .+\. It goes as long as this app is open then\.$/).waitFor();
  const [waiting] = await drafts(page);
  assert.ok(waiting?.send_at > 0, "the draft carries its send time");
  assert.equal(deliveredTo(env, "ann@example.org").length, 0);

  await sidebarRow(page, "Scheduled").first().click();
  await page.clock.runFor(500);
  const row = page.locator(`.scheduled-list .draft-row[data-draft="${waiting.id}"]`);
  assert.match(await row.textContent(), /ann@example\.org.*Goes tomorrow.*Written to go later\./s);

  await passTheTime(env, page);
  await until(() => deliveredTo(env, "ann@example.org").length === 1, "the message at the SMTP server");
  assert.match(deliveredTo(env, "ann@example.org")[0].data, /Subject: Goes tomorrow/);
  await row.waitFor({ state: "detached" });
  await page.locator(".scheduled-list").getByText("Nothing scheduled").waitFor();
  await until(async () => (await drafts(page)).length === 0, "the sent draft cleared away");
  await until(async () => ((await env.dovecot.status("s1")).Sent ?? 0) === 1, "the copy in Sent");
  await ctx.close();
});

test("a scheduled message the server refuses goes back to Drafts with its problem, shown when it opens", async (env) => {
  const { ctx, page } = await openScheduling(env, "s2");
  await writeAndSchedule(page, "refuse550@example.org", "Will bounce");
  await notice(page).getByText(/^Scheduled for /).waitFor();
  const [waiting] = await drafts(page);

  await passTheTime(env, page);
  await notice(page).getByText(/^A scheduled message went back to Drafts: .+/).waitFor();
  const [back] = await drafts(page);
  assert.equal(back.id, waiting.id);
  assert.equal(back.send_at, null, "off the schedule");
  assert.match(back.send_problem, /refused/);
  assert.equal(deliveredTo(env, "refuse550@example.org").length, 0);

  await showDraftsOf(page, back.account_id);
  await page.locator(`.draft-row[data-draft="${back.id}"]`).click();
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  await dialog.getByText(back.send_problem).waitFor();
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    for (const user of ["s1", "s2"]) {
      await dovecot.addUser(user, "right-password");
      await dovecot.deliver(
        user,
        "INBOX",
        `From: Ann <ann@example.org>\r\nTo: ${user}@example.org\r\nSubject: Hello\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <hello-${user}@example.org>\r\n\r\nHello.\r\n`,
      );
    }
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
