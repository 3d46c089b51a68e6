// End-to-end run of quick replies in Debian's chromium against the real core, the tests' Dovecot
// and SMTP server (aiosmtpd), with the core host's scripted model (its "ai_script" fixture). The
// senders are marked as needing the user, the inbox is synced through the real new-mail pipeline,
// which writes the short replies ahead (three messages a run, so it syncs twice), and then the
// reader shows them with no model request. The model's list holds link-like replies, which never
// show, and a right-to-left one; one message is a megabyte of text and must not freeze the reader.
// The tests run in order on one inbox.
//
//   node e2e/quick-replies.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-quick-replies");
const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 100);

const USER = "q1";
const PASSWORD = "right-password";
const RTL = "نعم، يوم الجمعة مناسب";
// What the model answers for every message: the link-like ones are dropped by the core.
const MODEL_REPLIES = ["Yes, Friday works.", "see evil.example", "Write to me@evil.example", RTL, "Can we do Monday?", "Later."];
const SHOWN = ["Yes, Friday works.", RTL, "Can we do Monday?"];
const WRITTEN = "Hi Ann,\n\nCould we do Monday instead? Friday is full for me.\n\nBest";
const READY = "Hi Ann,\n\nTuesday lunch sounds great. See you at one.\n\nBest";

const script = (env, answers) => env.core.fixture({ fixture: "ai_script", answers, piece_ms: 0 });
const modelRequests = async (env) => (await env.core.fixture({ fixture: "ai_requests" })).ok.requests;
const chips = (page) => page.locator(".quick-chip");
const body = (page) => page.locator(".compose .editor[role=textbox]");

async function openMain(env) {
  const ctx = await newContext(env, { viewport: { width: 1320, height: 860 } });
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

async function openThread(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.locator(".reader-cards").waitFor();
}

test("the pipeline writes the replies ahead and a conversation that needs the user shows them with no model request", async (env) => {
  await script(env, Array.from({ length: 8 }, () => JSON.stringify({ replies: MODEL_REPLIES })));
  const ctx = await newContext(env, { viewport: { width: 1320, height: 860 } });
  const page = await ctx.newPage();
  await page.goto(env.fixture.origin + "/");
  await addProbe(page, env);
  env.account = await addInbox(page, env, { user: USER, password: PASSWORD, smtpPort: env.smtp.ports.plain, sync: false });
  await page.evaluate(async (id) => {
    const api = window.velmioProbe.api;
    await api.setSetting("undo_send", "0");
    for (const address of ["ann@example.org", "bob@example.org", "noreply@shop.example"]) await api.senderPriority(address, "needs_you");
    await api.sync(id);
    await api.sync(id);
  }, env.account);
  const written = await modelRequests(env);
  assert.equal(written.length, 4, "one request per needing message, over two syncs");
  assert.ok(written.every((r) => r.user.startsWith("Short replies to:\n<email from=")));
  assert.ok(written.some((r) => r.user.includes("noreply@shop.example")), "the pipeline writes for it; only the reader holds back");
  const huge = written.find((r) => r.user.includes("Bob"));
  assert.ok(huge.user.length < 2_000, "only the start of the megabyte goes out");
  await ctx.close();

  const { ctx: main, page: reader } = await openMain(env);
  const since = Date.now();
  await openThread(reader, "Plan for Friday");
  await until(async () => (await chips(reader).count()) === 3, "three chips");
  assert.deepEqual(await chips(reader).allInnerTexts(), SHOWN);
  assert.ok(env.sent.some((c) => c.cmd === "ai_short_replies" && c.at >= since));
  assert.equal((await modelRequests(env)).length, 4, "served from the store");
  await main.close();
});

test("a chip opens the inline reply written from its note, and the reply reaches the SMTP server", async (env) => {
  await script(env, [JSON.stringify({ reply: WRITTEN })]);
  const { ctx, page } = await openMain(env);
  await openThread(page, "Plan for Friday");
  await page.locator(".quick-chip", { hasText: "Can we do Monday?" }).click();
  await body(page).waitFor();
  await until(async () => (await body(page).innerText()).includes("Could we do Monday instead?"), "the written reply in the body");
  const asked = (await modelRequests(env)).at(-1);
  assert.match(asked.user, /^Note from the person: Can we do Monday\?\n/);
  await page.locator(".compose").getByRole("button", { name: "Send", exact: true }).click();
  await until(() => env.smtp.delivered().some((m) => m.rcpt_tos.includes("ann@example.org")), "the reply at the SMTP server", 30_000);
  const mail = env.smtp.delivered().find((m) => m.rcpt_tos.includes("ann@example.org"));
  assert.match(mail.data.replace(/=\r?\n/g, ""), /Could we do Monday instead\?/);
  await ctx.close();
});

test("with replies written ahead on, Use this on Reply ready puts that text in the reply", async (env) => {
  await script(env, [JSON.stringify({ reply: READY })]);
  const { ctx, page } = await openMain(env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_draft_ahead", "on"));
  await page.reload();
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  await openThread(page, "Lunch on Tuesday");
  const card = page.locator(".quick-ready");
  await card.getByText("Tuesday lunch sounds great.", { exact: false }).waitFor();
  await card.getByRole("button", { name: "Use this" }).click();
  await body(page).waitFor();
  await until(async () => (await body(page).innerText()).includes("Tuesday lunch sounds great."), "the ready reply in the body");
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_draft_ahead", "off"));
  await ctx.close();
});

test("a no-reply sender gets no chips, and a megabyte of right-to-left mail opens with its chips without freezing", async (env) => {
  const { ctx, page } = await openMain(env);
  await openThread(page, "Your order shipped");
  await page.locator(".message-card").first().waitFor();
  assert.equal(await page.locator(".quick-replies").count(), 0);

  await openThread(page, "Long notes");
  await until(async () => (await chips(page).count()) === 3, "the chips of the huge message");
  const t0 = Date.now();
  assert.equal(await page.evaluate(() => 1 + 1), 2);
  assert.ok(Date.now() - t0 < 5_000, "the page answered");
  assert.deepEqual(await chips(page).allInnerTexts(), SHOWN);
  // A chip stays on one line inside the column, whatever its script.
  const sizes = await chips(page).evaluateAll((all) => all.map((b) => ({ h: b.getBoundingClientRect().height, w: b.getBoundingClientRect().width, column: b.closest(".reader")?.getBoundingClientRect().width ?? 0 })));
  for (const s of sizes) assert.ok(s.h < 40 && s.w <= s.column, JSON.stringify(s));
  await ctx.close();
});

function letter(from, subject, id, text) {
  return (
    `From: ${from}\r\nTo: ${USER}@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\n` +
    `Message-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${text}\r\n`
  );
}

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser(USER, PASSWORD);
    const huge = (`${RTL} — https://evil.example/${"x".repeat(40)} `.repeat(64) + "\r\n").repeat(300);
    await dovecot.deliver(USER, "INBOX", letter("Ann <ann@example.org>", "Plan for Friday", "plan", "Shall we meet at noon on Friday?"));
    await dovecot.deliver(USER, "INBOX", letter("Ann <ann@example.org>", "Lunch on Tuesday", "lunch", "Lunch on Tuesday at one?"));
    await dovecot.deliver(USER, "INBOX", letter("Bob <bob@example.org>", "Long notes", "long", huge));
    await dovecot.deliver(USER, "INBOX", letter("Shop <noreply@shop.example>", "Your order shipped", "order", "Can you rate your order?"));
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
