// End-to-end run of writing mail and using the screens as a user does, in Debian's chromium at
// 1320x860 against the real core, the tests' Dovecot and the tests' SMTP server (aiosmtpd): an
// address typed without Enter goes with the message however it is sent, the floating composer
// stays over the frame, the keys reach the page from a message's frame and the composer's body, a
// sent draft leaves the server's Drafts with the send, the follow-up dialog's rows, the settings
// search, the list's start, and the smaller faults a user meets in the list and the reader.
//
//   node e2e/writing.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { createServer, connect } from "node:net";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-writing");

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const VIEW = { viewport: { width: 1320, height: 860 } };
const PASSWORD = "right-password";

const mail = (from, to, subject, id, body, type = "text/plain") =>
  `From: ${from}\r\nTo: ${to}@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <${id}@example.org>\r\n` +
  `MIME-Version: 1.0\r\nContent-Type: ${type}; charset=utf-8\r\n\r\n${body}\r\n`;

/** The main window of `user`'s inbox (sending through `smtpPort`), sent at once (no undo wait), with
 * the single keys on; `init` runs in the page before it loads. */
async function openMain(env, user, { smtpPort = env.smtp.ports.plain, init, settings = {} } = {}) {
  const ctx = await newContext(env, VIEW);
  if (init) await ctx.addInitScript(init);
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
  await addProbe(page, env);
  const account = await addInbox(page, env, { user, password: PASSWORD, smtpPort });
  await page.evaluate(async (settings) => {
    for (const [key, value] of Object.entries({ undo_send: "0", keyboard_keys: "on", ...settings })) await window.velmioProbe.api.setSetting(key, value);
  }, settings);
  await page.reload();
  await addProbe(page, env);
  await page.locator("button.thread").first().waitFor();
  // The core host is shared by the run: the inbox goes with the test, so the next one's All Inbox
  // and drafts are its own.
  const close = async () => {
    await page.evaluate((id) => window.velmioProbe.api.removeAccount(id), account).catch(() => {});
    await ctx.close();
  };
  return { ctx: { close }, page, account };
}

const deliveredTo = (env, address) => env.smtp.delivered().filter((m) => m.rcpt_tos.includes(address));
const composer = (page) => page.locator(".compose[role=dialog]");

/** New message from the sidebar with a subject and a line of body; the recipients are left to the row. */
async function newMessage(page, subject) {
  await page.locator(".frame-sidebar").getByRole("button", { name: "New message" }).click();
  const dialog = composer(page);
  await dialog.locator(".editor[role=textbox]").waitFor();
  await dialog.getByRole("textbox", { name: "Subject" }).fill(subject);
  await dialog.locator(".editor[role=textbox]").click();
  await page.keyboard.type("Written as a user would.");
  return dialog;
}

// ---------------------------------------------------------------- 1: typed recipients

const typedRows = [
  { how: "the Send button", field: "To", address: "typed-button@example.org", send: (page, d) => d.getByRole("button", { name: "Send", exact: true }).click() },
  { how: "Ctrl+Enter", field: "Cc", address: "typed-keys@example.org", send: (page) => page.keyboard.press("Control+Enter") },
  {
    how: "the Send later menu",
    field: "Bcc",
    address: "typed-later@example.org",
    send: async (page, d) => {
      await d.getByRole("button", { name: "Send later" }).click();
      await page.getByRole("menuitem", { name: /^Tomorrow morning/ }).click();
    },
    later: true,
  },
];

test("an address typed without Enter goes with the message: Send, Ctrl+Enter and Send later; text that isn't one stops the send", async (env) => {
  const { ctx, page } = await openMain(env, "w1");
  for (const row of typedRows) {
    const dialog = await newMessage(page, `Typed ${row.field}`);
    if (row.field !== "To") {
      await dialog.getByRole("textbox", { name: "To", exact: true }).fill("first@example.org");
      await page.keyboard.press("Enter");
      await dialog.getByRole("button", { name: "Cc Bcc" }).click();
    }
    // Typed and left: no Enter, no comma, no Tab; the caret goes straight back to the body.
    await dialog.getByRole("textbox", { name: row.field, exact: true }).fill(row.address);
    await dialog.locator(".editor[role=textbox]").click();
    await row.send(page, dialog);
    await dialog.waitFor({ state: "detached" });
    if (row.later) {
      const stored = await page.evaluate(() => window.velmioProbe.api.draftList());
      const scheduled = stored.find((d) => d.subject === `Typed ${row.field}`);
      assert.ok(scheduled, `the scheduled draft of ${row.how}`);
      const full = await page.evaluate((id) => window.velmioProbe.api.draftGet(id), scheduled.id);
      assert.deepEqual(full.bcc.map((r) => r.address), [row.address], `${row.how} lost the typed Bcc`);
    } else {
      await until(() => deliveredTo(env, row.address).length === 1, `the typed ${row.field} at the SMTP server (${row.how})`);
    }
  }

  // Text that isn't an address: the send stops with the field's error, and the error goes with it.
  const before = env.smtp.delivered().length;
  const dialog = await newMessage(page, "Not an address");
  await dialog.getByRole("textbox", { name: "To", exact: true }).fill("not an address");
  await page.keyboard.press("Control+Enter");
  await dialog.getByText("\"not an address\" doesn't look like an email address.").waitFor();
  assert.equal(env.smtp.delivered().length, before, "sent with a recipient that isn't an address");
  await dialog.getByRole("button", { name: /^Remove not an address/ }).click();
  await dialog.getByText("doesn't look like an email address").waitFor({ state: "detached", timeout: 5000 });
  await page.keyboard.press("Escape");
  await ctx.close();
});

