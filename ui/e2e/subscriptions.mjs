// End-to-end run of Purchases › Subscriptions over receipt mail synced from Dovecot: twelve
// monthly receipts of one service and four quarterly ones of another are worked out by the real
// core into two renewing entries with their prices, the monthly card and their next dates; "Not a
// subscription" folds one away and "It is one" brings it back; a hand-added gym priced with a
// decimal comma; a cancelled entry folded; the Receipts/Subscriptions tab strip; and the list and
// its sort after the page starts again. The built page in Debian's chromium.
//
//   node e2e/subscriptions.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-subscriptions");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const DAY = 86_400_000;

let serial = 0;
function receipt({ from, subject, body, at }) {
  serial++;
  return (
    `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\n` +
    `Date: ${new Date(at).toUTCString()}\r\nMessage-ID: <subs-${serial}@example.org>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`
  );
}

/** `n` calendar months before `from`, at the same time of day. */
function monthsBefore(from, n) {
  const d = new Date(from);
  d.setUTCMonth(d.getUTCMonth() - n);
  return d.getTime();
}

const sidebar = (page) => page.locator("nav.frame-sidebar");
const section = (page, name) => page.getByRole("region", { name });
const line = (page, name) => page.locator("li.sub-row", { has: page.locator(".sub-row-name", { hasText: name }) });
const names = (page, name) => section(page, name).locator(".sub-row-name").allTextContents();

async function openSubscriptions(ctx, env) {
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  await sidebar(page).getByRole("button", { name: /^Purchases/ }).click();
  const tabs = page.getByRole("tablist", { name: "Purchases" });
  await tabs.getByRole("tab", { name: "Subscriptions" }).click();
  await page.getByRole("group", { name: "Per month" }).waitFor();
  return page;
}

test("twelve monthly and four quarterly receipts show as two renewing entries, their monthly sum and next dates", async (env) => {
  const ctx = await newContext(env);
  const page = await openSubscriptions(ctx, env);
  assert.deepEqual(await names(page, "Renewing"), ["Streamly", "Tidy Cloud"]);
  assert.equal(await line(page, "Streamly").locator(".sub-row-price > span").first().textContent(), "$12.99 a month");
  assert.equal(await line(page, "Tidy Cloud").locator(".sub-row-price > span").first().textContent(), "$30.00 every 3 months");
  assert.equal(await line(page, "Tidy Cloud").locator(".sub-row-monthly").textContent(), "$10.00 a month");
  assert.equal(await page.getByRole("group", { name: "Per month" }).locator(".subs-card-value").textContent(), "$22.99");
  assert.equal(await page.getByRole("group", { name: "Paying for" }).locator(".subs-card-value").textContent(), "2");
  // The status lines give the core's next dates, as this locale writes a short date.
  const expected = await page.evaluate(async () => {
    const { items } = await window.velmioProbe.api.subscriptions();
    const short = (t) => new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", ...(new Date(t * 1000).getFullYear() === new Date().getFullYear() ? {} : { year: "numeric" }) }).format(new Date(t * 1000));
    return Object.fromEntries(items.map((s) => [s.name, { next: s.next, date: short(s.next), period: s.period, payments: s.payments }]));
  });
  assert.equal(expected["Streamly"].period, "month");
  assert.equal(expected["Tidy Cloud"].period, "quarter");
  for (const name of ["Streamly", "Tidy Cloud"]) {
    const status = await line(page, name).locator(".sub-row-status").textContent();
    assert.match(status, new RegExp(`^(Renews|Next payment around) ${expected[name].date}$`), `${name}: ${status}`);
    assert.ok(expected[name].next * 1000 > Date.now(), `${name} renews ahead`);
  }
  // Ctrl+F finds this screen's search field; Escape clears it first.
  await page.locator(".subs-cards").click();
  await page.keyboard.press("Control+f");
  await page.keyboard.type("TIDY");
  await until(async () => JSON.stringify(await names(page, "Renewing")) === '["Tidy Cloud"]', "the search for Tidy");
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("searchbox", { name: "Search subscriptions" }).inputValue(), "");
  assert.deepEqual(await names(page, "Renewing"), ["Streamly", "Tidy Cloud"]);
  await ctx.close();
});

