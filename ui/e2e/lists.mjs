// End-to-end run of the conversation list on a synced store: a Dovecot account seeded with a
// couple of hundred messages in threads over two folders, synced by the real core, shown by the
// built page in Debian's chromium.
//
//   node e2e/lists.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { startFixture } from "./fixture-server.mjs";
import { startCoreHost, startDovecot } from "./peers.mjs";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(process.env.VELMIO_E2E_BUILD ?? join(ui, "..", "build-test"));
const corehostBin = join(buildDir, "app", "corehost", "velmio-corehost");
const dovecotBin = join(buildDir, "app", "corehost", "velmio-e2e-dovecot");
const dist = join(ui, "dist");

const THREADS = 30;
const PER_THREAD = 5;
const WORK = 40;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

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

/** The core host seen through a layer that records each command and its answer. */
function recording(core) {
  const sent = [];
  return {
    core: {
      ...core,
      async call(cmd, args) {
        const entry = { cmd, args, answer: undefined };
        sent.push(entry);
        entry.answer = await core.call(cmd, args);
        return entry.answer;
      },
    },
    sent,
  };
}

const until = async (check, what, ms = 20_000) => {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

async function main() {
  if (!existsSync(join(dist, "index.html"))) throw new Error("ui/dist is missing: run `npm run build` first");
  for (const bin of [corehostBin, dovecotBin]) if (!existsSync(bin)) throw new Error(`${bin} is missing: build it first`);
  const probeDir = mkdtempSync(join(tmpdir(), "velmio-probe-"));
  await build({
    configFile: false,
    root: ui,
    logLevel: "error",
    build: { outDir: probeDir, emptyOutDir: true, minify: false, lib: { entry: join(ui, "e2e", "probe.ts"), formats: ["es"], fileName: () => "probe.js" } },
  });
  const dovecot = await startDovecot(dovecotBin);
  const host = startCoreHost(corehostBin);
  const layer = recording(host);
  let fixture;
  let browser;
  try {
    await dovecot.addUser("u1", "secret-1");
    const start = Date.now() - 3 * 86_400_000;
    for (let n = 0; n < THREADS; n++) for (const m of threadMessages(n, PER_THREAD, start)) await dovecot.deliver("u1", "INBOX", m);
    for (let n = 0; n < WORK; n++) for (const m of threadMessages(100 + n, 1, start)) await dovecot.deliver("u1", "Work", m);
    fixture = await startFixture({ core: layer.core, dist, probe: join(probeDir, "probe.js") });
    browser = await chromium.launch({
      executablePath: process.env.VELMIO_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    const env = { dovecot, core: host, fixture, browser, sent: layer.sent };
    let passed = 0;
    let failed = 0;
    for (const t of tests) {
      const started = Date.now();
      try {
        await t.fn(env);
        passed++;
        console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${t.name}\n     ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n     ")}`);
      }
    }
    if (failed > 0) console.log(`core host output:\n${host.stderr().split("\n").slice(-30).join("\n")}`);
    console.log(`e2e-lists: ${passed} passed, ${failed} failed`);
    return failed === 0;
  } finally {
    await browser?.close();
    await fixture?.close();
    await host.close();
    await dovecot.close();
    rmSync(probeDir, { recursive: true, force: true });
  }
}

async function open({ browser, fixture }) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, extraHTTPHeaders: { "x-tobri": "1" }, locale: "en-US", timezoneId: "UTC" });
  await ctx.addCookies([fixture.cookie]);
  const page = await ctx.newPage();
  assert.equal((await page.goto(fixture.origin + "/")).status(), 200);
  await page.addScriptTag({ url: fixture.origin + "/e2e/probe.js", type: "module" });
  await page.waitForFunction(() => window.velmioProbe !== undefined);
  return { ctx, page };
}

const shownKeys = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.getAttribute("data-key")));

test("the seeded account is added and synced by the core", async (env) => {
  const { ctx, page } = await open(env);
  const id = await page.evaluate(
    (port) =>
      window.velmioProbe.api
        .addAccount({ email: "u1@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "u1", password: "secret-1", smtp_host: "", smtp_port: 0, smtp_security: "tls" })
        .then((a) => a.id ?? a.account_id),
    env.dovecot.port,
  );
  await page.evaluate((account) => window.velmioProbe.api.sync(account), id);
  await until(async () => (await page.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length === THREADS, "the synced inbox");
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
  await page.addScriptTag({ url: env.fixture.origin + "/e2e/probe.js", type: "module" });
  await page.waitForFunction(() => window.velmioProbe !== undefined);
  const row = page.locator("button.thread.thread-unread").first();
  await row.waitFor();
  const key = await row.getAttribute("data-key");
  await row.click();
  await page.locator(".plain-reader article").first().waitFor();
  assert.equal(await page.locator(".plain-reader article").count(), PER_THREAD);
  try {
    await until(async () => !(await page.locator(`button.thread[data-key="${key}"]`).getAttribute("class")).includes("thread-unread"), "the row shown read");
  } catch (e) {
    // What the page asked and heard about this conversation, to tell a refused mark from a stale list.
    const related = env.sent.filter((c) => ["bulk_threads", "list_all", "sync_account"].includes(c.cmd));
    console.error(related.map((c) => `${c.cmd} ${JSON.stringify(c.args).slice(0, 160)} -> ${JSON.stringify(c.answer ?? null).slice(0, 160)}`).join("\n"));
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

main().then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
