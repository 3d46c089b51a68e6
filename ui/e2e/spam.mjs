// End-to-end run of spam on screen against the real core and Dovecot: "Mark as spam" from the
// reader, "Block sender" from the row menu and the blocked sender's next message, "Not spam" from
// the Spam folder, the Spam and sorting page (its sender lists, the trial list, moving), the
// warning's "It's fine", and "Spam" in the menu-bar panel. The verdicts are the core's own,
// worked out as the seeded mail arrives.
//
//   node e2e/spam.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addProbe, artifacts, connectInbox, e2eSuite, mainInboxCount, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-spam");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function message(id, fromName, from, subject, minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60_000).toUTCString();
  return `From: "${fromName}" <${from}>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of ${subject}.\r\n`;
}

const PRIZE = "Prize waiting";
const NEWS = "Weekly news";
const NEWS_AGAIN = "Weekly news again";
// The name claims a brand the address is not from, and the subject shouts: the core's check
// gives it risk 2 without the certainty that moves mail on its own.
const KEEP = "ACT NOW TO KEEP YOUR ACCOUNT!!!";
// The name shows another address than the sender's: a warning (risk 1).
const STATEMENT = "Your statement";
const LUNCH = "Lunch on Friday";
const OLD = "Old junk";

/** Numbers of the messages in a folder whose subject holds `subject`. */
async function found(env, folder, subject) {
  const [, answer] = await imap(env.dovecot.port, "u1", "secret-1", [`EXAMINE "${folder}"`, `SEARCH SUBJECT "${subject}"`]);
  const line = answer.split("\r\n").find((l) => l.startsWith("* SEARCH")) ?? "* SEARCH";
  return line.slice("* SEARCH".length).trim().split(/\s+/).filter(Boolean).length;
}

const row = (page, subject) => page.locator("button.thread", { hasText: subject });

async function menuOn(page, subject, ...items) {
  await row(page, subject).click({ button: "right" });
  for (const item of items) await page.getByRole("menuitem", { name: item, exact: true }).click();
}

async function goToFolder(page, name) {
  await page.locator(".frame-sidebar").getByRole("button", { name: new RegExp(`^${name}`) }).first().click();
}

async function openMain(env) {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const section = (page, title) => overlay(page).locator(".settings-section", { has: page.getByRole("heading", { name: title, exact: true }) });

/** The Spam and sorting page, with its report and lists asked for anew. */
async function openSpamPage(env, page) {
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ }).click();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: "Spam", exact: true }).click();
  await overlay(page).locator(".settings-title", { hasText: "Spam and sorting" }).waitFor();
  await page.screenshot({ path: join(artifacts, "spam-page.png") });
}

test("the seeded inbox syncs and the core judges it: one conversation would move, one is warned", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await connectInbox(page, env, 5);
  const report = await page.evaluate(() => window.velmioProbe.api.spamReport());
  assert.deepEqual(
    report.would_move.map((c) => c.subject),
    [KEEP],
  );
  const rows = await page.evaluate(() => window.velmioProbe.api.listAll("inbox"));
  assert.equal(rows.find((r) => r.subject === STATEMENT)?.risk, 1);
  await ctx.close();
});

test("Mark as spam from the reader asks first, then the conversation is in Junk on the server and out of the list", async (env) => {
  const { ctx, page } = await openMain(env);
  await row(page, PRIZE).click();
  await page.getByRole("toolbar", { name: "Conversation actions" }).getByRole("button", { name: "Mark as spam" }).click();
  const dialog = page.getByRole("dialog", { name: "Mark as spam?" });
  await dialog.getByRole("button", { name: "Yes, mark as spam" }).click();
  await row(page, PRIZE).waitFor({ state: "detached" });
  await until(async () => (await found(env, "Junk", PRIZE)) === 1 && (await found(env, "INBOX", PRIZE)) === 0, "the conversation in Junk");
  await ctx.close();
});

test("Block sender from the More page lists the sender as blocked, and its next message goes to Junk as it arrives", async (env) => {
  const { ctx, page } = await openMain(env);
  await menuOn(page, NEWS, "More…", "Block sender");
  await row(page, NEWS).waitFor({ state: "detached" });
  await until(async () => (await found(env, "Junk", NEWS)) === 1, "the blocked conversation in Junk");
  await openSpamPage(env, page);
  await section(page, "Blocked senders").getByText("news@paper.test").waitFor();
  await env.dovecot.deliver("u1", "INBOX", message("news2", "Paper", "news@paper.test", NEWS_AGAIN, 0));
  await page.evaluate(async () => {
    const [account] = await window.velmioProbe.api.listAccounts();
    await window.velmioProbe.api.sync(account.id);
  });
  await until(async () => (await found(env, "Junk", NEWS_AGAIN)) === 1 && (await found(env, "INBOX", NEWS_AGAIN)) === 0, "the new message moved to Junk");
  await ctx.close();
});

