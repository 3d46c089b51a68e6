// End-to-end run of the background mail drivers and the sidebar, in Debian's chromium against
// the real core (its own core host from an empty data folder) and the tests' Dovecot with IDLE:
// the vault sync at the start, new mail arriving by itself, the wait loops restarting when an
// inbox is connected, folders made and deleted on the server, and the sidebar's drag rules under
// a real mouse.
//
//   node e2e/drivers.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-drivers");

const open = (env) => openPage(env.ctx, env);

async function reload(env, page) {
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
}

const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 50);

const mail = (subject) =>
  `From: Ann <ann@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <${Math.random().toString(36).slice(2)}@example.org>\r\n\r\nHello.\r\n`;

const sidebar = (page) => page.getByRole("navigation", { name: "Mailboxes" });
const folderRows = (page) => sidebar(page).getByRole("list", { name: "Folders" }).getByRole("button");
const waitsFor = (env, id, after = 0) => env.sent.filter((c) => c.cmd === "mail_wait" && c.args.account_id === id && c.at >= after);

// ---- the tests

test("a message delivered to the inbox shows up with no refresh: the IDLE wait answers and an inbox-only sync runs", async (env) => {
  const setup = await open(env);
  await setup.getByText("Welcome to Velmio").waitFor();
  await setup.evaluate(
    (port) =>
      window.velmioProbe.api.addAccount({ email: "u1@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "u1", password: "secret-1", smtp_host: "", smtp_port: 0, smtp_security: "tls" }),
    env.dovecot.port,
  );
  await setup.close();
  const page = (env.page = await open(env));
  await folderRows(page).filter({ hasText: /^Inbox/ }).waitFor();
  // The start-up order: folders, then the first full pass; the wait is held in the core.
  await until(() => env.sent.some((c) => c.cmd === "sync_account" && c.args.inbox_only === false), "the first full pass");
  await until(() => waitsFor(env, 1).some((c) => c.answeredAt === null), "a held mail wait");
  const firstFolders = env.sent.findIndex((c) => c.cmd === "list_folders");
  const firstSync = env.sent.findIndex((c) => c.cmd === "sync_account");
  assert.ok(firstFolders >= 0 && firstFolders < firstSync);
  // Let the first pass settle before the delivery.
  await until(() => env.sent.filter((c) => c.cmd === "sync_account").every((c) => c.answeredAt !== null), "the first pass to end");
  // The vault sync went with the start; this computer is in no service account, so the core
  // answers that nothing changed.
  await until(() => env.sent.some((c) => c.cmd === "vault_sync" && c.answeredAt !== null), "the vault sync at the start");
  assert.deepEqual(env.sent.filter((c) => c.cmd === "vault_sync").map((c) => c.answer?.ok), [{ changed: false }]);

  const delivered = Date.now();
  await env.dovecot.deliver("u1", "INBOX", mail("Hello from IDLE"));
  await until(() => folderRows(page).filter({ hasText: /^Inbox/ }).textContent().then((t) => t.includes("1")), "the inbox's unread badge", 20_000);
  assert.ok(waitsFor(env, 1).some((c) => c.answeredAt !== null && c.answeredAt >= delivered), "the wait answered");
  assert.ok(env.sent.some((c) => c.cmd === "sync_account" && c.at >= delivered && c.args.account_id === 1 && c.args.inbox_only === true), "an inbox-only sync");
  // The list reloaded by itself: the new conversation is in the list column.
  await page.locator(".frame-list").getByText("Hello from IDLE").first().waitFor({ timeout: 10_000 });
});

test("connecting a second inbox restarts the loops: the first account's wait is stopped at once and both wait again", async (env) => {
  const page = env.page;
  await sidebar(page).getByRole("button", { name: "Connect an inbox" }).click();
  await page.getByLabel("Email address").fill("u2@example.org");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByLabel("Mail server (IMAP)").fill("127.0.0.1");
  await page.getByLabel("Port").fill(String(env.dovecot.port));
  await page.getByLabel("Username").fill("u2");
  await page.locator("#connect-password").fill("secret-2");
  const before = Date.now();
  await page.getByRole("button", { name: "Connect inbox" }).click();
  await sidebar(page).waitFor();
  await until(() => env.sent.some((c) => c.cmd === "mail_wait_stop" && c.at >= before), "mail_wait_stop");
  const stops = env.sent.filter((c) => c.cmd === "mail_wait_stop" && c.at >= before);
  assert.deepEqual(stops.map((c) => c.args.account_id), [1]);
  // The wait held before the stop answers at once, not at the end of its round.
  const held = waitsFor(env, 1).filter((c) => c.at < stops[0].at).at(-1);
  await until(() => held.answeredAt !== null, "the stopped wait to answer", 5_000);
  assert.ok(held.answeredAt - stops[0].at < 3_000, `answered ${held.answeredAt - stops[0].at} ms after the stop`);
  await until(() => waitsFor(env, 1, stops[0].at).length > 0 && waitsFor(env, 2, stops[0].at).length > 0, "both accounts to wait again");
});

test("folders: a new folder shows in the sidebar and on the server; the engine's refusals stay in their dialogs", async (env) => {
  const page = env.page;
  const dialog = page.getByRole("dialog");
  const make = async (name) => {
    await sidebar(page).getByRole("button", { name: "New folder" }).click();
    await dialog.getByLabel("Folder name").fill(name);
    await dialog.getByRole("button", { name: "Create folder" }).click();
  };
  await sidebar(page).getByRole("button", { name: "New folder" }).click();
  assert.equal(await dialog.getByRole("button", { name: "Create folder" }).isDisabled(), true);
  await dialog.getByLabel("Folder name").fill("   ");
  assert.equal(await dialog.getByRole("button", { name: "Create folder" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await make("Receipts");
  await folderRows(page).filter({ hasText: "Receipts" }).waitFor();
  assert.equal(await dialog.count(), 0);
  assert.ok("Receipts" in (await env.dovecot.status("u1")));
  // The new folder is shown.
  assert.equal(await folderRows(page).filter({ hasText: "Receipts" }).getAttribute("aria-current"), "page");

  for (const [name, refusal] of [
    ["Receipts", "You already have a folder called Receipts."],
    ["x".repeat(61), "That name is too long."],
  ]) {
    await make(name);
    await dialog.getByText(refusal).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Create folder" }).isDisabled(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
  }
});

test("deleting a folder holding mail moves it to Archive on the server and says how many; a folder with folders inside is kept", async (env) => {
  const page = env.page;
  const dialog = page.getByRole("dialog");
  await env.dovecot.deliver("u1", "Receipts", mail("Invoice 1"));
  await env.dovecot.deliver("u1", "Receipts", mail("Invoice 2"));
  const archived = (await env.dovecot.status("u1")).Archive ?? 0;
  await folderRows(page).filter({ hasText: "Receipts" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete folder…" }).click();
  await dialog.getByText("Delete Receipts?").waitFor();
  await dialog.getByRole("button", { name: "Delete folder" }).click();
  await page.getByText("2 emails moved to Archive.").waitFor();
  const status = await env.dovecot.status("u1");
  assert.equal(status.Archive, archived + 2);
  assert.ok(!("Receipts" in status));
  await until(async () => (await folderRows(page).filter({ hasText: "Receipts" }).count()) === 0, "the row to go");
  // The deleted folder was shown: All Inbox is now.
  assert.equal(await sidebar(page).getByRole("button", { name: "All Inbox" }).getAttribute("aria-current"), "page");

  await sidebar(page).getByRole("button", { name: "New folder" }).click();
  await dialog.getByLabel("Folder name").fill("Trips");
  await dialog.getByRole("button", { name: "Create folder" }).click();
  await folderRows(page).filter({ hasText: "Trips" }).first().waitFor();
  await env.dovecot.addFolder("u1", "Trips/Rome");
  await page.evaluate(() => window.velmioProbe.api.sync(1));
  await reload(env, page);
  await until(async () => (await folderRows(page).allTextContents()).some((t) => t.includes("Rome")), "the folder inside Trips");
  await folderRows(page).filter({ hasText: /^Trips$/ }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete folder…" }).click();
  await dialog.getByRole("button", { name: "Delete folder" }).click();
  await dialog.getByText("This folder has folders inside it. Delete those first.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Delete folder" }).isDisabled(), false);
  await dialog.getByRole("button", { name: "Keep" }).click();
  assert.ok("Trips" in (await env.dovecot.status("u1")));
});

test("drag rules under a real mouse: 3 px opens the row, 4 px does not; a drag past either end stops there", async (env) => {
  const page = env.page;
  const names = async () => (await folderRows(page).allTextContents()).map((t) => t.replace(/\d+$/, ""));
  const drag = async (name, dy) => {
    const box = await folderRows(page).filter({ hasText: new RegExp(`^${name}`) }).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(x, y + (dy * i) / 5);
    await page.mouse.up();
  };
  const shown = async (name) => folderRows(page).filter({ hasText: new RegExp(`^${name}`) }).getAttribute("aria-current");
  const start = await names();
  assert.ok(start.length >= 4, `rows: ${start}`);

  await drag("Sent", 3);
  assert.equal(await shown("Sent"), "page");
  assert.deepEqual(await names(), start);

  await drag("Trash", 4);
  assert.equal(await shown("Trash"), null);
  assert.equal(await shown("Sent"), "page");
  assert.deepEqual(await names(), start);

  const second = start[1];
  await drag(second, -2000);
  assert.deepEqual(await names(), [second, start[0], ...start.slice(2)]);
  const first = (await names())[0];
  await drag(first, 4000);
  const after = await names();
  assert.equal(after.at(-1), first);
  assert.equal(after.length, start.length);
  // The order is kept for the next start.
  await reload(env, page);
  await folderRows(page).first().waitFor();
  assert.deepEqual(await names(), after);
});

test("a first download of thousands shows Downloading n/m in the sidebar; Pause and Resume flip download_paused", async (env) => {
  const page = env.page;
  await env.dovecot.fill("u3", "Bulk", 3000);
  await page.evaluate(
    (port) =>
      window.velmioProbe.api.addAccount({ email: "u3@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "u3", password: "secret-3", smtp_host: "", smtp_port: 0, smtp_security: "tls" }),
    env.dovecot.port,
  );
  await reload(env, page);
  const progress = sidebar(page).locator(".download-progress");
  await until(async () => (await progress.count()) > 0 && /^Downloading [\d,]+\/[\d,]+/.test(await progress.textContent()), "Downloading n/m", 30_000);
  const flips = () => env.sent.filter((c) => c.cmd === "set_setting" && c.args.key === "download_paused").map((c) => c.args.value);
  await progress.getByRole("button", { name: "Pause" }).click();
  await progress.getByText(/^Paused [\d,]+\/[\d,]+$/).waitFor();
  await progress.getByRole("button", { name: "Resume" }).click();
  await until(() => flips().length === 2, "the second flip");
  assert.deepEqual(flips(), ["on", "off"]);
  assert.equal(await progress.getByText(/^Paused/).count(), 0);
  // The download goes on to the end: all 3,000 saved in the store.
  await until(
    () => page.evaluate(async () => {
      const health = await window.velmioProbe.api.mailHealth();
      const u3 = health.inboxes.find((i) => i.email === "u3@example.org");
      return (u3?.folders ?? []).some((f) => f.saved === 3000);
    }),
    "the whole folder",
    120_000,
  );
});

run({
  crashSummary: true,
  async seed(dovecot) {
    for (let i = 1; i <= 3; i++) await dovecot.addUser(`u${i}`, `secret-${i}`);
  },
  async prepare(env) {
    // The tests share one page, in order: each builds on what the one before left.
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    env.page = null;
    return { close: () => env.ctx.close() };
  },
});
