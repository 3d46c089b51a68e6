// One measured run of the window benchmark in one engine, inside a D-Bus session with an unlocked
// keyring (bench/ui/run starts it): a pristine copy of the store in a fresh data folder, its key
// put into this session's keyring, then
//   chromium  the test core host behind the HTTP/2 fixture, the built page in Debian's chromium in
//             app-mode emulation (the e2e harness's way), read over the DevTools protocol;
//   webkit    the test-kind app with the marked page (velmio-bench) in its real WebKitGTK window,
//             driven through WebKitWebDriver.
// Both: first inbox paint from the launcher's wall clock at spawn, blank list frames during a fast
// wheel scroll, the view switches, scrolling, the resident memory of every process after it,
// bridge round trips, the message figure, and the first inbox paint of a second start on the same
// (now warm) store, with the same page code (page.mjs). Writes one JSON object to --out. A run
// whose store key is missing stops with that reason (exit status 3). With --timing the app (or
// core host) runs with VELMIO_TIMING and the window's start-up steps are kept in the JSON.
//
//   node bench/ui/measure.mjs --engine chromium|webkit --store DIR --build DIR --out FILE
//        [--cold] [--no-key] [--calls N] [--scroll-rows N] [--timing]
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { newsletter } from "./newsletter.mjs";
import * as pageCode from "./page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, "..", "..", "ui");
const uiRequire = createRequire(join(ui, "package.json"));
const { chromium } = uiRequire("playwright-core");
const { startFixture } = await import(pathToFileURL(join(ui, "e2e", "fixture-server.mjs")));
const { CHROMIUM, CHROMIUM_ARGS } = await import(pathToFileURL(join(ui, "e2e", "harness.mjs")));
const { startCoreHost } = await import(pathToFileURL(join(ui, "e2e", "peers.mjs")));

const MARK = "velmio-first-rows";
const KEY_MISSING = "mail database key missing";
const VIEW = { width: 1320, height: 860 };
const WARMUP_WAIT_MS = 7000; // the warm-up starts 2 s after start and spaces its lists 200 ms apart
const TRIVIAL = { cmd: "list_accounts", args: {} };

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const flag = (name) => process.argv.includes(`--${name}`);

const engineName = option("engine");
const storeDir = resolve(option("store"));
const buildDir = resolve(option("build"));
const outFile = option("out");
const calls = Number(option("calls", 1000));
const info = JSON.parse(readFileSync(join(storeDir, "info.json"), "utf8"));
const scrollRows = Math.min(Number(option("scroll-rows", 5000)), info.all_inbox_threads);

const timing = flag("timing");
// The fast wheel scroll: this many wheel steps of this many pixels, one every this many ms.
const WHEEL = { ticks: 60, delta: 500, every: 16 };

class Stop extends Error {}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const call = (fn, args) => `(${fn.toString()})(${JSON.stringify(args ?? null)})`;

async function freePort() {
  const server = createServer();
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return port;
}

/** Empties the page cache (root only); answers whether it did. */
function dropCaches() {
  if (process.getuid?.() !== 0) return false;
  spawnSync("sync");
  try {
    writeFileSync("/proc/sys/vm/drop_caches", "3\n");
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- processes and their memory

/** Every process below `roots` (the roots too), from /proc: pid, parent, command name and command line. */
function processTree(roots) {
  const all = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const cmdline = readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0").join(" ");
      all.set(Number(d), { pid: Number(d), ppid, comm, cmdline });
    } catch {} // gone meanwhile
  }
  const found = [];
  const walk = (pid) => {
    const p = all.get(pid);
    if (!p) return;
    found.push(p);
    for (const child of all.values()) if (child.ppid === pid) walk(child.pid);
  };
  for (const r of roots) walk(r);
  return found;
}

/** One process's resident memory in MB from /proc/PID/status: all of it (VmRSS) and its anonymous, file and shared parts; null when it is gone. */
function residentOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const mb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? NaN) / 1024;
    return { rss_mb: mb("VmRSS"), anon_mb: mb("RssAnon"), file_mb: mb("RssFile"), shmem_mb: mb("RssShmem") };
  } catch {
    return null;
  }
}
const rssMb = (pid) => residentOf(pid)?.rss_mb ?? null;

