#!/usr/bin/env node
// Browser tests of the controls gallery in Debian's chromium: tooltip timing and placement, menu
// keys and placement, dialogs, the password field, themes, reading sizes and reduced motion. It
// builds the page in the test mode, serves it on 127.0.0.1 and writes screenshots (light, dark,
// xlarge, light under a dark system, reduced motion, ja, ko, zh) into the output folder.
// The page runs on Playwright's fake clock: it follows real time until a test pauses it, and every
// delay the tests depend on is stepped over with runFor, so no check measures wall time.
// Usage: node tests-browser/gallery.mjs [--out DIR]   Prints "N passed, N failed".
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, launchPage, runner, serveSite } from "./harness.mjs";

const ui = resolve(import.meta.dirname, "..");
const outAt = process.argv.indexOf("--out");
const out = resolve(outAt > 0 ? process.argv[outAt + 1] : join(ui, "..", "build-ui-tests"));
const site = join(out, "gallery-site");
const shots = join(out, "screenshots");
mkdirSync(shots, { recursive: true });

execFileSync(process.execPath, [join(ui, "node_modules/vite/bin/vite.js"), "build", "--mode", "gallery", "--outDir", site, "--emptyOutDir", "--logLevel", "error"], {
  cwd: ui,
  stdio: "inherit",
});

const { server, base } = await serveSite(site);
const browser = await launchPage("gallery", { width: 1200, height: 800 });
const { page } = browser;
// Before the first page loads, so its timers and performance.now() are the fake ones.
await page.clock.install();

/** How long a tooltip waits, and how long after one hides the next shows at once. */
const TIP_DELAY = 420;
const TIP_WARM = 500;
/** The longest a check waits for a change to be drawn; only a failing check waits this long. */
const SETTLE = 5000;

