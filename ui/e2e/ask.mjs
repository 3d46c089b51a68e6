// End-to-end run of the Ask screen in Debian's chromium against the real core and Dovecot, with
// the core host's scripted model (its "ai_script" fixture: answers in order, requests recorded,
// and a placeholder key that makes ai_status report one). The sources come from the real
// ai_ask_sources over the synced inbox and the answers from the real ai_chat, checked against
// them. The tests run in order on one inbox.
//
//   node e2e/ask.mjs                   (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, messageIds, newContext, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-ask");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function mail({ from, subject, id, text }) {
  return (
    `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(Date.now() - 3_600_000).toUTCString()}\r\n` +
    `Message-ID: <${id}@example.net>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${text}\r\n`
  );
}

const plan = (answer, words, names = []) =>
  JSON.stringify({ answer, names, topics: words.map((w) => ({ words: [w] })), when: "", after: "", before: "", waiting_on_me: false, upcoming: false, latest: false, about_itself: false });
const script = (env, answers) => env.core.fixture({ fixture: "ai_script", answers, piece_ms: 0 });
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);
const input = (page) => page.getByRole("textbox", { name: "Ask about your email" });

/** Asks with the held ai_ask_sources and ai_chat answers, recording each working text seen. */
async function askHeld(env, page, question) {
  const gates = {};
  for (const cmd of ["ai_ask_sources", "ai_chat"]) {
    let open;
    gates[cmd] = new Promise((r) => (open = r));
    gates[cmd].open = open;
    env.override(cmd, async (args) => {
      await gates[cmd];
      return env.core.call(cmd, args);
    });
  }
  try {
    await input(page).fill(question);
    await input(page).press("Enter");
    await page.getByText("Looking through your email…").waitFor();
    gates.ai_ask_sources.open();
    await page.getByText(/Reading \d+ emails?…/).waitFor();
    const reading = await page.locator(".ask-working").last().innerText();
    gates.ai_chat.open();
    return reading;
  } finally {
    gates.ai_ask_sources.open();
    gates.ai_chat.open();
    env.override("ai_ask_sources", null);
    env.override("ai_chat", null);
  }
}

test("the inbox is synced and the sidebar opens Ask AI", async (env) => {
  await script(env, []);
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await connectInbox(page, env, 3);
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  env.ids = await messageIds(page);
  await page.getByRole("button", { name: /Ask AI/ }).first().click();
  await page.getByText("Ask anything about your email").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Ask about your email");
});

test("a question shows looking, then reading 2 emails, then the answer with citations that open the email and come back", async (env) => {
  const { page } = env;
  const [lease, keys] = [env.ids["The lease"][0], env.ids["Lease keys"][0]];
  await script(env, [
    plan("answer", ["lease"], ["Anna"]),
    JSON.stringify({ answer: "Anna wants to renew the lease.", points: [{ text: "She will renew the lease.", ids: [lease, keys] }], key: [lease], not_found: false }),
  ]);
  const since = Date.now();
  const reading = await askHeld(env, page, "What did Anna say about the lease?");
  assert.equal(reading, "Reading 2 emails…");
  await page.getByText("Anna wants to renew the lease.").waitFor();
  const cites = page.locator(".ask-cite");
  assert.deepEqual(await cites.allInnerTexts(), ["1", "2"]);
  assert.equal(sentOf(env, "ai_chat", since).length, 1);

  await cites.first().click();
  await page.locator(".reader-subject", { hasText: /lease/i }).waitFor();
  await page.getByRole("button", { name: "Back to the answer" }).click();
  await page.getByText("Anna wants to renew the lease.").waitFor();
});

test("a follow-up sends the previous plan; a list is answered with cards and no ai_chat", async (env) => {
  const { page } = env;
  await script(env, [plan("answer", ["lease"], ["Anna"]), JSON.stringify({ answer: "Nothing newer.", points: [], not_found: false }), plan("list", ["invoice"])]);
  const since = Date.now();
  await input(page).fill("and last month?");
  await input(page).press("Enter");
  await page.getByText("Nothing newer.").waitFor();
  const follow = sentOf(env, "ai_ask_sources", since)[0];
  assert.deepEqual(follow.args.previous, ["What did Anna say about the lease?"]);
  assert.notEqual(follow.args.previous_plan, null, "the first answer's plan goes along");

  const chats = sentOf(env, "ai_chat", 0).length;
  await input(page).fill("Find invoices from last month");
  await input(page).press("Enter");
  await page.getByText("1 email").waitFor();
  await page.locator(".ask-card", { hasText: "Invoice 7" }).waitFor();
  assert.equal(sentOf(env, "ai_chat", 0).length, chats, "a list never asks for a written answer");
});