test("Not a subscription folds one away with a notice, and It is one brings it back", async (env) => {
  const ctx = await newContext(env);
  const page = await openSubscriptions(ctx, env);
  await line(page, "Tidy Cloud").getByRole("button", { name: "More for Tidy Cloud" }).click();
  await page.getByRole("menuitem", { name: "Not a subscription" }).click();
  await page.getByText("Tidy Cloud won't show as a subscription.").waitFor();
  await until(async () => JSON.stringify(await names(page, "Renewing")) === '["Streamly"]', "Tidy Cloud out of Renewing");
  await page.getByRole("button", { name: "Not subscriptions · 1" }).click();
  await page.getByRole("button", { name: "It is one" }).click();
  await until(async () => JSON.stringify(await names(page, "Renewing")) === '["Streamly","Tidy Cloud"]', "Tidy Cloud back");
  assert.equal(await page.getByRole("button", { name: /^Not subscriptions/ }).count(), 0);
  await ctx.close();
});

test("a gym added at 12,99 shows at 12.99; one marked cancelled moves to the fold; the tabs switch", async (env) => {
  const ctx = await newContext(env);
  const page = await openSubscriptions(ctx, env);
  await page.getByRole("button", { name: "Add", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Add a subscription" });
  await dialog.getByPlaceholder("Netflix").fill("Gym");
  await dialog.getByPlaceholder("12.99").fill("12,99");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await line(page, "Gym").waitFor();
  assert.equal(await line(page, "Gym").locator(".sub-row-price > span").first().textContent(), "$12.99 a month");
  assert.equal(await page.getByRole("group", { name: "Per month" }).locator(".subs-card-value").textContent(), "$35.98");

  await line(page, "Streamly").getByRole("button", { name: "More for Streamly" }).click();
  await page.getByRole("menuitem", { name: "Mark as cancelled" }).click();
  await page.getByRole("button", { name: "Cancelled · 1" }).click();
  await until(async () => (await line(page, "Streamly").locator(".sub-row-status").textContent()) === "Cancelled", "Streamly cancelled");
  assert.deepEqual((await names(page, "Renewing")).sort(), ["Gym", "Tidy Cloud"]);

  // Receipts and back, with the tab strip.
  await page.getByRole("tablist", { name: "Purchases" }).getByRole("tab", { name: "Receipts" }).click();
  await page.locator("button.thread").first().waitFor();
  assert.equal(await page.getByRole("tab", { name: "Receipts" }).getAttribute("aria-selected"), "true");
  assert.equal(await page.locator(".list-title").textContent(), "Purchases");
  await page.getByRole("tablist", { name: "Purchases" }).getByRole("tab", { name: "Subscriptions" }).click();
  await line(page, "Gym").waitFor();
  assert.equal(await page.getByRole("tab", { name: "Subscriptions" }).getAttribute("aria-selected"), "true");
  await ctx.close();
});

test("the list and its sort are the same after the page starts again, reached from the command list", async (env) => {
  const ctx = await newContext(env);
  let page = await openSubscriptions(ctx, env);
  await page.getByRole("button", { name: "Sort by" }).click();
  await page.getByRole("menuitem", { name: "Price: high to low" }).click();
  const before = await names(page, "Renewing");
  assert.deepEqual(before, ["Gym", "Tidy Cloud"]);
  await page.close();

  page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  await page.locator(".frame-list").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox", { name: "Type a command" }).or(page.getByRole("textbox", { name: "Type a command" })).fill("Go to Subscriptions");
  await page.getByRole("option", { name: "Go to Subscriptions", exact: true }).click();
  await page.getByRole("group", { name: "Per month" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Sort by" }).textContent(), "Price: high to low");
  assert.deepEqual(await names(page, "Renewing"), before);
  assert.equal(await page.getByRole("button", { name: "Cancelled · 1" }).count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("subscriptions-sort")), "price_high");
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    const now = Date.now();
    const lastMonthly = now - 10 * DAY;
    for (let i = 0; i < 12; i++) {
      await dovecot.deliver(
        "u1",
        "INBOX",
        receipt({ from: "Streamly <billing@streamly.example>", subject: "Your receipt", body: "Monthly subscription. Total: $12.99", at: monthsBefore(lastMonthly, i) }),
      );
    }
    const lastQuarterly = now - 30 * DAY;
    for (let i = 0; i < 4; i++) {
      await dovecot.deliver(
        "u1",
        "INBOX",
        receipt({ from: "Tidy Cloud <invoices@tidycloud.example>", subject: "Your subscription receipt", body: "Billed quarterly: $30.00", at: monthsBefore(lastQuarterly, 3 * i) }),
      );
    }
    await dovecot.deliver("u1", "INBOX", receipt({ from: "Ann <ann@example.org>", subject: "Lunch on Friday?", body: "Shall we?", at: now - DAY }));
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await addInbox(page, env, { user: "u1", password: "secret-1" });
    await ctx.close();
  },
});
