#!/usr/bin/env node
// The thread list with 5,000 rows in Debian's chromium: scrolling end to end keeps the number of
// row elements bounded, calls the near-end callback, and keeps the open row mounted while
// selected rows scrolled out of view are not.
// Usage: node tests-browser/virtual-list.mjs   Prints "virtual list (chromium): N passed, N failed".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import preact from "@preact/preset-vite";
import { build } from "vite";
import { languageTables } from "../scripts/i18n-areas.mjs";
import { expect, launchPage, runner, serveSite } from "./harness.mjs";

const ui = resolve(import.meta.dirname, "..");
const site = mkdtempSync(join(tmpdir(), "virtual-list-site-"));
await build({
  configFile: false,
  root: join(ui, "tests-browser", "virtual-list"),
  logLevel: "error",
  plugins: [preact(), languageTables()],
  build: { outDir: site, emptyOutDir: true },
});

const { server, base } = await serveSite(site);
const browser = await launchPage("virtual-list", { width: 900, height: 700 });
const { page } = browser;
const { test, finish } = runner({ short: true });

page.on("pageerror", (e) => console.log(`page error: ${String(e).slice(0, 400)}`));
page.on("crash", () => console.log("page crashed"));
const BOUND = 80;
await page.goto(base);
await page.waitForSelector("button.thread");

await test("5,000 rows scroll end to end with a bounded number of row elements", async () => {
  let most = 0;
  for (let guard = 0; guard < 2000; guard++) {
    const step = await page.evaluate(() => {
      const body = document.querySelector(".list-body");
      const rows = document.querySelectorAll("button.thread").length;
      const atEnd = body.scrollTop + body.clientHeight >= body.scrollHeight - 1;
      if (!atEnd) body.scrollTop += body.clientHeight * 8;
      return { rows, atEnd };
    });
    most = Math.max(most, step.rows);
    if (process.env.DEBUG_VL) console.log(guard, JSON.stringify(step));
    if (step.atEnd) break;
    await page.waitForTimeout(30);
  }
  const last = await page.locator('button.thread[data-key="1:t4999"]').count();
  expect(last === 1, "the last row is drawn at the end");
  expect(most > 5 && most <= BOUND, `row elements stayed at most ${BOUND}: ${most}`);
});

await test("the near-end callback fires while nearing the end", async () => {
  const n = await page.evaluate(() => window.nearEnd);
  expect(n > 0, `near-end calls: ${n}`);
});

await test("the open row stays mounted out of view; selected rows do not", async () => {
  const state = await page.evaluate(() => ({
    open: document.querySelectorAll('button.thread[aria-current][data-key="1:t2"]').length,
    picked: document.querySelectorAll("button.thread-picked").length,
    first: document.querySelectorAll('button.thread[data-key="1:t0"]').length,
  }));
  expect(state.open === 1, "the open row is in the DOM");
  expect(state.picked === 0 && state.first === 0, `selected and other early rows are not: ${JSON.stringify(state)}`);
});

await test("rows are measured: three-line rows with a replying line are taller", async () => {
  await page.evaluate(() => (document.querySelector(".list-body").scrollTop = 0));
  await page.waitForSelector('button.thread[data-key="1:t7"]');
  const [plain, replying] = await page.evaluate(() =>
    ["1:t8", "1:t7"].map((k) => document.querySelector(`button.thread[data-key="${k}"]`).parentElement.getBoundingClientRect().height),
  );
  expect(replying > plain, `heights ${plain} and ${replying}`);
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("virtual list (chromium)");