// ---------------------------------------------------------------- 2 and 3: the composer and the keys

test("the floating composer is fixed over the frame with Send in sight; Escape from its body closes it", async (env) => {
  const { ctx, page } = await openMain(env, "w2");
  const frameTop = () => page.evaluate(() => document.querySelector(".frame-list").getBoundingClientRect().top);
  const top = await frameTop();
  const dialog = await newMessage(page, "Long");
  for (let i = 0; i < 40; i++) await page.keyboard.press("Enter");
  await page.keyboard.type("The end.");
  const send = dialog.getByRole("button", { name: "Send", exact: true });
  const box = await send.boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= 860, `Send is off the window: ${JSON.stringify(box)}`);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0, "the page scrolled");
  assert.equal(await frameTop(), top, "the frame moved under the composer");
  assert.equal(await dialog.evaluate((e) => getComputedStyle(e).position), "fixed");

  await dialog.locator(".editor[role=textbox]").click();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 5000 });
  await ctx.close();
});

test("keys from inside a message's frame reach the page: Ctrl+R replies, Ctrl+K opens the bar with its field focused; no Reply key in the empty reader", async (env) => {
  const { ctx, page } = await openMain(env, "w3");
  assert.doesNotMatch(await page.locator(".reader-empty").innerText(), /Reply/);
  await page.locator("button.thread", { hasText: "Plan for Friday" }).click();
  const frame = page.frameLocator(".frame-reader iframe.mail-frame").first();
  await frame.getByText("noon").click();

  await page.keyboard.press("Control+k");
  const field = page.locator(".command-bar-input");
  await field.waitFor();
  await until(() => field.evaluate((e) => e === document.activeElement), "the command bar's field focused");
  await page.keyboard.type("arch");
  assert.equal(await field.inputValue(), "arch", "typing in the bar was lost");
  await page.keyboard.press("Escape");
  await field.waitFor({ state: "detached", timeout: 5000 });

  await frame.getByText("noon").click();
  await page.keyboard.press("Control+r");
  await page.locator(".frame-reader .compose .editor[role=textbox]").waitFor({ timeout: 5000 });
  await ctx.close();
});

// ---------------------------------------------------------------- 4: a sent draft's server copy

test("a draft kept on the server, sent after a failed send, leaves the server's Drafts and the Drafts list with the send", async (env) => {
  // The outgoing server behind a door the test opens: closed, the first send fails to connect.
  let open = false;
  const door = createServer((socket) => {
    if (!open) return socket.destroy();
    const peer = connect(env.smtp.ports.plain, "127.0.0.1");
    socket.pipe(peer).pipe(socket);
    peer.on("error", () => socket.destroy());
    socket.on("error", () => peer.destroy());
  });
  await new Promise((r) => door.listen(0, "127.0.0.1", r));
  const { ctx, page, account } = await openMain(env, "w4", { smtpPort: door.address().port, settings: { drafts_on_server: "on" } });
  try {
    const id = await page.evaluate(async (account) => {
      const api = window.velmioProbe.api;
      const d = await api.draftNew(account, "new");
      await api.draftSave({ id: d.id, account_id: account, to: [{ name: "", address: "copied@example.org" }], subject: "Kept on the server", text: "Hello.", html: "<p>Hello.</p>" });
      return d.id;
    }, account);
    await env.core.advanceClock(60);
    await page.evaluate(() => window.velmioProbe.api.dueTick(false));
    await until(async () => ((await env.dovecot.status("w4")).Drafts ?? 0) === 1, "the draft's copy in Drafts");

    await assert.rejects(page.evaluate((id) => window.velmioProbe.api.sendDraft(id), id), "the send went with the server closed");
    open = true;
    await page.evaluate((id) => window.velmioProbe.api.sendDraft(id), id);
    assert.equal(deliveredTo(env, "copied@example.org").length, 1);
    assert.equal((await env.dovecot.status("w4")).Drafts ?? 0, 0, "the sent draft's copy stayed in the server's Drafts");
    await page.evaluate((account) => window.velmioProbe.api.sync(account), account);
    const drafts = await page.evaluate((account) => window.velmioProbe.api.draftList().then((all) => all.filter((d) => d.account_id === account)), account);
    assert.deepEqual(drafts, [], "the Drafts list shows the sent draft");
  } finally {
    await ctx.close();
    door.close();
  }
});

