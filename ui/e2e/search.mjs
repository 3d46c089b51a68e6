// End-to-end run of the search box and the command bar: typing a word shows what this computer
// has, then what the mail servers find joins the list (mail seeded on the server after the sync,
// with old dates) and stays when scrolling loads the next page; a third inbox whose server stalls
// every search is named as not checked; matches in Trash and Junk are offered and shown; "Look in"
// narrows to one inbox; Escape goes back to the inbox shown before; Ctrl+K goes to a folder or
// starts a search; a two-word search adds the mail about the same thing (the test core's small
// embedder of synonyms), unless meaning search is off, and a text with a colon never asks. Debian's chromium with a fake page clock, over the real core and Dovecot.
//
//   node e2e/search.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-search");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

/** The local matches: more than the first page of results, all older than the server-only mail. */
const BULK = 310;
const LEDGERS = ["Bulk ledger 2019", "Bulk ledger 2020", "Bulk ledger 2021"];

function mail({ to = "u1@example.org", subject, id, date, text = "See you soon." }) {
  return (
    `From: Ann Lee <ann@example.net>\r\nTo: ${to}\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.net>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${text}\r\n`
  );
}

/**
 * An IMAP server on loopback that signs anyone in, shows an empty INBOX and answers every command
 * at once, except a search for words, which it never answers: the inbox whose server stalls.
 */
