// End-to-end run of invitations in mail over the real core: an invitation delivered to Dovecot
// shows its card in the reader (title, time in the browser's zone, organiser); Yes is pressed, the
// tests' SMTP server gets the REPLY and the Calendar view shows the meeting; an invitation in Spam
// shows the suspicious note and no answers; the organiser's cancellation removes the meeting from
// the view; and a message whose only attachment is a PDF never asks the core about an invitation.
//
//   node e2e/invitations.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-invitations");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const ZONE = "Europe/Berlin";
const TITLE = "Budget review";
const USER = ["u1", "right-password"];
/** Today at 12:00 UTC: today in the browser's zone too. */
const NOON = (() => {
  const d = new Date();
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), 12) / 1000;
})();
const stamp = (s) => new Date(s * 1000).toISOString().replace(/[-:]/g, "").replace(/\.\d+/, "");

const calendarText = (method, uid) =>
  `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//EN\r\nMETHOD:${method}\r\nBEGIN:VEVENT\r\nUID:${uid}\r\n` +
  `DTSTAMP:20260101T000000Z\r\nDTSTART:${stamp(NOON)}\r\nDTEND:${stamp(NOON + 3600)}\r\nSUMMARY:${TITLE}\r\n` +
  `LOCATION:Room 4\r\nORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:u1@example.org\r\n` +
  `SEQUENCE:0\r\n${method === "CANCEL" ? "STATUS:CANCELLED\r\n" : ""}END:VEVENT\r\nEND:VCALENDAR\r\n`;

/** A mail from Ann carrying the calendar text as an alternative part. */
const invitation = (subject, method, uid) =>
  `From: Ann Lee <ann@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\n` +
  `Message-ID: <${subject.replace(/\W/g, "-")}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n` +
  `--a\r\nContent-Type: text/plain\r\n\r\nYou're invited.\r\n--a\r\nContent-Type: text/calendar; charset=utf-8; method=${method}\r\n\r\n` +
  `${calendarText(method, uid)}\r\n--a--\r\n`;

const withPdf = (subject) =>
  `From: Ann Lee <ann@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\n` +
  `Message-ID: <pdf-only@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n` +
  `--m\r\nContent-Type: text/plain\r\n\r\nThe agenda is attached.\r\n--m\r\nContent-Type: application/pdf; name="agenda.pdf"\r\n` +
  `Content-Disposition: attachment; filename="agenda.pdf"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n`;

const sidebar = (page) => page.locator("nav.frame-sidebar");
const card = (page) => page.locator(".invitation-card");
const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

async function openInbox(env) {
  const ctx = await newContext(env, { timezoneId: ZONE });
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page };
}

async function openConversation(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
}

/** The meeting's chips in the Calendar view. */
async function chipsInCalendar(page) {
  const row = sidebar(page).getByRole("button", { name: "Calendar" });
  if ((await row.count()) === 0) await sidebar(page).getByRole("button", { name: "More" }).click();
  await row.click();
  const grid = page.getByRole("grid", { name: "Calendar" });
  await grid.waitFor();
  return grid.locator(".calendar-chip", { hasText: TITLE });
}

test("an invitation shows its card; Yes is pressed, the organiser gets the REPLY and the calendar the meeting", async (env) => {
  const { ctx, page } = await openInbox(env);
  await openConversation(page, "Invitation: Budget review");
  await card(page).waitFor();
  assert.equal(await card(page).locator(".invitation-card-title").textContent(), TITLE);
  const when =
    new Intl.DateTimeFormat("en-US", { dateStyle: "full", timeStyle: "short", timeZone: ZONE }).format(new Date(NOON * 1000)) +
    " – " +
    new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", timeZone: ZONE }).format(new Date((NOON + 3600) * 1000));
  assert.equal(await card(page).locator(".invitation-card-time").textContent(), when);
  assert.equal(await card(page).locator(".invitation-card-from").textContent(), "From Ann Lee (ann@example.org)");
  await page.screenshot({ path: join(artifacts, "invitation-card.png") });
  const yes = card(page).getByRole("button", { name: "Yes", exact: true });
  assert.equal(await yes.getAttribute("aria-pressed"), "false");
  await yes.click();
  await until(async () => (await yes.getAttribute("aria-pressed")) === "true", "Yes pressed");
  await until(() => env.smtp.delivered().length === 1, "the REPLY at the SMTP server");
  const [reply] = env.smtp.delivered();
  assert.deepEqual(reply.rcpt_tos, ["ann@example.org"]);
  assert.match(reply.data, /Subject: Accepted: Budget review/);
  assert.match(reply.data, /METHOD:REPLY/);
  assert.match(reply.data, /PARTSTAT=ACCEPTED/);
  await until(async () => (await (await chipsInCalendar(page)).count()) === 1, "the meeting in the Calendar view");
  await ctx.close();
});

test("an invitation in Spam shows the suspicious note and no answers", async (env) => {
  const { ctx, page } = await openInbox(env);
  await sidebar(page).getByRole("button", { name: /^Spam/ }).first().click();
  await openConversation(page, "Invitation: Budget review (again)");
  await card(page).waitFor();
  await card(page).getByText("This email looks suspicious, so it can't be answered from here.").waitFor();
  assert.equal(await card(page).getByRole("button", { name: "Yes", exact: true }).count(), 0);
  await ctx.close();
});

test("the organiser's cancellation says it was called off, and Remove from calendar takes it away", async (env) => {
  const { ctx, page } = await openInbox(env);
  await openConversation(page, "Cancelled: Budget review");
  await card(page).getByText("This was called off.").waitFor();
  await card(page).getByRole("button", { name: "Remove from calendar" }).click();
  await card(page).getByText("Removed from your calendar.").waitFor();
  await until(async () => (await (await chipsInCalendar(page)).count()) === 0, "the meeting gone from the Calendar view");
  await ctx.close();
});

test("a message whose only attachment is a PDF never asks about an invitation", async (env) => {
  const { ctx, page } = await openInbox(env);
  const since = Date.now();
  await openConversation(page, "Agenda attached");
  await page.locator(".reader-column[data-open]").getByText("agenda.pdf").first().waitFor();
  await page.waitForTimeout(500);
  assert.equal(sentOf(env, "invite_for_message", since).length, 0);
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser(...USER);
    await dovecot.deliver("u1", "INBOX", invitation("Invitation: Budget review", "REQUEST", "budget-1"));
    await dovecot.deliver("u1", "INBOX", invitation("Cancelled: Budget review", "CANCEL", "budget-1"));
    await dovecot.deliver("u1", "INBOX", withPdf("Agenda attached"));
    await dovecot.deliver("u1", "Junk", invitation("Invitation: Budget review (again)", "REQUEST", "budget-2"));
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await addInbox(page, env, { user: USER[0], password: USER[1], smtpPort: env.smtp.ports.plain });
    await ctx.close();
    return { close: () => env.smtp.close() };
  },
});
