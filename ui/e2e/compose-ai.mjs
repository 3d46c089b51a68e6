// End-to-end run of AI writing in the compose window, in Debian's chromium against the real core,
// the tests' Dovecot and the tests' SMTP server (aiosmtpd), the core host's scripted model loaded
// through its "ai_script" fixture (which also stores the placeholder key that makes ai_status
// report a model). In the browser nothing streams: the reply arrives whole; with the shell's bridge
// emulated (app mode) the core's "ai-writing" events reach the page and the scripted pieces come
// apart in time, so the reply is seen growing before the command answers. The tests run in order on
// one inbox: no AI first, then a reply written, polished, undone and sent, replies streamed, a new
// message from a note, every way of polishing, a failed request, a huge hostile answer, and the
// replies switch turned off.
//
//   node e2e/compose-ai.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-compose-ai");
const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 100);

const USER = "c1";
const PASSWORD = "right-password";
const REPLY = "Yes, Friday at noon works for me. See you then.";
const SHORTER = "Yes, Friday at noon works.";
const WRITTEN = "Hi Ana,\n\nWould you like to have dinner on Saturday?\n\nBest";

const script = (env, answers, pieceMs = 0) => env.core.fixture({ fixture: "ai_script", answers, piece_ms: pieceMs });
const modelRequests = async (env) => (await env.core.fixture({ fixture: "ai_requests" })).ok.requests;
const composer = (page) => page.locator(".compose");
const body = (page) => composer(page).locator(".editor[role=textbox]");

/** The main window on the tests' inbox (added by the first test), sending at once; in app mode
 * once the shell's events reach it. */
