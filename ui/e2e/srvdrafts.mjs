// End-to-end run of drafts kept on the server, in Debian's chromium against the real core (its own
// core host from an empty data folder) and the tests' Dovecot: a draft saved through the page
// reaches the account's Drafts folder on the page's own due tick, once it has settled. The core's
// clock is moved past the settle time through the core host, not waited out.
//
//   node e2e/srvdrafts.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addProbe, connectInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-srvdrafts");

const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 100);
const ticks = (env, after = 0) => env.sent.filter((c) => c.cmd === "due_tick" && c.at >= after);
const draftsOnServer = async (env) => (await env.dovecot.status("u1")).Drafts ?? 0;

test("a saved draft, once settled on the core's clock, is put in Drafts once by the page's next tick", async (env) => {
  const page = await openPage(env.ctx, env);
  await page.getByText("Welcome to Velmio").waitFor();
  await connectInbox(page, env, 1);
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  // The frame's tick runs at once with quiet now off outside quiet hours.
  await until(() => ticks(env).some((c) => c.answeredAt !== null), "the frame's first due tick");
  assert.deepEqual(ticks(env)[0].args, { quiet_now: false });

  const draft = await page.evaluate(async () => {
    const api = window.velmioProbe.api;
    const accounts = await api.listAccounts();
    const d = await api.draftNew(accounts[0].id, "new");
    return api.draftSave({
      id: d.id,
      account_id: accounts[0].id,
      to: [{ name: "Ann", address: "ann@example.org" }],
      subject: "Kept on the server",
      text: "See you at noon.",
      html: "<p>See you at noon.</p>",
    });
  });
  // Saved just now: nothing on the server yet; the core's clock then goes past the settle time, so
  // the page's next tick (whenever it comes in its 30 s) uploads it.
  assert.equal(await draftsOnServer(env), 0);
  const moved = await env.core.advanceClock(25);
  assert.ok(moved.ok?.now > 0, JSON.stringify(moved));
  const advanced = Date.now();
  await until(() => ticks(env, advanced).some((c) => c.answeredAt !== null), "the page's next tick", 35_000);
  assert.equal(await draftsOnServer(env), 1);
  const [fetched] = await imap(env.dovecot.port, "u1", "secret-1", [
    "SELECT Drafts",
    "FETCH 1 (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID)])",
  ]).then((out) => out.slice(1));
  assert.match(fetched, /\\Draft/);
  assert.match(fetched, /\\Seen/);
  assert.match(fetched, /Subject: Kept on the server/);
  assert.match(fetched, /Message-ID: <draft-[0-9a-f]{32}@example\.org>/);
  const stored = await page.evaluate((id) => window.velmioProbe.api.draftGet(id), draft.id);
  assert.equal(stored.subject, "Kept on the server");

  // Unchanged, it is not uploaded again.
  const later = Date.now();
  await until(() => ticks(env, later).some((c) => c.answeredAt !== null), "one more tick", 35_000);
  assert.equal(await draftsOnServer(env), 1);
  await page.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver(
      "u1",
      "INBOX",
      `From: Ann <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Hello\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <hello@example.org>\r\n\r\nHello.\r\n`,
    );
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    return { close: () => env.ctx.close() };
  },
});
