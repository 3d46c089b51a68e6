// What the end-to-end scripts share: where the binaries and the built page are, the probe built on
// its own, the peers (Dovecot, the core host behind a recording layer, the fixture) and chromium
// started once per run, and the runner that prints "ok/FAIL" per test and the summary line.
// Each script keeps its own tests, seed data and summary name.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { languageTables } from "../scripts/i18n-areas.mjs";
import { startFixture } from "./fixture-server.mjs";
import { startCoreHost, startDovecot } from "./peers.mjs";

export const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(process.env.VELMIO_E2E_BUILD ?? join(ui, "..", "build-test"));
export const artifacts = resolve(process.env.VELMIO_E2E_ARTIFACTS ?? join(buildDir, "e2e-artifacts"));
/** A test-only program of the build folder's app/corehost (the core host and its peers). */
export const testProgram = (name) => join(buildDir, "app", "corehost", name);
const corehostBin = testProgram("velmio-corehost");
const dovecotBin = testProgram("velmio-e2e-dovecot");
export const dist = join(ui, "dist");

/** The flags every chromium of the tests runs with (no sandbox, no network of its own). */
export const CHROMIUM_ARGS = ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];
export const CHROMIUM = process.env.VELMIO_CHROMIUM ?? "/usr/bin/chromium";

/** Polls check until it holds, failing with "timed out waiting for <what>" after ms. */
export async function until(check, what, ms, step) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, step));
  }
}

/**
 * The core host seen through a layer that records each command (when it was sent and answered,
 * and the answer) and can replace the answer of chosen commands (`override(cmd, fn)`, null to stop).
 */
function recording(core) {
  const overrides = new Map();
  const sent = [];
  return {
    core: {
      ...core,
      async call(cmd, args) {
        const entry = { cmd, args, at: Date.now(), answeredAt: null, answer: undefined };
        sent.push(entry);
        try {
          const o = overrides.get(cmd);
          entry.answer = await (o ? o(args) : core.call(cmd, args));
          return entry.answer;
        } finally {
          entry.answeredAt = Date.now();
        }
      },
    },
    sent,
    override: (cmd, answer) => (answer ? overrides.set(cmd, answer) : overrides.delete(cmd)),
  };
}

/** A browser context on the fixture: the x-tobri header, the token cookie, and app-mode emulation. */
export async function newContext({ browser, fixture }, { app = false, tobri = true, token = true, locale = "en-US", timezoneId = "UTC", ...more } = {}) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, extraHTTPHeaders: tobri ? { "x-tobri": "1" } : {}, locale, timezoneId, ...more });
  if (token) await ctx.addCookies([fixture.cookie]);
  if (app) await ctx.addInitScript({ path: join(ui, "e2e", "app-bridge.js") });
  return ctx;
}

/** Loads the client built for the tests into the page and waits for it. */
export async function addProbe(page, { fixture }) {
  await page.addScriptTag({ url: fixture.origin + "/e2e/probe.js", type: "module" });
  await page.waitForFunction(() => window.velmioProbe !== undefined);
}

/** Opens path in a new page of ctx (answered 200) with the probe in it. */
export async function openPage(ctx, env, path = "/") {
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + path)).status(), 200);
  await addProbe(page, env);
  return page;
}

/** A new browser context with the app's page open on a synced list (its first row drawn). */
export async function openApp(env, options = {}) {
  const ctx = await newContext(env, options);
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

/** The same on a fake page clock (installed before the page loads), the clock run on to the first list. */
export async function openAppOnClock(env, options = {}) {
  const ctx = await newContext(env, options);
  const page = await ctx.newPage();
  await page.clock.install();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

/** The message ids of the inbox's conversations by subject, in each conversation's order, read
 * through the page's client (the probe must be in the page). */
export async function messageIds(page) {
  return page.evaluate(async () => {
    const api = window.velmioProbe.api;
    const rows = await api.listAll("inbox");
    const out = {};
    for (const r of rows.threads ?? rows) {
      const t = await api.getThread(r.account_id, r.thread_id, r.folder_id);
      const messages = Array.isArray(t) ? t : t.messages;
      out[r.subject] = messages.map((m) => m.id);
    }
    return out;
  });
}

/** The keys of the thread rows the list shows, top to bottom. */
export const shownKeys = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.getAttribute("data-key")));

/** Adds a tests' inbox on Dovecot (u1's unless told) through the page, sending through the tests'
 * SMTP server on `smtpPort` (none without), and syncs it once unless `sync` is false; answers its id. */
export async function addInbox(page, env, { user = "u1", password = "secret-1", smtpPort = 0, sync = true } = {}) {
  return page.evaluate(
    async ([user, password, imapPort, smtpPort, sync]) => {
      const api = window.velmioProbe.api;
      const added = await api.addAccount({
        email: `${user}@example.org`, imap_host: "127.0.0.1", imap_port: imapPort, security: "plain", username: user, password,
        smtp_host: smtpPort ? "127.0.0.1" : "", smtp_port: smtpPort, smtp_security: smtpPort ? "plain" : "tls",
      });
      const id = added.id ?? added.account_id;
      if (sync) await api.sync(id);
      return id;
    },
    [user, password, env.dovecot.port, smtpPort, sync],
  );
}

/** Connects a tests' inbox on Dovecot (u1's unless told) through the page, syncs it and waits for
 * its threads: exactly `threads`, or at least that many with `atLeast`. */
