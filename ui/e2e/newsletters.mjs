// End-to-end run of Newsletters over list mail synced from Dovecot, in Debian's chromium with the
// real core: the senders listed one line per sender of an organisation; leaving a one-click
// sender after the toast's 6 s, the POST reaching a loopback HTTPS endpoint (its certificate made
// for the run and trusted by the core host alone); leaving a mailto sender with their mail moved to
// Archive, the request e-mail at aiosmtpd and the mail in Archive on the server; a page-only
// sender's page opened by the page (the core host has no opener) in a new window without opener
// or referrer; "Let back in"; a sender's mail and the way back; and "Unsubscribe" in the reader,
// which a risky message and one without a way out do not offer.
//
//   node e2e/newsletters.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeCertificate } from "./fixture-server.mjs";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, openAppOnClock, until as waitUntil } from "./harness.mjs";
import { imap, startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-newsletters");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

// The lists' endpoint: filled in once it listens, before the mail is seeded.
let base = "";
const oneClick = (name) => [`List-Unsubscribe: <${base}/one-click/${name}>`, "List-Unsubscribe-Post: List-Unsubscribe=One-Click"];

const SENDERS = {
  deals: { name: "Daily Deals", address: "deals@deals.example", subject: "Today's deals", headers: () => oneClick("deals") },
  digest: { name: "Weekly Digest", address: "digest@digest.example", subject: "This week", headers: () => oneClick("digest") },
  club: { name: "Club News", address: "news@club.example", subject: "Club evening", headers: () => ["List-Unsubscribe: <mailto:leave@club.example?subject=unsubscribe%20me>"] },
  shop: { name: "Big Shop", address: "offers@bigshop.example", subject: "Big sale", headers: () => [`List-Unsubscribe: <${base}/page/bigshop>`] },
  acmeNews: { name: "Acme", address: "news@mail.acme.co.uk", subject: "Acme news", headers: () => oneClick("acme-news") },
  acmeShop: { name: "Acme", address: "deals@shop.acme.co.uk", subject: "Acme deals", headers: () => oneClick("acme-shop") },
  // A list without a way out, and a warned one (its name shows another address): neither is offered.
  plain: { name: "Plain List", address: "list@plain.example", subject: "Plain list mail", headers: () => ["List-Id: <plain.list.example>"] },
  risky: { name: "alerts@bank.test", address: "statements@other.test", subject: "Your statement", headers: () => oneClick("risky") },
};

let serial = 0;
function message(s, minutesAgo) {
  serial++;
  return (
    `From: "${s.name}" <${s.address}>\r\nTo: u1@example.org\r\nSubject: ${s.subject}\r\n` +
    `Date: ${new Date(Date.now() - minutesAgo * 60_000).toUTCString()}\r\nMessage-ID: <news-${serial}@example.org>\r\n` +
    s.headers().join("\r\n") +
    `\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello from ${s.name}.\r\n`
  );
}

/** The lists' loopback HTTPS endpoint: 200 to everything, each request kept with its body. */
async function startEndpoint() {
  const dir = mkdtempSync(join(tmpdir(), "velmio-e2e-lists-"));
  const { key, cert } = makeCertificate(dir);
  const requests = [];
  const server = createServer({ key, cert }, (req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(parts).toString() });
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Unsubscribed</title><p>You are off the list.</p>");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `https://127.0.0.1:${server.address().port}`;
  return {
    requests,
    args: ["--one-click-ca", join(dir, "cert.pem")],
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const posts = (env, path) => env.hostPeer.requests.filter((r) => r.method === "POST" && r.url === path);

/** Numbers of the messages in a folder whose subject holds `subject`. */
async function found(env, folder, subject) {
  const [, answer] = await imap(env.dovecot.port, "u1", "right-password", [`EXAMINE "${folder}"`, `SEARCH SUBJECT "${subject}"`]);
  const line = answer.split("\r\n").find((l) => l.startsWith("* SEARCH")) ?? "* SEARCH";
  return line.slice("* SEARCH".length).trim().split(/\s+/).filter(Boolean).length;
}

const openMain = (env) => openAppOnClock(env);

const sidebar = (page) => page.locator("nav.frame-sidebar");
const lineOf = (page, name) => page.locator("tr.news-line", { has: page.locator(".news-name", { hasText: new RegExp(`^${name}$`) }) });
const names = (page) => page.locator("tr.news-line .news-name").allTextContents();
const tab = (page, name) => page.getByRole("tablist", { name: "Newsletters" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const notice = (page) => page.locator(".notice-toast");

async function openNewsletters(page) {
  await sidebar(page).getByRole("button", { name: /^Newsletters/ }).click();
  await page.clock.runFor(300);
  await page.locator("tr.news-line").first().waitFor();
}

test("the seeded inbox is added and synced", async (env) => {
  const ctx = await newContext(env);
  const page = await ctx.newPage();
  await page.goto(env.fixture.origin + "/");
  await addProbe(page, env);
  await addInbox(page, env, { password: "right-password", smtpPort: env.smtp.ports.plain });
  await until(async () => (await page.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length === 8, "the synced inbox");
  await ctx.close();
});

test("Newsletters lists the senders with a way out, one line per sender of an organisation", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  assert.deepEqual((await names(page)).sort(), ["Acme", "Big Shop", "Club News", "Daily Deals", "Weekly Digest"]);
  assert.equal(await lineOf(page, "Acme").locator(".news-second").textContent(), "2 addresses at acme.co.uk");
  assert.equal(await lineOf(page, "Club News").locator(".news-second").textContent(), SENDERS.club.address);
  assert.equal(await tab(page, "Subscribed").textContent(), "Subscribed5");
  await page.screenshot({ path: join(artifacts, "newsletters.png") });
  await ctx.close();
});

test("leaving the one-click sender shows it as Unsubscribed after the toast's 6 s, and the list got its POST", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  await lineOf(page, "Daily Deals").getByRole("button", { name: "Unsubscribe from Daily Deals" }).click();
  await page.getByText("Unsubscribed from Daily Deals.").waitFor();
  await page.clock.runFor(5_000);
  assert.equal(posts(env, "/one-click/deals").length, 0, "posted before the toast's time");
  await page.clock.runFor(1_500);
  await until(() => posts(env, "/one-click/deals").length === 1, "the one-click POST");
  const [post] = posts(env, "/one-click/deals");
  assert.equal(post.body, "List-Unsubscribe=One-Click");
  assert.equal(post.headers["content-type"], "application/x-www-form-urlencoded");
  await tab(page, "Unsubscribed").click();
  await lineOf(page, "Daily Deals").getByText("Unsubscribed", { exact: true }).waitFor();
  await ctx.close();
});

test("leaving the mailto sender with their mail archived sends the request e-mail and moves the mail to Archive", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  await lineOf(page, "Club News").getByRole("checkbox", { name: "Choose Club News" }).check();
  const bar = page.getByRole("toolbar", { name: "Chosen senders" });
  assert.equal(await bar.getByRole("checkbox", { name: "Also archive their emails" }).isChecked(), true);
  await bar.getByRole("button", { name: "Unsubscribe", exact: true }).click();
  await page.getByText("Unsubscribed from Club News. Their emails are going to Archive.").waitFor();
  await page.clock.runFor(6_500);
  const requests = () => env.smtp.delivered().filter((m) => m.rcpt_tos.includes("leave@club.example"));
  await until(() => requests().length === 1, "the request e-mail at the SMTP server");
  assert.match(requests()[0].data, /^Subject: unsubscribe me\r?$/m);
  await until(async () => (await found(env, "Archive", SENDERS.club.subject)) === 1 && (await found(env, "INBOX", SENDERS.club.subject)) === 0, "their mail in Archive");
  await tab(page, "Unsubscribed").click();
  await lineOf(page, "Club News").waitFor();
  await ctx.close();
});

test("a page-only sender's page opens in a new window with no opener and no referrer", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  const opening = ctx.waitForEvent("page");
  await lineOf(page, "Big Shop").getByRole("button", { name: "Unsubscribe from Big Shop" }).click();
  const opened = await opening;
  await opened.waitForURL(`${base}/page/bigshop`);
  await notice(page).getByText("Their unsubscribe page opened in a new tab.").waitFor();
  const visit = env.hostPeer.requests.find((r) => r.url === "/page/bigshop");
  assert.equal(visit.method, "GET");
  assert.equal(visit.headers.referer, undefined);
  assert.equal(await opened.evaluate(() => window.opener), null);
  await ctx.close();
});

test("Let back in moves a left sender back to Subscribed", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  await tab(page, "Unsubscribed").click();
  await lineOf(page, "Daily Deals").getByRole("button", { name: "Let back in" }).click();
  await notice(page).getByText("Daily Deals can reach your inbox again.").waitFor();
  await lineOf(page, "Daily Deals").waitFor({ state: "detached" });
  await tab(page, "Subscribed").click();
  await lineOf(page, "Daily Deals").waitFor();
  await ctx.close();
});

test("a sender's line shows the mail of all its addresses, and Back returns to the search", async (env) => {
  const { ctx, page } = await openMain(env);
  await openNewsletters(page);
  await page.getByRole("searchbox", { name: "Search newsletters" }).fill("acme");
  assert.deepEqual(await names(page), ["Acme"]);
  await lineOf(page, "Acme").locator(".news-who").click();
  await page.clock.runFor(500);
  await page.locator("button.thread", { hasText: SENDERS.acmeShop.subject }).waitFor();
  await page.locator("button.thread", { hasText: SENDERS.acmeNews.subject }).waitFor();
  assert.equal(await page.locator("button.thread").count(), 2);
  await page.locator(".frame-list").getByRole("button", { name: "Back", exact: true }).click();
  await page.clock.runFor(300);
  await lineOf(page, "Acme").waitFor();
  assert.equal(await page.getByRole("searchbox", { name: "Search newsletters" }).inputValue(), "acme");
  await ctx.close();
});

test("Unsubscribe in the reader asks first, then says it's done and the list got its POST", async (env) => {
  const { ctx, page } = await openMain(env);
  await page.locator("button.thread", { hasText: SENDERS.digest.subject }).click();
  await page.clock.runFor(300);
  const card = page.locator("article.message-card-open");
  await card.getByRole("button", { name: "Unsubscribe", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Unsubscribe from Weekly Digest?" });
  await dialog.getByText("This tells the sender to stop emailing this address.").waitFor();
  await dialog.getByRole("button", { name: "Yes, unsubscribe" }).click();
  await notice(page).getByText("You're unsubscribed. It can take a few days to stop.").waitFor();
  assert.equal(posts(env, "/one-click/digest").length, 1);
  await ctx.close();
});

test("a risky message and one without a way out offer no Unsubscribe", async (env) => {
  const { ctx, page } = await openMain(env);
  for (const s of [SENDERS.risky, SENDERS.plain]) {
    await page.locator("button.thread", { hasText: s.subject }).click();
    await page.clock.runFor(300);
    const card = page.locator("article.message-card-open");
    await card.getByText(`Hello from ${s.name}.`).waitFor();
    assert.equal(await card.getByRole("button", { name: "Unsubscribe", exact: true }).count(), 0, s.name);
  }
  assert.equal(posts(env, "/one-click/risky").length, 0);
  await ctx.close();
});

run({
  crashSummary: true,
  keepArtifacts: true,
  hostPeer: startEndpoint,
  async seed(dovecot) {
    await dovecot.addUser("u1", "right-password");
    for (const f of ["Archive", "Sent", "Drafts", "Trash", "Junk"]) await dovecot.addFolder("u1", f);
    const order = ["deals", "digest", "club", "shop", "acmeNews", "acmeShop", "plain", "risky"];
    for (const [i, key] of order.entries()) await dovecot.deliver("u1", "INBOX", message(SENDERS[key], 80 - i * 5));
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
