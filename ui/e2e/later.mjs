// End-to-end run of Later on screen: snoozing from the row menu until "Tomorrow morning" and the
// due tick bringing the conversation back once the core's clock has passed that time, a no-reply
// reminder set through the reader's dialog, pinning and muting, all in Debian's chromium against
// the real core and the tests' Dovecot. The page runs on a fake clock; the core's clock is moved
// through the core host, not waited out.
//
//   node e2e/later.mjs              (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, shownKeys, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-later");

const THREADS = 4;
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const ticks = (env, after) => env.sent.filter((c) => c.cmd === "due_tick" && c.at >= after && c.answeredAt !== null);

function message(n, start, from = `Sender ${n} <s${n}@example.org>`) {
  const date = new Date(start + n * 60_000).toUTCString();
  return `From: ${from}\r\nTo: u1@example.org\r\nSubject: Topic ${n}\r\nDate: ${date}\r\nMessage-ID: <l${n}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody ${n}.\r\n`;
}

/** The key of the row whose subject is `subject`, or undefined. */
const keyOf = (page, subject) =>
  page.evaluate((s) => [...document.querySelectorAll("button.thread[data-key]")].find((b) => b.textContent.includes(s))?.getAttribute("data-key"), subject);

async function rowMenu(page, subject, ...items) {
  const key = await keyOf(page, subject);
  assert.ok(key, `a row for ${subject}`);
  await page.locator(`button.thread[data-key="${key}"]`).click({ button: "right" });
  for (const item of items) await page.getByRole("menuitem", { name: item }).first().click();
  await page.clock.runFor(300);
}

const sidebarRow = (page, name) => page.locator(".frame-sidebar").getByRole("button", { name: new RegExp(`^${name}`) });

async function goTo(page, name) {
  await sidebarRow(page, name).first().click();
  await page.clock.runFor(500);
}

const subjects = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.textContent));

test("the seeded account is connected, synced and shown", async (env) => {
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await connectInbox(page, env, THREADS);
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
});

test("Remind me if there's no reply, set through the dialog on a conversation the user sent last, lists it under Reminders", async (env) => {
  const { page } = env;
  await goTo(page, "All Inbox");
  const key = await keyOf(page, "Topic 3");
  await page.locator(`button.thread[data-key="${key}"]`).click();
  await page.locator(`.reader-column[data-open="${key}"]`).waitFor();
  await page.clock.runFor(500);
  await page.locator(".reader-toolbar").getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Remind me if there's no reply" }).click();
  const dialog = page.getByRole("dialog", { name: "Remind me if there's no reply by" });
  await dialog.getByRole("button", { name: "Remind me" }).click();
  await page.clock.runFor(500);
  await sidebarRow(page, "Reminders").first().waitFor();
  await goTo(page, "Reminders");
  await until(async () => (await subjects(page)).some((s) => s.includes("Topic 3")), "Topic 3 under Reminders");
});

test("a pinned conversation tops All Inbox; a muted one leaves it and Muted lists it", async (env) => {
  const { page } = env;
  await goTo(page, "All Inbox");
  await rowMenu(page, "Topic 0", "More…", "Pin to the top");
  await until(async () => (await shownKeys(page))[0] === (await keyOf(page, "Topic 0")), "Topic 0 at the top");
  await page.clock.runFor(1000);
  assert.equal((await shownKeys(page))[0], await keyOf(page, "Topic 0"), "still at the top after the reload");

  await rowMenu(page, "Topic 2", "More…", "Mute conversation");
  await until(async () => (await keyOf(page, "Topic 2")) === undefined, "Topic 2 gone from the inbox");
  await sidebarRow(page, "Muted").first().waitFor();
  await goTo(page, "Muted");
  await until(async () => (await subjects(page)).some((s) => s.includes("Topic 2")), "Topic 2 under Muted");
});

test("Pick a date and time from the row menu snoozes through the frame's dialog", async (env) => {
  const { page } = env;
  await goTo(page, "All Inbox");
  await rowMenu(page, "Topic 0", "Snooze…", "Pick a date and time");
  const dialog = page.getByRole("dialog", { name: "Snooze until" });
  await dialog.getByRole("button", { name: "Snooze", exact: true }).click();
  await page.clock.runFor(500);
  await until(async () => (await keyOf(page, "Topic 0")) === undefined, "Topic 0 gone from the inbox");
  const snoozed = await page.evaluate(() => window.velmioProbe.api.listLater("snoozed"));
  assert.deepEqual(
    snoozed.map((t) => t.subject),
    ["Topic 0"],
  );
});

test("snoozed until Tomorrow morning from the row menu, it leaves and comes back on the tick after the core's clock passes it", async (env) => {
  const { page } = env;
  await goTo(page, "All Inbox");
  await until(async () => (await keyOf(page, "Topic 1")) !== undefined, "Topic 1 listed");
  await rowMenu(page, "Topic 1", "Snooze…", /^Tomorrow morning/);
  await until(async () => (await keyOf(page, "Topic 1")) === undefined, "Topic 1 gone from the inbox");
  await sidebarRow(page, "Snoozed").first().waitFor();
  await goTo(page, "Snoozed");
  await until(async () => (await subjects(page)).some((s) => s.includes("Topic 1")), "Topic 1 under Snoozed");
  // Far enough ahead for any zone's tomorrow at 09:00.
  const moved = await env.core.advanceClock(2 * 86_400);
  assert.ok(moved.ok?.now > 0, JSON.stringify(moved));
  await goTo(page, "All Inbox");
  const advanced = Date.now();
  await page.clock.runFor(30_000);
  await until(() => ticks(env, advanced).length > 0, "the page's next due tick");
  await page.clock.runFor(500);
  await until(async () => (await keyOf(page, "Topic 1")) !== undefined, "Topic 1 back in the inbox");
  const key = await keyOf(page, "Topic 1");
  const row = page.locator(`button.thread[data-key="${key}"]`);
  assert.match(await row.textContent(), /Back/);
  await page.getByText("Needs a look").first().waitFor();
  const [, fetched] = await imap(env.dovecot.port, "u1", "secret-1", ["EXAMINE INBOX", "SEARCH UNSEEN SUBJECT \"Topic 1\""]);
  assert.match(fetched, /\* SEARCH \d+/, "unread on the server");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    const start = Date.now() - 86_400_000;
    for (let n = 0; n < THREADS - 1; n++) await dovecot.deliver("u1", "INBOX", message(n, start));
    // The user's own mail, the last of its conversation.
    await dovecot.deliver("u1", "INBOX", message(3, start, "User 1 <u1@example.org>"));
  },
  async prepare(env) {
    // One page for the tests after the first, on a fake clock so the due tick can be run at will.
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    const page = await env.ctx.newPage();
    await page.clock.install();
    env.page = page;
    return { close: () => env.ctx.close() };
  },
});
