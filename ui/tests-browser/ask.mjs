#!/usr/bin/env node
// Browser tests of the Ask screen's answer and empty screen in Debian's chromium, over its test
// page (ask-page.tsx) with the recording stand-in for the engine: each answer state in light and
// dark, its live region (the working texts as a polite status), the citation numbers, and the
// empty screen's starters. Screenshots go to the output folder.
// Usage: node tests-browser/ask.mjs [--out DIR]   Prints "ask (chromium): N passed, N failed".
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const ui = resolve(import.meta.dirname, "..");
const outAt = process.argv.indexOf("--out");
const shots = resolve(outAt > 0 ? process.argv[outAt + 1] : join(ui, "..", "build-ui-tests", "ask"));
mkdirSync(shots, { recursive: true });
const site = mkdtempSync(join(tmpdir(), "ask-site-"));
const built = await buildTestPage(site, "es", "ask-page.tsx");
const { server, base } = await serveTestPage(built, "<script>window.fakeCore = true; window.coreAnswers = { ai_status: { on_device: null, via: '', ending: null, service: '', services: [], ask_on_device: false }, ai_plans: [] };</script>");
const browser = await launchPage("ask", { width: 900, height: 700 });
const { page } = browser;
const { test, finish } = runner();
await page.goto(base);
await page.waitForFunction(() => typeof window.showAsk === "function");

const background = () => page.evaluate(() => getComputedStyle(document.querySelector(".ask")).backgroundColor);

for (const scheme of ["light", "dark"]) {
  await test(`${scheme}: looking and reading are announced politely`, async () => {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [which, text] of [["looking", "Looking through your email…"], ["reading", "Reading 2 emails…"]]) {
      await page.evaluate((w) => window.showAsk(w), which);
      const status = page.getByRole("status");
      expect((await status.getAttribute("aria-live")) === "polite", "a polite live region");
      expect((await status.innerText()).includes(text), await status.innerText());
      await page.screenshot({ path: join(shots, `ask-${which}-${scheme}.png`) });
    }
  });

  await test(`${scheme}: failed offers the settings and another try; done shows three numbers and +2`, async () => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => window.showAsk("failed"));
    expect((await page.getByRole("button", { name: "Open AI settings" }).count()) === 1, "Open AI settings");
    expect((await page.getByRole("button", { name: "Try again" }).count()) === 1, "Try again");
    await page.screenshot({ path: join(shots, `ask-failed-${scheme}.png`) });
    await page.evaluate(() => window.showAsk("done"));
    const numbers = await page.locator(".ask-cite").allInnerTexts();
    expect(JSON.stringify(numbers) === '["1","2","3"]', JSON.stringify(numbers));
    expect((await page.locator(".ask-cite-more").innerText()) === "+2", "the rest counted");
    expect((await page.locator(".ask-done").getAttribute("aria-live")) === "polite", "the answer is announced");
    await page.screenshot({ path: join(shots, `ask-done-${scheme}.png`) });
  });

  await test(`${scheme}: the empty screen with its starters`, async () => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(() => window.showAsk("empty"));
    await page.getByText("Ask anything about your email").waitFor();
    expect((await page.locator(".ask-starters button").count()) === 4, "four starters");
    await page.screenshot({ path: join(shots, `ask-empty-${scheme}.png`) });
  });
}

await test("dark differs from light", async () => {
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate(() => window.showAsk("empty"));
  const light = await background();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await background();
  expect(light !== dark, `${light} vs ${dark}`);
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("ask (chromium)");
