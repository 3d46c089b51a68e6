// End-to-end run of what needs the user on a synced store, decided by the core's own classifier:
// the brief above "Needs you" and its no-reply chip, "Done" and "Needs me" moving conversations
// between the tabs (and staying so after a reload), "Archive all" on "The rest" with its undo and
// its move on the server, and hiding the brief for the day; shown by the built page in Debian's
// chromium with a fake page clock over the real core and Dovecot.
//
//   node e2e/brief.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, openAppOnClock, openPage, until as waitUntil } from "./harness.mjs";
import { imap, imapDate } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-brief");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

const HOUR = 3_600_000;
const QUESTION = "The slides of your talk";
const WAITING = "Plans for Friday";
const ORDER = "Order confirmation #48213";
const NEWS = ["This week in gardening", "Seeds for the shade", "Pruning in winter"];

function mail({ from, to = "u1@example.org", subject, id, ago, headers = "", body }) {
  return (
    `From: ${from}\r\nTo: ${to}\r\nSubject: ${subject}\r\nDate: ${new Date(Date.now() - ago).toUTCString()}\r\n` +
    `Message-ID: <${id}>\r\n${headers}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`
  );
}

const count = async (env, folder) => (await env.dovecot.status("u1"))[folder] ?? 0;
const row = (page, subject) => page.locator("button.thread", { hasText: subject });
const tab = (page, id) => page.locator(`.tab[data-tab="${id}"]`);
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

const open = (env) => openAppOnClock(env);

async function pickTab(page, id) {
  await tab(page, id).click();
  await page.clock.runFor(500);
}

/** The number on a tab, 0 when it shows none. */
async function tabCount(page, id) {
  const n = tab(page, id).locator(".tab-count");
  return (await n.count()) === 0 ? 0 : Number(await n.textContent());
}

test("the question needs the user, and the brief's chip opens the conversation still waiting for an answer", async (env) => {
  const { ctx, page } = await open(env);
  await pickTab(page, "needs_you");
  await row(page, QUESTION).waitFor();
  assert.equal(await row(page, ORDER).count(), 0);
  const chip = page.locator(".brief-bar").getByRole("button", { name: "1 person hasn't answered you yet" });
  await chip.waitFor();
  // The contact's mail in Junk: the user wrote to Pat, so it may be real.
  await page.locator(".brief-bar").getByRole("button", { name: "1 email in Spam may be real" }).waitFor();
  await chip.click();
  await until(async () => (await page.locator(".list-title").textContent()) === "No reply yet", "the No reply yet list");
  await row(page, WAITING).waitFor();
  assert.equal(await page.locator("button.thread").count(), 1);
  await ctx.close();
});

test("Done takes the question off Needs you at once and for good; Needs me brings a Good-to-know row over", async (env) => {
  let { ctx, page } = await open(env);
  await pickTab(page, "needs_you");
  await until(async () => (await tabCount(page, "needs_you")) === 1, "one conversation needs the user");
  const since = Date.now();
  await row(page, QUESTION).hover();
  await row(page, QUESTION).locator(".quick-done").click();
  await until(async () => (await row(page, QUESTION).count()) === 0, "the question off the tab");
  assert.equal(await tabCount(page, "needs_you"), 0);
  await until(() => sentOf(env, "thread_priority", since).some((c) => c.answer !== undefined), "the choice stored");
  assert.equal(sentOf(env, "thread_priority", since)[0].args.group, "good_to_know");
  await ctx.close();

  ({ ctx, page } = await open(env));
  await pickTab(page, "needs_you");
  await page.getByText("Nothing needs you right now").waitFor();
  await pickTab(page, "good_to_know");
  await row(page, QUESTION).waitFor();
  await row(page, ORDER).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Needs me", exact: true }).click();
  await until(async () => (await row(page, ORDER).count()) === 0, "the order off Good to know");
  assert.equal(await tabCount(page, "needs_you"), 1);
  await until(() => sentOf(env, "thread_priority", since).length === 2, "the second choice");
  assert.equal(sentOf(env, "thread_priority", since)[1].args.group, "needs_you");
  await pickTab(page, "needs_you");
  await row(page, ORDER).waitFor();
  await ctx.close();
});

