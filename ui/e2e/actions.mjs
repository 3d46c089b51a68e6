// End-to-end run of the list actions on a synced store: moves behind the six-second undo window,
// marks, "Mark all as read" with its undo and delete for good, shown by the built page in
// Debian's chromium with a fake page clock, and checked on the Dovecot server over IMAP.
//
//   node e2e/actions.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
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

const INBOX = 8;
const BULK = 300;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

function message(n, start) {
  const date = new Date(start + n * 60_000).toUTCString();
  return `From: Sender ${n} <s${n}@example.org>\r\nTo: u1@example.org\r\nSubject: Topic ${n}\r\nDate: ${date}\r\nMessage-ID: <a${n}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody ${n}.\r\n`;
}

/** A few IMAP commands on loopback: the server's own view of flags and counts. */
async function imap(port, user, password, commands) {
  const socket = connect(port, "127.0.0.1");
  let buffer = "";
  let wake = () => {};
  socket.on("data", (d) => {
    buffer += d.toString("utf8");
    wake();
  });
  const until = async (re) => {
    while (!re.test(buffer)) await new Promise((r) => (wake = r));
    const text = buffer;
    buffer = "";
    return text;
  };
  await until(/^\* OK/m);
  const out = [];
  let n = 0;
  for (const c of [`LOGIN ${user} ${password}`, ...commands, "LOGOUT"]) {
    const tag = `a${++n}`;
    socket.write(`${tag} ${c}\r\n`);
    out.push(await until(new RegExp(`^${tag} (OK|NO|BAD)`, "m")));
  }
  socket.destroy();
  return out.slice(1, -1);
}

/** Numbers of the messages a SEARCH matched in a folder. */
async function search(env, folder, criteria) {
  const [, answer] = await imap(env.dovecot.port, "u1", "secret-1", [`EXAMINE "${folder}"`, `SEARCH ${criteria}`]);
  const line = answer.split("\r\n").find((l) => l.startsWith("* SEARCH")) ?? "* SEARCH";
  return line.slice("* SEARCH".length).trim().split(/\s+/).filter(Boolean).map(Number);
}

const count = async (env, folder) => (await env.dovecot.status("u1"))[folder] ?? 0;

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
    for (const f of ["Archive", "Trash", "Bulk"]) await dovecot.addFolder("u1", f);
    const start = Date.now() - 86_400_000;
    for (let n = 0; n < INBOX; n++) await dovecot.deliver("u1", "INBOX", message(n, start));
    await dovecot.fill("u1", "Bulk", BULK);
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
    console.log(`e2e-actions: ${passed} passed, ${failed} failed`);
    return failed === 0;
  } finally {
    await browser?.close();
    await fixture?.close();
    await host.close();
    await dovecot.close();
    rmSync(probeDir, { recursive: true, force: true });
  }
}

async function open({ browser, fixture }, settings = {}) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, extraHTTPHeaders: { "x-tobri": "1" }, locale: "en-US", timezoneId: "UTC" });
  await ctx.addCookies([fixture.cookie]);
  const page = await ctx.newPage();
  await page.clock.install();
  assert.equal((await page.goto(fixture.origin + "/")).status(), 200);
  await page.addScriptTag({ url: fixture.origin + "/e2e/probe.js", type: "module" });
  await page.waitForFunction(() => window.velmioProbe !== undefined);
  if (Object.keys(settings).length > 0) {
    for (const [k, v] of Object.entries(settings)) await page.evaluate(([k, v]) => window.velmioProbe.api.setSetting(k, v), [k, v]);
    await page.reload();
  }
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

const shownKeys = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.getAttribute("data-key")));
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
  const c = await env.browser.newContext({ ignoreHTTPSErrors: true, extraHTTPHeaders: { "x-tobri": "1" } });
  await c.addCookies([env.fixture.cookie]);
  const p = await c.newPage();
  await p.goto(env.fixture.origin + "/");
  await p.addScriptTag({ url: env.fixture.origin + "/e2e/probe.js", type: "module" });
  await p.waitForFunction(() => window.velmioProbe !== undefined);
  const id = await p.evaluate(
    (port) =>
      window.velmioProbe.api
        .addAccount({ email: "u1@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "u1", password: "secret-1", smtp_host: "", smtp_port: 0, smtp_security: "tls" })
        .then((a) => a.id ?? a.account_id),
    env.dovecot.port,
  );
  await p.evaluate((account) => window.velmioProbe.api.sync(account), id);
  await until(async () => (await p.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length === INBOX, "the synced inbox");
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
  const [key] = await shownKeys(page);
  await menuOn(page, key, "Delete for good");
  await page.getByRole("button", { name: "Yes, delete for good" }).click();
  await until(async () => (await count(env, "Trash")) === 0, "Trash empty on the server");
  await ctx.close();
});

test("delete for good from the selection bar asks first, then removes the message", async (env) => {
  const { ctx, page } = await open(env);
  await goToFolder(page, "Archive");
  const [key] = await shownKeys(page);
  const archived = await count(env, "Archive");
  await menuOn(page, key, "Delete");
  await page.clock.runFor(6100);
  await until(async () => (await count(env, "Trash")) === 1, "moved to Trash");
  assert.equal(await count(env, "Archive"), archived - 1);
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
  await page.locator(`.plain-reader[data-open="${top}"]`).waitFor();
  await menuOn(page, top, "Archive");
  await page.locator(`.plain-reader[data-open="${second}"]`).waitFor();
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await ctx.close();
});

main().then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
