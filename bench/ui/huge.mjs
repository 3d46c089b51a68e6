// The over-large message figures: reports of about 1, 8 and 32 MB (a text part and an HTML table
// with one style per row) opened from the list in chromium, over the real core and Dovecot, in the
// e2e harness. Each open is of a message whose body is still on the server (as on first open).
// Per size, the median (min-max) of:
//   header   the click on the conversation to the first paint with the card's header;
//   body     the click to the first paint with the body drawn (the cut, or the measured frame);
//   blocked  the longest task on the page's main thread from the click until a second after the
//            body (PerformanceObserver long tasks): the longest an input could have waited;
//   core     the core host's run of `fetch_body` (fetched from the server, stored with its search
//            index, encoded), as the fixture saw it sent and answered;
//   answer   the click to the page holding the body's answer parsed (the fixture's `fetch` of
//            `fetch_body` watched): body minus answer is the page's own share (the cut, the
//            paint), answer minus core the hop through the fixture and the parse.
//
//   node bench/ui/huge.mjs [--build DIR] [--runs R] [--json FILE] [--profile DIR]
//                                                                   (after `npm run build` in ui/)
//
// --build: the build folder with velmio-corehost and velmio-e2e-dovecot (default
// $VELMIO_E2E_BUILD, else build-test). --json: also writes every run's figures there, by size in
// MB (bench/ui/table.mjs puts the 8 MB ones in the window benchmark's table). --profile: also
// writes a CPU profile of the page (DevTools protocol) per open there, to read in DevTools. No
// figure is checked against a target. The window is not measured here: its benchmark drives the
// app over the generated store, which has no server to fetch a body from on first open.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = resolve(fileURLToPath(import.meta.url), "..");
const ui = resolve(here, "..", "..", "ui");
function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
if (option("build")) process.env.VELMIO_E2E_BUILD = resolve(option("build"));
const runs = Number(option("runs", 3));
const { connectInbox, e2eSuite, newContext, openPage, until } = await import(pathToFileURL(join(ui, "e2e", "harness.mjs")));
const { imap } = await import(pathToFileURL(join(ui, "e2e", "peers.mjs")));

const SIZES_MB = [1, 8, 32];
// One table row of the HTML part and one line of the text part together take about this much.
const BYTES_PER_ROW = 140;

function report(subject, mb) {
  const rows = [];
  const lines = [];
  const n = Math.round((mb * 1024 * 1024) / BYTES_PER_ROW);
  for (let i = 1; i <= n; i++) {
    rows.push(`<tr style="background-color:${i % 2 ? "#ffffff" : "#f4f6f8"};color:#333;border-bottom:1px solid #e3e3e3"><td>${i}</td><td>Crate ${i * 7}</td><td>Dock ${i % 40}</td></tr>`);
    lines.push(`${i}  Crate ${i * 7}  Dock ${i % 40}`);
  }
  return (
    `From: Reports <reports@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\n` +
    `Date: ${new Date(Date.UTC(2001, 2, 1, 9)).toUTCString()}\r\nMessage-ID: <${subject.replace(/\W/g, "-")}@example.org>\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/alternative; boundary="b1"\r\n\r\n` +
    `--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${lines.join("\r\n")}\r\n` +
    `--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><table>\r\n${rows.join("\r\n")}\r\n</table></body></html>\r\n--b1--\r\n`
  );
}

const subjectOf = (mb, run) => `Report ${mb} MB run ${run}`;
const KEYS = ["header", "body", "blocked", "core", "answer"];
const figures = new Map(SIZES_MB.map((mb) => [mb, Object.fromEntries(KEYS.map((k) => [k, []]))]));
const profiles = option("profile") ? resolve(option("profile")) : null;
if (profiles) mkdirSync(profiles, { recursive: true });

