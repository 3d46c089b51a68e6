// End-to-end run of the device preference pages and the Storage page in Debian's chromium against
// the real core and Dovecot: grouping into conversations, the reader after an archive, the default
// inbox of three, clearing the saved mail, the Storage counts of 3,000 messages and their refresh,
// and a screenshot of every page in light and dark.
//
//   node e2e/preferences.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, connectInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-preferences");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 50);

const BULK = 3000;

function message(id, subject, { replyTo = null, minutes = 0 } = {}) {
  const date = new Date(Date.now() - 3_600_000 + minutes * 60_000).toUTCString();
  const thread = replyTo ? `In-Reply-To: <${replyTo}@example.org>\r\nReferences: <${replyTo}@example.org>\r\n` : "";
  return `From: Zode Zora <zode@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\n${thread}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout ${subject}.\r\n`;
}

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const title = (page) => overlay(page).locator(".settings-title");
const row = (page, label) => overlay(page).locator(".settings-row", { has: page.locator(".settings-row-label", { hasText: label }) });
const rows = (page) => page.locator("button.thread").count();
const probe = (page, fn, arg) => page.evaluate(fn, arg);

/** Opens the settings from the sidebar on a page of the navigation, whose title is `heading`. */
async function openSettings(page, navLabel, heading = navLabel) {
  if ((await overlay(page).count()) === 0) {
    await page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ }).click();
    await overlay(page).waitFor();
  }
  await overlay(page).locator(".settings-nav").getByRole("button", { name: navLabel, exact: true }).click();
  await until(async () => (await title(page).textContent()) === heading, heading);
}

async function closeSettings(page) {
  await overlay(page).getByRole("button", { name: "Close", exact: true }).click();
  await until(async () => (await overlay(page).count()) === 0, "the overlay to close");
}

