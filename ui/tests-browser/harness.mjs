// What the browser tests share: a static server for a built test page, Debian's chromium on a
// fresh profile with the tests' flags, and the runner printing "ok/FAIL" per test and the summary.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS } from "../e2e/harness.mjs";

/** Starts server on a free port of 127.0.0.1; answers its origin. */
export async function listen(server) {
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return `http://127.0.0.1:${server.address().port}`;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

/** Serves the files of site (a built page); any other path gets its index.html. */
export async function serveSite(site) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = join(site, path);
    if (!file.startsWith(site) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(site, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return { server, base: `${await listen(server)}/` };
}

/**
 * Serves a test page built by buildTestPage: its script and stylesheet, and for any other path a
 * page that loads them into a #root, with `head` (for example a script run before the page) first.
 */
export async function serveTestPage(built, head = "") {
  const html = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/page.css">${head}
</head><body><div id="root"></div><script type="module" src="/page.js"></script></body></html>`;
  // The page's own chunks (each language's texts) lie beside its script.
  const dir = dirname(built.script);
  const chunk = (url) => (/^\/[\w-]+(\/[\w-]+)*\.js$/.test(url) && existsSync(join(dir, url)) ? [join(dir, url), "text/javascript"] : undefined);
  const server = createServer((req, res) => {
    const file = { "/page.js": [built.script, "text/javascript"], "/page.css": [built.css, "text/css"] }[req.url] ?? chunk(req.url);
    res.writeHead(200, { "content-type": file ? file[1] : "text/html" });
    res.end(file ? readFileSync(file[0]) : html);
  });
  return { server, base: `${await listen(server)}/` };
}

/** Chromium on a throw-away profile: its first page, and close() that also removes the profile. */
export async function launchPage(name, viewport) {
  const profile = mkdtempSync(join(tmpdir(), `${name}-chromium-`));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, viewport, args: CHROMIUM_ARGS });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function expect(ok, message) {
  if (!ok) throw new Error(message);
}

/**
 * Tests run in order, each failure reported (its first stack lines, or only its message when
 * `short`) and the run goes on; `before` runs ahead of each test. finish(label) prints
 * "<label>: N passed, N failed<tail>" and exits.
 */
export function runner({ before = async () => {}, short = false } = {}) {
  let passed = 0;
  let failed = 0;
  async function test(name, body) {
    try {
      await before();
      await body();
      passed++;
      console.log(`ok   ${name}`);
    } catch (error) {
      failed++;
      if (short) console.log(`FAIL ${name}: ${error?.message ?? error}`);
      else console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").slice(0, 4).join("\n     ")}`);
    }
  }
  function finish(label, tail = "") {
    console.log(`${label}: ${passed} passed, ${failed} failed${tail}`);
    process.exit(failed === 0 ? 0 : 1);
  }
  return { test, finish };
}