test("Archive all on The rest asks for the three, Undo brings them back, and confirming moves them on the server", async (env) => {
  const { ctx, page } = await open(env);
  await pickTab(page, "rest");
  for (const subject of NEWS) await row(page, subject).waitFor();
  const bar = page.locator(".rest-bar");
  await bar.getByText("Newsletters, offers and updates. Nothing here needs you.").waitFor();

  await bar.getByRole("button", { name: "Archive all" }).click();
  let ask = page.getByRole("dialog", { name: "Archive all 3 emails?" });
  await ask.getByText("They leave your inbox and stay in Archive, where you can still find them.").waitFor();
  await ask.getByRole("button", { name: "Yes, archive" }).click();
  await until(async () => (await page.locator("button.thread").count()) === 0, "the tab emptied");
  await page.clock.runFor(2000);
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await page.clock.runFor(8000);
  for (const subject of NEWS) await row(page, subject).waitFor();
  assert.equal(await count(env, "Archive"), 0, "nothing sent inside the window");

  await bar.getByRole("button", { name: "Archive all" }).click();
  ask = page.getByRole("dialog", { name: "Archive all 3 emails?" });
  await ask.getByRole("button", { name: "Yes, archive" }).click();
  await until(async () => (await page.locator("button.thread").count()) === 0, "the tab emptied again");
  await page.clock.runFor(6100);
  await until(async () => (await count(env, "Archive")) === 3, "the three in Archive on the server");
  await ctx.close();
});

test("Hide for today keeps the brief away after a reload", async (env) => {
  const { ctx, page } = await open(env);
  await pickTab(page, "needs_you");
  const bar = page.locator(".brief-bar");
  await bar.waitFor();
  await bar.getByRole("button", { name: "Hide for today" }).click();
  assert.equal(await bar.count(), 0);
  await page.reload();
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  await pickTab(page, "needs_you");
  await page.clock.runFor(1000);
  assert.equal(await page.locator(".brief-bar").count(), 0);
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    // The user's own mail of ten days ago, appended with that date so the server dates it so too.
    const plans = mail({ from: "U One <u1@example.org>", to: "Pat <pat@friend.test>", subject: WAITING, id: "plans@example.org", ago: 240 * HOUR, body: "Shall we meet at six on Friday?" });
    const [appended] = await imap(dovecot.port, "u1", "secret-1", [`APPEND "Sent" (\\Seen) "${imapDate(Date.now() - 240 * HOUR)}" {${Buffer.byteLength(plans)}+}\r\n${plans}`]);
    assert.match(appended, /^a2 OK/m);
    await dovecot.deliver("u1", "INBOX", mail({ from: "Sam <sam@stranger.test>", subject: QUESTION, id: "question@stranger.test", ago: 2 * HOUR, body: "Hello, could you send me the slides of yesterday's talk?" }));
    await dovecot.deliver("u1", "INBOX", mail({ from: "Shop Orders <orders@shop.test>", subject: ORDER, id: "order@shop.test", ago: 3 * HOUR, body: "Thank you for your order of one watering can." }));
    for (const [i, subject] of NEWS.entries()) {
      const headers = "List-Id: <weekly.news.test>\r\nList-Unsubscribe: <https://news.test/u>\r\n";
      await dovecot.deliver("u1", "INBOX", mail({ from: "Weekly <weekly@news.test>", subject, id: `weekly-${i}@news.test`, ago: (4 + i) * HOUR, headers, body: "Ten things to plant in spring." }));
    }
    await dovecot.deliver("u1", "Junk", mail({ from: "Pat <pat@friend.test>", subject: "Photos from Friday", id: "photos@friend.test", ago: 24 * HOUR, body: "Here they are." }));
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await connectInbox(page, env, 5);
    await ctx.close();
  },
});