/** Picks `item` in the menu of the row labelled `label`. */
async function choose(page, label, item) {
  await row(page, label).getByRole("button", { name: label }).click();
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

const setting = (page, key) => probe(page, async (key) => (await window.velmioProbe.api.appSettings())[key], key);

// ---- the tests (in order, on one page)

test("Group emails into conversations off lists one row per email at once, and on again groups them", async (env) => {
  const page = env.page;
  await until(async () => (await rows(page)) === 2, "two conversations");
  await openSettings(page, "General");
  await row(page, "Group emails into conversations").getByRole("switch").click();
  await closeSettings(page);
  await until(async () => (await rows(page)) === 3, "one row per email");
  assert.equal(await setting(page, "conversations"), "off");
  await openSettings(page, "General");
  await row(page, "Group emails into conversations").getByRole("switch").click();
  await closeSettings(page);
  await until(async () => (await rows(page)) === 2, "conversations again");
});

test("After archiving or deleting: Go back to the list closes the reader after an archive", async (env) => {
  const page = env.page;
  await openSettings(page, "General");
  await choose(page, "After archiving or deleting", "Go back to the list");
  await until(async () => (await setting(page, "after_action")) === "list", "after_action stored");
  await closeSettings(page);
  const first = page.locator("button.thread").first();
  const key = await first.getAttribute("data-key");
  await first.click();
  const reader = page.locator(`.reader-column[data-open="${key}"]`);
  await reader.waitFor();
  await reader.getByRole("button", { name: "Archive", exact: true }).click();
  await until(async () => (await page.locator(".reader-column[data-open]").count()) === 0, "the reader closed");
  await page.locator(".reader-empty").waitFor();
  // Put it back for the tests after this one.
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await until(async () => (await rows(page)) === 2, "the conversation back");
});

test("Storage shows the synced counts, refreshes within 5 s of new mail, and stores keep_mail", async (env) => {
  const page = env.page;
  await openSettings(page, "Storage", "Mail on this device");
  const box = overlay(page).locator(".inbox-health", { hasText: "u1@example.org" });
  await box.waitFor();
  const head = box.locator(".inbox-health-head");
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
  const line = (name) =>
    box.locator(".inbox-health-folder", { has: page.locator(".inbox-health-folder-text > span:first-child", { hasText: new RegExp(`^${name}$`) }) }).locator(".inbox-health-count");
  await until(async () => (await line("Bulk").textContent()) === "3,000", "3,000 in Bulk");
  assert.match(await overlay(page).locator(".settings-figure").first().textContent(), /^\d+(\.\d)? (B|KB|MB)$/);
  // The head line says what the core counts still to come.
  const toCome = await probe(page, async () => {
    const [inbox] = (await window.velmioProbe.api.mailHealth()).inboxes;
    return inbox.folders.reduce((n, f) => n + Math.max(0, (f.server_total ?? f.saved) - f.saved) + f.bodies_to_come, 0);
  });
  const headText = await box.locator(".inbox-health-state").textContent();
  assert.equal(headText, toCome > 0 ? `${toCome.toLocaleString("en-US")} still to download.` : "Everything's here.");

  // The inbox folder under the name the core gives it.
  const inboxName = await probe(page, async () => {
    const [inbox] = (await window.velmioProbe.api.mailHealth()).inboxes;
    return inbox.folders.find((f) => f.role === "inbox").name;
  });
  const inboxCount = async () => Number((await line(inboxName).textContent()).replace(/\D/g, ""));
  const inboxBefore = await inboxCount();
  await env.dovecot.deliver("u1", "INBOX", message("late", "Late news", { minutes: 30 }));
  await probe(page, async () => {
    const { api } = window.velmioProbe;
    const [account] = await api.listAccounts();
    await api.sync(account.id);
  });
  const synced = Date.now();
  await until(async () => (await inboxCount()) === inboxBefore + 1, "the new count", 6_000);
  assert.ok(Date.now() - synced <= 5_500, `shown after ${Date.now() - synced} ms`);

  await choose(page, "Keep whole emails from", "All time");
  await until(async () => (await setting(page, "keep_mail")) === "all", "keep_mail stored");
  await closeSettings(page);
  await until(async () => (await rows(page)) === 3, "the new mail listed");
});

test("with three inboxes the Writing page sets the default inbox, and only that one is marked", async (env) => {
  const page = env.page;
  await addInbox(page, env, { user: "u2", password: "secret-2", sync: false });
  await addInbox(page, env, { user: "u3", password: "secret-3", sync: false });
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await openSettings(page, "Writing");
  await choose(page, "New messages come from", "u3@example.org");
  const marks = () => probe(page, async () => (await window.velmioProbe.api.listAccounts()).map((a) => `${a.email}=${a.prefs.default_for_new}`).join());
  await until(async () => (await marks()) === "u1@example.org=false,u2@example.org=false,u3@example.org=true", "u3 the default");
  const shown = () => row(page, "New messages come from").getByRole("button").textContent();
  await until(async () => (await shown()) === "u3@example.org", "u3 shown as the default");
  await choose(page, "New messages come from", "The selected inbox");
  await until(async () => (await marks()) === "u1@example.org=false,u2@example.org=false,u3@example.org=false", "no default");
  await closeSettings(page);
});

test("Clear and download again empties the list and fills it again from Dovecot", async (env) => {
  const page = env.page;
  await until(async () => (await rows(page)) === 3, "the list before");
  await openSettings(page, "Advanced");
  await row(page, "Clear saved mail on this device").getByRole("button", { name: "Clear and download again" }).click();
  const ask = page.getByRole("dialog", { name: "Clear saved mail on this device?" });
  await ask.getByRole("button", { name: "Yes, clear it" }).click();
  await row(page, "Clear saved mail on this device").getByText("Cleared. Your mail is downloading again.").waitFor();
  const cleared = env.sent.filter((c) => c.cmd === "clear_saved_mail").at(-1);
  assert.ok(cleared.answeredAt, "the clear answered");
  // The list reloaded after the clear and before the new sync brought anything back.
  const lists = () => env.sent.filter((c) => c.cmd === "list_all" && c.at >= cleared.answeredAt && Array.isArray(c.answer?.ok));
  await until(async () => lists().length > 0, "a list after the clear");
  assert.equal(lists()[0].answer.ok.length, 0, "the first list after the clear is empty");
  await closeSettings(page);
  await until(async () => (await rows(page)) === 3, "the list filled again", 60_000);
});

test("every page in light and dark, for the artefacts", async (env) => {
  const page = env.page;
  for (const theme of ["Light", "Dark"]) {
    await openSettings(page, "Appearance");
    await overlay(page).getByRole("radiogroup", { name: "Theme" }).getByRole("radio", { name: theme }).click();
    await until(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === theme.toLowerCase(), theme);
    for (const [nav, heading] of [
      ["General", "General"],
      ["Appearance", "Appearance"],
      ["Notifications", "Notifications"],
      ["Shortcuts", "Keyboard shortcuts"],
      ["Writing", "Writing"],
      ["Storage", "Mail on this device"],
      ["Advanced", "Advanced"],
      ["Profile", "Your account"],
    ]) {
      await openSettings(page, nav, heading);
      await page.screenshot({ path: join(artifacts, `preferences-${nav.toLowerCase()}-${theme.toLowerCase()}.png`), fullPage: true });
    }
  }
  await closeSettings(page);
});

run({
  crashSummary: true,
  keepArtifacts: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.addUser("u3", "secret-3");
    await dovecot.deliver("u1", "INBOX", message("plan-1", "Q4 launch plan"));
    await dovecot.deliver("u1", "INBOX", message("plan-2", "Re: Q4 launch plan", { replyTo: "plan-1", minutes: 10 }));
    await dovecot.deliver("u1", "INBOX", message("invoice", "Invoice 1042", { minutes: 5 }));
    await dovecot.addFolder("u1", "Bulk");
    await dovecot.fill("u1", "Bulk", BULK);
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    env.page = await openPage(env.ctx, env);
    await env.page.getByText("Welcome to Velmio").waitFor();
    await connectInbox(env.page, env, 2, { within: 120_000 });
    await env.page.reload({ waitUntil: "domcontentloaded" });
    await addProbe(env.page, env);
    await env.page.locator("button.thread").first().waitFor();
    return { close: () => env.ctx.close() };
  },
});
