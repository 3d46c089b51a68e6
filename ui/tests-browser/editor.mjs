#!/usr/bin/env node
// Browser tests of the body editor and the recipient field in Debian's chromium, over the editor
// test page (editor-page.tsx) with its recording stand-in for the bridge: real typing and clicks,
// real paste events through the editing toolkit, and the live typer on Playwright's clock.
// Usage: node tests-browser/editor.mjs   Prints "editor (chromium): N passed, N failed".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const site = mkdtempSync(join(tmpdir(), "editor-site-"));
const built = await buildTestPage(site, "es", "editor-page.tsx");

const { server, base } = await serveTestPage(built);

const browser = await launchPage("editor", { width: 900, height: 700 });
const { page } = browser;

const { test, finish } = runner({
  async before() {
    await page.goto(base);
    await page.waitForFunction(() => typeof window.showEditor === "function");
  },
});

const BODY = ".editor[role=textbox]";

async function showEditor(props = {}) {
  await page.evaluate((p) => window.showEditor(p), props);
  await page.waitForSelector(BODY);
}

/** A paste event through the page, carrying a picture file or an HTML text, as the system delivers it. */
function paste(what) {
  return page.evaluate(async (w) => {
    const data = new DataTransfer();
    if (w.picture) {
      // A real 2x2 PNG, decoded by the browser once inserted.
      const bytes = Uint8Array.from(atob(w.picture), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], "dots.png", { type: "image/png" }));
    }
    if (w.html) data.setData("text/html", w.html);
    if (w.text) data.setData("text/plain", w.text);
    const body = document.querySelector(".editor[role=textbox]");
    body.focus();
    body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, what);
}

const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

await test("suggestions come after real typing and a picked one keeps the focus in the input", async () => {
  await page.evaluate(() => {
    window.contactsAnswer = [{ name: "Ann Lee", address: "ann@example.com" }, { name: "", address: "andy@example.com" }];
    window.showRecipients();
  });
  const input = page.getByRole("textbox", { name: "To" });
  await input.waitFor();
  await page.keyboard.type("a");
  await page.waitForTimeout(300);
  expect((await page.evaluate(() => window.engineCalls.length)) === 0, "one character asked for contacts");
  await page.keyboard.type("n");
  await page.getByRole("option").first().waitFor({ timeout: 3000 });
  const calls = await page.evaluate(() => window.engineCalls);
  expect(JSON.stringify(calls) === JSON.stringify([{ cmd: "contacts", args: { account_id: 1, query: "an" } }]), JSON.stringify(calls));
  await page.getByRole("option", { name: /andy@example.com/ }).click();
  const state = await page.evaluate(() => ({
    recipients: window.shown.recipients,
    focused: document.activeElement?.getAttribute("aria-label"),
    input: document.activeElement?.value,
  }));
  expect(JSON.stringify(state) === JSON.stringify({ recipients: [{ name: "", address: "andy@example.com" }], focused: "To", input: "" }), JSON.stringify(state));
  await page.keyboard.type('"Doe, Jane" <jane@example.com>,');
  const names = await page.locator(".chip .chip-label").allTextContents();
  expect(JSON.stringify(names) === JSON.stringify(["andy@example.com", "Doe, Jane"]), JSON.stringify(names));
});

await test("typing, Ctrl+B and the link row make the body's HTML", async () => {
  await showEditor();
  await page.click(BODY);
  await page.keyboard.type("Hello ");
  await page.keyboard.press("Control+b");
  await page.keyboard.type("there");
  await page.keyboard.press("Control+b");
  await page.keyboard.type(" site");
  for (let i = 0; i < 4; i++) await page.keyboard.press("Shift+ArrowLeft");
  await page.getByRole("button", { name: "Link", exact: true }).click();
  await page.getByRole("textbox", { name: "Link address" }).fill("example.org");
  await page.keyboard.press("Enter");
  const last = await page.evaluate(() => window.shown.changes.at(-1));
  expect(last.html.includes("<strong>there</strong>"), last.html);
  expect(/<a [^>]*href="https:\/\/example\.org"[^>]*>site<\/a>/.test(last.html), last.html);
  expect(last.text === "Hello there site", last.text);
  // The row hands the focus back once it has closed, which may be a frame after the change.
  const focused = await page
    .waitForFunction(() => document.activeElement?.classList.contains("editor"), null, { timeout: 5000 })
    .then(() => true, () => false);
  expect(focused, "the focus left the body");
});

