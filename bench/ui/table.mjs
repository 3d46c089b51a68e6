// The window benchmark's one table: each figure as the median of the runs with its minimum and
// maximum, the harness (chromium) and the real window (WebKitGTK) side by side, the core's own
// store figures beside them, the 8 MB message's figures when bench/ui/huge.mjs (chromium, --huge
// FILE) and bench/ui/huge_window.py (the window, --huge-window FILE) wrote them, then the machine,
// the versions, the build type and the commit; last, when the runs kept them (--timing), the
// window's start-up steps.
//
//   node bench/ui/table.mjs RESULTS_DIR CORE_JSON... --build DIR --store DIR [--cold NOTE] [--huge FILE] [--huge-window FILE]
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { cpus, totalmem, loadavg, release } from "node:os";
import { join } from "node:path";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args.splice(i, 2)[1] : undefined;
};
const buildDir = option("build");
const storeDir = option("store");
const coldNote = option("cold") ?? "warm only";
const hugeFile = option("huge");
const hugeWindowFile = option("huge-window");
const [resultsDir, ...coreFiles] = args;

const runs = { chromium: [], webkit: [] };
for (const name of readdirSync(resultsDir).sort()) {
  if (!/^(chromium|webkit)-\d+\.json$/.test(name)) continue;
  const r = JSON.parse(readFileSync(join(resultsDir, name), "utf8"));
  runs[r.engine]?.push(r);
}
const info = JSON.parse(readFileSync(join(storeDir, "info.json"), "utf8"));

