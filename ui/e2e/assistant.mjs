// End-to-end run of the reader's assistant in Debian's chromium against the real core, the tests'
// Dovecot and the core host's scripted model (its "ai_script" fixture, which also stores the
// placeholder key that makes ai_status report a model): no AI entry without a model, the quiet
// requests on opening, "Summarize" with "Reading…", a refusal beside an earlier card, a
// translation into the page's language, hostile answers shown as text, and summaries switched off.
//
//   node e2e/assistant.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-assistant");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const USER = "ai1";
const PASSWORD = "secret-ai";

const mail = (from, subject, id, body, { more = "", hoursAgo = 1 } = {}) =>
  `From: ${from}\r\nTo: ${USER}@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(Date.now() - hoursAgo * 3_600_000).toUTCString()}\r\n` +
  `Message-ID: <${id}@example.org>\r\n${more}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;

const SUMMARY = { summary: "Ana asks whether lunch on Friday works.", points: ["Friday at noon"], next: "Answer Ana", needs_reply: true };
const EXPLANATION = { meaning: "Ana wants to know if Friday suits you.", wants: "Say yes or no", tone: "friendly", watch_out: "" };

/** The scripted model's next answers, in order (texts, or {"error"}); answers the placeholder key. */
const script = (env, answers) => env.core.fixture({ fixture: "ai_script", answers });
const modelRequests = async (env) => (await env.core.fixture({ fixture: "ai_requests" })).ok.requests;
const sentSince = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

/** A page on the tests' inbox (added once, by the first test), the frame's AI state read afresh. */
async function openMain(env, options = {}) {
  const ctx = await newContext(env, { viewport: { width: 1320, height: 860 }, ...options });
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  if (env.account === undefined) {
    // Quick replies would ask the scripted model too on opening mail that needs the user: they
    // are the replies suite's, so this one keeps the model to the reading aids.
    await page.evaluate(() => window.velmioProbe.api.setSetting("ai_replies", "off"));
    env.account = await addInbox(page, env, { user: USER, password: PASSWORD });
    await until(async () => (await page.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length >= 2, "the synced inbox");
    await page.reload();
    await addProbe(page, env);
  }
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

async function openConversation(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
}

/** Opens "More actions" (named in the page's language) and answers the entries' names and whether each is enabled. */
async function moreEntries(page, name = "More actions") {
  await page.getByRole("button", { name, exact: true }).click();
  const entries = await page.getByRole("menuitem").evaluateAll((els) => els.map((b) => [b.textContent, !b.disabled]));
  await page.keyboard.press("Escape");
  return entries;
}
const names = (entries) => entries.map(([n]) => n);

test("without a usable model no assistant entry shows and nothing is asked", async (env) => {
  const { ctx, page } = await openMain(env);
  const since = Date.now();
  await openConversation(page, "Lunch on Friday");
  const entries = names(await moreEntries(page));
  assert.ok(entries.includes("Show original"), "the menu opened");
  for (const entry of ["Summarize", "Explain this email"]) assert.ok(!entries.includes(entry), `${entry} offered without a model`);
  assert.ok(!entries.some((e) => e.startsWith("Translate into")), "translation offered without a model");
  assert.equal(await page.getByRole("button", { name: "AI", exact: true }).count(), 0);
  await page.waitForTimeout(300);
  assert.equal(sentSince(env, "ai_summarize", since).length + sentSince(env, "ai_explain", since).length, 0);
  await ctx.close();
});

test("Summarize shows Reading… with the entries disabled, then the summary with Waiting on you", async (env) => {
  await script(env, [JSON.stringify(SUMMARY)]);
  const { ctx, page } = await openMain(env);
  // The new summary's answer waits for the test, so "Reading…" can be seen; the rest is the real core.
  let release;
  const gate = new Promise((r) => (release = r));
  env.override("ai_summarize", async (args) => {
    if (!args.saved_only) await gate;
    return env.core.call("ai_summarize", args);
  });
  try {
    await openConversation(page, "Lunch on Friday");
    await page.getByRole("button", { name: "More actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Summarize" }).click();
    await page.getByRole("status").filter({ hasText: "Reading…" }).waitFor();
    const entries = await moreEntries(page);
    for (const entry of ["Summarize", "Explain this email", "Translate into English"]) {
      assert.deepEqual(entries.find(([n]) => n === entry), [entry, false], `${entry} while reading`);
    }
    release();
    const card = page.getByRole("region", { name: "Summary" });
    await card.getByText(SUMMARY.summary).waitFor();
    await card.getByText("Waiting on you").waitFor();
    assert.deepEqual(await card.getByRole("listitem").allTextContents(), ["Friday at noon"]);
    await card.getByText("Answer Ana").waitFor();
    assert.equal(await page.getByText("Reading…").count(), 0);
    await page.screenshot({ path: join(artifacts, "assistant-summary.png") });
  } finally {
    env.override("ai_summarize", null);
  }
  const requests = await modelRequests(env);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].smart, true);
  // The whole conversation, oldest first, as email elements.
  const user = requests[0].user;
  assert.match(user, /^<email from="Me <ai1@example\.org>" date="[\d-]{10}">\nLunch soon\?/);
  assert.ok(user.indexOf('<email from="Ana <ana@example.org>"') > user.indexOf("Lunch soon?"), user);
  assert.match(requests[0].system, /Write in English, whatever language the emails are in\.$/);
  await ctx.close();
});

test("opening a conversation with a stored summary shows its card with no model request", async (env) => {
  const before = (await modelRequests(env)).length;
  const { ctx, page } = await openMain(env);
  const since = Date.now();
  await openConversation(page, "Lunch on Friday");
  await page.getByRole("region", { name: "Summary" }).getByText(SUMMARY.summary).waitFor();
  assert.deepEqual(sentSince(env, "ai_summarize", since).map((c) => c.args.saved_only), [true]);
  assert.deepEqual(sentSince(env, "ai_explain", since).map((c) => c.args.saved_only), [true]);
  assert.equal((await modelRequests(env)).length, before, "the model was asked");
  // The explanation is still missing: the subject line's menu offers it, and only it.
  await page.getByRole("button", { name: "AI", exact: true }).click();
  assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Explain this email", "Ask about this conversation"]);
  await page.keyboard.press("Escape");
  await ctx.close();
});

test("a refusal shows its message and keeps the earlier explanation card", async (env) => {
  await script(env, [JSON.stringify(EXPLANATION)]);
  const { ctx, page } = await openMain(env);
  await openConversation(page, "Lunch on Friday");
  await page.getByRole("button", { name: "AI", exact: true }).click();
  await page.getByRole("menuitem", { name: "Explain this email" }).click();
  const card = page.getByRole("region", { name: "What this means" });
  await card.getByText(EXPLANATION.meaning).waitFor();
  await card.getByText("friendly").waitFor();
  // Both cards there: the subject line's menu has only the way to ask about the conversation left.
  await page.getByRole("button", { name: "AI", exact: true }).click();
  assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Ask about this conversation"]);
  await page.keyboard.press("Escape");

  const account = (await page.evaluate(() => window.velmioProbe.api.listAccounts())).find((a) => a.id === env.account);
  await page.evaluate(([id, prefs]) => window.velmioProbe.api.updateAccountPrefs(id, prefs), [env.account, { ...account.prefs, ai_allowed: false }]);
  try {
    await page.getByRole("button", { name: "More actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Summarize" }).click();
    await page.getByRole("alert").filter({ hasText: "AI is off for this inbox." }).waitFor();
    await card.getByText(EXPLANATION.meaning).waitFor();
  } finally {
    await page.evaluate(([id, prefs]) => window.velmioProbe.api.updateAccountPrefs(id, prefs), [env.account, account.prefs]);
  }
  await ctx.close();
});

test("Translate into German, with the page in German, shows the translation in the newest card", async (env) => {
  await script(env, [JSON.stringify({ text: "Passt dir das Mittagessen am Freitag?" })]);
  const before = (await modelRequests(env)).length;
  const { ctx, page } = await openMain(env, { locale: "de-DE" });
  await openConversation(page, "Lunch on Friday");
  await page.getByRole("button", { name: "Weitere Aktionen", exact: true }).click();
  await page.getByRole("menuitem", { name: "Übersetzen in German" }).click();
  const shown = page.getByRole("region", { name: "Übersetzung" });
  await shown.getByText("Passt dir das Mittagessen am Freitag?").waitFor();
  const cards = await page.locator(".reader-cards .message-card").evaluateAll((els) => els.map((e) => e.dataset.message));
  assert.equal(await shown.evaluate((el) => el.closest("[data-message]").dataset.message), cards.at(-1), "not in the newest card");
  const requests = await modelRequests(env);
  assert.equal(requests.length, before + 1);
  assert.match(requests.at(-1).system, /^You translate an email into German\. /);
  assert.match(requests.at(-1).user, /^Shall we have lunch on Friday\?/);
  await ctx.close();
});

test("hostile answers show as text: a field of another kind is left out, an array makes no card, no script runs", async (env) => {
  const attack = '<img src="x" onerror="window.__assistantRan = true">';
  await script(env, [JSON.stringify({ summary: attack, points: ["a", 3] }), JSON.stringify(["x"])]);
  const { ctx, page } = await openMain(env);
  await openConversation(page, "Odd answers");
  await page.getByRole("button", { name: "AI", exact: true }).click();
  await page.getByRole("menuitem", { name: "Summarize" }).click();
  const card = page.getByRole("region", { name: "Summary" });
  await card.getByText(attack).waitFor();
  assert.deepEqual(await card.getByRole("listitem").allTextContents(), ["a"]);
  assert.equal(await page.locator(".reader-body img").count(), 0);
  await page.getByRole("button", { name: "AI", exact: true }).click();
  await page.getByRole("menuitem", { name: "Explain this email" }).click();
  await until(async () => (await page.getByRole("status").filter({ hasText: "Reading…" }).count()) === 0, "the explanation's answer");
  assert.equal(await page.getByRole("region", { name: "What this means" }).count(), 0);
  assert.equal(await page.evaluate(() => window.__assistantRan), undefined);
  await ctx.close();
});

test("with ai_summaries off no saved-only request goes out and only the translation is offered", async (env) => {
  const { ctx, page } = await openMain(env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_summaries", "off"));
  try {
    await page.reload();
    await addProbe(page, env);
    await page.locator("button.thread").first().waitFor();
    const since = Date.now();
    await openConversation(page, "Lunch on Friday");
    const entries = names(await moreEntries(page));
    assert.ok(entries.includes("Translate into English"));
    assert.ok(!entries.includes("Summarize") && !entries.includes("Explain this email"));
    // Without summaries the subject line's menu only offers asking about the conversation.
    await page.getByRole("button", { name: "AI", exact: true }).click();
    assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Ask about this conversation"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("region", { name: "Summary" }).count(), 0);
    await page.waitForTimeout(300);
    assert.equal(sentSince(env, "ai_summarize", since).length + sentSince(env, "ai_explain", since).length, 0);
  } finally {
    await page.evaluate(() => window.velmioProbe.api.setSetting("ai_summaries", "on"));
    await ctx.close();
  }
});

run({
  crashSummary: true,
  keepArtifacts: true,
  async seed(dovecot) {
    await dovecot.addUser(USER, PASSWORD);
    await dovecot.deliver(USER, "INBOX", mail("Me <ai1@example.org>", "Lunch on Friday", "lunch-1", "Lunch soon?", { hoursAgo: 3 }));
    await dovecot.deliver(
      USER,
      "INBOX",
      mail("Ana <ana@example.org>", "Re: Lunch on Friday", "lunch-2", "Shall we have lunch on Friday? Noon at the usual place.", {
        more: "In-Reply-To: <lunch-1@example.org>\r\n",
      }),
    );
    await dovecot.deliver(USER, "INBOX", mail("Odd <odd@example.org>", "Odd answers", "odd-1", "Anything."));
  },
});
