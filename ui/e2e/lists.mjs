// End-to-end run of the conversation list on a synced store: a Dovecot account seeded with a
// couple of hundred messages in threads over two folders, synced by the real core, shown by the
// built page in Debian's chromium.
//
//   node e2e/lists.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, openPage, shownKeys, until as waitUntil } from "./harness.mjs";

const THREADS = 30;
const PER_THREAD = 5;
const WORK = 40;

const { test, run } = e2eSuite("e2e-lists");

/** Messages of one thread: the first starts it, the others answer it (References chain). */
function threadMessages(n, count, start) {
  const out = [];
  const ids = [];
  for (let i = 0; i < count; i++) {
    const id = `<t${n}-m${i}@example.org>`;
    const refs = ids.length > 0 ? `In-Reply-To: ${ids[ids.length - 1]}\r\nReferences: ${ids.join(" ")}\r\n` : "";
    const date = new Date(start + (n * count + i) * 60_000).toUTCString();
    out.push(
      `From: Sender ${n} <s${n}@example.org>\r\nTo: u1@example.org\r\nSubject: ${i === 0 ? "" : "Re: "}Topic ${n}\r\nDate: ${date}\r\n` +
        `Message-ID: ${id}\r\n${refs}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMessage ${i} of topic ${n}.\r\n`,
    );
    ids.push(id);
  }
  return out;
}

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

async function open(env) {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  return { ctx, page };
}


test("the seeded account is added and synced by the core", async (env) => {
  const { ctx, page } = await open(env);
  await connectInbox(page, env, THREADS);
  await ctx.close();
});

test("All Inbox shows the server's threads, newest first", async (env) => {
  const { ctx, page } = await open(env);
  const rows = await page.evaluate(() => window.velmioProbe.api.listAll("inbox"));
  await page.locator("button.thread").first().waitFor();
  assert.equal(await page.locator(".list-title").textContent(), "All Inbox");
  const keys = await shownKeys(page);
  assert.ok(keys.length > 3 && keys.length < THREADS + 1, `rows drawn: ${keys.length}`);
  assert.deepEqual(keys, rows.slice(0, keys.length).map((r) => `${r.account_id}:${r.thread_id}`));
  assert.match(await page.locator("button.thread").first().textContent(), new RegExp(`Topic ${THREADS - 1}`));
  await ctx.close();
});

test("All -> unread only -> All shows the cached All list at once and then refreshes it", async (env) => {
  const { ctx, page } = await open(env);
  await page.locator("button.thread").first().waitFor();
  const before = await shownKeys(page);
  await page.getByRole("button", { name: "Filter", exact: true }).click();
  await page.getByRole("menuitem", { name: "Unread only" }).click();
  await page.getByRole("button", { name: "Unread", exact: true }).waitFor();
  const loads = () => env.sent.filter((c) => c.cmd === "list_all").length;
  const counted = loads();
  await page.getByRole("button", { name: "Unread", exact: true }).click();
  await page.getByRole("menuitem", { name: "Unread only" }).click();
  // The cached rows are drawn before the new answer arrives, with no loading state between.
  assert.deepEqual(await shownKeys(page), before);
  assert.equal(await page.locator(".list-loading").count(), 0);
  await until(async () => loads() > counted, "the refreshing load");
  await ctx.close();
});

test("opening a conversation shows its messages and, with mark_read now, marks it read here and on the server", async (env) => {
  const { ctx, page } = await open(env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("mark_read", "now"));
  await page.reload();
  await addProbe(page, env);
  const row = page.locator("button.thread.thread-unread").first();
  await row.waitFor();
  const key = await row.getAttribute("data-key");
  await row.click();
  await page.locator(".reader-column .message-card").first().waitFor();
  assert.equal(await page.locator(".reader-column .message-card").count(), PER_THREAD);
  try {
    await until(async () => !(await page.locator(`button.thread[data-key="${key}"]`).getAttribute("class")).includes("thread-unread"), "the row shown read");
  } catch (e) {
    // What the page asked and heard about this conversation, to tell a refused mark from a stale list.
    const related = env.sent.filter((c) => ["bulk_threads", "list_all", "sync_account"].includes(c.cmd));
    console.error(related.map((c) => `${c.cmd} ${JSON.stringify(c.args).slice(0, 160)} -> ${JSON.stringify((c.answer?.ok && Array.isArray(c.answer.ok)) ? c.answer.ok.filter((r) => `${r.account_id}:${r.thread_id}` === key).map((r) => ({ u: r.unread_count })) : c.answer ?? null).slice(0, 160)}`).join("\n"));
    console.error("shown:", await page.evaluate(() => ({ tab: document.querySelector("[aria-selected=true]")?.textContent, title: document.querySelector(".list-title")?.textContent, rows: document.querySelectorAll("button.thread").length, url: location.href })));
    console.error("row:", await page.locator(`button.thread[data-key="${key}"]`).evaluate((b) => b.outerHTML.slice(0, 300)));
    throw e;
  }
  const [account, thread] = [Number(key.split(":")[0]), key.slice(key.indexOf(":") + 1)];
  const rows = await page.evaluate(() => window.velmioProbe.api.listAll("inbox"));
  assert.equal(rows.find((r) => r.account_id === account && r.thread_id === thread).unread_count, 0);
  await until(() => env.sent.some((c) => c.cmd === "bulk_threads" && c.args.step === "servers" && c.answer !== undefined), "the servers step");
  const servers = env.sent.find((c) => c.cmd === "bulk_threads" && c.args.step === "servers");
  assert.equal(servers.args.action, "seen");
  assert.ok(servers.answer?.ok?.done >= 1 && !servers.answer.ok.problem, `servers step answered ${JSON.stringify(servers.answer)}`);
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    const start = Date.now() - 3 * 86_400_000;
    for (let n = 0; n < THREADS; n++) for (const m of threadMessages(n, PER_THREAD, start)) await dovecot.deliver("u1", "INBOX", m);
    for (let n = 0; n < WORK; n++) for (const m of threadMessages(100 + n, 1, start)) await dovecot.deliver("u1", "Work", m);
  },
});
