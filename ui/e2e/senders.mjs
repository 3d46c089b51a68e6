// End-to-end run of new senders and the by-sender view in Debian's chromium against the real core
// and the tests' Dovecot: with the screener on, a first message from a new sender waits under New
// senders instead of the inbox; letting the sender in puts it in the inbox, blocking a second one
// sends their mail to Junk on the server; All Inbox by sender lists the senders and opens one.
//
//   node e2e/senders.mjs              (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addProbe, artifacts, connectInbox, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-senders");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function message(id, from, subject, minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60_000).toUTCString();
  return `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello from ${subject}.\r\n`;
}

const sidebarRow = (page, name) => page.locator(".frame-sidebar").getByRole("button", { name: new RegExp(`^${name}`) });
const inboxSubjects = (page) => page.evaluate(async () => (await window.velmioProbe.api.listAll("inbox")).map((t) => t.subject));
const rowSubjects = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.textContent));
const senderRows = (page) => page.evaluate(() => [...document.querySelectorAll("[data-sender]")].map((r) => r.dataset.sender));

/** Delivers a message from a first-time sender and syncs until the core holds it back. */
async function arrives(env, id, from, subject) {
  const { page } = env;
  await env.dovecot.deliver("u1", "INBOX", message(id, from, subject, 1));
  await until(async () => {
    await page.evaluate((account) => window.velmioProbe.api.sync(account), env.account);
    const held = await page.evaluate(() => window.velmioProbe.api.screenerList());
    return held.some((s) => s.subject === subject);
  }, `${subject} held by the screener`);
}

/** The page again, so the sidebar reads the held counts afresh. */
async function reload(page, env) {
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
}

test("the screener is switched on and the inbox is synced", async (env) => {
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("screener", "on"));
  await connectInbox(page, env, 2);
  env.account = (await page.evaluate(() => window.velmioProbe.api.listAccounts()))[0].id;
  await reload(page, env);
});

test("a new sender's first message waits under New senders, opens from there, and Let in puts it in the inbox", async (env) => {
  const { page } = env;
  await arrives(env, "new1", "Nora New <nora@new.example>", "First hello");
  assert.ok(!(await inboxSubjects(page)).includes("First hello"), "not in the inbox after the sync");
  await reload(page, env);
  const entry = sidebarRow(page, "New senders");
  await entry.first().waitFor();
  // The sidebar draws no count; the entry stands for the core's count of waiting senders.
  assert.equal((await page.evaluate(() => window.velmioProbe.api.laterCounts())).screener, 1);
  assert.ok(!(await rowSubjects(page)).some((s) => s.includes("First hello")), "not listed in All Inbox");

  await entry.first().click();
  await until(async () => (await senderRows(page)).includes("nora@new.example"), "Nora waiting");
  await page.screenshot({ path: join(artifacts, "senders-screener.png") });
  await page.locator("[data-sender='nora@new.example'] .sender-open").click();
  await until(async () => (await rowSubjects(page)).some((s) => s.includes("First hello")), "the held conversation");
  await page.locator(".frame-list").getByRole("button", { name: "Back", exact: true }).click();
  await until(async () => (await senderRows(page)).includes("nora@new.example"), "back on New senders");

  await page.locator("[data-sender='nora@new.example']").getByRole("button", { name: "Let in" }).click();
  await page.getByText("Nobody's waiting").waitFor();
  await until(async () => (await sidebarRow(page, "New senders").count()) === 0, "the sidebar entry gone");
  await sidebarRow(page, "All Inbox").first().click();
  await until(async () => (await rowSubjects(page)).some((s) => s.includes("First hello")), "First hello in the inbox");
});

test("a second new sender blocked from New senders ends in Junk on the server", async (env) => {
  const { page } = env;
  await arrives(env, "pushy1", "Pushy Seller <pushy@sell.example>", "Buy this now");
  await reload(page, env);
  await sidebarRow(page, "New senders").first().click();
  await until(async () => (await senderRows(page)).includes("pushy@sell.example"), "the seller waiting");
  await page.getByRole("button", { name: "Block pushy@sell.example" }).click();
  await page.getByText("Nobody's waiting").waitFor();
  await until(async () => {
    const [, found] = await imap(env.dovecot.port, "u1", "secret-1", ["EXAMINE Junk", 'SEARCH SUBJECT "Buy this now"']);
    return /\* SEARCH \d+/.test(found);
  }, "the blocked mail in Junk on the server");
  const [, inbox] = await imap(env.dovecot.port, "u1", "secret-1", ["EXAMINE INBOX", 'SEARCH SUBJECT "Buy this now"']);
  assert.doesNotMatch(inbox, /\* SEARCH \d+/, "gone from the server's inbox");
});

test("All Inbox by sender lists the senders, opens one sender's conversations, and Back to emails returns", async (env) => {
  const { page } = env;
  await sidebarRow(page, "All Inbox").first().click();
  await page.locator("button.thread").first().waitFor();
  await page.getByRole("button", { name: "Filter" }).click();
  await page.getByRole("menuitem", { name: "Group by sender" }).click();
  await until(async () => (await senderRows(page)).length === 3, "three senders");
  // Newest first: Nora's mail came last; the two seeded senders arrived within the same second.
  const shown = await senderRows(page);
  assert.equal(shown[0], "nora@new.example");
  assert.deepEqual(shown.slice(1).sort(), ["ann@old.example", "bob@old.example"]);
  await page.locator(".frame-list").getByText("by sender").waitFor();
  await page.locator("[data-sender='bob@old.example']").click();
  await until(async () => {
    const rows = await rowSubjects(page);
    return rows.length === 1 && rows[0].includes("From Bob");
  }, "Bob's one conversation");
  await page.locator(".frame-list").getByRole("button", { name: "Back", exact: true }).click();
  await until(async () => (await senderRows(page)).length === 3, "the senders again");
  await page.getByRole("button", { name: "Back to emails" }).click();
  await until(async () => (await rowSubjects(page)).length === 3, "the list of emails again");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver("u1", "INBOX", message("a1", "Ann Old <ann@old.example>", "From Ann", 120));
    await dovecot.deliver("u1", "INBOX", message("b1", "Bob Old <bob@old.example>", "From Bob", 60));
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    env.page = await env.ctx.newPage();
    return { close: () => env.ctx.close() };
  },
});
