// End-to-end run of the menu-bar panel beside the main window: two pages in app-mode emulation
// (a main page and a "?panel" page) against the real core and Dovecot, talking through the
// fixture's window events as the shell carries them.
//
//   node e2e/panel.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifacts, connectInbox, e2eSuite, mainInboxCount, newContext, openPage, until as waitUntil } from "./harness.mjs";

const NEEDS = 3;
const OTHER = 3;

const { test, run } = e2eSuite("e2e-panel");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const shot = (page, name) => page.screenshot({ path: join(artifacts, `panel-${name}.png`) });

function message(id, subject, start) {
  const date = new Date(start).toUTCString();
  return `From: Sender ${id} <s${id}@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <p${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of ${subject}.\r\n`;
}

/**
 * Nothing in the core sorts mail into "needs you" yet, so the tests decide which conversations
 * belong there: those whose subject starts with "Needs". The rows themselves, their unread state
 * and every mark stay the real core's; only the tab each one lands in is chosen here.
 */
function sortNeedsYou(env) {
  const needs = (r) => typeof r.subject === "string" && r.subject.startsWith("Needs");
  env.override("list_all", async (args) => {
    const tab = args.tab;
    const answer = await env.core.call("list_all", { ...args, tab: null, limit: 5000, offset: 0 });
    if (!("ok" in answer)) return answer;
    let rows = answer.ok;
    if (tab === "needs_you") rows = rows.filter(needs);
    else if (tab === "good_to_know" || tab === "rest") rows = rows.filter((r) => !needs(r));
    return { ok: rows.slice(args.offset ?? 0, (args.offset ?? 0) + (args.limit ?? 200)) };
  });
  env.override("tab_counts", async (args) => {
    const answer = await env.core.call("list_all", { role: "inbox", tab: null, limit: 5000, unread_only: args.unread === true, offset: 0 });
    if (!("ok" in answer)) return answer;
    const rows = answer.ok;
    const n = rows.filter(needs).length;
    return { ok: { all: rows.length, needs_you: n, good_to_know: 0, rest: rows.length - n } };
  });
}

/** A main page and a panel page in one app-mode context, both showing mail. */
async function openBoth(env) {
  const ctx = await newContext(env, { app: true });
  const main = await openPage(ctx, env, "/");
  await main.locator(".app-frame").waitFor();
  const panel = await openPage(ctx, env, "/?panel");
  await panel.setViewportSize({ width: 400, height: 560 });
  await panel.locator(".panel-thread").first().waitFor();
  return { ctx, main, panel };
}

const panelKeys = (panel) => panel.evaluate(() => [...document.querySelectorAll(".panel-thread[data-key]")].map((b) => b.getAttribute("data-key")));
const panelSubjects = (panel) => panel.evaluate(() => [...document.querySelectorAll(".panel-thread .thread-subject")].map((s) => s.textContent));

async function quick(panel, key, kind) {
  const row = panel.locator(`.panel-thread[data-key="${key}"]`);
  await row.hover();
  await row.locator(`.quick-${kind}`).click();
}

test("the seeded inbox is added and synced by the core", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await connectInbox(page, env, NEEDS + OTHER);
  await ctx.close();
});

test("archiving an unread panel row lowers the main window's inbox count at once, and Undo raises it again", async (env) => {
  const { ctx, main, panel } = await openBoth(env);
  await until(async () => (await mainInboxCount(main)) === NEEDS + OTHER, "the main window's unread count");
  const moves = () => env.sent.filter((c) => c.cmd === "bulk_threads" && c.args.action === "move").length;
  const before = moves();
  await shot(panel, "list");
  const [key] = await panelKeys(panel);
  await quick(panel, key, "archive");
  assert.ok(!(await panelKeys(panel)).includes(key), "the row left the panel at once");
  await panel.getByText("Conversation archived.").waitFor();
  // Well inside the six seconds of the undo window.
  await until(async () => (await mainInboxCount(main)) === NEEDS + OTHER - 1, "the lowered count", 3000);
  await panel.getByRole("button", { name: "Undo", exact: true }).click();
  await until(async () => (await mainInboxCount(main)) === NEEDS + OTHER, "the count raised again", 3000);
  await until(async () => (await panelKeys(panel)).includes(key), "the row back in the panel");
  await new Promise((r) => setTimeout(r, 6500));
  assert.equal(moves(), before, "an undone move never reaches the core");
  await ctx.close();
});