/** The role of one process of the app (WebKitGTK) or of the harness (core host and chromium). */
function roleOf(p) {
  if (p.comm.startsWith("velmio-bench")) return "app";
  if (p.comm.startsWith("velmio-corehost")) return "core host";
  if (p.comm.startsWith("WebKitWebProces")) return "web";
  if (p.comm.startsWith("WebKitNetworkPr")) return "network";
  if (/chrom/i.test(p.comm) || /chrom/i.test(p.cmdline.split(" ")[0] ?? "")) {
    const type = p.cmdline.match(/--type=([\w-]+)/)?.[1];
    return type === "renderer" ? "renderer" : `browser${type ? ` (${type})` : ""}`;
  }
  return null;
}

/**
 * What one process spent up to now, from /proc: the CPU time of all its threads and of its main
 * thread, the main thread's wait for a CPU (run queue), its major page faults (pages read from
 * disk) and the bytes it had read from disk; null when it is gone.
 */
function spentBy(pid) {
  try {
    const ms = (ns) => Math.round(Number(ns) / 1e6);
    const [mainRun, mainWait] = readFileSync(`/proc/${pid}/schedstat`, "utf8").trim().split(" ");
    let cpu = 0;
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      try {
        cpu += Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, "utf8").split(" ")[0]);
      } catch {} // the thread ended meanwhile
    }
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const io = readFileSync(`/proc/${pid}/io`, "utf8");
    const readBytes = Number(io.match(/^read_bytes:\s+(\d+)/m)?.[1] ?? NaN);
    return { cpu_ms: ms(cpu), main_cpu_ms: ms(mainRun), main_runqueue_ms: ms(mainWait), major_faults: Number(fields[9]), disk_read_mb: Math.round(readBytes / 1e5) / 10 };
  } catch {
    return null;
  }
}

/** What every process of the app below `roots` spent up to now (spentBy), by role. */
function spendingOf(roots) {
  return processTree(roots)
    .map((p) => ({ role: roleOf(p), pid: p.pid, ...spentBy(p.pid) }))
    .filter((p) => p.role !== null && typeof p.cpu_ms === "number");
}

/**
 * Where one process's resident memory is, from /proc/PID/smaps, in MB: the heap ([heap] and
 * anonymous regions under 1 MB), anonymous regions of 1 MB or more by size (allocator arenas,
 * script heaps, buffers), shared memory, and the five files holding the most.
 */
function whereHeld(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return null;
  }
  const held = { heap_mb: 0, anon_1_8_mb: 0, anon_8_64_mb: 0, anon_64_up_mb: 0, shared_mb: 0, files: {} };
  let name = "";
  let sizeKb = 0;
  for (const line of text.split("\n")) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/);
    if (head) {
      name = head[4].trim();
      sizeKb = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      continue;
    }
    const rss = line.match(/^Rss:\s+(\d+) kB/);
    if (!rss) continue;
    const mb = Number(rss[1]) / 1024;
    if (name.startsWith("/memfd:") || name.startsWith("/dev/shm") || name.startsWith("/SYSV")) held.shared_mb += mb;
    else if (name.startsWith("/")) held.files[name] = (held.files[name] ?? 0) + mb;
    else if (name === "[heap]" || (name === "" && sizeKb < 1024)) held.heap_mb += mb;
    else if (name === "") held[sizeKb < 8192 ? "anon_1_8_mb" : sizeKb < 65536 ? "anon_8_64_mb" : "anon_64_up_mb"] += mb;
  }
  const files = Object.entries(held.files).sort((a, b) => b[1] - a[1]);
  const round = (x) => Math.round(x * 10) / 10;
  return {
    heap_mb: round(held.heap_mb),
    anon_1_8_mb: round(held.anon_1_8_mb),
    anon_8_64_mb: round(held.anon_8_64_mb),
    anon_64_up_mb: round(held.anon_64_up_mb),
    shared_mb: round(held.shared_mb),
    files_mb: round(files.reduce((t, f) => t + f[1], 0)),
    top_files: files.slice(0, 5).map(([f, mb]) => [f.split("/").pop(), round(mb)]),
  };
}

