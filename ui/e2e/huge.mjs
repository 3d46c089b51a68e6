// End-to-end run of an over-large message: an 8 MB report (61,842 table rows, each with its own
// style) whose body waits on the server until its card opens. The reader draws its header at once,
// the page keeps answering clicks while the body is fetched and prepared, and what is drawn is a
// cut of the text with the whole original one click away; once stored, such a body stays out of
// the conversation's answer and the card fetches it. Debian's chromium over the real core and
// Dovecot.
//
//   node e2e/huge.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { connectInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-huge");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

const SUBJECT = "Quarterly shipment report";
const ROWS = 61_842;
// From the click on the conversation to its card's header: nothing about the body may hold it up.
const HEADER_WITHIN_MS = 3_000;
// From the click to the drawn cut: the core's fetch over loopback IMAP (of a sanitizer build)
// and the page's preparation of a cut.
const BODY_WITHIN_MS = 60_000;
// The longest a click on the sidebar may wait for the page while the body loads: a blocked page
// is what the user notices, and a few frames' worth of work at a time is not.
const CLICK_ANSWERED_WITHIN_MS = 500;

/** The report as one multipart message of about 8 MB: a text part and an HTML table. */
function report() {
  const rows = [];
  const lines = [];
  for (let i = 1; i <= ROWS; i++) {
    const shade = i % 2 ? "#ffffff" : "#f4f6f8";
    rows.push(`<tr style="background-color:${shade};color:#333;border-bottom:1px solid #e3e3e3"><td>${i}</td><td>Crate ${i * 7}</td><td>Dock ${i % 40}</td></tr>`);
    lines.push(`${i}  Crate ${i * 7}  Dock ${i % 40}`);
  }
  const html = `<html><body><p>Shipments this quarter:</p><table>\r\n${rows.join("\r\n")}\r\n</table></body></html>`;
  return (
    `From: Reports <reports@example.org>\r\nTo: u1@example.org\r\nSubject: ${SUBJECT}\r\n` +
    `Date: ${new Date(Date.UTC(2001, 2, 1, 9)).toUTCString()}\r\nMessage-ID: <report-1@example.org>\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/alternative; boundary="b1"\r\n\r\n` +
    `--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nShipments this quarter:\r\n${lines.join("\r\n")}\r\n` +
    `--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n${html}\r\n--b1--\r\n`
  );
}

test("an 8 MB report shows its header at once, answers sidebar clicks while it loads, and draws a cut with Show the original", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await page.locator("button.thread", { hasText: SUBJECT }).first().waitFor();
  // How long each click on the sidebar waited for the page (the event's time is when it was sent).
  await page.evaluate(() => {
    window.clickWaits = [];
    document.querySelector(".sidebar").addEventListener("click", (e) => window.clickWaits.push(performance.now() - e.timeStamp), true);
  });
  // A spot of the sidebar that does nothing when clicked: only the page's answer is measured.
  const box = await page.locator(".sidebar .nav-section-label").first().boundingBox();
  assert.ok(box, "the sidebar's Folders label is on screen");

  const started = Date.now();
  await page.locator("button.thread", { hasText: SUBJECT }).first().click();
  await page.locator(".reader-column[data-open] .message-card-head").waitFor({ timeout: HEADER_WITHIN_MS });
  const header = Date.now() - started;

  // Click the sidebar every quarter second until the body is drawn (or the bound passes).
  let clicks = 0;
  let drawn = false;
  while (!drawn && Date.now() - started < BODY_WITHIN_MS) {
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    clicks++;
    await new Promise((r) => setTimeout(r, 250));
    drawn = await page.locator('.message-card [data-note="cut"]').isVisible();
  }
  const body = Date.now() - started;
  assert.ok(drawn, `the cut is drawn within ${BODY_WITHIN_MS} ms`);
  const waits = await page.evaluate(() => window.clickWaits);
  assert.equal(waits.length, clicks, "every click reached the page");
  const longest = Math.max(...waits);
  assert.ok(longest < CLICK_ANSWERED_WITHIN_MS, `a sidebar click waited ${Math.round(longest)} ms`);
  console.log(`     header ${header} ms, body ${body} ms, ${clicks} clicks, longest wait ${Math.round(longest)} ms`);

  const card = page.locator(".message-card-open");
  const shown = (await card.locator("pre.mail-text").textContent()).replaceAll("\r\n", "\n");
  assert.ok(shown.startsWith("Shipments this quarter:\n1  Crate 7  Dock 1\n"), shown.slice(0, 80));
  assert.ok(shown.length < 250_000 && !shown.includes(`${ROWS}  Crate`), "only a cut of the text is drawn");
  assert.equal(await card.locator("iframe.mail-frame").count(), 0);

  await card.getByRole("button", { name: "Show the original" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  await until(async () => (await dialog.locator("pre.original-source").count()) === 1, "the original's source");
  await ctx.close();
});

test("once stored, the report's conversation comes without its body and the card fetches it", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  const before = env.sent.length;
  await page.locator("button.thread", { hasText: SUBJECT }).first().click();
  await until(() => page.locator('.message-card [data-note="cut"]').isVisible(), "the cut, drawn again", BODY_WITHIN_MS);
  const sent = env.sent.slice(before);
  // The core host answers {ok} or {err}.
  const threads = sent.filter((c) => c.cmd === "get_thread" && c.answer?.ok?.some((m) => m.subject === SUBJECT));
  assert.ok(threads.length > 0, "the conversation was asked for");
  for (const t of threads) {
    assert.equal(t.answer.ok.find((m) => m.subject === SUBJECT).body, null, "the stored 8 MB body stays out of the conversation");
    assert.ok(JSON.stringify(t.answer).length < 100_000, "the conversation's answer is small");
  }
  assert.ok(sent.some((c) => c.cmd === "fetch_body"), "the card fetched the body");
  const shown = await page.locator(".message-card-open pre.mail-text").textContent();
  assert.ok(shown.startsWith("Shipments this quarter:"), shown.slice(0, 80));
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    // An old arrival date: the sync leaves the body on the server until the card asks for it.
    const raw = report();
    await imap(dovecot.port, "u1", "secret-1", [`APPEND INBOX (\\Seen) "01-Mar-2001 10:00:00 +0000" {${Buffer.byteLength(raw)}+}\r\n${raw}`]);
  },
  async prepare(env) {
    const ctx = await newContext(env);
    await connectInbox(await openPage(ctx, env), env, 1, { atLeast: true, within: 60_000 });
    await ctx.close();
  },
});
