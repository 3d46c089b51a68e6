// End-to-end run of the search box's AI stage: with an AI key reported (the scripted model's
// placeholder key; no model is ever asked) and "ai_search" on, a sentence of three or more words
// goes to search_understand, "Understanding your search…" shows while the core reads it and then
// clears, and the list keeps the typed search's results, since the core reads sentences by its own
// rules and says so ("used_ai" false). Search syntax never reaches search_understand. Debian's
// chromium with a fake page clock, over the real core and Dovecot.
//
//   node e2e/understand.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-understand");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function mail({ from, subject, id, text }) {
  return (
    `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(Date.now() - 3_600_000).toUTCString()}\r\n` +
    `Message-ID: <${id}@example.net>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${text}\r\n`
  );
}

const box = (page) => page.getByRole("searchbox", { name: "Search all email" });
const shownSubjects = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.textContent));
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

/** Types into the search box with real keys, then lets the typed search's timers run. */
async function typeSearch(page, text) {
  await box(page).click();
  await page.keyboard.type(text);
  await page.clock.runFor(800);
}

async function clearBox(page) {
  await box(page).click();
  await page.keyboard.press("Escape");
  await page.clock.runFor(300);
}

test("a key is reported and the inbox is synced", async (env) => {
  const key = await env.core.fixture({ fixture: "ai_script", answers: [] });
  assert.ok(key.ok?.credential, "the script fixture stores a placeholder key");
  assert.ok((await env.core.call("set_setting", { key: "ai_search", value: "on" })).ok !== undefined);
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await connectInbox(page, env, 2);
  const status = await env.core.call("ai_status", {});
  assert.equal(status.ok?.has_key, true, `ai_status reports the key: ${JSON.stringify(status)}`);
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
});

test("a sentence is read by the core, the note clears and the typed search's results stay", async (env) => {
  const { page } = env;
  // Hold the core's answer until the note has been seen; the answer itself is the real core's.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  env.override("search_understand", async (args) => {
    await held;
    return env.core.call("search_understand", args);
  });
  try {
    const since = Date.now();
    await typeSearch(page, "invoices from Anna last week");
    const note = page.getByText("Understanding your search…");
    await note.waitFor();
    release();
    await page.clock.runFor(100);
    await until(async () => (await note.count()) === 0, "the note cleared");

    const asked = sentOf(env, "search_understand", since);
    assert.equal(asked.length, 1);
    assert.deepEqual(asked[0].args, { text: "invoices from Anna last week", today: asked[0].args.today, utc_offset_minutes: 0 });
    assert.match(asked[0].args.today, /^\d{4}-\d{2}-\d{2}$/);
    await until(() => asked[0].answeredAt !== null, "the core's answer");
    const answer = asked[0].answer.ok;
    assert.equal(answer.used_ai, false, "no model read it");
    // The core found Anna in the mail and the week, but the front end keeps the typed search.
    assert.deepEqual(answer.filters.from, ["anna@example.net"]);
    assert.deepEqual(answer.filters.words, ["invoices"]);

    await until(async () => {
      const shown = await shownSubjects(page);
      return shown.length === 1 && shown[0].includes("Invoices from last week");
    }, "the typed search's one match");
    const searches = sentOf(env, "search_mail", since);
    assert.ok(searches.length > 0);
    assert.ok(searches.every((c) => typeof c.args.text === "string" && c.args.filters === undefined), "no search with the understood filters");
    assert.equal(await page.getByText("From Anna").count(), 0, "no summary of an answer no model gave");
  } finally {
    env.override("search_understand", null);
    release();
  }
});

test("search syntax never reaches search_understand", async (env) => {
  const { page } = env;
  await clearBox(page);
  const since = Date.now();
  await typeSearch(page, "from:anna invoice");
  await until(async () => (await shownSubjects(page)).some((s) => s.includes("Invoices from last week")), "the typed search's result");
  await until(() => sentOf(env, "search_servers", since).some((c) => c.answeredAt !== null), "the deeper stages");
  assert.equal(sentOf(env, "search_understand", since).length, 0);
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver("u1", "INBOX", mail({ from: "Anna Berg <anna@example.net>", subject: "Invoices from last week", id: "inv1", text: "Both invoices are attached." }));
    await dovecot.deliver("u1", "INBOX", mail({ from: "Bob Lee <bob@example.net>", subject: "Lunch", id: "lunch1", text: "See you at noon." }));
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 800 } });
    const page = await env.ctx.newPage();
    await page.clock.install();
    env.page = page;
    return { close: () => env.ctx.close() };
  },
});
