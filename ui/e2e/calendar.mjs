// End-to-end run of the calendar over the real core: Calendar from the sidebar, a weekly event
// added through the dialog and shown in every week, one of its times moved (moving the series),
// the delete question, save kept off without a title, a fast month change that never shows an
// earlier month's answer, and today's strip in the full layout with Join opening the meeting
// link; an all-day event on its day, and a calendar of thousands of right-to-left events with a
// megabyte of notes that the view still draws and leaves. The whole suite runs once in Berlin and once in Los Angeles: the browser's zone and the
// core host's TZ both. Screenshots of the month and the dialog in light and dark and on a narrow
// window go to the artefacts.
//
//   node e2e/calendar.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { startRadicale } from "./peers.mjs";

const ZONES = ["Europe/Berlin", "America/Los_Angeles"];
const zone = process.env.VELMIO_E2E_ZONE;
if (!zone) {
  // One run per zone, each with the core host under the same TZ as the page.
  let failed = 0;
  for (const z of ZONES) {
    const r = spawnSync(process.execPath, [fileURLToPath(import.meta.url)], { stdio: "inherit", env: { ...process.env, TZ: z, VELMIO_E2E_ZONE: z } });
    if (r.status !== 0) failed++;
  }
  process.exit(failed === 0 ? 0 : 1);
}

const tag = zone.split("/")[1].toLowerCase();
const { test, run } = e2eSuite(`e2e-calendar-${tag}`);
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const shot = (page, name) => page.screenshot({ path: join(artifacts, `calendar-${tag}-${name}.png`) });
const TITLE = "Team sync";
const ALICE = ["alice", "alice-pw-1"];
const MEETING = "Radicale meeting";
/** Today at 12:00 UTC: the same date in Berlin and in Los Angeles. */
const NOON = (() => {
  const d = new Date();
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), 12) / 1000;
})();
const stamp = (s) => new Date(s * 1000).toISOString().replace(/[-:]/g, "").replace(/\.\d+/, "");
const meetingIcs = (summary) =>
  `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//EN\r\nBEGIN:VEVENT\r\nUID:meet-1\r\nDTSTAMP:20260101T000000Z\r\n` +
  `DTSTART:${stamp(NOON)}\r\nDTEND:${stamp(NOON + 3600)}\r\nSUMMARY:${summary}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n`;

const sidebar = (page) => page.locator("nav.frame-sidebar");
const grid = (page) => page.getByRole("grid", { name: "Calendar" });
const dialog = (page, name) => page.getByRole("dialog", { name });
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

async function openCalendar(env, options = {}) {
  const ctx = await newContext(env, { timezoneId: zone, ...options });
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  const row = sidebar(page).getByRole("button", { name: "Calendar" });
  if ((await row.count()) === 0) await sidebar(page).getByRole("button", { name: "More" }).click();
  await row.click();
  await grid(page).waitFor();
  return { ctx, page };
}

/** The grid's Monday cells, top to bottom. */
const mondays = (page) => grid(page).locator(".calendar-week .calendar-cell:first-child");

async function localCalendar(env) {
  const list = await env.core.call("calendar_list", {});
  return list.ok.calendars.find((c) => c.kind === "local");
}

async function seriesStarts(env) {
  const now = Date.now() / 1000;
  const answer = await env.core.call("calendar_events", { from: Math.floor(now - 90 * 86_400), to: Math.floor(now + 90 * 86_400) });
  return answer.ok.filter((o) => o.title === TITLE).map((o) => o.starts);
}

test("Calendar from the sidebar shows this month, with screenshots in light, dark and narrow", async (env) => {
  const { ctx, page } = await openCalendar(env);
  const month = new Intl.DateTimeFormat("en-US", { month: "long", year: "numeric", timeZone: zone }).format(new Date());
  assert.equal(await page.locator(".calendar-title").textContent(), month);
  assert.equal(await grid(page).getByRole("gridcell").count(), 42);
  assert.equal(await grid(page).locator(".calendar-cell[data-today]").count(), 1);
  mkdirSync(artifacts, { recursive: true });
  await shot(page, "month-light");
  await ctx.close();
  // A phone-sized window from the start: the sidebar is a pane behind "Folders".
  const narrow = await newContext(env, { timezoneId: zone, viewport: { width: 420, height: 800 } });
  const phone = await openPage(narrow, env);
  await phone.locator("button.thread").first().waitFor();
  await phone.getByRole("button", { name: "Folders" }).first().click();
  const row = sidebar(phone).getByRole("button", { name: "Calendar" });
  if ((await row.count()) === 0) await sidebar(phone).getByRole("button", { name: "More" }).click();
  await row.click();
  await grid(phone).waitFor();
  assert.equal(await grid(phone).locator(".calendar-chips").first().isVisible(), false, "no chips on a narrow window");
  await shot(phone, "month-narrow");
  await narrow.close();
});