await test("a pasted picture shows inline; one over 5 MB is refused", async () => {
  await showEditor();
  await paste({ picture: PNG });
  await page.waitForFunction(() => document.querySelector(".editor img")?.naturalWidth === 2, null, { timeout: 5000 });
  const alt = await page.getAttribute(".editor img", "alt");
  expect(alt === "dots.png", alt);
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(5_242_881)], "big.png", { type: "image/png" }));
    document.querySelector(".editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const problems = await page.evaluate(() => window.shown.problems);
  expect(JSON.stringify(problems) === JSON.stringify(["Pictures inside a message can be up to 5 MB. Attach larger ones as files."]), JSON.stringify(problems));
  expect((await page.locator(".editor img").count()) === 1, "the big picture went in");
});

await test("a pasted javascript: or data: link keeps its text but has no address", async () => {
  await showEditor();
  await paste({
    html: '<p><a href="javascript:alert(1)">click me</a> and <a href="data:text/html,<b>x</b>">this</a> and <a href="https://ok.example/">ok</a></p>',
    text: "click me and this and ok",
  });
  await page.waitForFunction(() => document.querySelector(".editor").textContent.includes("ok"));
  const links = await page.evaluate(() => [...document.querySelectorAll(".editor a")].map((a) => [a.textContent, a.getAttribute("href")]));
  expect(JSON.stringify(links) === JSON.stringify([["ok", "https://ok.example/"]]), JSON.stringify(links));
  const text = await page.textContent(BODY);
  expect(text.includes("click me and this"), text);
});

await test("a drop of files goes to the host and inserts nothing", async () => {
  await showEditor({ initial: "<p>text</p>" });
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(["x"], "notes.txt", { type: "text/plain" }));
    document.querySelector(".editor").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  const drops = await page.evaluate(() => window.shown.drops);
  expect(JSON.stringify(drops) === JSON.stringify([["notes.txt"]]), JSON.stringify(drops));
  expect((await page.innerHTML(BODY)) === "<p>text</p>", await page.innerHTML(BODY));
});

await test("the live typer on the page's clock: 100 tokens within 1.5 s, 10 within 0.3 s", async () => {
  await page.clock.install();
  await page.goto(base);
  await page.waitForFunction(() => typeof window.showEditor === "function");
  await showEditor();
  const words = () => page.evaluate(() => document.querySelector(".editor").textContent.split(/\s+/).filter(Boolean).length);
  await page.evaluate(() => {
    window.shown.liveTyper = window.shown.typer.current();
    window.shown.liveTyper.add("w ".repeat(50));
  });
  await page.clock.runFor(700);
  const midway = await words();
  expect(midway > 0 && midway < 50, `after 0.7 s: ${midway} words`);
  await page.clock.runFor(800);
  expect((await words()) === 50, `after 1.5 s: ${await words()} words`);

  await page.evaluate(() => window.shown.liveTyper.end(""));
  await page.clock.runFor(50);
  expect((await words()) === 0, "end with an empty text kept the typed words");

  await page.evaluate(() => {
    window.shown.liveTyper = window.shown.typer.current();
    window.shown.liveTyper.add("one two three four five\nsix");
  });
  await page.clock.runFor(300);
  const html = await page.innerHTML(BODY);
  expect(html === "<p>one two three four five</p><p>six</p>", html);
});

await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("editor (chromium)");
