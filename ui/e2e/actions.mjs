// End-to-end run of the list actions on a synced store: moves behind the six-second undo window,
// marks, "Mark all as read" with its undo and delete for good, shown by the built page in
// Debian's chromium with a fake page clock, and checked on the Dovecot server over IMAP.
//
//   node e2e/actions.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, openPage, shownKeys, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const INBOX = 8;
const BULK = 300;

const { test, run } = e2eSuite("e2e-actions");

function message(n, start) {
  const date = new Date(start + n * 60_000).toUTCString();
  return `From: Sender ${n} <s${n}@example.org>\r\nTo: u1@example.org\r\nSubject: Topic ${n}\r\nDate: ${date}\r\nMessage-ID: <a${n}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody ${n}.\r\n`;
}

/** Numbers of the messages a SEARCH matched in a folder. */
async function search(env, folder, criteria) {
  const [, answer] = await imap(env.dovecot.port, "u1", "secret-1", [`EXAMINE "${folder}"`, `SEARCH ${criteria}`]);
  const line = answer.split("\r\n").find((l) => l.startsWith("* SEARCH")) ?? "* SEARCH";
  return line.slice("* SEARCH".length).trim().split(/\s+/).filter(Boolean).map(Number);
}

const count = async (env, folder) => (await env.dovecot.status("u1"))[folder] ?? 0;

/** How many conversations the core's own store lists in u1's folder of that role. */
const localRows = (page, role) =>
  page.evaluate(async (role) => {
    const { api } = window.velmioProbe;
    const [account] = await api.listAccounts();
    const folder = (await api.listFolders(account.id)).find((f) => f.role === role);
    return folder ? (await api.listThreads(folder.id)).length : -1;
  }, role);

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