/** The resident memory of every process of the app below `roots`, largest first within a role. */
function memoryOf(roots) {
  return processTree(roots)
    .map((p) => ({ role: roleOf(p), pid: p.pid, ...residentOf(p.pid), held: whereHeld(p.pid) }))
    .filter((p) => p.role !== null && typeof p.rss_mb === "number")
    .sort((a, b) => a.role.localeCompare(b.role) || b.rss_mb - a.rss_mb);
}

/**
 * The start-up steps the app wrote with VELMIO_TIMING ("start: <step> [(<detail>)] (at <wall ms>)"),
 * in ms from `spawnedAt`; a call's answer carries where its time went as the detail.
 */
function startupSteps(log, spawnedAt) {
  const steps = [];
  for (const m of log.matchAll(/\] start: (.*?)(?: \(([^()]*)\))? \(at (\d+)\)$/gm)) {
    steps.push({ step: m[1], at: Number(m[3]) - spawnedAt, ...(m[2] ? { detail: m[2] } : {}) });
  }
  return steps;
}

// ---------------------------------------------------------------- the message module

/** The page's message module built on its own as a classic script defining window.velmioBenchMessage. */
async function messageScript(work) {
  const { build } = await import(pathToFileURL(uiRequire.resolve("vite")));
  const preact = uiRequire("@preact/preset-vite").default;
  const { languageTables } = await import(pathToFileURL(join(ui, "scripts", "i18n-areas.mjs")));
  const entry = join(work, "message-entry.ts");
  writeFileSync(entry, `import { measureFrame, sanitiseMessage } from ${JSON.stringify(join(ui, "src", "message"))};\n` +
    "(window as any).velmioBenchMessage = { measureFrame, sanitiseMessage };\n");
  const out = join(work, "message-build");
  await build({
    configFile: false,
    root: ui,
    logLevel: "error",
    plugins: [preact(), languageTables()],
    build: { outDir: out, emptyOutDir: true, lib: { entry, formats: ["iife"], name: "velmioBenchMessageBuild", fileName: () => "message.js" } },
  });
  return readFileSync(join(out, "message.js"), "utf8");
}

// ---------------------------------------------------------------- chromium