test("New event with a title and Every week adds it to the local calendar in every week after it", async (env) => {
  const { ctx, page } = await openCalendar(env);
  // The grid's first Monday: 09:00 unless that is today.
  const first = mondays(page).first();
  await first.click();
  await page.getByRole("button", { name: "New event" }).click();
  const editor = dialog(page, "New event");
  const add = editor.getByRole("button", { name: "Add event" });
  assert.equal(await add.isDisabled(), true, "no title, no save");
  await editor.getByPlaceholder("Add a title").fill("   ");
  assert.equal(await add.isDisabled(), true, "a blank title keeps save off");
  await editor.getByPlaceholder("Add a title").fill(TITLE);
  await editor.getByLabel("Start time").fill("09:00");
  await editor.getByRole("button", { name: "Repeats" }).click();
  await page.getByRole("menuitem", { name: "Every week" }).click();
  await shot(page, "editor-light");
  const since = Date.now();
  await add.click();
  await dialog(page, "New event").waitFor({ state: "detached" });
  const saved = sentOf(env, "calendar_save", since)[0];
  assert.equal(saved.args.event.repeat, "weekly");
  assert.equal(saved.args.event.calendar_id, (await localCalendar(env)).id);
  await until(async () => (await grid(page).locator(".calendar-chip", { hasText: TITLE }).count()) === 6, "a chip in each of the six weeks");
  for (const cell of await mondays(page).all()) assert.match(await cell.locator(".calendar-chip").first().textContent(), /^9 AM Team sync$/);
  await ctx.close();
});

test("Moving the third week's time by an hour moves the series; deleting asks about every time", async (env) => {
  const before = await seriesStarts(env);
  assert.ok(before.length >= 6, `the series in the core: ${before.length}`);
  const { ctx, page } = await openCalendar(env);
  await mondays(page).nth(2).click();
  await page.getByRole("complementary", { name: "Selected day" }).locator(".event-card", { hasText: TITLE }).click();
  const editor = dialog(page, "Event");
  await editor.getByText("Repeats. Changes apply to every time.").waitFor();
  await editor.getByLabel("Start time").fill("10:00");
  assert.equal(await editor.getByLabel("End time").inputValue(), "11:00");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.waitFor({ state: "detached" });
  await until(async () => (await seriesStarts(env)).every((s) => new Date(s * 1000).getHours() === 10), "every time at 10:00 in the core");
  await until(async () => /^10 AM/.test((await mondays(page).first().locator(".calendar-chip").first().textContent()) ?? ""), "the grid at 10 AM");

  await mondays(page).nth(2).click();
  await page.getByRole("complementary", { name: "Selected day" }).locator(".event-card", { hasText: TITLE }).click();
  await dialog(page, "Event").getByRole("button", { name: "Delete" }).click();
  const ask = dialog(page, `Delete ${TITLE}?`);
  await ask.getByText("Every time it repeats will go too.").waitFor();
  await ask.getByRole("button", { name: "Keep" }).click();
  await dialog(page, "Event").getByRole("button", { name: "Close" }).click();
  assert.equal(sentOf(env, "calendar_delete", 0).length, 0);
  await ctx.close();
});