const { test, finish } = runner({
  async before() {
    await page.emulateMedia({ colorScheme: "light", reducedMotion: "no-preference" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(`${base}?gallery`);
    await page.waitForSelector("#tip-plain");
  },
});
/** Whether the element is gone within a moment (Preact draws state changes asynchronously). */
const gone = (selector) =>
  page.waitForSelector(selector, { state: "detached", timeout: SETTLE }).then(() => true, () => false);
/** Waits for a condition evaluated in the page; answers whether it came true. */
const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: SETTLE }).then(() => true, () => false);
const near = (a, b, slack = 1.5) => Math.abs(a - b) <= slack;
const box = (selector) => page.locator(selector).first().boundingBox();
/** A menu's box once its pop-in (a slight scale and rise) has finished. */
const menuBox = async (label) => {
  const menu = `[role=menu][aria-label='${label}']`;
  await page.waitForSelector(menu);
  await page.$eval(menu, (el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return box(menu);
};
const tooltip = () => page.$eval(".tooltip", (el) => ({ ...el.getBoundingClientRect().toJSON(), text: el.textContent, now: el.classList.contains("tooltip-now") })).catch(() => null);
const blank = () => page.mouse.move(600, 12);

const tipShown = async () => (await page.$(".tooltip")) !== null;

/** Moves the pointer onto an element and waits until the page has seen it arrive. */
async function hoverTip(selector) {
  await page.evaluate(() => {
    window.__pointerArrived = false;
    document.addEventListener("pointerover", () => (window.__pointerArrived = true), { once: true, capture: true });
  });
  await page.hover(selector);
  await page.waitForFunction(() => window.__pointerArrived, null, { timeout: SETTLE });
}
/** Moves the pointer away from any tooltip and lets the quick-follow time after the hide run out. */
async function coolDown() {
  await blank();
  await page.clock.runFor(TIP_WARM);
}
/** Hovers an element, lets the tooltip delay pass and waits for the tooltip. */
async function showTip(selector) {
  await hoverTip(selector);
  await page.clock.runFor(TIP_DELAY);
  await page.waitForSelector(".tooltip", { timeout: SETTLE });
}

await test("a tooltip near the window bottom opens above, one in the top 44 px below", async () => {
  await showTip("#tip-bottom");
  let b = await box("#tip-bottom");
  let t = await tooltip();
  expect(near(t.bottom, b.y - 6), `bottom tip ends at ${t.bottom}, button starts at ${b.y}`);
  await coolDown();
  await showTip("#tip-top");
  b = await box("#tip-top");
  t = await tooltip();
  expect(near(t.top, b.y + b.height + 6), `top tip starts at ${t.top}, button ends at ${b.y + b.height}`);
  expect(near(t.left + t.width / 2, b.x + b.width / 2), "tooltip centred on its element");
  // In a window so low that the top button is also near the bottom, it still opens below.
  await page.setViewportSize({ width: 1200, height: 80 });
  await coolDown();
  await showTip("#tip-top");
  b = await box("#tip-top");
  t = await tooltip();
  expect(near(t.top, b.y + b.height + 6), "top tip stays below in a low window");
});

await test("a tooltip waits 420 ms, shows at once for data-tip-now, in the rail and within 500 ms of the last one hiding", async () => {
  // The page's time stands still from here on; only runFor moves it, by exactly the steps below.
  // Running a second first lets whatever the page began on load finish (Preact runs effects, such
  // as the tooltip's listeners, after the next frame).
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  try {
    await page.clock.runFor(1000);
    await hoverTip("#tip-plain");
    await page.clock.runFor(TIP_DELAY - 1);
    expect(!(await tipShown()), `plain tooltip shown after ${TIP_DELAY - 1} ms`);
    await page.clock.runFor(1);
    let t = await tooltip();
    expect(t !== null, `plain tooltip not shown after ${TIP_DELAY} ms`);
    expect(t.text === "SearchCtrl+K", `tooltip reads ${t.text}`);
    expect(!t.now, "a delayed tooltip fades in");

    // Hidden 499 ms ago: the next tooltip shows at once, without a fade-in.
    await blank();
    expect(!(await tipShown()), "the tooltip hides when the pointer leaves for a blank spot");
    await page.clock.runFor(TIP_WARM - 1);
    await hoverTip("#tip-pressed");
    t = await tooltip();
    expect(t !== null && t.now, `${TIP_WARM - 1} ms after the last one hid: ${JSON.stringify(t)}`);

    // Hidden 500 ms ago: the full wait again.
    await blank();
    await page.clock.runFor(TIP_WARM);
    await hoverTip("#tip-pressed");
    await page.clock.runFor(TIP_DELAY - 1);
    expect(!(await tipShown()), `${TIP_WARM} ms after the last one hid the tooltip came before ${TIP_DELAY} ms`);
    await page.clock.runFor(1);
    expect(await tipShown(), `after a pause the tooltip is not shown at ${TIP_DELAY} ms`);

    // data-tip-now and the rail show at once, with nothing shown or hidden just before.
    for (const selector of ["#tip-now", "#tip-rail"]) {
      await coolDown();
      await hoverTip(selector);
      t = await tooltip();
      expect(t !== null && t.now, `${selector} at once and without a fade-in: ${JSON.stringify(t)}`);
    }
    const r = await box("#tip-rail");
    const rt = await tooltip();
    expect(near(rt.left, r.x + r.width + 6) && near(rt.top + rt.height / 2, r.y + r.height / 2), "rail tooltip sits 6 px to the right, centred");
  } finally {
    await page.clock.resume();
  }
});

await test("a tooltip hides on a press, a key and the window losing focus, and follows a changed tip", async () => {
  for (const hideBy of ["press", "key", "blur"]) {
    await coolDown();
    await showTip("#tip-changing");
    if (hideBy === "press") await page.mouse.down();
    if (hideBy === "key") await page.keyboard.press("Shift");
    if (hideBy === "blur") await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    expect(await gone(".tooltip"), `the tooltip stays after a ${hideBy}`);
    if (hideBy === "press") await page.mouse.up();
  }
  await coolDown();
  await showTip("#tip-changing");
  await page.$eval("#tip-changing", (el) => el.setAttribute("data-tip", "After"));
  expect(await until(() => document.querySelector(".tooltip")?.textContent === "After"), "the tooltip follows the changed tip");
});

await test("a drop-down menu at the right edge stays 8 px inside the window", async () => {
  await page.click("#menu-right");
  const menu = await menuBox("Right edge");
  const trigger = await box("#menu-right");
  expect(near(menu.x + menu.width, 1200 - 8), `menu ends at ${menu.x + menu.width}`);
  expect(near(menu.y, trigger.y + trigger.height + 6), "menu 6 px below its trigger");
});

await test("menus: Up/Down wrap, Escape closes and returns focus, a press outside or blur closes", async () => {
  await page.click("#menu-basic");
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  expect(await until(() => document.activeElement?.textContent === "First"), "focus starts on the first item");
  await page.keyboard.press("ArrowUp");
  expect((await focused()) === "Third", "Up from the first wraps to the last item that can act");
  await page.keyboard.press("ArrowDown");
  expect((await focused()) === "First", "Down from the last wraps to the first");
  await page.keyboard.press("ArrowDown");
  expect((await focused()) === "Second", "Down moves on");
  await page.keyboard.press("Escape");
  expect((await gone("[role=menu][aria-label='Sample actions']")), "Escape closes");
  expect((await page.evaluate(() => document.activeElement?.id)) === "menu-basic", "focus back on the trigger");
  expect((await page.getAttribute("#menu-basic", "aria-expanded")) === "false", "trigger says closed");
  await page.click("#menu-basic");
  await until(() => document.activeElement?.textContent === "First");
  await page.mouse.click(600, 12);
  expect((await gone("[role=menu][aria-label='Sample actions']")), "a press outside closes");
  await page.click("#menu-basic");
  await until(() => document.activeElement?.textContent === "First");
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  expect(await gone("[role=menu][aria-label='Sample actions']"), "the window losing focus closes");
  await page.click("#menu-above");
  const above = await menuBox("Above");
  const trigger = await box("#menu-above");
  expect(near(above.y + above.height, trigger.y - 6) && near(above.x + above.width, trigger.x + trigger.width), "placement above, aligned to the end");
  await page.keyboard.press("Escape");
  await page.click("#menu-full");
  const full = await menuBox("Full width");
  expect(near(full.width, 260), `full-width menu is ${full.width} wide`);
});

await test("Escape in a menu inside a dialog closes only the menu", async () => {
  await page.click("#open-dialog");
  await page.click("#dialog-menu");
  await until(() => document.activeElement?.textContent === "One");
  await page.keyboard.press("Escape");
  expect((await gone("[role=menu][aria-label='In the dialog']")), "menu closed");
  expect((await page.$("[role=dialog]")) !== null, "dialog still open");
  await page.keyboard.press("Escape");
  expect(await gone("[role=dialog]"), "the second Escape closes the dialog");
  expect((await page.textContent("#dialog-result")) === "closed", "the second Escape closed the dialog");
});

await test("ConfirmDialog focuses its confirm button and Escape means keep", async () => {
  await page.click("#open-confirm");
  await until(() => document.activeElement?.textContent === "Yes, delete for good");
  const label = await page.evaluate(() => document.activeElement?.textContent);
  expect(label === "Yes, delete for good", `focus on ${label}`);
  expect((await page.getAttribute("[role=dialog]", "aria-modal")) === "true", "modal");
  await page.keyboard.press("Escape");
  expect(await until(() => document.querySelector("#dialog-result")?.textContent === "kept"), "Escape kept");
});

await test("a context menu opens at the pointer and stays 8 px inside the window", async () => {
  // The area scrolled to the window bottom: a menu opened at its foot must move up to stay inside.
  await page.$eval("#context-area", (el) => el.scrollIntoView({ block: "end" }));
  const area = await box("#context-area");
  await page.mouse.click(area.x + 20, area.y + area.height - 4, { button: "right" });
  const menu = await menuBox("Context");
  const height = await page.evaluate(() => window.innerHeight);
  expect(near(menu.y + menu.height, height - 8), `context menu ends at ${menu.y + menu.height} of ${height}`);
  expect(near(menu.x, area.x + 20), "at the pointer's left");
  await page.keyboard.press("Escape");
  expect((await gone("[role=menu][aria-label='Context']")), "Escape closes it");
});

await test("pressing Show password leaves the focus in the password input", async () => {
  await page.click("#password");
  await page.keyboard.type("secret");
  await page.click("[aria-label='Show password']");
  await until(() => document.querySelector("#password")?.type === "text");
  const state = await page.evaluate(() => ({ id: document.activeElement?.id, type: document.querySelector("#password")?.type }));
  expect(state.id === "password" && state.type === "text", `focus on ${state.id}, type ${state.type}`);
  await page.click("[aria-label='Hide password']");
  expect(await until(() => document.querySelector("#password")?.type === "password"), "hidden again");
});

const canvas = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
await test("theme system follows the system live; light and dark force it", async () => {
  expect((await canvas()) === "rgb(255, 255, 255)", "light by default");
  await page.emulateMedia({ colorScheme: "dark" });
  expect((await canvas()) === "rgb(24, 24, 27)", "dark once the system turns dark, without a reload");
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
  expect((await canvas()) === "rgb(255, 255, 255)", "light stays light under a dark system");
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
  expect((await canvas()) === "rgb(24, 24, 27)", "dark stays dark under a light system");
});

await test("the same hue gives a light avatar with dark text in light, a dark one with light text in dark", async () => {
  const lightness = () =>
    page.$eval(".avatar-m", (el) => {
      const luma = (c) => {
        const [r, g, b] = c.match(/[\d.]+/g).map(Number);
        return 0.299 * r + 0.587 * g + 0.114 * b;
      };
      const style = getComputedStyle(el);
      return { bg: luma(style.backgroundColor), ink: luma(style.color) };
    });
  const light = await lightness();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await lightness();
  expect(light.bg > 180 && light.ink < 100, `light theme avatar ${JSON.stringify(light)}`);
  expect(dark.bg < 80 && dark.ink > 160, `dark theme avatar ${JSON.stringify(dark)}`);
});

await test("xlarge scales the text sizes by 1.22 but not one-time codes and big counts", async () => {
  await page.goto(`${base}?gallery&reading=xlarge`);
  // The gallery comes in a chunk of its own after the page's script.
  await page.waitForSelector("#code-sample");
  const sizes = await page.evaluate(() => ({
    body: getComputedStyle(document.body).fontSize,
    code: getComputedStyle(document.querySelector("#code-sample")).fontSize,
    count: getComputedStyle(document.querySelector("#count-sample")).fontSize,
  }));
  expect(near(parseFloat(sizes.body), 14 * 1.22, 0.05), `body text ${sizes.body}`);
  expect(sizes.code === "24px" && sizes.count === "30px", `code ${sizes.code}, count ${sizes.count}`);
});

await test("a gray tag is nearly colourless, the other colours keep their saturation", async () => {
  const sat = await page.$$eval(".tag-dot", (dots) =>
    dots.map((d) => {
      const [r, g, b] = getComputedStyle(d).backgroundColor.match(/[\d.]+/g).map(Number);
      return { colour: d.dataset.colour, spread: Math.max(r, g, b) - Math.min(r, g, b) };
    }),
  );
  const gray = sat.find((s) => s.colour === "gray");
  expect(gray.spread < 25, `gray spread ${gray.spread}`);
  expect(sat.filter((s) => s.colour !== "gray").every((s) => s.spread > 100), JSON.stringify(sat));
});

await test("avatars: pictures cover the circle, a failed request or a broken picture leaves the initials", async () => {
  // The pictures arrive together; once the two good ones are drawn, the broken one has had its try.
  await until(() => {
    const img = (text) => [...document.querySelectorAll(".avatar")].find((el) => el.textContent === text)?.querySelector("img");
    return img("P")?.complete && img("S")?.complete && !img("BP");
  });
  const avatars = await page.$$eval(".avatar", (els) =>
    els.map((el) => ({ text: el.textContent, img: el.querySelector("img")?.className ?? null })),
  );
  const find = (text) => avatars.find((a) => a.text === text);
  expect(find("P")?.img === "avatar-picture-person" && find("S")?.img === "avatar-picture-logo", JSON.stringify(avatars));
  expect(find("BP")?.img === null && find("NP")?.img === null, JSON.stringify(avatars));
});

await test("the narrow layout shows phone-only elements at 760 px and less", async () => {
  expect(!(await page.isVisible("#phone-only")), "hidden when wide");
  await page.setViewportSize({ width: 760, height: 800 });
  expect(await page.isVisible("#phone-only"), "shown at 760 px");
});

await test("reduced motion stops the looping motion but spinners keep turning", async () => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  const names = await page.evaluate(() => ({
    slide: getComputedStyle(document.querySelector(".download-bar-unknown .download-bar-fill")).animationName,
    glow: getComputedStyle(document.querySelector(".sending-toast")).animationName,
    spin: getComputedStyle(document.querySelector(".spin")).animationName,
  }));
  expect(names.slide === "none" && names.glow === "none" && names.spin === "spin", JSON.stringify(names));
});

await test("the settings blocks: a switch, segments disabled as a whole, a choice menu with its check and \"Choose\"", async () => {
  const state = () => page.textContent("#settings-blocks-state");
  const blocks = page.locator("#settings-blocks");
  expect((await blocks.locator(".settings-title").textContent()) === "Page title", "the page title");
  const toggle = blocks.getByRole("switch", { name: "A switch" });
  await toggle.click();
  expect((await state()) === "off m serif" && (await toggle.getAttribute("aria-checked")) === "false", `after the switch: ${await state()}`);
  await blocks.getByRole("radiogroup", { name: "Segments", exact: true }).getByRole("radio", { name: "Large" }).click();
  const disabled = await blocks.getByRole("radiogroup", { name: "Segments, disabled" }).getByRole("radio").evaluateAll((rs) => rs.map((r) => r.disabled));
  expect(disabled.length === 3 && disabled.every(Boolean), `disabled segments: ${disabled}`);
  expect((await blocks.getByRole("button", { name: "Nothing chosen" }).textContent()).trim() === "Choose", "no option matches");
  await blocks.getByRole("button", { name: "A choice menu" }).click();
  const menu = page.getByRole("menu", { name: "A choice menu" });
  const checks = await menu.getByRole("menuitem").evaluateAll((items) => items.map((i) => `${i.textContent}:${i.querySelector(".choice-check") !== null}`));
  expect(checks.join(",") === "Sans:false,Serif:true", `menu: ${checks}`);
  await menu.getByRole("menuitem", { name: "Sans" }).click();
  expect(await gone("[role=menu][aria-label='A choice menu']"), "the menu closes on a choice");
  expect((await state()) === "off l sans", `after the choices: ${await state()}`);
});

await test("the release build is one entry script, its chunks and one stylesheet, without the gallery", async () => {
  const release = join(out, "release-site");
  execFileSync(process.execPath, [join(ui, "node_modules/vite/bin/vite.js"), "build", "--outDir", release, "--emptyOutDir", "--logLevel", "error"], { cwd: ui });
  const assets = readdirSync(join(release, "assets"));
  const scripts = assets.filter((f) => f.endsWith(".js"));
  const entries = scripts.filter((f) => f.startsWith("index-"));
  expect(entries.length === 1 && assets.filter((f) => f.endsWith(".css")).length === 1, `assets: ${assets.join(", ")}`);
  for (const script of scripts) {
    const code = readFileSync(join(release, "assets", script), "utf8");
    expect(!code.includes("Right-click here") && !code.includes("Full-width menu"), `gallery texts in ${script}`);
  }
});

// Screenshots, kept as artefacts (not compared). Each answers what the page showed when it was
// taken: the body's background and text size, and the looping animations running (spinners,
// which keep turning under reduced motion, aside).
const looks = () =>
  page.evaluate(() => ({
    background: getComputedStyle(document.body).backgroundColor,
    text: parseFloat(getComputedStyle(document.body).fontSize),
    looping: document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity && a.animationName !== "spin")
      .map((a) => a.animationName)
      .sort(),
  }));
