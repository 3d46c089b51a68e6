#!/usr/bin/env node
// Browser tests of the search views and the command bar in Debian's chromium, over the search test
// page (search-page.tsx): in light and dark, every line they show is readable against what is
// behind it, and the note under the box and the foot of the results are polite live regions that
// chromium exposes before anything is said in them, so what they say later is announced.
// Usage: node tests-browser/search.mjs [--out DIR]   (screenshots into DIR when given)
// Prints "search views (chromium): N passed, N failed".
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const outAt = process.argv.indexOf("--out");
const out = outAt > 0 ? process.argv[outAt + 1] : null;
if (out) mkdirSync(out, { recursive: true });

const site = mkdtempSync(join(tmpdir(), "search-site-"));
const built = await buildTestPage(site, "es", "search-page.tsx");
const { server, base } = await serveTestPage(built);
const browser = await launchPage("search", { width: 900, height: 700 });
const { page } = browser;

const FULL = {
  text: "invoice march",
  busy: true,
  summary: "Invoices from March",
  problem: "The AI service is busy.",
  checking: true,
  unreached: ["slow@example.org", "Work"],
  inBin: 3,
  byMeaning: 2,
};
const BAR = ["Go to Muted", "New message", "Go to Mutual funds"];

/** Contrast ratio of two "rgb(…)" colours (WCAG relative luminance). */
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/** Each shown text of the selector with its colour and the first opaque background behind it. */
const texts = (selector) =>
  page.evaluate((sel) => {
    // The backgrounds from the element outwards, blended down to the first opaque one.
    const behind = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const [r, g, b, a = 1] = (getComputedStyle(e).backgroundColor.match(/[\d.]+/g) ?? []).map(Number);
        if (r === undefined || a === 0) continue;
        layers.push([r, g, b, a]);
        if (a === 1) break;
      }
      let [r, g, b] = [255, 255, 255];
      for (const [lr, lg, lb, a] of layers.reverse()) [r, g, b] = [lr * a + r * (1 - a), lg * a + g * (1 - a), lb * a + b * (1 - a)];
      return `rgb(${r}, ${g}, ${b})`;
    };
    return [...document.querySelectorAll(sel)]
      .filter((el) => el.textContent.trim() !== "" && el.getClientRects().length > 0)
      .map((el) => ({ text: el.textContent.trim(), colour: getComputedStyle(el).color, bg: behind(el) }));
  }, selector);

async function show(state, theme) {
  await page.goto(base);
  await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
  await page.waitForFunction(() => typeof window.showSearch === "function");
  await page.evaluate((s) => window.showSearch(s), state);
}

/** The polite live regions chromium's accessibility tree holds, with the text under each. */
async function liveRegions() {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Accessibility.enable");
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const prop = (n, name) => n.properties?.find((p) => p.name === name)?.value?.value;
  const textUnder = (n) => (n.role?.value === "StaticText" ? (n.name?.value ?? "") : (n.childIds ?? []).map((id) => textUnder(byId.get(id) ?? {})).join(""));
  // Chromium marks every node inside a region as live too: the regions are the outermost ones.
  const live = (n) => prop(n, "live") === "polite";
  const parentOf = new Map(nodes.flatMap((p) => (p.childIds ?? []).map((id) => [id, p])));
  return nodes.filter((n) => live(n) && !(parentOf.get(n.nodeId) && live(parentOf.get(n.nodeId)))).map(textUnder);
}

const { test, finish } = runner();

for (const theme of ["light", "dark"]) {
  await test(`${theme}: the box, the note and the foot read clearly over the page`, async () => {
    await show(FULL, theme);
    const lines = [...(await texts(".search-note p, .search-foot p")), ...(await texts(".search-box-input"))];
    expect(lines.length >= 6, `every line shown: ${JSON.stringify(lines.map((l) => l.text))}`);
    for (const l of lines) expect(contrast(l.colour, l.bg) >= 4.5, `${theme} "${l.text}": ${l.colour} on ${l.bg}`);
    const foot = await page.locator(".search-foot").innerText();
    for (const want of ["Includes 2 about the same thing.", "Checking your mail servers…", "Couldn't check older email in slow@example.org, Work.", "3 more in Trash or Spam"])
      expect(foot.includes(want), `the foot says ${want}: ${foot}`);
    if (out) await page.screenshot({ path: join(out, `search-${theme}.png`) });
  });

  await test(`${theme}: the command bar's rows and its highlight read clearly over the dimmed page`, async () => {
    await show({ text: "", bar: BAR }, theme);
    // The bar takes the focus itself: typing goes to its field.
    await page.waitForFunction(() => document.activeElement?.classList.contains("command-bar-input"));
    await page.keyboard.type("go mut");
    const rows = await texts(".command-bar-label");
    expect(rows.length === 3, `two commands and the search row: ${JSON.stringify(rows.map((r) => r.text))}`);
    for (const r of rows) expect(contrast(r.colour, r.bg) >= 4.5, `${theme} "${r.text}": ${r.colour} on ${r.bg}`);
    const scrim = await page.locator(".command-bar-backdrop").evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(!scrim.endsWith(", 0)") && scrim !== "transparent", `the page behind is dimmed: ${scrim}`);
    const top = (await page.locator(".command-bar").boundingBox()).y;
    expect(top < 100, `the bar sits at the top of the window: ${top}`);
    if (out) await page.screenshot({ path: join(out, `command-bar-${theme}.png`) });
    await page.keyboard.type("zzz");
    const empty = await texts(".command-bar-empty");
    expect(empty.length === 0 || contrast(empty[0].colour, empty[0].bg) >= 4.5, `"Nothing matches" readable: ${JSON.stringify(empty)}`);
  });
}

await test("the note and the foot are polite live regions before they say anything, and say it as it comes", async () => {
  await show({ text: "" }, "light");
  const before = await liveRegions();
  expect(before.length === 2 && before.every((t) => t === ""), `two empty regions: ${JSON.stringify(before)}`);
  await page.evaluate(() => window.showSearch({ text: "invoice", checking: true }));
  await page.evaluate(() => window.showSearch({ text: "invoice", aiThinking: true, unreached: ["slow@example.org"] }));
  const after = await liveRegions();
  expect(after.length === 2, `still two regions: ${JSON.stringify(after)}`);
  expect(after.some((t) => t.includes("Understanding your search…")), `the note: ${JSON.stringify(after)}`);
  expect(after.some((t) => t.includes("Couldn't check older email in slow@example.org.")), `the foot: ${JSON.stringify(after)}`);
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("search views (chromium)");