async function startStallingServer() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.write("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    let buffer = "";
    socket.on("data", (d) => {
      buffer += d.toString("latin1");
      let at;
      while ((at = buffer.indexOf("\r\n")) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        const [tag, ...rest] = line.split(" ");
        const command = rest.join(" ").toUpperCase();
        if (/SEARCH .*"/.test(command)) continue; // held for ever
        const out = [];
        if (command.startsWith("CAPABILITY")) out.push("* CAPABILITY IMAP4rev1");
        else if (command.startsWith("LIST")) out.push('* LIST (\\HasNoChildren) "/" "INBOX"');
        else if (command.startsWith("SELECT") || command.startsWith("EXAMINE"))
          out.push("* 0 EXISTS", "* 0 RECENT", "* OK [UIDVALIDITY 5] ok", "* OK [UIDNEXT 1] ok");
        else if (command.startsWith("STATUS")) out.push('* STATUS "INBOX" (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 5 UNSEEN 0)');
        else if (command.includes("SEARCH")) out.push("* SEARCH");
        else if (command.startsWith("LOGOUT")) out.push("* BYE");
        socket.write([...out, `${tag} OK done`].map((l) => l + "\r\n").join(""));
        if (command.startsWith("LOGOUT")) socket.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(resolve);
      }),
  };
}

const box = (page) => page.getByRole("searchbox", { name: "Search all email" });
const title = (page) => page.locator(".list-header .list-title");
const subtitle = (page) => page.locator(".list-header .list-subtitle", { hasText: / found$/ });
const foot = (page) => page.locator(".search-foot");
const shownSubjects = (page) => page.evaluate(() => [...document.querySelectorAll("button.thread[data-key]")].map((b) => b.textContent));
const found = async (page) => Number(((await subtitle(page).textContent()) ?? "").replace(/\D/g, ""));
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

/** Types into the search box with real keys, then lets the typed search's timers run. */
async function typeSearch(page, text) {
  await box(page).click();
  await page.keyboard.type(text);
  await page.clock.runFor(800);
}

/** Back to All Inbox with the box empty. */
async function allInbox(page) {
  if ((await box(page).inputValue()) !== "") {
    await box(page).click();
    await page.keyboard.press("Escape");
  }
  await page.locator(".frame-sidebar").getByRole("button", { name: /^All Inbox/ }).first().click();
  await page.clock.runFor(500);
}

test("three inboxes are connected and synced; the ledgers reach the server afterwards", async (env) => {
  const { page } = env;
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  env.u1 = await addInbox(page, env, { user: "u1", password: "secret-1" });
  env.u2 = await addInbox(page, env, { user: "u2", password: "secret-2" });
  await page.evaluate(
    (port) =>
      window.velmioProbe.api.addAccount({
        email: "slow@example.org", imap_host: "127.0.0.1", imap_port: port, security: "plain", username: "slow", password: "pw",
        smtp_host: "", smtp_port: 0, smtp_security: "tls",
      }),
    env.stalling.port,
  );
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  // The start's syncs end before the ledgers arrive, so they live on the server only.
  await until(() => env.core.inFlight("sync_account") === 0, "the start's syncs");
  await until(
    async () => (await page.evaluate(() => window.velmioProbe.api.searchMail({ text: "bulk" }, [], 1000))).threads.length === BULK + 2,
    "every synced match on this computer",
  );
  for (const [i, subject] of LEDGERS.entries())
    await env.dovecot.deliver("u1", "Archive", mail({ subject, id: `ledger${i}`, date: `Mon, 1 Jun ${2019 + i} 09:00:00 +0000` }));
  const local = await page.evaluate(() => window.velmioProbe.api.searchMail({ text: "ledger" }));
  assert.equal(local.threads.length, 0, "the ledgers are not on this computer yet");
});

test("typing shows local results, then the servers' join them and stay as the next page loads; the stalled inbox is named", async (env) => {
  const { page } = env;
  const since = Date.now();
  await typeSearch(page, "bulk");
  await until(async () => (await title(page).textContent()) === "Results", "the search view");
  // The first page of what this computer has: the newest 300 of the 312 matches (u1's and u2's).
  await until(async () => (await subtitle(page).count()) > 0 && (await found(page)) === 300, "300 local results");
  await foot(page).getByText("Checking your mail servers…").waitFor();
  assert.ok(!(await shownSubjects(page)).some((s) => s.includes("Bulk ledger")), "no ledger before the servers answer");
  // The page clock runs on by itself too: a slow keystroke may have searched a shorter text first.
  const mails = sentOf(env, "search_mail", since).filter((c) => c.args.text === "bulk");
  assert.deepEqual(mails[0]?.args, { text: "bulk", account: null, extra_ids: [] });

  // The stalled server holds the answer for the test core's 4 s budget.
  await until(async () => (await shownSubjects(page)).some((s) => s.includes("Bulk ledger 2021")), "the ledgers from the server", 30_000);
  await foot(page).getByText("Couldn't check older email in slow@example.org.", { exact: true }).waitFor();
  assert.equal(await foot(page).getByText("Checking your mail servers…").count(), 0);
  const servers = sentOf(env, "search_servers", since).filter((c) => c.args.text === "bulk");
  assert.equal(servers.length, 1);
  assert.deepEqual(servers[0].answer.ok.unreached, ["slow@example.org"]);

  // Scrolling to the end asks for the next page with the server's finds kept in.
  const list = page.locator(".list .list-body");
  const paged = Date.now();
  for (let i = 0; i < 20 && sentOf(env, "search_mail", paged).length === 0; i++) {
    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.clock.runFor(100);
  }
  await until(() => sentOf(env, "search_mail", paged).some((c) => c.answeredAt !== null), "the next page");
  const page2 = sentOf(env, "search_mail", paged);
  assert.equal(page2.length, 1, "one page per full page");
  assert.equal(page2[0].args.most, 500);
  assert.deepEqual([...page2[0].args.extra_ids].sort(), [...servers[0].answer.ok.extra_ids].sort());
  await until(async () => (await found(page)) === BULK + 2 + LEDGERS.length, "every match after the next page");
  await list.evaluate((el) => el.scrollTo(0, 0));
  await page.clock.runFor(100);
  await until(async () => (await shownSubjects(page)).filter((s) => s.includes("Bulk ledger")).length === LEDGERS.length, "the ledgers still listed");
});

test("the matches in Trash and Junk are counted, and Show them lists them", async (env) => {
  const { page } = env;
  const line = foot(page).getByText("2 more in Trash or Spam");
  await line.waitFor();
  const since = Date.now();
  await foot(page).getByRole("button", { name: "Show them" }).click();
  await page.clock.runFor(100);
  await page.locator(".list .list-body").evaluate((el) => el.scrollTo(0, 0));
  await until(async () => {
    const s = await shownSubjects(page);
    return s.some((t) => t.includes("Bulk leftovers in the bin")) && s.some((t) => t.includes("Bulk offer in junk"));
  }, "the bin's matches listed", 30_000);
  await until(async () => (await foot(page).getByText("more in Trash or Spam").count()) === 0, "no bin count once they are shown", 30_000);
});

test("Look in one inbox narrows the results, All inboxes widens them", async (env) => {
  const { page } = env;
  const lookIn = page.getByRole("combobox", { name: "Look in" });
  await lookIn.selectOption({ label: "u2@example.org" });
  await page.clock.runFor(100);
  await until(async () => (await found(page)) === 2, "u2's two matches");
  assert.ok((await shownSubjects(page)).every((s) => s.includes("Bulk order for u2")));
  await lookIn.selectOption({ label: "All inboxes" });
  await page.clock.runFor(100);
  await until(async () => (await found(page)) === 300, "all inboxes again");
});

test("Escape in the box returns to the inbox that was shown, with the box empty", async (env) => {
  const { page } = env;
  await box(page).click();
  await page.keyboard.press("Escape");
  await page.clock.runFor(300);
  await until(async () => (await title(page).textContent()) === "All Inbox", "All Inbox again");
  assert.equal(await box(page).inputValue(), "");
  assert.equal(await foot(page).count(), 0);
});

test("Ctrl+K, a folder's name and Enter show that folder", async (env) => {
  const { page } = env;
  await allInbox(page);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  const bar = page.getByRole("dialog", { name: "Command bar" });
  await bar.waitFor();
  await until(() => bar.locator("input.command-bar-input").evaluate((el) => el === document.activeElement), "the bar's field focused");
  await page.keyboard.type("go archi");
  assert.equal(await bar.getByRole("option").first().textContent(), "Go to Archive");
  await page.keyboard.press("Enter");
  await page.clock.runFor(500);
  await until(async () => (await title(page).textContent()) === "Archive", "the Archive folder");
  assert.equal(await bar.count(), 0);
  // Found on the server once, the ledgers are on this computer now.
  await until(async () => (await shownSubjects(page)).filter((s) => s.includes("Bulk ledger")).length === LEDGERS.length, "the ledgers in Archive");
});

test("the bar's Search email for fills the box and searches at once, meaning matches included", async (env) => {
  const { page } = env;
  await allInbox(page);
  await page.keyboard.press("Control+k");
  const bar = page.getByRole("dialog", { name: "Command bar" });
  await bar.waitFor();
  // Typed keys go where the focus is: wait for the bar's field to hold it, or the first letters are lost.
  await until(() => bar.locator("input.command-bar-input").evaluate((el) => el === document.activeElement), "the bar's field focused");
  const since = Date.now();
  await page.keyboard.type("ledger 2020");
  await bar.getByRole("option", { name: "Search email for “ledger 2020”" }).click();
  await until(async () => (await box(page).inputValue()) === "ledger 2020", "the text in the box");
  await until(async () => (await shownSubjects(page)).some((s) => s.includes("Bulk ledger 2020")), "the search's result");
  // Two words: the meaning stage asks; the test core's embedder knows none of them, so the core
  // has nothing to add.
  await until(() => sentOf(env, "search_meaning", since).some((c) => c.answeredAt !== null), "the meaning stage", 30_000);
  const meaning = sentOf(env, "search_meaning", since)[0];
  assert.deepEqual(meaning.args, { text: "ledger 2020" });
  assert.deepEqual(meaning.answer.ok, { available: true, ids: [] });
});

test("money back finds the mail that says refund; not with meaning search off; never for a text with a colon", async (env) => {
  const { page } = env;
  await allInbox(page);
  // Each sync works out the newest queued mail, one run at a time: the start's syncs overlapped,
  // so another sync of u2 may be needed before the refund has its vector.
  await until(
    async () =>
      page.evaluate(async (u2) => {
        const api = window.velmioProbe.api;
        if (((await api.searchMeaning("money back")).ids ?? []).length === 1) return true;
        await api.sync(u2);
        return false;
      }, env.u2),
    "the refund's meaning vector",
    30_000,
  );
  let since = Date.now();
  await typeSearch(page, "money back");
  await until(async () => (await shownSubjects(page)).some((s) => s.includes("Your refund is on its way")), "the refund among the results", 30_000);
  await foot(page).getByText("Includes 1 about the same thing.", { exact: true }).waitFor();
  assert.ok(!(await shownSubjects(page)).some((s) => s.includes("Invoice 88")), "mail about something else stays out");
  const asked = sentOf(env, "search_meaning", since);
  assert.deepEqual(asked[0].args, { text: "money back" });
  assert.equal(asked[0].answer.ok.ids.length, 1);
  assert.equal(asked[0].answer.ok.scores.length, 1);

  await page.evaluate(() => window.velmioProbe.api.setSetting("search_meaning", "off"));
  await allInbox(page);
  since = Date.now();
  await typeSearch(page, "money back");
  await until(() => sentOf(env, "search_meaning", since).some((c) => c.answeredAt !== null), "the meaning stage, off", 30_000);
  assert.deepEqual(sentOf(env, "search_meaning", since)[0].answer.ok, { available: false, ids: [] });
  await page.clock.runFor(500);
  assert.ok(!(await shownSubjects(page)).some((s) => s.includes("Your refund")), "nothing added with meaning search off");
  assert.equal(await foot(page).getByText("about the same thing").count(), 0);
  await page.evaluate(() => window.velmioProbe.api.setSetting("search_meaning", "on"));

  await allInbox(page);
  since = Date.now();
  await typeSearch(page, "from:anna refund");
  await until(() => sentOf(env, "search_servers", since).some((c) => c.answeredAt !== null), "the servers' search", 30_000);
  await page.clock.runFor(500);
  assert.equal(sentOf(env, "search_meaning", since).length, 0, "a text with a colon never asks for meaning matches");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.deliver("u1", "INBOX", mail({ subject: "Welcome", id: "w1", date: new Date().toUTCString() }));
    await dovecot.addFolder("u1", "Bulk");
    await dovecot.fill("u1", "Bulk", BULK, "Thu, 5 Jun 2018 10:00:00 +0000");
    await dovecot.deliver("u1", "Trash", mail({ subject: "Bulk leftovers in the bin", id: "t1", date: "Tue, 3 Mar 2026 10:00:00 +0000" }));
    await dovecot.deliver("u1", "Junk", mail({ subject: "Bulk offer in junk", id: "j1", date: "Tue, 3 Mar 2026 11:00:00 +0000" }));
    await dovecot.deliver("u2", "INBOX", mail({ to: "u2@example.org", subject: "Your refund is on its way", id: "r1", date: new Date(Date.now() - 5 * 3_600_000).toUTCString(), text: "We sent the refund for order 5521 to your card." }));
    await dovecot.deliver("u2", "INBOX", mail({ to: "u2@example.org", subject: "Invoice 88 for March", id: "i1", date: new Date(Date.now() - 6 * 3_600_000).toUTCString(), text: "Your invoice is attached." }));
    for (const n of [1, 2])
      await dovecot.deliver("u2", "INBOX", mail({ to: "u2@example.org", subject: `Bulk order for u2 no. ${n}`, id: `o${n}`, date: new Date(Date.now() - n * 3_600_000).toUTCString() }));
  },
  async prepare(env) {
    env.stalling = await startStallingServer();
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 800 } });
    const page = await env.ctx.newPage();
    await page.clock.install();
    env.page = page;
    return {
      close: async () => {
        await env.ctx.close();
        await env.stalling.close();
      },
    };
  },
});