async function openMain(env, { app = false } = {}) {
  const ctx = await newContext(env, { app, viewport: { width: 1320, height: 860 } });
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  if (app) await page.evaluate(() => window.__e2eEventsOpen);
  await addProbe(page, env);
  if (env.account === undefined) {
    env.account = await addInbox(page, env, { user: USER, password: PASSWORD, smtpPort: env.smtp.ports.plain });
    // Ann's mail would otherwise need the user, and its quick replies would take the scripted
    // model's answers meant for the compose window.
    await page.evaluate(async () => {
      await window.velmioProbe.api.setSetting("undo_send", "0");
      await window.velmioProbe.api.senderPriority("ann@example.org", "good_to_know");
    });
    await page.reload();
    await addProbe(page, env);
  }
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

/** Opens the conversation and its inline reply. */
async function reply(page) {
  await page.locator("button.thread", { hasText: "Plan for Friday" }).first().click();
  await page.locator(".reader").getByRole("button", { name: "Reply", exact: true }).first().click();
  await body(page).waitFor();
}

async function newMessage(page) {
  await page.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  await body(page).waitFor();
}

const control = (page, name) => composer(page).getByRole("button", { name, exact: true });
const aiField = (page) => composer(page).getByRole("textbox", { name: "What should the reply say" });
const problem = (page) => composer(page).locator(".problem[role=alert]");
/** The scripted model's answer to a written reply, as JSON text cut into `n` pieces. */
function replyPieces(reply, n) {
  const text = JSON.stringify({ reply });
  const size = Math.ceil(text.length / n);
  return Array.from({ length: n }, (_, i) => text.slice(i * size, (i + 1) * size));
}
/** Types `text` into the body at its end. */
async function typeInBody(page, text) {
  await body(page).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}
/** Every ai_status asked since `since` (the compose window's own) has its answer. */
const statusAnswered = (env, since) => {
  const asked = env.sent.filter((c) => c.cmd === "ai_status" && c.at >= since);
  return asked.length > 0 && asked.every((c) => c.answeredAt !== null);
};

test("with no AI connected the reply has Polish and Use AI nowhere", async (env) => {
  const { ctx, page } = await openMain(env);
  const since = Date.now();
  await reply(page);
  await until(() => statusAnswered(env, since), "the window's AI status");
  assert.equal(await control(page, "Use AI").count(), 0);
  assert.equal(await control(page, "Polish with AI").count(), 0);
  await ctx.close();
});

test("Use AI › Yes writes the reply, Polish shortens it, Undo AI change brings it back, and it is sent as shown", async (env) => {
  await script(env, [JSON.stringify({ reply: REPLY }), JSON.stringify({ text: SHORTER })]);
  const { ctx, page } = await openMain(env);
  await reply(page);
  await control(page, "Use AI").click();
  await composer(page).getByRole("textbox", { name: "What should the reply say" }).waitFor();
  await control(page, "Yes").click();
  await until(async () => (await body(page).innerText()).includes(REPLY), "the written reply in the body");
  const [written] = await modelRequests(env);
  assert.match(written.user, /^Note from the person: Say yes, politely\.\n/);
  assert.equal(written.smart, true);

  await control(page, "Polish with AI").click();
  await page.getByRole("menuitem", { name: "Make it shorter" }).click();
  await until(async () => (await body(page).innerText()).trim() === SHORTER, "the shorter text in the body");
  const polished = (await modelRequests(env)).at(-1);
  assert.equal(polished.user, REPLY);
  assert.match(polished.system, /^You edit an email someone is writing\. Make it shorter and clearer\./);

  await control(page, "Undo AI change").click();
  await until(async () => (await body(page).innerText()).includes(REPLY), "the reply back in the body");
  assert.equal(await control(page, "Undo AI change").count(), 0);
  await control(page, "Send").click();
  await until(() => env.smtp.delivered().some((m) => m.rcpt_tos.includes("ann@example.org")), "the reply at the SMTP server", 30_000);
  const mail = env.smtp.delivered().find((m) => m.rcpt_tos.includes("ann@example.org"));
  assert.match(mail.data.replace(/=\r?\n/g, ""), new RegExp(REPLY.replace(/\./g, "\\.")));
  assert.ok(!mail.data.includes(SHORTER), "the undone text went");
  await ctx.close();
});

test("a streamed reply grows in the body before the command answers, from a chip and from a typed instruction", async (env) => {
  const cases = [
    { how: "chip", press: (page) => control(page, "Need more time").click(), note: "Say I need a bit more time and will get back to them.",
      reply: "Thanks, Ann. I need a little more time and will get back to you by Thursday." },
    { how: "typed", press: async (page) => { await aiField(page).fill("yes, Friday works"); await page.keyboard.press("Enter"); }, note: "yes, Friday works",
      reply: "Hi Ann, yes, Friday at noon works for me. Looking forward to it." },
  ];
  for (const c of cases) {
    const pieces = replyPieces(c.reply, 5);
    await script(env, [{ pieces }], 400);
    const { ctx, page } = await openMain(env, { app: true });
    await reply(page);
    await control(page, "Use AI").click();
    await aiField(page).waitFor();
    const since = Date.now();
    await c.press(page);
    const asked = () => env.sent.find((e) => e.cmd === "ai_write_reply" && e.at >= since);
    // Part of the reply is in the body while the command still runs.
    await until(async () => {
      const shown = (await body(page).innerText()).trim();
      return shown.length > 0 && c.reply.startsWith(shown.slice(0, 10)) && shown.length < c.reply.length;
    }, `${c.how}: part of the reply in the body`);
    assert.equal(asked()?.answeredAt ?? null, null, `${c.how}: the command had not answered yet`);
    assert.ok(await composer(page).getByRole("button", { name: /^(Use|Hide) AI$/ }).isDisabled(), `${c.how}: busy while it writes`);
    await until(() => asked()?.answeredAt != null, `${c.how}: the command's answer`);
    await until(async () => (await body(page).innerText()).trim() === c.reply, `${c.how}: the body equal to the reply`);
    const request = (await modelRequests(env)).at(-1);
    assert.equal(request.live, true, c.how);
    assert.ok(request.user.startsWith(`Note from the person: ${c.note}\n`), `${c.how}: ${request.user.slice(0, 80)}`);
    assert.equal(await aiField(page).count(), 0, `${c.how}: the row closed`);
    await ctx.close();
  }
});

test("a new message from the note 'ask Ana about dinner on Saturday' gets the written email", async (env) => {
  await script(env, [JSON.stringify({ text: WRITTEN })]);
  const before = (await modelRequests(env)).length;
  const { ctx, page } = await openMain(env);
  await newMessage(page);
  await control(page, "Use AI").click();
  const field = composer(page).getByRole("textbox", { name: "What should the reply say" });
  assert.equal(await field.getAttribute("placeholder"), "Say what the email should say, like: ask Ana about dinner on Saturday");
  assert.equal(await composer(page).locator(".compose-ai-idea").count(), 0);
  await field.fill("ask Ana about dinner on Saturday");
  await page.keyboard.press("Enter");
  await until(async () => (await body(page).innerText()).includes("Would you like to have dinner on Saturday?"), "the written email");
  const requests = await modelRequests(env);
  assert.equal(requests.length, before + 1);
  assert.equal(requests.at(-1).user, "ask Ana about dinner on Saturday");
  assert.match(requests.at(-1).system, /Write a complete, ready-to-send email body from these notes/);
  // The row closed; the draft keeps the text.
  assert.equal(await field.count(), 0);
  await page.keyboard.press("Escape");
  await ctx.close();
});

test("every way of polishing replaces the body, and Undo AI change puts it back once", async (env) => {
  const TYPED = "hi ana, i has a question about teh dinner on saturday";
  const choices = [
    { label: "Fix spelling and grammar", how: "Fix spelling, grammar and punctuation only.", answer: "Hi Ana, I have a question about the dinner on Saturday." },
    { label: "Make it shorter", how: "Make it shorter and clearer.", answer: "Hi Ana, a question about Saturday's dinner." },
    { label: "More formal", how: "Make it more formal and polite.", answer: "Dear Ana, I would like to ask a question about the dinner on Saturday." },
    { label: "Friendlier", how: "Make it warmer and friendlier.", answer: "Hey Ana! Quick question about our dinner on Saturday :)" },
  ];
  await script(env, choices.map((c) => JSON.stringify({ text: c.answer })));
  const { ctx, page } = await openMain(env);
  await newMessage(page);
  await typeInBody(page, TYPED);
  for (const c of choices) {
    await control(page, "Polish with AI").click();
    await page.getByRole("menuitem", { name: c.label }).click();
    await until(async () => (await body(page).innerText()).trim() === c.answer, `${c.label}: the answer in the body`);
    const request = (await modelRequests(env)).at(-1);
    assert.equal(request.user, TYPED, c.label);
    assert.ok(request.system.startsWith(`You edit an email someone is writing. ${c.how}`), `${c.label}: ${request.system.slice(0, 90)}`);
    await control(page, "Undo AI change").click();
    await until(async () => (await body(page).innerText()).trim() === TYPED, `${c.label}: the typed text back`);
    assert.equal(await control(page, "Undo AI change").count(), 0, `${c.label}: undo is there once`);
  }
  await ctx.close();
});

test("a failed request keeps what the user typed and links the problem to Settings › AI; Escape closes only the row", async (env) => {
  const TYPED = "Dear Ann, about Friday:";
  await script(env, [{ error: { code: "ai_key", message: "Sign in to Claude again in Settings › AI." } }]);
  const { ctx, page } = await openMain(env, { app: true });
  await reply(page);
  await typeInBody(page, TYPED);
  await control(page, "Use AI").click();
  await aiField(page).fill("say yes");
  await page.keyboard.press("Escape");
  await until(async () => (await aiField(page).count()) === 0, "the row closed by Escape");
  assert.equal(await composer(page).count(), 1, "the window stays");
  assert.equal((await body(page).innerText()).trim(), TYPED);

  await control(page, "Use AI").click();
  await aiField(page).fill("say yes");
  await control(page, "Write").click();
  await problem(page).waitFor();
  assert.equal(await problem(page).innerText(), "Sign in to Claude again in Settings › AI.");
  assert.equal((await body(page).innerText()).trim(), TYPED, "what the user typed stays");
  assert.equal(await aiField(page).inputValue(), "say yes", "the instruction stays to try again");
  await problem(page).getByRole("button", { name: "Settings › AI" }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await until(async () => (await settings.locator(".settings-title").textContent()) === "AI", "the AI settings page");
  await ctx.close();
});

test("a 1 MB right-to-left answer with markup in it streams in as text without freezing the page", async (env) => {
  const word = "مرحبا بالعالم ";
  const attack = '<img src="x" onerror="window.__composeAiRan = true">';
  const huge = attack + " " + word.repeat(Math.ceil((1 << 20) / Buffer.byteLength(word))).trim();
  await script(env, [{ pieces: replyPieces(huge, 4) }], 100);
  const { ctx, page } = await openMain(env, { app: true });
  await reply(page);
  await control(page, "Use AI").click();
  const since = Date.now();
  await control(page, "Write it for me").click();
  await until(() => env.sent.some((e) => e.cmd === "ai_write_reply" && e.at >= since && e.answeredAt !== null), "the command's answer", 60_000);
  // The page answers while the body fills and once it is full.
  await until(async () => (await body(page).innerText()).length >= huge.length - 2, "the whole answer in the body", 60_000);
  const t0 = Date.now();
  assert.equal(await page.evaluate(() => 1 + 1), 2);
  assert.ok(Date.now() - t0 < 5_000, "the page answered");
  assert.equal(await body(page).locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.__composeAiRan ?? false), false);
  assert.ok((await body(page).innerText()).startsWith(attack), "the markup shows as text");
  await ctx.close();
});

test("with replies turned off in Settings › AI neither control shows", async (env) => {
  const { ctx, page } = await openMain(env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_replies", "off"));
  await page.reload();
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  const since = Date.now();
  await reply(page);
  await until(() => statusAnswered(env, since), "the window's AI status");
  assert.equal(await control(page, "Use AI").count(), 0);
  assert.equal(await control(page, "Polish with AI").count(), 0);
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_replies", "on"));
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser(USER, PASSWORD);
    await dovecot.deliver(
      USER,
      "INBOX",
      `From: Ann <ann@example.org>\r\nTo: ${USER}@example.org\r\nSubject: Plan for Friday\r\nDate: ${new Date().toUTCString()}\r\n` +
        "Message-ID: <plan@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nShall we meet at noon on Friday?\r\n",
    );
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
