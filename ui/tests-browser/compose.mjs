#!/usr/bin/env node
// Browser tests of the compose window in Debian's chromium, over the compose test page
// (compose-page.tsx) with its recording stand-in for the engine: Escape with real keys, the
// autosave on Playwright's clock after real typing, a pasted picture, and the earlier message.
// Usage: node tests-browser/compose.mjs   Prints "compose (chromium): N passed, N failed".
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, launchPage, runner, serveTestPage } from "./harness.mjs";
import { buildTestPage } from "./message-page-build.mjs";

const site = mkdtempSync(join(tmpdir(), "compose-site-"));
const built = await buildTestPage(site, "es", "compose-page.tsx");

const { server, base } = await serveTestPage(built, "<script>window.fakeCore = true;</script>");

const browser = await launchPage("compose", { width: 900, height: 800 });
const { page } = browser;

const ACCOUNT = {
  id: 1, sync_id: "s1", email: "ann@example.com", display_name: "Ann", imap_host: "", imap_port: 993, security: "tls", username: "ann",
  smtp_host: "", smtp_port: 465, smtp_security: "tls", signature: "", settings_updated_at: 0, auth: "password",
  prefs: { label: "", color: null, in_all_inbox: true, signatures: [], signature_new: null, signature_reply: null, aliases: [], reply_from: "",
    alerts: "", folder_roles: {}, default_for_new: false, team_shared: false, team_id: 0, ai_allowed: false, shared_ai_allowed: false, ai_skip_folders: [], about: "" },
};

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

function draft(fields = {}) {
  return {
    id: 7, account_id: 1, mode: "new", parent_message_id: null, from_address: "", to: [], cc: [], bcc: [], subject: "", html: "", text: "",
    quoted_html: "", quoted_text: "", attachments: [], updated_at: 0, send_at: null, send_problem: null, remind_days: null, made_by_ai: false,
    encrypt: false, sign: false, from_encrypted: false, plain_ok: false, ...fields,
  };
}

/** Opens the window on a draft, the engine answering the given commands. */
async function open(fields = {}, answers = {}, tools = false) {
  await page.evaluate(
    ({ d, a, account, t }) => {
      localStorage.setItem("tobri.composer-tools", t ? "on" : "off");
      window.engineCalls = [];
      window.coreAnswers = {
        app_settings: { undo_send: "0" }, draft_get: d, draft_save: d, draft_discard: { discarded: true }, my_templates: [], team_templates: [],
        pgp_can_encrypt: { own_key: false, missing: [] }, contacts: [], ...a,
      };
      window.showCompose({ draftId: 7, accounts: [account] });
    },
    { d: draft(fields), a: answers, account: ACCOUNT, t: tools },
  );
  await page.waitForSelector(".editor[role=textbox]");
}

const events = () => page.evaluate(() => window.composeEvents.map((e) => e[0]));
const saves = () => page.evaluate(() => window.engineCalls.filter((c) => c.cmd === "draft_save").map((c) => c.args));

const { test, finish } = runner({
  async before() {
    await page.goto(base);
    await page.waitForFunction(() => typeof window.showCompose === "function");
  },
});

await test("Escape closes the link row, then the suggestions, and only a third one the window", async () => {
  await open({}, { contacts: [{ name: "Bob Stone", address: "bob@example.com" }] }, true);
  await page.getByRole("button", { name: "Link", exact: true }).click();
  await page.getByRole("textbox", { name: "Link address" }).waitFor();
  await page.keyboard.press("Escape");
  expect((await page.getByRole("textbox", { name: "Link address" }).count()) === 0, "the link row stayed open");
  await page.getByRole("textbox", { name: "To" }).click();
  await page.keyboard.type("bo");
  await page.getByRole("option").first().waitFor({ timeout: 3000 });
  await page.keyboard.press("Escape");
  expect((await page.getByRole("option").count()) === 0, "the suggestions stayed open");
  expect((await events()).length === 0, `closed early: ${await events()}`);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.composeEvents.some((e) => e[0] === "close"));
});

// The body's toolkit marks every Escape as handled; the window closes on it all the same.
await test("Escape with the caret in the body closes the window", async () => {
  await open({ to: [{ name: "", address: "bob@example.com" }] });
  await page.locator(".editor[role=textbox]").click();
  await page.keyboard.type("Hello");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.composeEvents.some((e) => e[0] === "close"), null, { timeout: 3000 });
});

await test("a picture pasted into the body goes in inline and is saved with the body", async () => {
  await open({ to: [{ name: "", address: "bob@example.com" }] });
  await page.evaluate(async (png) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], "dots.png", { type: "image/png" }));
    const body = document.querySelector(".editor[role=textbox]");
    body.focus();
    body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG);
  await page.waitForSelector(".editor img[src^='data:image/png']");
  await page.waitForFunction(() => window.engineCalls.some((c) => c.cmd === "draft_save"), null, { timeout: 3000 });
  const html = (await saves()).at(-1).html;
  expect(/<img[^>]+src="data:image\/png;base64,/.test(html), html);
  expect((await page.evaluate(() => window.engineCalls.filter((c) => c.cmd === "draft_add_attachment").length)) === 0, "the picture became an attachment");
});

await test("the earlier message opens in its frame on request", async () => {
  await open({ mode: "reply", to: [{ name: "", address: "bob@example.com" }], quoted_html: "<p>Shall we meet on <b>Friday</b>?</p>", quoted_text: "Shall we meet on Friday?" });
  expect((await page.locator("iframe").count()) === 0, "the earlier message was open at first");
  await page.getByRole("button", { name: "Show the earlier message" }).click();
  const frame = page.frameLocator("iframe");
  await frame.getByText("Friday").waitFor({ timeout: 3000 });
  await page.getByRole("button", { name: "Hide the earlier message" }).waitFor();
});

await test("real typing is saved once, 800 ms after it pauses, on the page's clock", async () => {
  await page.clock.install();
  await page.goto(base);
  await page.waitForFunction(() => typeof window.showCompose === "function");
  await open({ to: [{ name: "", address: "bob@example.com" }] });
  // Held still from here: only runFor moves the page's time.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.locator(".editor[role=textbox]").click();
  await page.keyboard.type("See you at nine");
  await page.clock.runFor(799);
  expect((await saves()).length === 0, "saved before the pause was over");
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.engineCalls.some((c) => c.cmd === "draft_save"));
  const all = await saves();
  expect(all.length === 1 && all[0].text === "See you at nine", JSON.stringify(all));
  await page.getByText("Draft saved").waitFor();
});


await browser.close();
server.close();
rmSync(site, { recursive: true, force: true });
finish("compose (chromium)");
