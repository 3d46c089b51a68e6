#!/usr/bin/env node
// Browser tests of the message frame in Debian's chromium, in a plain page (no app bridge, so shown
// pictures load straight from their server): a loopback picture server records every request it
// gets, and the tests check that held pictures and hostile payloads never reach it, that shown
// pictures do, and that the frame is exactly as tall as its content and shrinks wide content.
// Usage: node tests-browser/message-frame.mjs   Prints "message frame (chromium): N passed, N failed".
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, listen, runner } from "./harness.mjs";
import { buildMessagePage } from "./message-page-build.mjs";

const site = mkdtempSync(join(tmpdir(), "message-frame-site-"));
await buildMessagePage(site, "es");

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<style>body { margin: 0; } .mail-frame { display: block; width: 100%; border: 0; } .mail-frame-waiting { visibility: hidden; }</style>
</head><body><div id="root"></div><script type="module" src="/page.js"></script></body></html>`;
const pageServer = createServer((req, res) => {
  if (req.url === "/page.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(readFileSync(join(site, "page.js")));
  } else {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(PAGE);
  }
});

// A 1x1 transparent GIF, served for any path, every request path recorded.
const GIF = Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64");
const seen = [];
const pictures = createServer((req, res) => {
  seen.push(req.url);
  if (req.method === "POST") req.resume();
  res.writeHead(200, { "content-type": "image/gif", "cache-control": "no-store" });
  res.end(GIF);
});
const base = `${await listen(pageServer)}/`;
const pics = await listen(pictures);

const browser = await launchPage("message-frame", { width: 1000, height: 700 });
const { page } = browser;

const { test, finish } = runner({
  async before() {
    seen.length = 0;
    await page.goto(base);
    await page.waitForFunction(() => typeof window.showMessage === "function");
  },
});

/** Draws a message and waits until the frame has measured it. */
async function show(props, width = 600) {
  await page.evaluate(([p, w]) => window.showMessage(p, w), [props, width]);
  await page.waitForFunction(() => {
    const f = document.querySelector("iframe.mail-frame");
    return f && !f.classList.contains("mail-frame-waiting") && f.contentDocument?.readyState === "complete";
  }, null, { timeout: 6000 });
}
/** Whatever the frame could still start has had time to reach the picture server. */
const settle = () => page.waitForTimeout(1200);
/** Waits (up to 5 s) until the picture server has seen every path. */
async function arrived(paths) {
  for (let i = 0; i < 100 && !paths.every((p) => seen.includes(p)); i++) await new Promise((ok) => setTimeout(ok, 50));
}
const frameFacts = () =>
  page.evaluate(() => {
    const f = document.querySelector("iframe.mail-frame");
    const d = f.contentDocument;
    return {
      frameHeight: f.getBoundingClientRect().height,
      styleHeight: f.style.height,
      scrollHeight: d.documentElement.scrollHeight,
      clientHeight: d.documentElement.clientHeight,
      scrollWidth: d.documentElement.scrollWidth,
      clientWidth: d.documentElement.clientWidth,
      zoom: d.documentElement.style.zoom,
      waiting: f.classList.contains("mail-frame-waiting"),
    };
  });

const remotePictures = (tag) => `<p>Pictures</p><img src="${pics}/${tag}-img.png" width="40" height="40" alt="">
  <table background="${pics}/${tag}-table.png"><tr><td>cell</td></tr></table>
  <div style="background-image: url('${pics}/${tag}-style.png'); height: 20px">styled</div>
  <style>p { background: url(${pics}/${tag}-sheet.png) }</style>
  <picture><source srcset="${pics}/${tag}-source.png"><img src="${pics}/${tag}-picture.png" width="20" height="20"></picture>`;
/**
 * Other remote loads. Style sheets, fonts and media never load; the picture-like ones (an image
 * button, a video poster, an SVG image) count as pictures to the page's policy.
 */
const otherLoads = `<style>@import url("${pics}/import.css"); @font-face { font-family: x; src: url(${pics}/font.woff) }
  p { font-family: x }</style><input type="image" src="${pics}/input.png"><video poster="${pics}/poster.png" src="${pics}/video.mp4"></video>
  <audio src="${pics}/audio.mp3" autoplay></audio><svg><image href="${pics}/svg-image.png" width="10" height="10"/></svg>`;

await test("pictures held: the picture server sees no request", async () => {
  await show({ html: remotePictures("off") + otherLoads });
  await settle();
  expect(seen.length === 0, `requests: ${JSON.stringify(seen)}`);
});

await test("pictures shown: the picture server sees them", async () => {
  await show({ html: remotePictures("on") + otherLoads, showImages: true });
  await arrived(["/on-img.png", "/on-picture.png", "/on-style.png"]);
  const others = seen.filter((p) => !/^\/on-|^\/(?:input|poster|svg-image)\.png$/.test(p));
  expect(others.length === 0, `not pictures, yet loaded: ${JSON.stringify(others)}`);
  expect(seen.includes("/on-img.png"), `requests: ${JSON.stringify(seen)}`);
  expect(seen.includes("/on-sheet.png") || seen.includes("/on-style.png"), `style pictures: ${JSON.stringify(seen)}`);
});

await test("pictures shown in the app go only through the picture scheme; a '//' picture stays blocked", async () => {
  await page.evaluate(() => window.useScheme());
  const html = remotePictures("app") + otherLoads + `<img src="${pics.replace("http:", "")}/app-relative.png" width="30" height="30">`;
  await show({ html, showImages: true });
  await settle();
  const src = await page.frameLocator("iframe.mail-frame").locator("img").first().getAttribute("src");
  expect(src === "zibboimage://localhost/" + encodeURIComponent(`${pics}/app-img.png`), `src ${src}`);
  expect(seen.length === 0, `requests: ${JSON.stringify(seen)}`);
});

await test("payloads in onerror, script, meta refresh, forms and frames never reach the server, pictures shown or not", async () => {
  const hostile = `<head><meta http-equiv="refresh" content="0;url=${pics}/meta-refresh"><link rel="stylesheet" href="${pics}/link.css">
    <base href="${pics}/base/"></head><body onload="new Image().src='${pics}/body-onload'">
    <img src="missing.png" onerror="new Image().src='${pics}/onerror'">
    <script>new Image().src = "${pics}/script"; fetch("${pics}/script-fetch");</script>
    <svg onload="new Image().src='${pics}/svg-onload'"><image href="data:," /></svg>
    <form action="${pics}/form" method="post"><input name="q" value="1" autofocus onfocus="this.form.submit()"><button>Send</button></form>
    <iframe src="${pics}/iframe"></iframe><object data="${pics}/object"></object><embed src="${pics}/embed">
    <a href="javascript:new Image().src='${pics}/js-link'" id="js">click</a><p>Text to read.</p></body>`;
  for (const showImages of [false, true]) {
    await show({ html: hostile, showImages });
    // A click on the defused link does nothing either.
    await page.frameLocator("iframe.mail-frame").locator("#js").click({ timeout: 2000 }).catch(() => {});
    await settle();
  }
  expect(seen.length === 0, `requests: ${JSON.stringify(seen)}`);
  expect(page.url() === base, `the page moved to ${page.url()}`);
});

await test("the frame is exactly as tall as its content and keeps its height when shown again", async () => {
  await show({ html: `<div style="height: 500px">tall</div>` });
  let f = await frameFacts();
  // 500 px of content and 14 px of padding above and below.
  expect(Math.abs(f.frameHeight - 528) <= 1, `frame ${f.frameHeight} px, content ${f.scrollHeight} px`);
  expect(f.scrollHeight <= f.clientHeight, `content ${f.scrollHeight} px overflows a ${f.clientHeight} px frame`);
  // The same document again starts at its measured height, not at 120 px.
  await page.evaluate(() => window.clearMessage());
  await page.evaluate(() => window.showMessage({ html: `<div style="height: 500px">tall</div>` }, 600));
  f = await page.evaluate(() => {
    const fr = document.querySelector("iframe.mail-frame");
    return { styleHeight: fr.style.height, waiting: fr.classList.contains("mail-frame-waiting") };
  });
  expect(f.styleHeight === "528px" && !f.waiting, `shown again: ${JSON.stringify(f)}`);
});

await test("a frame whose message changes measures the new document, not the old one", async () => {
  await show({ html: `<div style="height: 500px">first</div>` });
  await page.evaluate(() => window.showMessage({ html: `<div style="height: 200px">second</div>` }, 600, true));
  await page.waitForFunction(() => document.querySelector("iframe.mail-frame")?.contentDocument?.body?.textContent === "second");
  await page.waitForFunction(() => Math.abs(document.querySelector("iframe.mail-frame").getBoundingClientRect().height - 228) <= 1, null, { timeout: 3000 });
  await page.evaluate(() => window.showMessage({ html: `<div style="height: 200px">second</div>` }, 600));
  const h = await page.$eval("iframe.mail-frame", (f) => f.style.height);
  expect(h === "228px", `cached height of the second document: ${h}`);
});

await test("content that grows is measured again", async () => {
  await show({ html: `<div id="grow" style="height: 100px">grows</div>` });
  await page.frameLocator("iframe.mail-frame").locator("#grow").evaluate((el) => (el.style.height = "300px"));
  await page.waitForFunction(() => Math.abs(document.querySelector("iframe.mail-frame").getBoundingClientRect().height - 328) <= 1, null, { timeout: 3000 });
});

await test("hidden quotes: a reply shows without its quote, a quote-only message still shows its quote", async () => {
  const quote = `<blockquote type="cite"><div style="height: 200px">The earlier message</div></blockquote>`;
  await show({ html: `<p>My answer is yes.</p>` + quote, hideQuoted: true });
  let f = await frameFacts();
  const shown = () => page.frameLocator("iframe.mail-frame").locator("blockquote").isVisible();
  expect(!(await shown()) && f.frameHeight < 100, `reply: quote shown ${await shown()}, ${f.frameHeight} px`);
  await show({ html: quote, hideQuoted: true });
  f = await frameFacts();
  expect((await shown()) && f.frameHeight > 200, `quote only: quote shown ${await shown()}, ${f.frameHeight} px`);
});

await test("the frame follows the system's dark preference live when no theme is set", async () => {
  await page.emulateMedia({ colorScheme: "light" });
  await show({ html: `<p>Plain words in a plain mail.</p>` });
  const dark = () => page.$eval("iframe.mail-frame", (f) => f.classList.contains("mail-frame-dark"));
  expect(!(await dark()), "light system: light frame");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.querySelector("iframe.mail-frame")?.classList.contains("mail-frame-dark"), null, { timeout: 3000 });
  const colour = await page.frameLocator("iframe.mail-frame").locator("body").evaluate((b) => getComputedStyle(b).color);
  expect(colour === "rgb(238, 238, 240)", `dark text colour ${colour}`);
  await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
  await page.waitForFunction(() => !document.querySelector("iframe.mail-frame")?.classList.contains("mail-frame-dark"), null, { timeout: 3000 });
  await page.emulateMedia({ colorScheme: "light" });
});

await test("wide text is unwrapped and a wide table shrinks to fit", async () => {
  const words = "long words on one line ".repeat(30);
  await show({ html: `<p id="nw" style="white-space: nowrap">${words}</p>` });
  let f = await frameFacts();
  const ws = await page.frameLocator("iframe.mail-frame").locator("#nw").evaluate((el) => getComputedStyle(el).whiteSpace);
  expect(ws === "normal", `white space ${ws}`);
  expect(f.scrollWidth <= f.clientWidth + 1 && (f.zoom === "1" || f.zoom === ""), `unwrapped: ${JSON.stringify(f)}`);
  await show({ html: `<table style="width: 900px; max-width: none"><tr><td style="height: 300px">wide</td></tr></table>` });
  f = await frameFacts();
  expect(Number(f.zoom) < 1 && Number(f.zoom) >= 0.5, `zoom ${f.zoom}`);
  expect(f.scrollWidth <= f.clientWidth + 1, `still wide: ${JSON.stringify(f)}`);
  expect(f.scrollHeight <= f.clientHeight + 1 && f.frameHeight < 328, `height after shrinking: ${JSON.stringify(f)}`);
});

await browser.close();
pageServer.close();
pictures.close();
rmSync(site, { recursive: true, force: true });
finish("message frame (chromium)");