test("an answer holding markup shows as text and runs nothing", async (env) => {
  const { page } = env;
  const markup = '<img src="x" onerror="window.__ran = 1"> Anna renews the lease.';
  await script(env, [plan("answer", ["lease"], ["Anna"]), JSON.stringify({ answer: markup, points: [], not_found: false })]);
  await page.getByRole("button", { name: "New chat" }).click();
  await input(page).fill("What did Anna say about the lease?");
  await input(page).press("Enter");
  await until(async () => (await page.locator(".ask-done").count()) > 0, "the answer");
  assert.equal(await page.locator(".ask-done img").count(), 0);
  assert.equal(await page.evaluate(() => window.__ran ?? 0), 0);
});

test("Ask about this conversation shows its subject and Ask about everything clears it", async (env) => {
  const { page } = env;
  await page.getByRole("button", { name: /All Inbox/ }).first().click();
  await page.locator("button.thread", { hasText: "The lease" }).first().click();
  const subject = (await page.locator(".reader-subject").innerText()).trim();
  await page.getByRole("button", { name: "AI", exact: true }).click();
  await page.getByRole("menuitem", { name: "Ask about this conversation" }).click();
  await page.getByText(`About ${subject}`).waitFor();
  await page.getByRole("button", { name: "Ask about everything" }).click();
  await until(async () => (await page.getByText(`About ${subject}`).count()) === 0, "the about line gone");
});

test("a search that finds nothing offers the chat in the reader column, asking in the search's scope", async (env) => {
  const { page } = env;
  await script(env, [plan("list", ["porter"])]);
  await page.getByRole("button", { name: /All Inbox/ }).first().click();
  const box = page.getByRole("searchbox", { name: "Search all email" });
  await box.click();
  await box.fill("zebra quantum");
  await box.press("Enter");
  await page.locator(".reader-ask").getByText("Didn't find what you're looking for?").waitFor();
  const since = Date.now();
  await page.locator(".reader-ask").getByRole("textbox", { name: "Ask about your email" }).fill("Where are the keys?");
  await page.locator(".reader-ask").getByRole("button", { name: "Send" }).click();
  await until(() => sentOf(env, "ai_ask_sources", since).length === 1, "the question sent");
  assert.equal(sentOf(env, "ai_ask_sources", since)[0].args.scope, null, "a search of all inboxes asks all of them");
  await page.locator(".reader-ask .ask-done").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /Ask AI/ }).first().click();
});

test("with ai_chat off, asking fails with the way to the settings and no chat shows under search results", async (env) => {
  const { page } = env;
  await env.core.call("set_setting", { key: "ai_chat", value: "off" });
  try {
    await input(page).fill("What did Anna say about the lease?");
    await input(page).press("Enter");
    await page.getByText("This is turned off in Settings › AI.").waitFor();
    await page.getByRole("button", { name: "Open AI settings" }).waitFor();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    // The settings the page reads change on its next load: the panel under results then stays away.
    await page.reload();
    await addProbe(page, env);
    await page.locator("button.thread").first().waitFor();
    const box = page.getByRole("searchbox", { name: "Search all email" });
    const since = Date.now();
    await box.fill("zebra quantum");
    await box.press("Enter");
    await until(() => env.sent.some((c) => c.cmd === "search_mail" && c.at >= since && c.answeredAt !== null), "the search answered");
    await page.locator(".reader-column").waitFor();
    assert.equal(await page.locator(".reader-ask").count(), 0, "no chat under the results with ai_chat off");
  } finally {
    await env.core.call("set_setting", { key: "ai_chat", value: "on" });
  }
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver("u1", "INBOX", mail({ from: "Anna Berg <anna@example.net>", subject: "The lease", id: "lease1", text: "I will renew the lease for another year." }));
    await dovecot.deliver("u1", "INBOX", mail({ from: "Anna Berg <anna@example.net>", subject: "Lease keys", id: "lease2", text: "The lease keys are with the porter; I will renew the lease." }));
    await dovecot.deliver("u1", "INBOX", mail({ from: "Shop <billing@shop.example>", subject: "Invoice 7", id: "inv7", text: "Your invoice is attached." }));
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1320, height: 860 } });
    env.page = await env.ctx.newPage();
    return { close: () => env.ctx.close() };
  },
});
