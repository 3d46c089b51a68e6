// What runs inside the page, the same code in chromium and in the WebKitGTK window: each function
// is sent as its source text with JSON arguments and answers JSON. They use only the page's DOM and
// the shell's bridge object (window.__VELMIO__), never the page's own modules.

/** The first-rows paint mark as wall-clock milliseconds (timeOrigin + startTime), or null. */
export function readMark(name) {
  const entry = performance.getEntriesByName(name)[0];
  return entry ? { at: performance.timeOrigin + entry.startTime, rows: document.querySelectorAll(".list-body button.thread").length } : null;
}

/** The page's load steps (ms from its time origin) and its scripts and styles, with the origin as wall-clock ms. */
export function startupTimes() {
  const nav = performance.getEntriesByType("navigation")[0];
  const navigation = {};
  for (const k of ["responseStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"]) navigation[k] = nav ? nav[k] : null;
  const resources = performance
    .getEntriesByType("resource")
    .filter((r) => r.initiatorType === "script" || r.initiatorType === "link" || r.initiatorType === "css")
    .map((r) => ({ name: r.name.replace(location.origin, ""), start: r.startTime, end: r.responseEnd, bytes: r.encodedBodySize ?? null }));
  return { origin: performance.timeOrigin, navigation, resources };
}

/** The viewport and scale the page runs at. */
export function viewport() {
  return { width: window.innerWidth, height: window.innerHeight, scale: window.devicePixelRatio };
}

/** The account the sidebar has chosen (the account switcher's name for it). */
export function chosenAccount() {
  return document.querySelector(".account-switcher")?.getAttribute("aria-label") ?? null;
}

/** The first row key of a list as the core answers it ({cmd, args} of a list command). */
export async function firstKey(list) {
  const rows = await window.__VELMIO__.invoke("call", list);
  return rows.length ? `${rows[0].account_id}:${rows[0].thread_id}` : null;
}

/**
 * A view switch, click to rows painted: `open` names what to click first and wait for (the
 * account menu), `click` what to click; the switch is painted in the first animation frame whose
 * first listed row is `expected`. Answers the wall-clock instants of the click and of that frame.
 */
export async function switchView({ open, click, text, expected }) {
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
  const find = (css) => [...document.querySelectorAll(css)].find((el) => !text || el.textContent.includes(text));
  if (open) {
    document.querySelector(open).click();
    for (let i = 0; i < 120 && !find(click); i++) await frame();
  }
  const target = find(click);
  if (!target) throw new Error(`nothing to click: ${click} ${text ?? ""}`);
  await frame();
  const start = performance.now();
  target.click();
  let frames = 0;
  for (;;) {
    const now = await frame();
    frames++;
    if (document.querySelector(".list-body button.thread")?.dataset.key === expected) {
      return { click: performance.timeOrigin + start, painted: performance.timeOrigin + now, ms: now - start, frames };
    }
    if (now - start > 30_000) throw new Error(`the switch never showed ${expected}`);
  }
}

/**
 * Scrolls the thread list from the top by `step` pixels per animation frame until `rows` thread
 * rows have passed the bottom of the view (or the list ends and stops growing for 10 s). Counts the
 * frames, the gaps between frames above 25 ms, the longest gap, the long tasks (where the Long Tasks
 * API exists) and the most row elements in the DOM at once.
 */
export async function scrollRows({ rows, step }) {
  const body = document.querySelector(".list-body");
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok(performance.now())));
  body.scrollTop = 0;
  await frame();
  await frame();
  const longTasks = [];
  let observer = null;
  if (typeof PerformanceObserver !== "undefined" && (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask")) {
    observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: "longtask" });
  }
  // The day labels seen so far, and the deepest item whose bottom edge is above the bottom of the
  // view: the rows passed are the items up to it less the labels among them.
  const labels = new Set();
  const scan = () => {
    const bottom = body.getBoundingClientRect().bottom;
    let deepest = -1;
    for (const item of body.querySelectorAll(".list-item")) {
      const index = Number(item.dataset.index);
      if (item.querySelector(".day-label")) labels.add(index);
      if (item.getBoundingClientRect().bottom <= bottom) deepest = Math.max(deepest, index);
    }
    return deepest;
  };
  scan();
  let passed = 0;
  let most = 0;
  let frames = 0;
  let dropped = 0;
  let longestGap = 0;
  let last = await frame();
  const start = last;
  let lastProgress = last;
  let lastTop = -1;
  while (passed < rows) {
    body.scrollTop += step;
    const now = await frame();
    frames++;
    const gap = now - last;
    last = now;
    if (gap > 25) dropped++;
    longestGap = Math.max(longestGap, gap);
    most = Math.max(most, body.querySelectorAll("button.thread").length);
    const deepest = scan();
    let labelsAbove = 0;
    for (const l of labels) if (l <= deepest) labelsAbove++;
    passed = Math.max(passed, deepest + 1 - labelsAbove);
    if (body.scrollTop !== lastTop) {
      lastTop = body.scrollTop;
      lastProgress = now;
    } else if (now - lastProgress > 10_000) break;
    if (now - start > 180_000) break;
  }
  observer?.disconnect();
  return {
    rows: passed,
    ms: last - start,
    frames,
    dropped,
    longestGap,
    longTasks: observer ? longTasks.filter((d) => d > 50).length : null,
    longestTask: observer ? Math.max(0, ...longTasks) : null,
    most,
  };
}