/** Opens one report and answers its figures in ms, read inside the page and at the fixture. */
async function openOnce(env, subject) {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  const thread = page.locator("button.thread", { hasText: subject }).first();
  await thread.waitFor();
  await page.evaluate(() => {
    const w = window;
    w.benchLong = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.benchLong.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: "longtask" });
    w.benchPaint = {};
    // The first frame painted after each milestone appears.
    const watch = () => {
      if (w.benchClick === undefined) return;
      const painted = (name) => requestAnimationFrame(() => setTimeout(() => (w.benchPaint[name] ??= performance.now() - w.benchClick), 0));
      if (w.benchPaint.header === undefined && document.querySelector(".message-card-open .message-card-head")) painted("header");
      const body = document.querySelector('.message-card-open [data-note="cut"], .message-card-open iframe.mail-frame:not(.mail-frame-waiting)');
      if (w.benchPaint.body === undefined && body) painted("body");
    };
    new MutationObserver(watch).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    // The click's own time: an input that waited for the page counts in every figure.
    document.addEventListener("click", (e) => (w.benchClick ??= e.timeStamp), true);
    const fetchOf = w.fetch;
    w.fetch = async (input, init) => {
      const response = await fetchOf(input, init);
      if (typeof init?.body === "string" && init.body.startsWith('{"cmd":"fetch_body"')) {
        const parse = response.json.bind(response);
        response.json = async () => {
          const answer = await parse();
          if (w.benchClick !== undefined) w.benchAnswer ??= performance.now() - w.benchClick;
          return answer;
        };
      }
      return response;
    };
  });
  const cdp = profiles ? await ctx.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
  }
  const sentBefore = env.sent.length;
  await thread.click();
  await until(() => page.evaluate(() => window.benchPaint.body !== undefined), "the body", 300_000, 100);
  await new Promise((r) => setTimeout(r, 1000));
  if (cdp) writeFileSync(join(profiles, `${subject.replace(/\W+/g, "-")}.cpuprofile`), JSON.stringify((await cdp.send("Profiler.stop")).profile));
  const got = await page.evaluate(() => {
    const w = window;
    const from = w.benchClick;
    const longest = Math.max(0, ...w.benchLong.filter((t) => t.start + t.duration >= from).map((t) => t.duration));
    return { header: w.benchPaint.header, body: w.benchPaint.body, blocked: longest, answer: w.benchAnswer ?? NaN };
  });
  const fetched = env.sent.slice(sentBefore).find((e) => e.cmd === "fetch_body" && e.answeredAt !== null);
  got.core = fetched ? fetched.answeredAt - fetched.at : NaN;
  await ctx.close();
  return got;
}

const { test, run } = e2eSuite("bench-huge");
for (let r = 1; r <= runs; r++) {
  for (const mb of SIZES_MB) {
    test(`${mb} MB, run ${r}`, async (env) => {
      const got = await openOnce(env, subjectOf(mb, r));
      const f = figures.get(mb);
      for (const k of KEYS) f[k].push(got[k]);
    });
  }
}
test("the table", async () => {
  const cell = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return `${Math.round(s[Math.floor(s.length / 2)])} (${Math.round(s[0])}-${Math.round(s[s.length - 1])})`;
  };
  console.log(`\nOver-large message, chromium, median (min-max) of ${runs} first opens, ms`);
  console.log("| message | first paint with the header | first paint with the body | longest blocked input | the core's fetch_body | the answer parsed in the page |");
  console.log("|---|---|---|---|---|---|");
  for (const [mb, f] of figures) console.log(`| ${mb} MB report | ${cell(f.header)} | ${cell(f.body)} | ${cell(f.blocked)} | ${cell(f.core)} | ${cell(f.answer)} |`);
  if (option("json")) writeFileSync(option("json"), JSON.stringify(Object.fromEntries(figures)));
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    for (let r = 1; r <= runs; r++) {
      for (const mb of SIZES_MB) {
        const raw = report(subjectOf(mb, r), mb);
        await imap(dovecot.port, "u1", "secret-1", [`APPEND INBOX (\\Seen) "01-Mar-2001 10:00:00 +0000" {${Buffer.byteLength(raw)}+}\r\n${raw}`]);
      }
    }
  },
  async prepare(env) {
    const ctx = await newContext(env);
    await connectInbox(await openPage(ctx, env), env, runs * SIZES_MB.length, { atLeast: true, within: 120_000 });
    await ctx.close();
  },
});
