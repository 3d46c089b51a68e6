#!/usr/bin/env node
// Browser tests of the subscriptions screen in Debian's chromium, over its test page
// (subscriptions-page.tsx) with the recording stand-in for the engine, on Playwright's fixed clock
// and in two languages: the prices, monthly shares, cards and renewal pill as each locale writes
// them; real clicks on a line's question and menu that must not open its emails while a click on
// the line does; and the entry dialog's decimal comma and refusal.
// Usage: node tests-browser/subscriptions.mjs   Prints "subscriptions (chromium): N passed, N failed".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const site = mkdtempSync(join(tmpdir(), "subscriptions-site-"));
const built = await buildTestPage(site, "es", "subscriptions-page.tsx");
const { server, base } = await serveTestPage(built, "<script>window.fakeCore = true;</script>");
const browser = await launchPage("subscriptions", { width: 1100, height: 800 });
const { page } = browser;

const NOW = new Date("2026-03-10T09:00:00Z");
const at = (iso) => Date.parse(iso) / 1000;
const sub = (fields) => ({
  name: fields.key, account_id: 1, addresses: [], amount: null, currency: null, period: null, period_sure: true, last_paid: null, next: null,
  next_sure: true, status: "active", ends: null, payments: 3, manual: false, edited: false, ...fields,
});
const LIST = {
  items: [
    sub({ key: "y", name: "Cloud Drive", addresses: ["billing@drive.example"], amount: 120, currency: "USD", period: "year", next: at("2026-03-25T10:00:00Z") }),
    sub({ key: "t", name: "Streamly", addresses: ["no-reply@streamly.example"], amount: 9.99, currency: "USD", period: "month", next: at("2026-03-11T10:00:00Z") }),
    sub({ key: "u", name: "Old Gym App", addresses: ["hi@gym.example"], amount: 5, currency: "USD", period: "month", status: "unsure", last_paid: at("2025-12-01T10:00:00Z") }),
    sub({ key: "e", name: "Zeitung", addresses: ["abo@zeitung.example"], amount: 4, currency: "EUR", period: "month", next: at("2026-04-20T10:00:00Z") }),
  ],
  hidden: [],
};
const ACCOUNT = { id: 1, email: "me@home.example", prefs: { color: null } };

/** The screen in `lang` on the fixed clock, the engine answering the list. */
async function open(lang) {
  await page.evaluate((l) => localStorage.setItem("tobri-language", l), lang);
  await page.reload();
  await page.waitForFunction(() => typeof window.showSubscriptions === "function");
  await page.evaluate(
    ({ list, account }) => {
      window.engineCalls = [];
      window.coreAnswers = { subscriptions: list, subscription_edit: list, subscription_add: list };
      window.subscriptionEvents = [];
      window.showSubscriptions([account]);
    },
    { list: LIST, account: ACCOUNT },
  );
  await page.locator(".subs-cards").waitFor();
}

const text = (selector) => page.locator(selector).first().textContent();
const rowOf = (name) => page.locator("li.sub-row", { has: page.locator(".sub-row-name", { hasText: name }) });
const plain = (s) => s.replace(/[\u00a0\u202f]/g, " ");

const { test, finish } = runner();
await page.clock.setFixedTime(NOW);
await page.goto(base);

const LOCALES = [
  { lang: "en", yearly: "$120.00 a year", share: "$10.00 a month", month: "$19.99+ €4.00", pill: "Tomorrow", later: "Renews Mar 25", year: "$240" },
  { lang: "de", yearly: "120,00 $ pro Jahr", share: "10,00 $ pro Monat", month: "19,99 $+ 4,00 €", pill: "Morgen", later: "Verlängert sich am 25. März", year: "240 $" },
];

for (const l of LOCALES) {
  await test(`${l.lang}: a yearly price, its monthly share, the cards in two currencies, the pill tomorrow and none in 15 days`, async () => {
    await open(l.lang);
    const yearly = rowOf("Cloud Drive");
    expect(plain(await yearly.locator(".sub-row-price > span").first().textContent()) === l.yearly, await yearly.locator(".sub-row-price").textContent());
    expect(plain(await yearly.locator(".sub-row-monthly").textContent()) === l.share, await yearly.locator(".sub-row-monthly").textContent());
    expect((await yearly.locator(".sub-row-pill").count()) === 0, "no pill 15 days ahead");
    expect(plain(await yearly.locator(".sub-row-status").textContent()) === l.later, await yearly.locator(".sub-row-status").textContent());
    expect((await rowOf("Streamly").locator(".sub-row-pill").textContent()) === l.pill, "the pill of tomorrow");
    const month = plain(await page.locator(".subs-card").first().locator(".subs-card-value, .subs-card-line").allTextContents().then((t) => t.join("")));
    expect(month === l.month, month);
    const year = plain(await page.locator(".subs-card").nth(1).locator(".subs-card-value").textContent());
    expect(year === l.year, year);
  });
}

await test("real clicks: the question and the menu act alone, the line opens its emails, and the menu stays on screen", async () => {
  await open("en");
  const unsure = rowOf("Old Gym App");
  await unsure.getByRole("button", { name: "Yes" }).click();
  await page.waitForFunction(() => window.engineCalls.some((c) => c.cmd === "subscription_edit"));
  const edits = await page.evaluate(() => window.engineCalls.filter((c) => c.cmd === "subscription_edit").map((c) => c.args));
  expect(JSON.stringify(edits) === JSON.stringify([{ key: "u", edit: { status: "active" } }]), JSON.stringify(edits));
  await rowOf("Zeitung").getByRole("button", { name: "More for Zeitung" }).click();
  const menu = page.getByRole("menu", { name: "More for Zeitung" });
  const box = await menu.boundingBox();
  expect(box && box.x >= 0 && box.x + box.width <= 1100 && box.y + box.height <= 800, `the menu at ${JSON.stringify(box)}`);
  await menu.getByRole("menuitem", { name: "Not a subscription" }).click();
  await page.waitForFunction(() => window.subscriptionEvents.some((e) => e[0] === "notice"));
  let events = await page.evaluate(() => window.subscriptionEvents);
  expect(!events.some((e) => e[0] === "emails"), JSON.stringify(events));
  await rowOf("Streamly").locator(".sub-row-status").click();
  events = await page.evaluate(() => window.subscriptionEvents);
  expect(JSON.stringify(events.filter((e) => e[0] === "emails")) === '[["emails","t"]]', JSON.stringify(events));
});

await test("the dialog reads a typed 12,99 as 12.99 and refuses 0", async () => {
  await open("de");
  await page.getByRole("button", { name: "Hinzufügen", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Abo hinzufügen" });
  await dialog.getByPlaceholder("Netflix").pressSequentially("Gym");
  await dialog.getByPlaceholder("12.99").pressSequentially("0");
  await page.keyboard.press("Enter");
  expect((await dialog.getByRole("alert").textContent()) === "Gib einen Preis ein, etwa 12.99.", await dialog.getByRole("alert").textContent());
  await dialog.getByPlaceholder("12.99").fill("");
  await dialog.getByPlaceholder("12.99").pressSequentially("12,99");
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
  const added = await page.evaluate(() => window.engineCalls.filter((c) => c.cmd === "subscription_add").map((c) => c.args));
  expect(JSON.stringify(added) === JSON.stringify([{ name: "Gym", amount: 12.99, currency: "USD", period: "month", next: null }]), JSON.stringify(added));
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("subscriptions (chromium)");