test("mark all as read on the needs_you tab empties only that tab", async (env) => {
  const { ctx, panel } = await openBoth(env);
  await panel.getByRole("tab", { name: /^Needs you/ }).click();
  await until(async () => (await panelKeys(panel)).length === NEEDS, "the needs_you rows");
  assert.ok((await panelSubjects(panel)).every((s) => s.startsWith("Needs")));
  await panel.getByRole("button", { name: "Mark all as read", exact: true }).click();
  await panel.getByText("Every unread email here will be marked as read.").waitFor();
  await panel.locator(".dialog").getByRole("button", { name: "Mark all as read", exact: true }).click();
  await panel.getByText(`${NEEDS} conversations marked as read.`).waitFor();
  await panel.getByText("You're all caught up").waitFor();
  await shot(panel, "needs-you-marked");
  // The needs_you tab's count went with its rows; the other tabs keep theirs.
  assert.equal(await panel.locator('[data-tab="needs_you"] .tab-count').count(), 0);
  assert.equal(await panel.locator('[data-tab="rest"] .tab-count').textContent(), String(OTHER));
  await panel.getByRole("tab", { name: /^All/ }).click();
  await until(async () => (await panelKeys(panel)).length === OTHER, "the other rows in All");
  assert.ok((await panelSubjects(panel)).every((s) => !s.startsWith("Needs")));
  const unread = await panel.evaluate(async () => (await window.velmioProbe.api.listAll("inbox", undefined, 200, true)).map((r) => r.subject));
  assert.deepEqual(unread.filter((s) => s.startsWith("Needs")), [], "the core holds them read");
  assert.equal(unread.length, OTHER);
  await ctx.close();
});

test("a restart asked in the main window waits for the panel's answer and ignores answers carrying another id", async (env) => {
  const { ctx, main, panel } = await openBoth(env);
  // The panel's archive waits behind its undo; its commit is held here until released.
  let release;
  const gate = new Promise((r) => (release = r));
  env.override("bulk_threads", async (args) => {
    if (args.action === "move") await gate;
    return env.core.call("bulk_threads", args);
  });
  try {
    const [key] = await panelKeys(panel);
    await quick(panel, key, "archive");
    await panel.getByText("Conversation archived.").waitFor();
    await main.evaluate(() => {
      window.__restart = undefined;
      void window.velmioProbe.askPanelToDrain().then((r) => (window.__restart = r));
    });
    await until(() => env.sent.some((c) => c.cmd === "bulk_threads" && c.args.action === "move"), "the panel carrying out its move");
    await main.evaluate(() => window.__VELMIO__.emitTo("main", "ready-to-restart", { asked: "1-1", finished: "sending" }));
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await main.evaluate(() => window.__restart), undefined, "still waiting for the panel");
    release();
    await until(async () => (await main.evaluate(() => window.__restart)) === "done", "the panel's answer");
    await until(async () => {
      const rows = await main.evaluate(() => window.velmioProbe.api.listAll("inbox"));
      return !rows.some((r) => `${r.account_id}:${r.thread_id}` === key);
    }, "the archived conversation out of the inbox");
  } finally {
    release();
    env.override("bulk_threads", null);
  }
  await ctx.close();
});

// Last: the engine stays locked afterwards (only the shell unlocks it).
test("locking the app through the core shows Velmio is locked in the panel at the next lock-changed", async (env) => {
  const { ctx, panel } = await openBoth(env);
  // Reading first: the lock takes the reading view away too.
  await panel.locator(".panel-thread").first().click();
  await panel.locator(".panel-reading").getByText(/^Body of /).first().waitFor();
  await shot(panel, "reading");
  const set = await env.core.call("app_lock_set", { locked: true });
  assert.deepEqual(set.ok, { locked: true });
  await panel.evaluate(() => window.__VELMIO__.emitTo("panel", "lock-changed", null));
  await panel.getByText("Velmio is locked").waitFor({ timeout: 5000 });
  await panel.getByText("Open Velmio and unlock it to see your unread email here.").waitFor();
  assert.equal(await panel.locator(".panel-thread").count(), 0);
  await shot(panel, "locked");
  const shown = env.fixture.shellLog.length;
  await panel.getByRole("button", { name: "Open Velmio" }).click();
  await until(() => env.fixture.shellLog.slice(shown).some((e) => e.label === "panel" && e.cmd === "show_main_window"), "show_main_window from the panel");
  await ctx.close();
});

run({
  keepArtifacts: true,
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    for (const f of ["Archive", "Trash"]) await dovecot.addFolder("u1", f);
    const start = Date.now() - 3_600_000;
    for (let n = 0; n < NEEDS; n++) await dovecot.deliver("u1", "INBOX", message(`n${n}`, `Needs answer ${n}`, start + n * 60_000));
    for (let n = 0; n < OTHER; n++) await dovecot.deliver("u1", "INBOX", message(`o${n}`, `Other news ${n}`, start + (NEEDS + n) * 60_000));
  },
  async prepare(env) {
    sortNeedsYou(env);
  },
});