async function open(env, settings = {}) {
  const ctx = await newContext(env);
  const page = await ctx.newPage();
  await page.clock.install();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  if (Object.keys(settings).length > 0) {
    for (const [k, v] of Object.entries(settings)) await page.evaluate(([k, v]) => window.velmioProbe.api.setSetting(k, v), [k, v]);
    await page.reload();
  }
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

const moves = (env) => env.sent.filter((c) => c.cmd === "bulk_threads" && c.args.action === "move");

async function menuOn(page, key, item) {
  await page.locator(`button.thread[data-key="${key}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

async function goToFolder(page, name) {
  await page.locator(".frame-sidebar").getByRole("button", { name: new RegExp(`^${name}`) }).first().click();
  await page.clock.runFor(500);
}

test("the seeded account is added and synced by the core", async (env) => {
  const c = await newContext(env);
  const p = await openPage(c, env);
  await connectInbox(p, env, INBOX);
  await c.close();
});

test("Archive: the row leaves at once and reaches the server's Archive after 6 s", async (env) => {
  const { ctx, page } = await open(env);
  const [key] = await shownKeys(page);
  const before = moves(env).length;
  await menuOn(page, key, "Archive");
  assert.ok(!(await shownKeys(page)).includes(key), "the row left at once");
  await page.getByText("Conversation archived.").waitFor();
  await page.clock.runFor(5000);
  assert.equal(moves(env).length, before, "nothing sent inside the window");
  await page.clock.runFor(1100);
  await until(() => moves(env).length === before + 1 && moves(env).at(-1).answer !== undefined, "the move");
  assert.equal(moves(env).at(-1).args.to, "archive");
  await until(async () => (await count(env, "Archive")) === 1, "the message in Archive on the server");
  await ctx.close();
});

test("Undo within 6 s sends nothing and the row comes back", async (env) => {
  const { ctx, page } = await open(env);
  const [key] = await shownKeys(page);
  const before = moves(env).length;
  await menuOn(page, key, "Archive");
  await page.clock.runFor(2000);
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await page.clock.runFor(8000);
  await until(async () => (await shownKeys(page)).includes(key), "the row back");
  assert.equal(moves(env).length, before);
  assert.equal(await count(env, "Archive"), 1);
  await ctx.close();
});

test("archiving one and deleting another within 6 s sends the first at once and starts a new window", async (env) => {
  const { ctx, page } = await open(env);
  const [a, b] = await shownKeys(page);
  const before = moves(env).length;
  await menuOn(page, a, "Archive");
  await page.clock.runFor(3000);
  await menuOn(page, b, "Delete");
  await until(() => moves(env).length === before + 1, "the archive sent at once");
  assert.equal(moves(env).at(-1).args.to, "archive");
  await page.getByText("Conversation moved to Trash.").waitFor();
  await page.clock.runFor(5000);
  assert.equal(moves(env).length, before + 1, "the delete still waits");
  await page.clock.runFor(1100);
  await until(() => moves(env).length === before + 2, "the delete sent");
  assert.equal(moves(env).at(-1).args.to, "trash");
  await until(async () => (await count(env, "Trash")) === 1 && (await count(env, "Archive")) === 2, "the server's folders");
  await ctx.close();
});

test("star and mark unread reach the server", async (env) => {
  const { ctx, page } = await open(env);
  const [key] = await shownKeys(page);
  await menuOn(page, key, "Star");
  await until(async () => (await search(env, "INBOX", "FLAGGED")).length === 1, "the \\Flagged flag on the server");
  await menuOn(page, key, "Mark read");
  await until(() => env.sent.some((c) => c.cmd === "bulk_threads" && c.args.action === "seen" && c.args.step === "servers" && c.answer !== undefined), "the read mark");
  const unseenBefore = (await search(env, "INBOX", "UNSEEN")).length;
  await menuOn(page, key, "Mark unread");
  await until(async () => (await search(env, "INBOX", "UNSEEN")).length === unseenBefore + 1, "the message unseen on the server");
  await ctx.close();
});

test("mark all as read over a few hundred, then Undo: the server's \\Seen flags are as before", async (env) => {
  const { ctx, page } = await open(env);
  const before = await search(env, "Bulk", "UNSEEN");
  assert.equal(before.length, BULK);
  await goToFolder(page, "Bulk");
  await page.getByRole("button", { name: "Filter", exact: true }).click();
  await page.getByRole("menuitem", { name: "Unread only" }).click();
  await page.clock.runFor(500);
  await page.getByRole("button", { name: "Mark all as read", exact: true }).click();
  await page.getByText(`${BULK} conversations marked as read.`).waitFor();
  await until(async () => (await search(env, "Bulk", "UNSEEN")).length === 0, "every message seen on the server");
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await until(async () => (await search(env, "Bulk", "UNSEEN")).length === BULK, "every message unseen again");
  await ctx.close();
});

test("delete for good from Trash through the menu asks first, then removes the message on the server", async (env) => {
  const { ctx, page } = await open(env);
  await goToFolder(page, "Trash");
  await until(async () => {
    await page.clock.runFor(200);
    return (await shownKeys(page)).length > 0;
  }, "the Trash list");
  const [key] = await shownKeys(page);
  await menuOn(page, key, "Delete for good");
  await page.getByRole("button", { name: "Yes, delete for good" }).click();
  await until(async () => (await count(env, "Trash")) === 0, "Trash empty on the server");
  await ctx.close();
});

test("delete for good from the selection bar asks first, then removes the message", async (env) => {
  const { ctx, page } = await open(env);
  await goToFolder(page, "Archive");
  // On a busy machine the Archive list can still be loading right after the switch.
  await until(async () => {
    await page.clock.runFor(200);
    return (await shownKeys(page)).length > 0;
  }, "the Archive list");
  const [key] = await shownKeys(page);
  const archived = await count(env, "Archive");
  await menuOn(page, key, "Delete");
  await page.clock.runFor(6100);
  await until(async () => (await count(env, "Trash")) === 1, "moved to Trash");
  assert.equal(await count(env, "Archive"), archived - 1);
  // The move ends with the core pulling the Trash folder; the view is opened once that copy is here.
  await until(async () => (await localRows(page, "trash")) === 1, "the moved copy stored here");
  await goToFolder(page, "Trash");
  await until(async () => {
    await page.clock.runFor(200);
    return (await shownKeys(page)).length === 1;
  }, "the row in Trash");
  await menuOn(page, (await shownKeys(page))[0], "More…");
  await page.getByRole("menuitem", { name: "Select", exact: true }).click();
  await page.locator(".selection-bar").getByRole("button", { name: "Delete for good" }).click();
  await page.getByRole("button", { name: "Yes, delete for good" }).click();
  await until(async () => (await count(env, "Trash")) === 0, "Trash empty on the server");
  await ctx.close();
});

test("with after_action previous and the open conversation at the top, archiving it opens the one below", async (env) => {
  const { ctx, page } = await open(env, { after_action: "previous" });
  const [top, second] = await shownKeys(page);
  await page.locator(`button.thread[data-key="${top}"]`).click();
  await page.locator(`.reader-column[data-open="${top}"]`).waitFor();
  await menuOn(page, top, "Archive");
  await page.locator(`.reader-column[data-open="${second}"]`).waitFor();
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    for (const f of ["Archive", "Trash", "Bulk"]) await dovecot.addFolder("u1", f);
    const start = Date.now() - 86_400_000;
    for (let n = 0; n < INBOX; n++) await dovecot.deliver("u1", "INBOX", message(n, start));
    await dovecot.fill("u1", "Bulk", BULK);
  },
});