function spread(values, digits = 1) {
  const v = values.filter((x) => typeof x === "number" && Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return "-";
  const mid = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  const f = (x) => x.toFixed(digits);
  return v.length === 1 ? f(mid) : `${f(mid)} [${f(v[0])}-${f(v.at(-1))}]`;
}
const of = (engine, pick, digits) => spread(runs[engine].map((r) => { try { return pick(r); } catch { return undefined; } }), digits);

// The core's figures: Google Benchmark JSON, every repetition's real time in ms.
const core = new Map();
for (const file of coreFiles) {
  const data = JSON.parse(readFileSync(file, "utf8"));
  for (const b of data.benchmarks ?? []) {
    if (b.run_type !== "iteration" || b.error_occurred) continue;
    const name = b.run_name ?? b.name;
    const ms = b.time_unit === "ms" ? b.real_time : b.time_unit === "us" ? b.real_time / 1000 : b.real_time / 1e6;
    core.set(name, [...(core.get(name) ?? []), ms]);
  }
}
const coreFigure = (prefix) => {
  for (const [name, values] of core) if (name.startsWith(prefix + "/")) return `${spread(values, 2)} (${name})`;
  return "-";
};

// Resident memory after the scroll, MB: one role's largest process, or the sum of a role's others.
const mb = (r, roles, pick = "largest") => {
  const list = r.memory.filter((p) => roles.includes(p.role)).map((p) => p.rss_mb).sort((a, b) => b - a);
  if (pick === "largest") return list[0];
  return list.slice(pick === "rest" ? 1 : 0).reduce((a, b) => a + b, 0);
};
const browserRoles = (r) => [...new Set(r.memory.map((p) => p.role).filter((role) => role.startsWith("browser")))];

const rows = [
  ["first inbox paint, ms from spawn", of("chromium", (r) => r.first_paint_ms), of("webkit", (r) => r.first_paint_ms), "", "< 500 (window, cold)"],
  ["first inbox paint, second start (warm), ms from spawn", of("chromium", (r) => r.warm_first_paint_ms), of("webkit", (r) => r.warm_first_paint_ms), "", "< 300 (window)"],
  ["switch All -> other inbox (not cached), ms", of("chromium", (r) => r.switch_uncached_ms), of("webkit", (r) => r.switch_uncached_ms), "", "< 100"],
  ["switch -> All (cached), ms", of("chromium", (r) => r.switch_cached_ms), of("webkit", (r) => r.switch_cached_ms), "", "next frame"],
  ["switch -> All (cached), frames", of("chromium", (r) => r.switch_cached_frames, 0), of("webkit", (r) => r.switch_cached_frames, 0), "", "1"],
  ["scroll: rows passed", of("chromium", (r) => r.scroll.rows, 0), of("webkit", (r) => r.scroll.rows, 0), "", `${Math.min(5000, info.all_inbox_threads)}`],
  ["scroll: seconds", of("chromium", (r) => r.scroll.ms / 1000, 2), of("webkit", (r) => r.scroll.ms / 1000, 2), "", ""],
  ["scroll: frames", of("chromium", (r) => r.scroll.frames, 0), of("webkit", (r) => r.scroll.frames, 0), "", ""],
  ["scroll: dropped frames (gap > 25 ms)", of("chromium", (r) => r.scroll.dropped, 0), of("webkit", (r) => r.scroll.dropped, 0), "", ""],
  ["scroll: longest frame gap, ms", of("chromium", (r) => r.scroll.longestGap), of("webkit", (r) => r.scroll.longestGap), "", ""],
  ["scroll: long tasks > 50 ms", of("chromium", (r) => r.scroll.longTasks, 0), "n/a (longest gap)", "", "0"],
  ["scroll: most row elements in the DOM", of("chromium", (r) => r.scroll.most, 0), of("webkit", (r) => r.scroll.most, 0), "", "a few screens"],
  [`fast wheel scroll: blank list frames (of all frames)`, of("chromium", (r) => r.blank.blank, 0), of("webkit", (r) => r.blank.blank, 0), "", "0"],
  [`fast wheel scroll: frames`, of("chromium", (r) => r.blank.frames, 0), of("webkit", (r) => r.blank.frames, 0), "", ""],
  [`fast wheel scroll: pixels scrolled`, of("chromium", (r) => r.blank.scrolled, 0), of("webkit", (r) => r.blank.scrolled, 0), "", ""],
  ["RSS after the scroll: app process (window) / core host (harness), MB", of("chromium", (r) => mb(r, ["core host"]), 0), of("webkit", (r) => mb(r, ["app"]), 0), "", "< 150 (app)"],
  ["RSS after the scroll: main web process / renderer, MB", of("chromium", (r) => mb(r, ["renderer"]), 0), of("webkit", (r) => mb(r, ["web"]), 0), "", "< 250 (web)"],
  ["RSS after the scroll: other web processes / renderers, MB", of("chromium", (r) => mb(r, ["renderer"], "rest"), 0), of("webkit", (r) => mb(r, ["web"], "rest"), 0), "", ""],
  ["RSS after the scroll: network process / browser's others, MB", of("chromium", (r) => mb(r, browserRoles(r), "all"), 0), of("webkit", (r) => mb(r, ["network"]), 0), "", ""],
  ["page after the scroll: JS heap in use, MB", of("chromium", (r) => r.page_holds.js_heap_mb, 0), of("webkit", (r) => r.page_holds.js_heap_mb, 0), "", ""],
  ["page after the scroll: elements in the DOM", of("chromium", (r) => r.page_holds.elements, 0), of("webkit", (r) => r.page_holds.elements, 0), "", ""],
  ["RSS after the scroll: every process, MB", of("chromium", (r) => mb(r, r.memory.map((p) => p.role), "all"), 0), of("webkit", (r) => mb(r, r.memory.map((p) => p.role), "all"), 0), "", ""],
];
for (const n of ["1", "16", "64"]) {
  rows.push([`bridge round trip, ${n} in flight, p50 ms`, of("chromium", (r) => r.bridge[n].p50, 2), of("webkit", (r) => r.bridge[n].p50, 2), "", n === "1" ? "< 2 (window)" : ""]);
  rows.push([`bridge round trip, ${n} in flight, p99 ms`, of("chromium", (r) => r.bridge[n].p99, 2), of("webkit", (r) => r.bridge[n].p99, 2), "", ""]);
}
const kb = Math.round((runs.chromium[0] ?? runs.webkit[0])?.message?.bytes / 1024);
rows.push(
  [`sanitiseMessage, ${kb} KB newsletter, ms`, of("chromium", (r) => r.message.sanitise), of("webkit", (r) => r.message.sanitise), "", ""],
  [`measureFrame, ${kb} KB newsletter, ms`, of("chromium", (r) => r.message.measure), of("webkit", (r) => r.message.measure), "", ""],
  [`sanitiseMessage + measureFrame, ms`, of("chromium", (r) => r.message.total), of("webkit", (r) => r.message.total), "", ""],
  ["core: first inbox page (50 conversations), ms", "", "", coreFigure("BM_FirstInboxPage"), ""],
  ["core: unified inbox page (50), ms", "", "", coreFigure("BM_UnifiedInboxPage"), ""],
  ["core: list_all of 200 rows, ms", "", "", coreFigure("BM_ListAll200"), ""],
  ["core: cold open + first inbox page, ms", "", "", coreFigure("BM_OpenColdFirstPage"), "< 150"],
);
// The 8 MB report's figures: chromium's from bench/ui/huge.mjs, the window's from
// bench/ui/huge_window.py (the longest stretch without a timer there: WebKit has no long tasks).
if (hugeFile || hugeWindowFile) {
  const eight = (file) => (file ? JSON.parse(readFileSync(file, "utf8"))["8"] : undefined);
  const huge = eight(hugeFile);
  const win = eight(hugeWindowFile);
  const cell = (list) => (list ? spread(list, 0) : "not measured");
  rows.push(
    ["8 MB HTML message: first painted reader (body), ms from click", cell(huge?.body), cell(win?.body), "", "< 1000"],
    ["8 MB HTML message: longest blocked input, ms", cell(huge?.blocked), cell(win?.blocked), "", "< 100"],
  );
}

const head = ["figure (median [min-max])", `harness: chromium (${runs.chromium.length} runs)`, `window: WebKitGTK (${runs.webkit.length} runs)`, "core", "target"];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
console.log(line(head));
console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
for (const r of rows) console.log(line(r));

const quiet = (cmd, argv) => {
  try {
    return execFileSync(cmd, argv, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "?";
  }
};
const cache = (key) => {
  try {
    return readFileSync(join(buildDir, "CMakeCache.txt"), "utf8").match(new RegExp(`^${key}:[A-Z]+=(.*)$`, "m"))?.[1] ?? "?";
  } catch {
    return "?";
  }
};
const compiler = cache("CMAKE_CXX_COMPILER");
const viewport = (runs.chromium[0] ?? runs.webkit[0])?.viewport;
const wkViewport = runs.webkit[0]?.viewport;
console.log("");
console.log(`store: ${info.messages} messages in 3 accounts, ${info.all_inbox_threads} conversations in All Inbox; ` +
  `runs: ${coldNote}; viewport chromium ${viewport ? `${viewport.width}x${viewport.height}@${viewport.scale}` : "?"}, ` +
  `window ${wkViewport ? `${wkViewport.width}x${wkViewport.height}@${wkViewport.scale}` : "?"}; ` +
  `the other inbox not fetched before its switch: ${runs.chromium.length && runs.chromium.every((r) => r.uncached_checked) ? "checked" : "not checked"} (harness), ` +
  `its account not the chosen one (${[...new Set([...runs.chromium, ...runs.webkit].map((r) => r.chosen_account))].join(", ")} chosen; both engines)`);
console.log(`machine: ${cpus()[0]?.model ?? "?"}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(1)} GiB, Linux ${release()}, load average at the end ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
console.log(`versions: WebKitGTK ${quiet("pkg-config", ["--modversion", "webkit2gtk-4.1"])}, ${quiet("/usr/bin/chromium", ["--version"]).split(" built")[0]}, ` +
  `Node ${process.version}, ${quiet(compiler, ["--version"]).split("\n")[0]}`);
console.log(`build: ${cache("CMAKE_BUILD_TYPE")}, app kind test with the paint mark; commit ${quiet("git", ["-C", join(import.meta.dirname, "..", ".."), "rev-parse", "--short", "HEAD"])}` +
  `${quiet("git", ["-C", join(import.meta.dirname, "..", ".."), "status", "--porcelain", "--untracked-files=no"]) ? " (with local changes)" : ""}`);
const wheel = [...runs.chromium, ...runs.webkit].map((r) => r.blank).filter(Boolean);
if (wheel.length) {
  const w = wheel[0];
  console.log(`fast wheel scroll: ${w.ticks} steps of ${w.delta} px, one every ${w.every} ms, from the top of All Inbox; ` +
    `driven by ${[...new Set(wheel.map((x) => x.method))].join(", ")}; a frame is blank when seven points down the list hit no thread row`);
}
const memory = runs.webkit[0]?.memory ?? runs.chromium[0]?.memory;
if (memory) console.log(`processes measured (RSS from /proc after the scroll, first run): ${[...runs.webkit.slice(0, 1), ...runs.chromium.slice(0, 1)].map((r) => `${r.engine}: ${r.memory.map((p) => `${p.role} ${Math.round(p.rss_mb)}`).join(", ")}`).join("; ")}`);
// The window's start-up steps (runs with --timing): each step's median ms from spawn.
for (const [key, title] of [["startup", "first start"], ["warm_startup", "second start"]]) {
  const steps = new Map();
  // The steps before the first rows painted: the page's later calls are not the start's.
  const painted = (r) => (key === "startup" ? r.first_paint_ms : r.warm_first_paint_ms);
  for (const r of runs.webkit) {
    for (const s of r[key]?.shell ?? []) {
      if (s.at > painted(r) || steps.has(s.step)) continue;
      steps.set(s.step, runs.webkit.map((x) => x[key]?.shell?.find((y) => y.step === s.step)?.at));
    }
  }
  if (!steps.size) continue;
  console.log(`window ${title}, ms from spawn (median of the runs): ` + [...steps].map(([step, at]) => `${step} ${spread(at, 0)}`).join("; ") +
    `; page's time origin ${of("webkit", (r) => r[key].page_start, 0)}; first rows painted ${of("webkit", painted, 0)}`);
}
