#!/usr/bin/env node
// Browser tests of the Filters page's editor in Debian's chromium, over its test page
// (filters-page.tsx) with the recording stand-in for the engine: the order real Tab keys take
// through the rows, a kind chosen from the keyboard, the description box taking the keys when the kind switches to AI, its
// 500-character cap against typed keys, and "Add another condition" gone once every kind is used.
// Usage: node tests-browser/filters.mjs   Prints "filters (chromium): N passed, N failed".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const site = mkdtempSync(join(tmpdir(), "filters-site-"));
const built = await buildTestPage(site, "es", "filters-page.tsx");
const { server, base } = await serveTestPage(built, "<script>window.fakeCore = true;</script>");
const browser = await launchPage("filters", { width: 1100, height: 800 });
const { page } = browser;

const ACCOUNT = { id: 1, sync_id: "s1", email: "me@home.example", prefs: { label: "", color: null } };
const FOLDERS = { 1: [{ id: 5, account_id: 1, path: "Receipts", name: "Receipts", role: "folder", total: 0, unread: 0, last_synced_at: null }] };
const dialog = () => page.getByRole("dialog", { name: "New filter" });
/** The accessible name of what holds the focus. */
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "";
  });

/** The page with no rules and the editor open on a new filter. */
async function openEditor() {
  await page.reload();
  await page.waitForFunction(() => typeof window.showFilters === "function");
  await page.evaluate(
    ({ account, folders }) => {
      window.engineCalls = [];
      window.coreAnswers = { rules_list: [], rule_preview: { count: 0, samples: [] } };
      window.showFilters([account], folders);
    },
    { account: ACCOUNT, folders: FOLDERS },
  );
  await page.getByRole("button", { name: "New filter" }).click();
  await dialog().waitFor();
}

const { test, finish } = runner();
await page.goto(base);

await test("Tab and Shift+Tab walk the rows in reading order, past the disabled remove buttons", async () => {
  await openEditor();
  await dialog().getByRole("textbox", { name: "Rule from" }).click();
  const forward = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    forward.push(await focused());
  }
  expect(JSON.stringify(forward) === JSON.stringify(["Add another condition", "Action 1", "Add another action", "Cancel"]), JSON.stringify(forward));
  await dialog().getByRole("textbox", { name: "Rule from" }).click();
  const back = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press("Shift+Tab");
    back.push(await focused());
  }
  expect(JSON.stringify(back) === JSON.stringify(["Condition 1", "Filter by AI", "Normal filter"]), JSON.stringify(back));

  // A kind chosen from the keyboard: the row keeps its text under the new kind.
  await dialog().getByRole("textbox", { name: "Rule from" }).fill("Acme");
  await dialog().getByRole("button", { name: "Condition 1" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menu", { name: "Condition 1" }).waitFor();
  // The menu puts the focus on an item once it is drawn; a key pressed before that would move
  // from the button instead (seen on a loaded machine).
  await page.waitForFunction(() => document.activeElement?.getAttribute("role")?.startsWith("menuitem") === true);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.getByRole("menu", { name: "Condition 1" }).waitFor({ state: "detached" });
  expect((await dialog().getByRole("textbox", { name: "Rule mentioning" }).inputValue()) === "Acme", "the text kept");
});

await test("choosing Filter by AI from the keyboard puts the keys in the description, which stops at 500 characters", async () => {
  await openEditor();
  await dialog().getByRole("textbox", { name: "Rule from" }).click();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  expect((await focused()) === "Filter by AI", await focused());
  await page.keyboard.press("Enter");
  const box = dialog().getByRole("textbox", { name: "Which emails, in your words" });
  await box.waitFor();
  expect((await focused()) === "Which emails, in your words", await focused());
  await page.keyboard.type("a".repeat(495) + "bcdefghij");
  const value = await box.inputValue();
  expect(value.length === 500 && value.endsWith("abcdef"), `${value.length} characters`);
  expect(await dialog().getByRole("button", { name: "Save filter" }).isEnabled(), "Save filter enabled");
});

await test("\"Add another condition\" adds each unused kind in turn and is gone once all seven are used", async () => {
  await openEditor();
  const add = dialog().getByRole("button", { name: "Add another condition" });
  for (let i = 0; i < 6; i++) await add.click();
  expect((await add.count()) === 0, "the button still shows");
  const kinds = await dialog().locator(".filter-line .choice-menu").allTextContents();
  const conditions = kinds.slice(0, 7);
  expect(
    JSON.stringify(conditions) === JSON.stringify(["is from", "mentions", "has in the subject", "is sent to", "isn't from", "doesn't mention", "has an attachment"]),
    JSON.stringify(conditions),
  );
  await dialog().getByRole("button", { name: "Remove this condition" }).first().click();
  await add.waitFor();
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("filters (chromium)");