export async function connectInbox(page, env, threads, { user = "u1", password = "secret-1", atLeast = false, within = 20_000 } = {}) {
  await addInbox(page, env, { user, password });
  const synced = (n) => (atLeast ? n >= threads : n === threads);
  await until(async () => synced((await page.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length), "the synced inbox", within, 100);
}

/** Opens "New message" from the sidebar and writes `to`, `subject` and `text`; answers the compose dialog. */
export async function writeNewMessage(page, to, subject, text) {
  await page.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  await dialog.getByRole("textbox", { name: "To" }).fill(to);
  await page.keyboard.press("Enter");
  await dialog.getByRole("textbox", { name: "Subject" }).fill(subject);
  await dialog.locator(".editor[role=textbox]").click();
  await page.keyboard.type(text);
  return dialog;
}

/** Picks an account's inbox (`who`: its address or id) with its Ctrl+digit key (Ctrl+2 is the
 * first account), then its Drafts folder; the page runs on a fake clock. */
export async function showDraftsOf(page, who) {
  const at = await page.evaluate(async (who) => (await window.velmioProbe.api.listAccounts()).findIndex((a) => a.email === who || a.id === who), who);
  await page.locator(".frame-list").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press(`Control+${at + 2}`);
  await page.clock.runFor(500);
  await page.locator(".frame-sidebar").getByRole("button", { name: /^Drafts/ }).first().click();
  await page.clock.runFor(500);
}

/** The main window's unread count of the inbox, as its sidebar shows it (0 when no badge). */
export const mainInboxCount = (main) =>
  main.evaluate(() => {
    const badge = document.querySelector(".frame-sidebar .unread-badge");
    return badge ? Number(badge.textContent.replace(/\D/g, "")) : 0;
  });

/**
 * A run of tests in order: each failure is reported and the run goes on. `run` starts the peers,
 * seeds Dovecot (`seed(dovecot)`), lets the script add to the shared env (`prepare(env)`, its
 * result's `close` called at the end), runs the tests and prints "<label>: N passed, N failed".
 * A peer the core host must be told of when it starts comes from `hostPeer(dovecot)`: its `args`
 * go to the core host, the peer is env.hostPeer and its `close` is called at the end. env.probe is
 * the built probe's path, for a script that serves a second core host on a fixture of its own.
 */
export function e2eSuite(label) {
  const tests = [];
  const test = (name, fn) => tests.push({ name, fn });

  async function main({ seed, prepare, hostPeer: startHostPeer, afterEach, onFailed, hostLines = 30, keepArtifacts = false }) {
    if (!existsSync(join(dist, "index.html"))) throw new Error("ui/dist is missing: run `npm run build` first");
    for (const bin of [corehostBin, dovecotBin]) if (!existsSync(bin)) throw new Error(`${bin} is missing: build it first`);
    if (keepArtifacts) mkdirSync(artifacts, { recursive: true });
    // The client built on its own for the tests to drive inside the page.
    const probeDir = mkdtempSync(join(tmpdir(), "velmio-probe-"));
    await build({
      configFile: false,
      root: ui,
      logLevel: "error",
      plugins: [languageTables()],
      // One file, the language tables inside it: the fixture serves the probe by one path.
      build: {
        outDir: probeDir, emptyOutDir: true, minify: false,
        lib: { entry: join(ui, "e2e", "probe.ts"), formats: ["es"], fileName: () => "probe.js" },
        rolldownOptions: { output: { codeSplitting: false } },
      },
    });
    const dovecot = await startDovecot(dovecotBin);
    const hostPeer = startHostPeer ? await startHostPeer(dovecot) : undefined;
    const host = startCoreHost(corehostBin, { args: hostPeer?.args ?? [] });
    const layer = recording(host);
    let fixture;
    let browser;
    let extra;
    try {
      await seed(dovecot);
      fixture = await startFixture({ core: layer.core, dist, probe: join(probeDir, "probe.js") });
      browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
      const env = { dovecot, core: host, fixture, browser, hostPeer, sent: layer.sent, override: layer.override, probe: join(probeDir, "probe.js") };
      extra = prepare ? await prepare(env) : undefined;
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
        } finally {
          afterEach?.(env);
        }
      }
      if (failed > 0) onFailed?.(env);
      // With E2E_DEBUG set, a failure also lists every command the page sent, with its answer time.
      if (failed > 0 && process.env.E2E_DEBUG) {
        console.log(env.sent.map((c) => `${c.at % 100000} ${c.cmd} ${JSON.stringify(c.args).slice(0, 80)} ${c.answeredAt ? c.answeredAt - c.at : "-"}`).join("\n"));
      }
      // The core host's own lines (start-up, timing; never a request body) help explain a failure.
      if (failed > 0) console.log(`core host output:\n${host.stderr().split("\n").slice(-hostLines).join("\n")}`);
      console.log(`${label}: ${passed} passed, ${failed} failed`);
      return failed === 0;
    } finally {
      await extra?.close?.();
      await browser?.close();
      await fixture?.close();
      await host.close();
      await dovecot.close();
      await hostPeer?.close?.();
      rmSync(probeDir, { recursive: true, force: true });
    }
  }

  /** Runs the suite and exits; crashSummary prints a failed summary line when the run itself fails. */
  function run(options) {
    main(options).then(
      (ok) => process.exit(ok ? 0 : 1),
      (e) => {
        console.error(e);
        if (options.crashSummary) console.log(`${label}: 0 passed, 1 failed`);
        process.exit(1);
      },
    );
  }
  return { test, run };
}