/** Chromium over the HTTP/2 fixture and the core host, with the log of the commands the page sent. */
async function chromiumEngine(work, dataDir) {
  const sent = []; // every command the page sent: {cmd, args, at}
  const listeners = new Set();
  let host = null;
  const core = {
    call(cmd, args) {
      const entry = { cmd, args, at: Date.now() };
      sent.push(entry);
      return host.call(cmd, args).then((answer) => {
        entry.answered = Date.now();
        return answer;
      });
    },
    fixture: (body) => host.fixture(body),
    // The fixture listens before the core host runs: its listeners are handed on at launch.
    onEvent: (cb) => (listeners.add(cb), () => listeners.delete(cb)),
  };
  // (The fixture wants a probe script to serve; this run never asks for it.)
  const fixture = await startFixture({ core, dist: join(buildDir, "bench", "ui-dist-mark"), probe: join(here, "page.mjs") });
  const profile = mkdtempSync(join(tmpdir(), "velmio-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: VIEW,
    deviceScaleFactor: 1,
    ignoreHTTPSErrors: true,
    extraHTTPHeaders: { "x-tobri": "1" },
    locale: "en-US",
    timezoneId: "UTC",
  });
  await context.addCookies([fixture.cookie]);
  await context.addInitScript({ path: join(ui, "e2e", "app-bridge.js") });
  const page = context.pages()[0] ?? (await context.newPage());
  const hostEnv = { ...process.env, VELMIO_COREHOST_KEYRING_HOME: join(work, "corehost-home") };
  if (timing) hostEnv.VELMIO_TIMING = "1";
  else delete hostEnv.VELMIO_TIMING;
  mkdirSync(hostEnv.VELMIO_COREHOST_KEYRING_HOME, { recursive: true });

  return {
    name: "chromium",
    sent,
    async launch() {
      const spawnedAt = Date.now();
      host = startCoreHost(join(buildDir, "app", "corehost", "velmio-corehost"), { args: ["--data-dir", dataDir], env: hostEnv });
      host.onEvent((event, payload) => listeners.forEach((cb) => cb(event, payload)));
      void page.goto(fixture.origin + "/").catch(() => {});
      return spawnedAt;
    },
    log: () => host?.stderr() ?? "",
    run: (fn, args) => page.evaluate(call(fn, args)),
    addScript: (code) => page.addScriptTag({ content: code }),
    async wheel({ x, y, ticks, delta, every }) {
      await page.mouse.move(x, y);
      for (let i = 0; i < ticks; i++) {
        await page.mouse.wheel(0, delta);
        await sleep(every);
      }
      return "wheel input (DevTools protocol)";
    },
    // The core host and chromium are this process's children.
    memory: () => memoryOf([process.pid]).filter((p) => p.pid !== process.pid),
    spending: () => spendingOf([process.pid]).filter((p) => p.pid !== process.pid),
    /** A second start on the same store: the core host ends and starts again, the page loads again. */
    async relaunch() {
      await host.close();
      await page.goto("about:blank");
      return this.launch();
    },
    async close() {
      await context.close().catch(() => {});
      await fixture.close();
      await host?.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------- WebKitGTK through WebKitWebDriver

async function webkitEngine(work, home) {
  const port = await freePort();
  const logPath = join(work, "driver.log");
  const env = { ...process.env, HOME: home.home, XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache };
  if (timing) env.VELMIO_TIMING = "1";
  else delete env.VELMIO_TIMING;
  const logFd = openSync(logPath, "w");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", logFd, logFd] });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body, timeoutMs = 120_000) => {
    const res = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const value = (await res.json()).value;
    if (!res.ok) throw new Error(`${value?.error}: ${value?.message}`);
    return value;
  };
  for (let i = 0; ; i++) {
    try {
      await request("GET", "/status");
      break;
    } catch {
      if (i > 400) throw new Error("WebKitWebDriver did not start");
      await sleep(50);
    }
  }
  let session = null;
  let sessionReady = null;
  const app = join(buildDir, "bench", "velmio-bench");
  const appPids = () => {
    const found = [];
    for (const entry of spawnSync("ps", ["-o", "pid=", "--ppid", String(driver.pid)], { encoding: "utf8" }).stdout.split(/\s+/)) {
      if (entry) found.push(Number(entry));
    }
    return found;
  };
  return {
    name: "webkit",
    sent: null,
    async launch() {
      const spawnedAt = Date.now();
      sessionReady = request("POST", "/session", {
        capabilities: {
          // Scrolling 5,000 rows takes longer than the default 30 s a script may run.
          alwaysMatch: { timeouts: { script: 600_000 }, "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } },
        },
      }).then((v) => (session = v.sessionId));
      return spawnedAt;
    },
    log: () => readFileSync(logPath, "utf8"),
    async run(fn, args) {
      await sessionReady;
      const script =
        "const done = arguments[arguments.length - 1];" +
        `Promise.resolve(${call(fn, args)}).then(v => done({ok: v === undefined ? null : v}), e => done({thrown: String(e && e.stack || e)}));`;
      const answer = await request("POST", `/session/${session}/execute/async`, { script, args: [] }, 660_000);
      if ("thrown" in answer) throw new Error(answer.thrown);
      return answer.ok;
    },
    async addScript(code) {
      await sessionReady;
      await request("POST", `/session/${session}/execute/sync`, { script: code, args: [] });
    },
    // WebKitWebDriver's wheel actions move the list once however many steps they hold (or
    // requests they come in): the page turns its own wheel, wheel events and scrollBy on a timer.
    async wheel({ ticks, delta, every }) {
      await this.run(pageCode.scriptedWheel, { ticks, delta, every });
      return "scripted wheel events and scrollBy (window)";
    },
    memory: () => memoryOf(appPids()),
    spending: () => spendingOf(appPids()),
    /** A second start on the same store: the session and the app end, a new session starts the app again. */
    async relaunch() {
      await this.endApp();
      return this.launch();
    },
    async endApp() {
      const pids = appPids();
      if (session) await request("DELETE", `/session/${session}`, undefined, 20_000).catch(() => {});
      session = null;
      await sleep(500);
      for (const pid of pids) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {}
      }
      // The app is one instance per session bus: a second start must not find the first one.
      for (let i = 0; i < 200 && pids.some((pid) => existsSync(`/proc/${pid}`) && rssMb(pid) !== null); i++) await sleep(50);
    },
    async close() {
      await this.endApp();
      driver.kill("SIGTERM");
      await new Promise((ok) => (driver.exitCode !== null ? ok() : driver.on("exit", ok)));
    },
  };
}

// ---------------------------------------------------------------- the run

/**
 * Waits for the first rows painted after a launch at `spawnedAt`: answers the ms from the spawn
 * and where they went (the page's own load steps, the commands the harness saw sent before the
 * mark and, with --timing, the app's start-up steps), all in ms from spawn.
 */
async function firstPaint(engine, spawnedAt) {
  let mark = null;
  for (;;) {
    if (engine.log().includes(KEY_MISSING)) {
      const line = engine.log().split("\n").find((l) => l.includes(KEY_MISSING));
      throw new Stop(`the store's key was missing from the keyring, the store was moved aside: ${line.trim()}`);
    }
    try {
      mark = await engine.run(pageCode.readMark, MARK);
    } catch {
      mark = null; // the page is not there yet
    }
    if (mark) break;
    if (Date.now() - spawnedAt > 120_000) throw new Stop("no thread row was painted within 120 s (the first page is empty)");
    await sleep(10);
  }
  if (!(mark.rows > 0)) throw new Stop("the first page is empty");
  const spent = engine.spending();
  const since = (t) => (t === undefined || t === null ? null : Math.round(t - spawnedAt));
  const times = await engine.run(pageCode.startupTimes);
  return {
    ms: mark.at - spawnedAt,
    spent,
    startup: {
      page_start: since(times.origin),
      ...Object.fromEntries(Object.entries(times.navigation).map(([k, v]) => [k, since(times.origin + v)])),
      resources: times.resources.map((r) => ({ ...r, start: since(times.origin + r.start), end: since(times.origin + r.end) })),
      commands: (engine.sent ?? [])
        .filter((c) => c.at >= spawnedAt && c.at <= mark.at)
        .map((c) => ({ cmd: c.cmd, args: c.args, sent: since(c.at), answered: since(c.answered) })),
      ...(timing ? { shell: startupSteps(engine.log(), spawnedAt).filter((s) => s.at >= 0 && s.at <= mark.at - spawnedAt + 2000) } : {}),
    },
  };
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), `velmio-bench-ui-${engineName}-`));
  const result = { engine: engineName, messages: info.messages, all_inbox_threads: info.all_inbox_threads };
  let engine = null;
  try {
    // A fresh data folder with a pristine copy of the store, and its key in this session's keyring.
    const home = { home: join(work, "home"), data: join(work, "data"), config: join(work, "config"), cache: join(work, "cache") };
    for (const d of Object.values(home)) mkdirSync(d, { recursive: true });
    const dataDir = engineName === "webkit" ? join(home.data, "com.brenic.zibbo") : join(work, "core-data");
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    copyFileSync(join(storeDir, "mail.db"), join(dataDir, "mail.db"));
    if (!flag("no-key")) {
      const put = spawnSync(join(buildDir, "bench", "bench_ui_store"), ["put-key", storeDir, dataDir], { encoding: "utf8" });
      if (put.status !== 0) throw new Error(`putting the key into the keyring failed: ${put.stderr}`);
    }
    const message = await messageScript(work);
    engine = engineName === "webkit" ? await webkitEngine(work, home) : await chromiumEngine(work, dataDir);
    result.cold = flag("cold") ? dropCaches() : false;

    // 1, 2: launch to the first rows painted.
    const first = await firstPaint(engine, await engine.launch());
    result.first_paint_ms = first.ms;
    result.startup = first.startup;
    result.spent = first.spent;
    result.viewport = await engine.run(pageCode.viewport);

    // 3: switches, once the warm-up is over: another account's inbox (not warmed up), then All.
    await sleep(WARMUP_WAIT_MS);
    const other = info.inboxes[info.inboxes.length - 1];
    const otherEmail = `me${info.inboxes.length}@example.com`;
    // The warm-up fetches All and the chosen account's folders only: in both engines the other
    // inbox must belong to another account than the chosen one.
    const chosen = await engine.run(pageCode.chosenAccount);
    if (!chosen || chosen === otherEmail) throw new Stop(`the other inbox's account is the chosen one (${chosen}): the warm-up fetches it`);
    result.chosen_account = chosen;
    const otherKey = await engine.run(pageCode.firstKey, { cmd: "list_threads", args: { folder_id: other, limit: 1 } });
    const allKey = await engine.run(pageCode.firstKey, { cmd: "list_all", args: { role: "inbox", limit: 1 } });
    const toOther = await engine.run(pageCode.switchView, {
      open: ".account-switcher",
      click: "[role=menuitem]",
      text: otherEmail,
      expected: otherKey,
    });
    const toAll = await engine.run(pageCode.switchView, { click: ".sidebar .nav-item", text: "All Inbox", expected: allKey });
    result.switch_uncached_ms = toOther.ms;
    result.switch_cached_ms = toAll.ms;
    result.switch_cached_frames = toAll.frames;
    if (engine.sent) {
      // The harness sees every command: the other inbox must not have been fetched before its
      // click (the warm-up left it out).
      // (The run's own look-up of the first row asks for one row; the page asks for pages.)
      const fetchedOther = engine.sent.filter((s) => s.cmd === "list_threads" && s.args?.folder_id === other && s.args?.limit !== 1);
      if (fetchedOther.some((s) => s.at < toOther.click - 5)) throw new Stop("the other account's inbox was fetched before its switch: it was cached");
      result.uncached_checked = fetchedOther.length > 0;
    }

    // 4: a fast wheel scroll from the top, counting the frames that show no row, then scrolling
    // through the rows, then the memory every process holds.
    const centre = await engine.run(pageCode.blankWatchStart);
    const method = await engine.wheel({ ...centre, ...WHEEL });
    result.blank = { ...(await engine.run(pageCode.blankWatchStop)), method, ...WHEEL };
    result.scroll = await engine.run(pageCode.scrollRows, { rows: scrollRows, step: 600 });
    await sleep(1000);
    result.memory = engine.memory();
    result.page_holds = await engine.run(pageCode.pageHolds);
    // The app's heap as its allocator and SQLite count it (the test-kind app's own command).
    if (engineName === "webkit") result.app_heap = await engine.run(pageCode.appHeap);

    // 5: bridge round trips, after a warm-up that grows the worker pool.
    for (let i = 0; i < 4; i++) await engine.run(pageCode.roundTrips, { cmd: TRIVIAL, inFlight: 64, count: 128 });
    result.bridge = {};
    for (const inFlight of [1, 16, 64]) {
      result.bridge[inFlight] = await engine.run(pageCode.roundTrips, { cmd: TRIVIAL, inFlight, count: calls });
    }

    // 5b: the first list's command one at a time, as the page asks it: the round trip and the
    // page's parse of it (with --timing the app's log says where the rest went).
    result.list_all_steps = await engine.run(pageCode.callSteps, { cmd: { cmd: "list_all", args: { role: "inbox", limit: 200, unread_only: false, offset: 0 } }, count: 20 });
    if (timing) result.list_all_shell = startupSteps(engine.log(), 0).filter((s) => s.step.startsWith("call list_all")).map((s) => s.detail).filter(Boolean);

    // 6: the newsletter through sanitiseMessage and measureFrame.
    await engine.addScript(message);
    const html = newsletter();
    await engine.run(pageCode.sanitiseAndMeasure, { html }); // once to warm up
    result.message = await engine.run(pageCode.sanitiseAndMeasure, { html });

    // 7: a second start on the same store, its files and the engine's caches warm.
    const again = await firstPaint(engine, await engine.relaunch());
    result.warm_first_paint_ms = again.ms;
    result.warm_startup = again.startup;
    result.warm_spent = again.spent;
    writeFileSync(outFile, JSON.stringify(result, null, 1));
    return 0;
  } catch (e) {
    if (e instanceof Stop) {
      console.error(`stopped: ${e.message}`);
      writeFileSync(outFile, JSON.stringify({ ...result, stopped: e.message }));
      return 3;
    }
    console.error(e);
    const log = engine?.log?.() ?? "";
    if (log) console.error(`app / core host output (last lines):\n${log.split("\n").slice(-25).join("\n")}`);
    return 1;
  } finally {
    await engine?.close().catch(() => {});
    rmSync(work, { recursive: true, force: true });
  }
}

process.exit(await main());