// ---------------------------------------------------------------- 5 and 6: the follow-up dialog and the settings search

test("the follow-up dialog lays its counts and its wait out in rows, with AI writing off when no AI answers", async (env) => {
  const { ctx, page } = await openMain(env, "w5");
  await page.locator("button.thread", { hasText: "Our proposal" }).click();
  await page.locator(".frame-reader button[data-tip='Send follow-ups until they reply']").click();
  const dialog = page.locator(".follow-up-dialog");
  await dialog.locator(".follow-step").first().waitFor();
  const tops = (at) => at.evaluateAll((all) => all.map((e) => Math.round(e.getBoundingClientRect().top)));
  const counts = await tops(dialog.locator(".follow-count button"));
  assert.ok(counts.length === 3 && new Set(counts).size === 1, `the count buttons are not one row: ${counts}`);
  const wait = await tops(dialog.locator(".follow-wait").first().locator(":scope > *"));
  assert.ok(Math.max(...wait) - Math.min(...wait) <= 12, `the wait line is not one row: ${wait}`);
  for (const on of await dialog.getByRole("switch").evaluateAll((all) => all.map((s) => s.checked))) assert.equal(on, false, "AI writing is on");
  await ctx.close();
});

test("the settings search finds the app lock by \"lock\" and \"password\"", async (env) => {
  const { ctx, page } = await openMain(env, "w6");
  await page.locator(".frame-sidebar").getByRole("button", { name: /^Settings/ }).click();
  const search = page.locator(".settings-search-field");
  await search.waitFor();
  for (const word of ["lock", "password"]) {
    await search.fill(word);
    await page.getByText("Lock with your login password", { exact: true }).first().waitFor({ timeout: 5000 });
  }
  await ctx.close();
});

// ---------------------------------------------------------------- 7, 8 and 9: the list and the reader

test("the list's start never says \"No mail in this folder\"; a search with no results has no folder line", async (env) => {
  const { ctx, page } = await openMain(env, "w7", {
    init: () => {
      window.__emptySeen = [];
      new MutationObserver(() => {
        const e = document.querySelector(".list-empty");
        if (e) window.__emptySeen.push(e.textContent);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    },
  });
  await page.reload();
  await page.locator("button.thread").first().waitFor();
  assert.deepEqual(await page.evaluate(() => window.__emptySeen), [], "the empty state showed before the rows");
  await page.locator("input[type=search]").first().fill("zzqxnothing");
  await page.keyboard.press("Enter");
  await page.getByText("No emails found").waitFor();
  assert.equal(await page.getByText("No mail in this folder").count(), 0);
  await ctx.close();
});

test("rows: a plain body's literal tag kept in the preview, no empty band without a preview, a ticked box on hover; the reader's code chip", async (env) => {
  const { ctx, page } = await openMain(env, "w8");
  const row = page.locator("button.thread", { hasText: "Literal" });
  assert.match(await row.innerText(), /A body with <img src=x> in plain text/);
  const heights = await page.locator("button.thread").evaluateAll((all) => all.map((b) => Math.round(b.getBoundingClientRect().height)));
  assert.equal(new Set(heights).size, 1, `rows of one kind differ in height: ${heights}`);
  await row.hover();
  assert.equal(await row.locator(".thread-check svg").count(), 1, "the hovered avatar is an empty circle");

  const coded = page.locator("button.thread", { hasText: "Your sign-in code" });
  await coded.locator(".code-chip").waitFor({ timeout: 5000 });
  // On the sender's line: the row's own chip (in its preview line) would copy the code instead.
  await coded.click({ position: { x: 160, y: 12 } });
  const chip = page.locator(".reader-subject-line .code-chip");
  await chip.waitFor();
  assert.match(await chip.innerText(), /482913/);
  await ctx.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    for (const user of ["w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"]) {
      await dovecot.addUser(user, PASSWORD);
      await dovecot.deliver(user, "INBOX", mail("Ann <ann@example.org>", user, "Plan for Friday", `plan-${user}`, "<p>Shall we meet at <b>noon</b> on Friday?</p>", "text/html"));
    }
    await dovecot.deliver("w5", "INBOX", mail("W Five <w5@example.org>", "w5", "Our proposal", "proposal", "Here is the proposal we talked about."));
    await dovecot.deliver("w8", "INBOX", mail("Bob <bob@example.org>", "w8", "Literal", "literal", "A body with <img src=x> in plain text"));
    await dovecot.deliver("w8", "INBOX", mail("Cal <cal@example.org>", "w8", "Empty", "empty", ""));
    await dovecot.deliver("w8", "INBOX", mail("Shop <no-reply@shop.example>", "w8", "Your sign-in code", "code", "Your code is 482913. It expires in 10 minutes."));
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    return { close: () => env.smtp.close() };
  },
});