const luma = (colour) => {
  const [r, g, b] = colour.match(/[\d.]+/g).map(Number);
  return 0.299 * r + 0.587 * g + 0.114 * b;
};
async function shoot(name, { query = "", scheme = "light", motion = "no-preference", lang = null } = {}) {
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: motion });
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.evaluate((l) => (l ? localStorage.setItem("tobri-language", l) : localStorage.removeItem("tobri-language")), lang);
  await page.goto(`${base}?gallery${query}`);
  await page.waitForSelector("#tip-plain");
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
  return looks();
}
await test("screenshots of the gallery, each showing its mode", async () => {
  const light = await shoot("light");
  expect(luma(light.background) > 200, `light: background ${light.background}`);
  expect(light.looping.includes("download-slide") && light.looping.includes("sending-glow"), `light: looping ${light.looping}`);
  const dark = await shoot("dark", { scheme: "dark" });
  expect(luma(dark.background) < 60, `dark: background ${dark.background}`);
  const xlarge = await shoot("xlarge", { query: "&reading=xlarge" });
  expect(xlarge.text > light.text, `xlarge: text ${xlarge.text} px, default ${light.text} px`);
  const forced = await shoot("light-under-dark-system", { query: "&theme=light", scheme: "dark" });
  expect(luma(forced.background) > 200, `light under a dark system: background ${forced.background}`);
  const still = await shoot("reduced-motion", { motion: "reduce" });
  expect(still.looping.length === 0, `reduced motion: still looping ${still.looping}`);
  for (const lang of ["ja", "ko", "zh"]) await shoot(`lang-${lang}`, { lang });
  const zh = await page.evaluate(() => ({ lang: document.documentElement.lang, text: document.body.textContent.includes("个会话已选择") }));
  expect(zh.lang === "zh" && zh.text, `the Chinese page: ${JSON.stringify(zh)}`);
  await page.evaluate(() => localStorage.removeItem("tobri-language"));
});

await test("a German page draws German in its first frame and fetches no other language's texts", async () => {
  const tables = [];
  const seen = (request) => {
    const table = request.url().match(/\/assets\/language-(\w+)-/);
    if (table) tables.push(table[1]);
  };
  page.on("request", seen);
  // What the root holds when the page first puts anything in it, before any later render.
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      const root = document.getElementById("root");
      if (!root?.firstChild) return;
      window.__firstRootText ??= root.textContent;
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  await page.evaluate(() => localStorage.setItem("tobri-language", "de"));
  await page.goto(`${base}?gallery`);
  await page.waitForSelector("#tip-plain");
  page.off("request", seen);
  const first = await page.evaluate(() => window.__firstRootText ?? "");
  await page.evaluate(() => localStorage.removeItem("tobri-language"));
  expect(first.includes("Unterhaltungen ausgewählt") && !first.includes("conversations selected"), `the first frame: ${first.slice(0, 300)}`);
  expect(tables.join() === "de", `the language tables fetched: ${tables.join() || "none"}`);
});

await browser.close();
server.close();
finish("gallery (chromium)", `; screenshots in ${shots}`);