test("Next month twice fast shows only the last month's events", async (env) => {
  const { ctx, page } = await openCalendar(env);
  const cal = await localCalendar(env);
  let asked = 0;
  // The first month's answer comes late, with an event on a day both grids show.
  env.override("calendar_events", async (args) => {
    asked++;
    const real = await env.core.call("calendar_events", args);
    if (asked !== 1) return real;
    await new Promise((r) => setTimeout(r, 1500));
    const lastDay = args.to - 86_400 + 9 * 3600;
    return { ok: [...real.ok, { ...real.ok[0], event_id: 999_999, calendar_id: cal.id, title: "From the other month", starts: lastDay, ends: lastDay + 3600, all_day: false, repeats: false }] };
  });
  try {
    await page.getByRole("button", { name: "Next month" }).click();
    await page.getByRole("button", { name: "Next month" }).click();
    await until(() => asked >= 2, "both loads sent");
    await new Promise((r) => setTimeout(r, 2500));
    const month = new Date();
    month.setDate(1);
    month.setMonth(month.getMonth() + 2);
    assert.equal(await page.locator(".calendar-title").textContent(), new Intl.DateTimeFormat("en-US", { month: "long", year: "numeric" }).format(month));
    assert.equal(await grid(page).getByText("From the other month").count(), 0);
    assert.ok((await grid(page).locator(".calendar-chip", { hasText: TITLE }).count()) > 0, "the last month's own events show");
  } finally {
    env.override("calendar_events", null);
  }
  await ctx.close();
});

test("An all-day event stays on its day; a huge, right-to-left calendar still answers at once", async (env) => {
  const cal = await localCalendar(env);
  const now = new Date();
  const day = Date.UTC(now.getFullYear(), now.getMonth(), 15) / 1000;
  const saved = await env.core.call("calendar_save", { event: { id: null, calendar_id: cal.id, title: "Holiday", location: "", notes: "", all_day: true, starts: day, ends: day + 86_400, repeat: "none" } });
  assert.ok(saved.ok, JSON.stringify(saved));
  const { ctx, page } = await openCalendar(env);
  const holiday = grid(page).locator(".calendar-cell", { has: page.locator(".calendar-chip", { hasText: "Holiday" }) });
  await holiday.first().waitFor();
  assert.deepEqual(await holiday.evaluateAll((cells) => cells.map((c) => c.getAttribute("data-day").slice(8))), ["15"]);
  await ctx.close();

  // Five thousand events on every day of the grid, right-to-left titles, a megabyte of notes.
  const notes = "x".repeat(1 << 20);
  env.override("calendar_events", async (args) => {
    const list = [];
    for (let i = 0; i < 5000; i++) {
      const starts = args.from + (i % 42) * 86_400 + 3600 * (i % 20);
      list.push({ event_id: 500_000 + i, calendar_id: cal.id, title: `\u05e4\u05d2\u05d9\u05e9\u05d4 ${i}`, location: "", notes: i === 0 ? notes : "", starts, ends: starts + 1800, all_day: false, repeats: false, my_status: "", organizer: null, attendees: [], hue: 30, is_override: false });
    }
    return { ok: list };
  });
  try {
    const huge = await openCalendar(env);
    await until(async () => (await grid(huge.page).locator(".calendar-chip").count()) === 42 * 3, "three chips a cell");
    const shownMonth = await huge.page.locator(".calendar-title").textContent();
    await huge.page.getByRole("button", { name: "Next month" }).click();
    await until(async () => (await huge.page.locator(".calendar-title").textContent()) !== shownMonth, "the next month's name");
    await until(async () => (await grid(huge.page).locator(".calendar-chip").count()) === 42 * 3, "the next month drawn");
    assert.equal(await grid(huge.page).locator(".calendar-chip").first().getAttribute("dir"), "auto");
    await huge.ctx.close();
  } finally {
    env.override("calendar_events", null);
  }
});

test("Dark theme: the month and the dialog", async (env) => {
  const setup = await openCalendar(env);
  await setup.page.evaluate(() => window.velmioProbe.api.setSetting("theme", "dark"));
  await setup.ctx.close();
  const { ctx, page } = await openCalendar(env);
  await shot(page, "month-dark");
  await page.getByRole("button", { name: "New event" }).click();
  await dialog(page, "New event").waitFor();
  await shot(page, "editor-dark");
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.velmioProbe.api.setSetting("theme", "system"));
  await ctx.close();
});