test("Not spam from the Spam folder brings the conversation back to the inbox and trusts its sender", async (env) => {
  const { ctx, page } = await openMain(env);
  await goToFolder(page, "Spam");
  await row(page, OLD).waitFor();
  await menuOn(page, OLD, "Not spam");
  await row(page, OLD).waitFor({ state: "detached" });
  await until(async () => (await found(env, "INBOX", OLD)) === 1 && (await found(env, "Junk", OLD)) === 0, "the conversation back in the inbox");
  await openSpamPage(env, page);
  await section(page, "Trusted senders").getByText("old@junk.test").waitFor();
  await ctx.close();
});

test("Unblock removes the sender's row", async (env) => {
  const { ctx, page } = await openMain(env);
  await openSpamPage(env, page);
  const blocked = section(page, "Blocked senders");
  await blocked.locator(".settings-row", { hasText: "news@paper.test" }).getByRole("button", { name: "Unblock" }).click();
  await blocked.getByText("None", { exact: true }).waitFor();
  assert.equal(await blocked.getByText("news@paper.test").count(), 0);
  const lists = await page.evaluate(() => window.velmioProbe.api.spamLists());
  assert.deepEqual(lists.blocked, []);
  await ctx.close();
});

test("switching to Move to Spam renames the list and keeps its row; Not spam there removes it and trusts the sender", async (env) => {
  const { ctx, page } = await openMain(env);
  await openSpamPage(env, page);
  await section(page, "What it would move").locator(`[data-would-move="${KEEP}"]`).waitFor();
  await overlay(page).getByRole("radio", { name: "Move to Spam" }).click();
  const waiting = section(page, "Waiting to move");
  const offer = waiting.locator(`[data-would-move="${KEEP}"]`);
  await offer.waitFor();
  await until(async () => (await page.evaluate(() => window.velmioProbe.api.appSettings()))["spam_mode"] === "move", "spam_mode stored");
  await offer.getByRole("button", { name: "Not spam" }).click();
  await offer.waitFor({ state: "detached" });
  await section(page, "Trusted senders").getByText("billing@paypal-help.test").waitFor();
  await ctx.close();
});

test("It's fine on a warned message clears its warning", async (env) => {
  const { ctx, page } = await openMain(env);
  await row(page, STATEMENT).click();
  const alert = page.locator(".message-card-warning");
  await alert.getByText("Be careful with this email").waitFor();
  await alert.getByRole("button", { name: "It's fine" }).click();
  await alert.waitFor({ state: "detached" });
  const rows = await page.evaluate(() => window.velmioProbe.api.listAll("inbox"));
  assert.equal(rows.find((r) => r.subject === STATEMENT)?.risk, 0);
  await ctx.close();
});

test("Spam in the panel's reading view moves the conversation and the main window's inbox count drops", async (env) => {
  const ctx = await newContext(env, { app: true });
  const main = await openPage(ctx, env, "/");
  await main.locator(".app-frame").waitFor();
  const panel = await openPage(ctx, env, "/?panel");
  await panel.setViewportSize({ width: 400, height: 560 });
  await panel.locator(".panel-thread", { hasText: LUNCH }).waitFor();
  await until(async () => (await mainInboxCount(main)) > 0, "the main window's unread count");
  const before = await mainInboxCount(main);
  await panel.locator(".panel-thread", { hasText: LUNCH }).click();
  await panel.locator(".panel-reading").getByRole("button", { name: "Spam", exact: true }).click();
  await panel.locator(".panel-thread").first().waitFor();
  assert.equal(await panel.locator(".panel-thread", { hasText: LUNCH }).count(), 0);
  await until(async () => (await mainInboxCount(main)) === before - 1, "the main window's count one lower");
  await until(async () => (await found(env, "Junk", LUNCH)) === 1, "the conversation in Junk");
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    for (const f of ["Archive", "Trash", "Junk"]) await dovecot.addFolder("u1", f);
    await dovecot.deliver("u1", "INBOX", message("prize", "Deals", "deals@offers.test", PRIZE, 50));
    await dovecot.deliver("u1", "INBOX", message("news", "Paper", "news@paper.test", NEWS, 40));
    await dovecot.deliver("u1", "INBOX", message("keep", "PayPal Support", "billing@paypal-help.test", KEEP, 30));
    await dovecot.deliver("u1", "INBOX", message("statement", "alerts@bank.test", "statements@other.test", STATEMENT, 20));
    await dovecot.deliver("u1", "INBOX", message("lunch", "Friend", "friend@home.test", LUNCH, 10));
    await dovecot.deliver("u1", "Junk", message("old", "Old", "old@junk.test", OLD, 60));
  },
});
