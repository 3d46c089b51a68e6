// End-to-end run of sending from the main window in Debian's chromium against the real core, the
// tests' Dovecot and the tests' SMTP server (aiosmtpd): New message in the sidebar, the undo-send
// countdown on the page's fake clock, Undo, a reply written inline in the reader, Forward from the
// row menu, drafts opened and thrown away, a message of the server's Drafts folder reopened, and
// replies from the panel beside the main window (two pages in app-mode emulation).
//
//   node e2e/sending.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, mainInboxCount, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { imap, startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-sending");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

/** The app's page on a fake clock with `user`'s inbox connected (sending through aiosmtpd) and synced. */
async function openSending(env, user) {
  const ctx = await newContext(env);
  const page = await ctx.newPage();
  await page.clock.install();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  const account = await addInbox(page, env, { user, password: "right-password", smtpPort: env.smtp.ports.plain });
  await page.evaluate(() => window.velmioProbe.api.setSetting("undo_send", "10"));
  await page.reload();
  await addProbe(page, env);
  await page.clock.runFor(500);
  await page.locator("button.thread").first().waitFor();
  return { ctx, page, account };
}

/** Picks the account's inbox with its Ctrl+digit key (Ctrl+2 is the first account), then its Drafts folder. */
async function showDraftsOf(page, email) {
  const at = await page.evaluate(async (email) => (await window.velmioProbe.api.listAccounts()).findIndex((a) => a.email === email), email);
  await page.locator(".frame-list").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press(`Control+${at + 2}`);
  await page.clock.runFor(500);
  await page.locator(".frame-sidebar").getByRole("button", { name: /^Drafts/ }).first().click();
  await page.clock.runFor(500);
}

const drafts = (page) => page.evaluate(() => window.velmioProbe.api.draftList());
const deliveredTo = (env, address) => env.smtp.delivered().filter((m) => m.rcpt_tos.includes(address));