test("In the full layout the strip shows today's events, and Join opens the meeting link", async (env) => {
  const cal = await localCalendar(env);
  const now = Math.floor(Date.now() / 1000);
  const save = (event) => env.core.call("calendar_save", { event: { id: null, calendar_id: cal.id, location: "", notes: "", all_day: false, repeat: "none", ...event } });
  const link = "https://acme.zoom.us/j/4242?pwd=e2e";
  assert.ok((await save({ title: "Design review", starts: now + 20 * 60, ends: now + 50 * 60, notes: `Join: ${link}` })).ok);
  assert.ok((await save({ title: "Skipped", starts: now - 60, ends: now + 600, location: "https://notzoom.us/j/1" })).ok);
  const ctx = await newContext(env, { timezoneId: zone, app: true });
  const page = await ctx.newPage();
  await page.clock.install({ time: now * 1000 });
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await page.evaluate(() => window.__e2eEventsOpen);
  await addProbe(page, env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("layout", "full"));
  await page.reload();
  await addProbe(page, env);
  const strip = page.getByRole("list", { name: "Today's calendar" });
  await strip.waitFor();
  const review = strip.locator(".today-event", { hasText: "Design review" });
  await review.waitFor();
  assert.equal(await review.getByRole("link", { name: "Join" }).count(), 0, "20 minutes away: no Join");
  assert.equal(await strip.locator(".today-event", { hasText: "Skipped" }).getByRole("link").count(), 0, "a look-alike host is no meeting link");
  await page.clock.runFor(6 * 60_000);
  const join = review.getByRole("link", { name: "Join" });
  await join.waitFor();
  await join.click();
  await until(() => env.fixture.shellLog.some((c) => c.cmd === "open_link" && c.args.url === link), "open_link with the meeting link");
  await shot(page, "today-strip");
  await page.evaluate(() => window.velmioProbe.api.setSetting("layout", "side"));
  await ctx.close();
});

test("Connecting alice's calendar shows the Radicale events in their hue and takes her off the connect rows", async (env) => {
  const { ctx, page } = await openCalendar(env);
  const column = page.getByRole("complementary", { name: "Selected day" });
  const row = column.locator(".calendar-connect-row", { hasText: "alice@example.test" });
  await row.waitFor();
  await row.getByRole("button", { name: "Connect" }).click();
  await row.waitFor({ state: "detached", timeout: 30_000 });
  const list = (await env.core.call("calendar_list", {})).ok;
  const work = list.calendars.find((c) => c.name === "Work");
  assert.ok(work, JSON.stringify(list.calendars));
  assert.ok(!list.can_connect.some((a) => a.email === "alice@example.test"));
  const chip = grid(page).locator(".calendar-chip", { hasText: MEETING });
  await chip.waitFor();
  assert.equal(await chip.evaluate((c) => c.style.getPropertyValue("--h")), String(work.hue));
  await ctx.close();
});

test("A Radicale event changed behind the open editor gives the changed-elsewhere note in the dialog", async (env) => {
  const { ctx, page } = await openCalendar(env);
  await grid(page).locator(".calendar-cell[data-today]").click();
  await page.getByRole("complementary", { name: "Selected day" }).locator(".event-card", { hasText: MEETING }).click();
  const editor = dialog(page, "Event");
  await editor.getByPlaceholder("Add a title").waitFor();
  const changed = await env.hostPeer.send(...ALICE, "PUT", "/alice/work/meet.ics", meetingIcs("Moved by someone else"), { "content-type": "text/calendar; charset=utf-8" });
  assert.ok([201, 204].includes(changed.status), `PUT answered ${changed.status}`);
  await editor.getByPlaceholder("Add a title").fill("My new name");
  await editor.getByRole("button", { name: "Save" }).click();
  await editor.getByText("This was changed somewhere else just now, so here's the latest. Try your change again.").waitFor({ timeout: 30_000 });
  await ctx.close();
});

run({
  crashSummary: true,
  // Alice's CalDAV server, with a "Work" calendar holding one meeting today, and her inbox in the
  // core's store at a name only the core host's --connect-to reaches.
  async hostPeer() {
    const radicale = await startRadicale([ALICE]);
    const made = await radicale.send(
      ...ALICE,
      "MKCALENDAR",
      "/alice/work/",
      '<?xml version="1.0"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>Work</D:displayname>' +
        '<C:supported-calendar-component-set><C:comp name="VEVENT"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>',
    );
    assert.equal(made.status, 201, made.body);
    const put = await radicale.send(...ALICE, "PUT", "/alice/work/meet.ics", meetingIcs(MEETING), { "content-type": "text/calendar; charset=utf-8" });
    assert.equal(put.status, 201, put.body);
    return { ...radicale, args: [...radicale.args, "--inbox", `alice@example.test,imap.example.test,${ALICE.join(",")}`] };
  },
  keepArtifacts: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver(
      "u1",
      "INBOX",
      `From: Ann <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Hello\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <cal-1@example.org>\r\n\r\nHi.\r\n`,
    );
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await addInbox(page, env);
    await ctx.close();
  },
});
