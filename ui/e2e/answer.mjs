// End-to-end run of the quick answer in Debian's chromium against the real core and Dovecot, with
// the tests' account server as the cloud AI service: the core host is started pointing at it and
// its "cloud_session" fixture signs this computer in, so "ai_ask" goes through the real client
// with the session as its bearer token. Ctrl+K, a question, "Ask AI: …", the dialog's three
// states (each step held back by the harness until the page has shown the one before), the
// answer's rows with their values, a row opening its conversation, and no "Ask AI" row with
// ai_chat off. The tests run in order on one inbox.
//
//   node e2e/answer.mjs                (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, messageIds, newContext, testProgram } from "./harness.mjs";
import { imap, imapDate, startAccountServer } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-answer");

const SESSION = "sess-e2e-answer-5c1";
const QUESTION = "how much did I spend on flights";
const DAY = 86_400_000;

function mail({ from, subject, id, ago, text }) {
  return (
    `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(Date.now() - ago).toUTCString()}\r\n` +
    `Message-ID: <${id}@example.net>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${text}\r\n`
  );
}

const FLIGHTS = [
  { subject: "Your flight to Oslo", id: "oslo", ago: 3 * DAY, text: "Thanks for flying with us. Your flight to Oslo cost EUR 180." },
  { subject: "Your flight to Rome", id: "rome", ago: 2 * DAY, text: "Thanks for flying with us. Your flight to Rome cost EUR 240." },
  { subject: "Your flight to Lisbon", id: "lisbon", ago: 1 * DAY, text: "Thanks for flying with us. Your flight to Lisbon cost EUR 820." },
];

// The fast model's plan of the question (the core host's scripted model answers it): the words
// to look for.
const plan = (words) =>
  JSON.stringify({ answer: "answer", names: [], topics: words.map((w) => ({ words: [w] })), when: "", after: "", before: "", waiting_on_me: false, upcoming: false, latest: false, about_itself: false });

/** Holds a command's answers until `open()`. */
function hold(env, cmd) {
  let open;
  const gate = new Promise((r) => (open = r));
  env.override(cmd, async (args) => {
    await gate;
    return env.core.call(cmd, args);
  });
  return () => {
    open();
    env.override(cmd, null);
  };
}

async function askFromTheBar(page, text) {
  await page.keyboard.press("Control+k");
  const bar = page.getByRole("textbox", { name: "Type a command" });
  await bar.fill(text);
  return page.getByRole("dialog", { name: "Command bar" });
}

test("Ctrl+K and Ask AI: looking, the found emails while reading 3, then the headline and rows that open their email", async (env) => {
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  await connectInbox(page, env, 4);
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  const ids = await messageIds(page);
  const [oslo, rome, lisbon] = FLIGHTS.map((f) => ids[f.subject][0]);
  await env.hostPeer.script("/paid/ask", [
    {
      json: {
        headline: "You spent EUR 1,240 on three flights.",
        items: [
          { id: oslo, title: "Oslo", value: "EUR 180" },
          { id: lisbon, title: "Lisbon", value: "EUR 820" },
          { id: rome, title: "Rome", value: "EUR 240" },
        ],
      },
    },
  ]);

  // The opened conversation's short replies may ask the scripted model first: the plan, whatever
  // asks before it, is the answer it gets.
  await env.core.fixture({ fixture: "ai_script", answers: [plan(["flight"]), plan(["flight"]), plan(["flight"])], piece_ms: 0 });
  const openSources = hold(env, "ai_ask_sources");
  const openAnswer = hold(env, "ai_ask");
  try {
    const bar = await askFromTheBar(page, QUESTION);
    await bar.getByRole("option", { name: `Ask AI: ${QUESTION}` }).click();
    const dialog = page.getByRole("dialog", { name: "Answer" });
    await dialog.getByText("Looking through your email…").waitFor();
    assert.equal(await bar.count(), 0, "the bar closed");
    assert.equal(await dialog.locator(".dialog-title").innerText(), QUESTION);

    openSources();
    await dialog.getByText("Reading 3 emails…").waitFor();
    const waiting = await dialog.locator(".quick-answer-title").allInnerTexts();
    assert.deepEqual([...waiting].sort(), FLIGHTS.map((f) => f.subject).sort());

    openAnswer();
    await dialog.getByText("You spent EUR 1,240 on three flights.").waitFor();
    assert.deepEqual(await dialog.locator(".quick-answer-title").allInnerTexts(), ["Lisbon", "Rome", "Oslo"], "newest first");
    assert.deepEqual(await dialog.locator(".quick-answer-value").allInnerTexts(), ["EUR 820", "EUR 240", "EUR 180"]);
  } finally {
    openSources();
    openAnswer();
  }

  // The request the account server had: the session as the bearer token, the three emails.
  const { requests, problems } = await env.hostPeer.requests();
  const asked = requests.filter((r) => r.path === "/paid/ask");
  assert.equal(asked.length, 1);
  assert.equal(asked[0].headers.authorization, `Bearer ${SESSION}`);
  const body = JSON.parse(asked[0].body);
  assert.equal(body.question, QUESTION);
  assert.deepEqual(body.sources.map((s) => s.id).sort(), [oslo, rome, lisbon].sort());
  assert.deepEqual(problems, []);

  await page.getByRole("dialog", { name: "Answer" }).getByRole("button", { name: /Rome/ }).click();
  await page.locator(".reader-subject", { hasText: "Your flight to Rome" }).waitFor();
  assert.equal(await page.getByRole("dialog", { name: "Answer" }).count(), 0);
});

test("with ai_chat off the command bar has no Ask AI row", async (env) => {
  const { page } = env;
  await page.evaluate(() => window.velmioProbe.api.setSetting("ai_chat", "off"));
  await page.reload({ waitUntil: "domcontentloaded" });
  await page.locator("button.thread").first().waitFor();
  const bar = await askFromTheBar(page, QUESTION);
  await bar.getByRole("option", { name: `Search email for “${QUESTION}”` }).waitFor();
  assert.deepEqual(await bar.getByRole("option").allInnerTexts(), [`Search email for “${QUESTION}”`]);
  await page.keyboard.press("Escape");
});

run({
  crashSummary: true,
  async hostPeer() {
    const server = await startAccountServer(testProgram("velmio-fake-account-server"), ["--session", SESSION]);
    return { ...server, args: server.hostArgs };
  },
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    // Appended with their own dates, so the answer's rows have an order of their own to show.
    for (const f of FLIGHTS) {
      const text = mail({ from: "Skyways <tickets@skyways.example>", ...f });
      await imap(dovecot.port, "u1", "secret-1", [`APPEND "INBOX" (\\Seen) "${imapDate(Date.now() - f.ago)}" {${Buffer.byteLength(text)}+}\r\n${text}`]);
    }
    await dovecot.deliver("u1", "INBOX", mail({ from: "Anna <anna@example.net>", subject: "Lunch", id: "lunch", ago: 3_600_000, text: "Lunch on Friday?" }));
  },
  async prepare(env) {
    const signedIn = await env.core.fixture({ fixture: "cloud_session", token: SESSION });
    assert.deepEqual(signedIn.ok, { signed_in: true }, JSON.stringify(signedIn));
    env.ctx = await newContext(env, { viewport: { width: 1320, height: 860 } });
    env.page = await env.ctx.newPage();
    return { close: () => env.ctx.close() };
  },
});