/**
 * Round trips of a trivial command through the bridge, `inFlight` at a time, `count` in all:
 * answers p50 and p99 in milliseconds.
 */
export async function roundTrips({ cmd, inFlight, count }) {
  const times = [];
  let next = 0;
  const worker = async () => {
    while (next < count) {
      next++;
      const t = performance.now();
      await window.__VELMIO__.invoke("call", cmd);
      times.push(performance.now() - t);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { calls: times.length, p50: at(0.5), p99: at(0.99) };
}

/**
 * sanitiseMessage, then measureFrame of the result in a frame 720 px wide (window.velmioBenchMessage,
 * the page's message module put in by the run): the two times, their sum and the height found.
 */
export async function sanitiseAndMeasure({ html }) {
  const { sanitiseMessage, measureFrame } = window.velmioBenchMessage;
  const t0 = performance.now();
  const clean = sanitiseMessage(html);
  const t1 = performance.now();
  const frame = document.createElement("iframe");
  frame.style.cssText = "position:fixed;left:0;top:0;width:720px;height:400px;border:0;visibility:hidden";
  const loaded = new Promise((ok) => frame.addEventListener("load", ok, { once: true }));
  frame.srcdoc = clean.html;
  document.body.append(frame);
  await loaded;
  const t2 = performance.now();
  const height = measureFrame(frame);
  const t3 = performance.now();
  frame.remove();
  return { sanitise: t1 - t0, measure: t3 - t2, total: t1 - t0 + (t3 - t2), height, bytes: html.length };
}

/**
 * Starts counting animation frames and the blank ones among them: a frame is blank when none of
 * seven points down the middle of the thread list's visible area hits a drawn thread row
 * (elementFromPoint). Answers the list's centre in viewport pixels, where the wheel is turned.
 * Scrolls the list to its top first.
 */
export async function blankWatchStart() {
  const body = document.querySelector(".list-body");
  body.scrollTop = 0;
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  await frame();
  await frame();
  const state = { frames: 0, blank: 0, stopped: false, startTop: body.scrollTop };
  window.__velmioBenchBlank = state;
  const blank = () => {
    const r = body.getBoundingClientRect();
    const top = Math.max(r.top, 0);
    const bottom = Math.min(r.bottom, window.innerHeight);
    const x = r.left + r.width / 2;
    for (let i = 0; i < 7; i++) {
      const y = top + 4 + ((bottom - top - 8) * i) / 6;
      if (document.elementFromPoint(x, y)?.closest("button.thread")) return false;
    }
    return true;
  };
  const tick = () => {
    if (state.stopped) return;
    state.frames++;
    if (blank()) state.blank++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const r = body.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round((Math.max(r.top, 0) + Math.min(r.bottom, window.innerHeight)) / 2) };
}

/** Stops the count of blankWatchStart after two more frames: the frames, the blank ones and the pixels scrolled. */
export async function blankWatchStop() {
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  await frame();
  await frame();
  const state = window.__velmioBenchBlank;
  state.stopped = true;
  const body = document.querySelector(".list-body");
  return { frames: state.frames, blank: state.blank, scrolled: body.scrollTop - state.startTop };
}

/** Turns the wheel from inside the page (the window's way): `ticks` steps of `delta` pixels, one every `every` ms, each a wheel event then scrollBy. */
export async function scriptedWheel({ ticks, delta, every }) {
  const body = document.querySelector(".list-body");
  for (let i = 0; i < ticks; i++) {
    body.dispatchEvent(new WheelEvent("wheel", { deltaY: delta, bubbles: true, cancelable: true }));
    body.scrollBy(0, delta);
    await new Promise((ok) => setTimeout(ok, every));
  }
}

/** What the page holds: the JS heap in use where the engine tells it (chromium's performance.memory), and its element count. */
export function pageHolds() {
  const used = performance.memory?.usedJSHeapSize;
  return { js_heap_mb: typeof used === "number" ? used / 2 ** 20 : null, elements: document.getElementsByTagName("*").length };
}

/**
 * One command through the bridge `count` times, one at a time: the median round trip as the page
 * sees it, and the median of the part of it that is the page's own JSON parse of the answer (its
 * envelope written again and parsed here, as the bridge parses it), with the envelope's size.
 */
export async function callSteps({ cmd, count }) {
  const trips = [];
  const parses = [];
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    const answer = await window.__VELMIO__.invoke("call", cmd);
    trips.push(performance.now() - t0);
    const text = JSON.stringify({ ok: answer });
    bytes = text.length;
    const t1 = performance.now();
    JSON.parse(text);
    parses.push(performance.now() - t1);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { calls: count, round_trip: median(trips), parse: median(parses), chars: bytes };
}

/** The app process's heap (test-kind app only): its allocator's and SQLite's counts, in MB. */
export async function appHeap() {
  let got;
  try {
    got = await window.__VELMIO__.invoke("__test_memory");
  } catch {
    return null; // an app without the command (an older build)
  }
  const mb = (x) => Math.round((x / 2 ** 20) * 10) / 10;
  return {
    malloc: Object.fromEntries(Object.entries(got.malloc).map(([k, v]) => [`${k}_mb`, mb(v)])),
    sqlite: Object.fromEntries(Object.entries(got.sqlite).map(([k, v]) => [`${k}_mb`, mb(v)])),
  };
}
