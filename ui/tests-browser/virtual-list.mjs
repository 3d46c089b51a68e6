#!/usr/bin/env node
// The thread list with 5,000 rows in Debian's chromium: scrolling end to end keeps the number of
// row elements bounded, calls the near-end callback, and keeps the open row mounted while
// selected rows scrolled out of view are not.
// Usage: node tests-browser/virtual-list.mjs   Prints "virtual list (chromium): N passed, N failed".
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import preact from "@preact/preset-vite";
import { chromium } from "playwright-core";
import { build } from "vite";

const ui = resolve(import.meta.dirname, "..");
const site = mkdtempSync(join(tmpdir(), "virtual-list-site-"));
await build({
  configFile: false,
  root: join(ui, "tests-browser", "virtual-list"),
  logLevel: "error",
  plugins: [preact()],
  build: { outDir: site, emptyOutDir: true },
});

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
  let file = join(site, path);
  if (!file.startsWith(site) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(site, "index.html");
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), "virtual-list-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 900, height: 700 },
  args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const page = context.pages()[0] ?? (await context.newPage());

let passed = 0;
let failed = 0;
async function test(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e?.message ?? e}`);
  }
}
function expect(ok, what) {
  if (!ok) throw new Error(what);
}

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

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
rmSync(site, { recursive: true, force: true });
console.log(`virtual list (chromium): ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