/** Writes a new message from the sidebar's New message and presses Send. */
async function writeAndSend(page, to, subject) {
  await page.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  await dialog.getByRole("textbox", { name: "To" }).fill(to);
  await page.keyboard.press("Enter");
  await dialog.getByRole("textbox", { name: "Subject" }).fill(subject);
  await dialog.locator(".editor[role=textbox]").click();
  await page.keyboard.type("Written in the main window.");
  await dialog.getByRole("button", { name: "Send", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

test("New message, Send with a 10 s undo: the toast counts down, then aiosmtpd has it and Sent has its copy", async (env) => {
  const { ctx, page } = await openSending(env, "u1");
  await writeAndSend(page, "ann@example.org", "Counted down");
  const toast = page.locator(".sending-toast");
  await toast.getByText("Sending in 10s").waitFor();
  assert.equal((await drafts(page)).length, 1, "the draft is stored while it waits");
  await page.clock.runFor(4_000);
  await toast.getByText("Sending in 6s").waitFor();
  assert.equal(deliveredTo(env, "ann@example.org").length, 0, "sent before the countdown ended");
  await page.clock.runFor(6_500);
  await until(() => deliveredTo(env, "ann@example.org").length === 1, "the message at the SMTP server");
  assert.match(deliveredTo(env, "ann@example.org")[0].data, /Subject: Counted down/);
  await toast.waitFor({ state: "detached" });
  await until(async () => (await drafts(page)).length === 0, "the drafts emptied");
  await until(async () => ((await env.dovecot.status("u1")).Sent ?? 0) === 1, "the copy in Sent");
  await ctx.close();
});

test("Undo within the countdown sends nothing and brings the draft back to the composer", async (env) => {
  const { ctx, page } = await openSending(env, "u2");
  await writeAndSend(page, "bo@example.org", "Taken back");
  await page.locator(".sending-toast").getByText("Sending in 10s").waitFor();
  await page.clock.runFor(3_000);
  await page.locator(".sending-toast").getByRole("button", { name: "Undo" }).click();
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("textbox", { name: "Subject" }).inputValue(), "Taken back");
  await page.clock.runFor(15_000);
  assert.equal(deliveredTo(env, "bo@example.org").length, 0, "the message went after Undo");
  assert.equal((await drafts(page)).length, 1);
  await ctx.close();
});

test("Reply in the reader writes inline under the conversation, and the answered message is flagged on the server", async (env) => {
  const { ctx, page } = await openSending(env, "u3");
  await page.locator("button.thread", { hasText: "Lunch" }).click();
  await page.locator(".reader").getByRole("button", { name: "Reply", exact: true }).first().click();
  const box = page.locator(".reader .compose-inline");
  await box.waitFor();
  await box.locator(".editor[role=textbox]").click();
  await page.keyboard.type("Noon works.");
  await page.keyboard.press("Control+Enter");
  await box.waitFor({ state: "detached" });
  await page.locator(".sending-toast").getByText("Sending in 10s").waitFor();
  await page.clock.runFor(10_500);
  await until(() => deliveredTo(env, "bea@example.org").length === 1, "the reply at the SMTP server");
  const [reply] = deliveredTo(env, "bea@example.org");
  assert.match(reply.data, /In-Reply-To: <lunch@example\.org>/);
  await until(async () => {
    const [answer] = await imap(env.dovecot.port, "u3", "right-password", ["SELECT INBOX", "FETCH 1 (FLAGS)"]).then((r) => r.slice(1));
    return /\\Answered/.test(answer);
  }, "\\Answered on the server");
  await ctx.close();
});

test("Forward from the row menu; a kept draft opens from Drafts and is thrown away from its menu", async (env) => {
  const { ctx, page } = await openSending(env, "u6");
  await page.locator("button.thread", { hasText: "Minutes" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Forward", exact: true }).click();
  const box = page.locator(".reader .compose-inline");
  await box.waitFor();
  assert.match(await box.getByRole("textbox", { name: "Subject" }).inputValue(), /Minutes/);
  await box.getByRole("button", { name: "Close" }).click();
  await box.waitFor({ state: "detached" });
  // A message closed once written waits in Drafts (a forward closed untouched was thrown away).
  await page.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  const writing = page.getByRole("dialog", { name: "New message" });
  await writing.getByRole("textbox", { name: "To" }).fill("fay@example.org");
  await page.keyboard.press("Enter");
  await writing.getByRole("textbox", { name: "Subject" }).fill("Kept for later");
  await writing.getByRole("button", { name: "Close" }).click();
  let saved = 0;
  await until(async () => {
    saved = (await drafts(page)).find((d) => d.subject === "Kept for later")?.id ?? 0;
    return saved > 0;
  }, "the kept draft in Drafts");
  await showDraftsOf(page, "u6@example.org");
  await page.locator(`.draft-row[data-draft="${saved}"]`).click();
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("textbox", { name: "Subject" }).inputValue(), "Kept for later");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(`.draft-row[data-draft="${saved}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Discard draft" }).click();
  await until(async () => !(await drafts(page)).some((d) => d.id === saved), "the draft thrown away");
  await page.locator(`.draft-row[data-draft="${saved}"]`).waitFor({ state: "detached" });
  await ctx.close();
});

test("a message in the server's Drafts folder opens as a draft to go on writing", async (env) => {
  const { ctx, page } = await openSending(env, "u7");
  await showDraftsOf(page, "u7@example.org");
  await page.locator("button.thread", { hasText: "Half written" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("textbox", { name: "Subject" }).inputValue(), "Half written");
  assert.match(await dialog.locator(".editor").textContent(), /The first half\./);
  await ctx.close();
});

/** `user`'s inbox connected, then a main page and a "?panel" page (on a fake clock) in one app-mode context. */
async function openWithPanel(env, user) {
  const { ctx: setup } = await openSending(env, user);
  await setup.close();
  const ctx = await newContext(env, { app: true });
  const main = await openPage(ctx, env, "/");
  await main.locator(".app-frame").waitFor();
  const panel = await ctx.newPage();
  await panel.clock.install();
  await panel.goto(env.fixture.origin + "/?panel");
  await addProbe(panel, env);
  await panel.setViewportSize({ width: 400, height: 640 });
  return { ctx, main, panel };
}

/** Replies from a panel row's quick action and sends it into the panel's queue. */
async function replyInPanel(panel, subject, text) {
  const row = panel.locator(".panel-thread", { hasText: subject });
  await row.hover();
  await row.locator(".quick-reply").click();
  const box = panel.locator(".panel-writing .compose-inline");
  await box.waitFor();
  await box.locator(".editor[role=textbox]").click();
  await panel.keyboard.type(text);
  await panel.keyboard.press("Control+Enter");
  await box.waitFor({ state: "detached" });
}

test("the panel replies to an unread row; once sent the reply marks it read and the main window's count falls", async (env) => {
  const { ctx, main, panel } = await openWithPanel(env, "u4");
  const inboxCount = () => mainInboxCount(main);
  await panel.locator(".panel-thread", { hasText: "Panel question" }).waitFor();
  await until(async () => (await inboxCount()) > 0, "the main window's unread count");
  const before = await inboxCount();
  await replyInPanel(panel, "Panel question", "Yes, from the panel.");
  await panel.locator(".sending-toast").getByText("Sending in 10s").waitFor();
  await panel.clock.runFor(10_500);
  await until(() => deliveredTo(env, "dee@example.org").length === 1, "the panel's reply at the SMTP server");
  await until(async () => (await inboxCount()) === before - 1, "the main window's count falling");
  await ctx.close();
});

test("a restart asked in the main window waits for both replies queued in the panel to reach aiosmtpd", async (env) => {
  const { ctx, main, panel } = await openWithPanel(env, "u5");
  await panel.locator(".panel-thread", { hasText: "First ask" }).waitFor();
  await replyInPanel(panel, "First ask", "One.");
  await replyInPanel(panel, "Second ask", "Two.");
  assert.equal(await panel.locator(".sending-toast").count(), 2);
  assert.equal(deliveredTo(env, "eve@example.org").length, 0);
  assert.equal(await main.evaluate(() => window.velmioProbe.askPanelToDrain()), "done");
  assert.equal(deliveredTo(env, "eve@example.org").length, 2, "the restart went on before both were sent");
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    for (const user of ["u1", "u2", "u3", "u4", "u5", "u6", "u7"]) await dovecot.addUser(user, "right-password");
    await dovecot.deliver(
      "u6",
      "INBOX",
      `From: Gus <gus@example.org>\r\nTo: u6@example.org\r\nSubject: Minutes\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <minutes@example.org>\r\n\r\nThe minutes.\r\n`,
    );
    await dovecot.deliver(
      "u7",
      "INBOX",
      `From: Hal <hal@example.org>\r\nTo: u7@example.org\r\nSubject: Hi\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <hi-u7@example.org>\r\n\r\nHi.\r\n`,
    );
    await dovecot.deliver(
      "u7",
      "Drafts",
      `From: u7@example.org\r\nTo: Hal <hal@example.org>\r\nSubject: Half written\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <half@example.org>\r\n\r\nThe first half.\r\n`,
    );
    for (const subject of ["First ask", "Second ask"]) {
      await dovecot.deliver(
        "u5",
        "INBOX",
        `From: Eve <eve@example.org>\r\nTo: u5@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <${subject.replace(" ", "-")}@example.org>\r\n\r\nWell?\r\n`,
      );
    }
    await dovecot.deliver(
      "u4",
      "INBOX",
      `From: Dee <dee@example.org>\r\nTo: u4@example.org\r\nSubject: Panel question\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <panel-q@example.org>\r\n\r\nCan you make it?\r\n`,
    );
    for (const user of ["u1", "u2"]) {
      await dovecot.deliver(
        user,
        "INBOX",
        `From: Ann <ann@example.org>\r\nTo: ${user}@example.org\r\nSubject: Hello\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <hello-${user}@example.org>\r\n\r\nHello.\r\n`,
      );
    }
    await dovecot.deliver(
      "u3",
      "INBOX",
      `From: Bea <bea@example.org>\r\nTo: u3@example.org\r\nSubject: Lunch\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <lunch@example.org>\r\n\r\nLunch at noon?\r\n`,
    );
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
