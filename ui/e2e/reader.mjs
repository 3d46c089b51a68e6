// End-to-end run of the conversation reader on a synced store: folding, bodies fetched as cards
// open, remote pictures and the picture senders, find, the original message and attachments,
// the OpenPGP note, shown by the built page in Debian's chromium over the real core and Dovecot.
// Seed mail comes from the small .eml files under fixtures/reader; the ten-message conversations
// and the signed and encrypted mail (by a real GnuPG in a home of its own) are made here.
//
//   node e2e/reader.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { addProbe, e2eSuite, newContext, openApp, ui, until as waitUntil } from "./harness.mjs";
import { imap } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-reader");
const FIXTURES = join(ui, "e2e", "fixtures", "reader");
const RECENT = Date.now() - 3_600_000;
// Older than the days whose bodies a sync downloads: these bodies wait for their card.
const OLD = Date.UTC(2001, 2, 1);

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function fixture(name, at) {
  return readFileSync(join(FIXTURES, name), "utf8").replace("{DATE}", new Date(at).toUTCString());
}

/** Ten messages answering one another, a minute apart. */
function tenMessages(tag, subject, start) {
  const out = [];
  const ids = [];
  for (let i = 1; i <= 10; i++) {
    const id = `<${tag}-${i}@example.org>`;
    const refs = ids.length > 0 ? `In-Reply-To: ${ids[ids.length - 1]}\r\nReferences: ${ids.join(" ")}\r\n` : "";
    out.push(
      `From: Writer ${i} <w${i}@example.org>\r\nTo: u1@example.org\r\nSubject: ${i === 1 ? "" : "Re: "}${subject}\r\n` +
        `Date: ${new Date(start + i * 60_000).toUTCString()}\r\nMessage-ID: ${id}\r\n${refs}MIME-Version: 1.0\r\n` +
        `Content-Type: text/plain; charset=utf-8\r\n\r\nMessage ${i} of ${subject}.\r\n`,
    );
    ids.push(id);
  }
  return out;
}

/** GnuPG in a throw-away home: `run(args, input)` answers its standard output; `close` stops its
 * agent and removes the home. */
function gnupg() {
  const home = mkdtempSync(join(tmpdir(), "vgpg-e2e-"));
  const run = (args, input = "") => {
    const r = spawnSync("gpg", ["--homedir", home, "--batch", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", "", ...args], { input, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`gpg ${args.join(" ")}: ${r.stderr}`);
    return r.stdout;
  };
  return {
    run,
    close() {
      spawnSync("gpgconf", ["--homedir", home, "--kill", "all"]);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The signer's public key, armoured, for the test that imports it. */
let signerKey = "";

/** A PGP/MIME signed message (the detached signature over the first part's CR LF form) and one
 * encrypted to a key that is not the user's. */
function pgpMail(at) {
  const gpg = gnupg();
  try {
    gpg.run(["--quick-gen-key", "Signer <signer@example.com>", "future-default", "default", "never"]);
    gpg.run(["--quick-gen-key", "Someone Else <else@example.net>", "future-default", "default", "never"]);
    signerKey = gpg.run(["--armor", "--export", "signer@example.com"]);
    const part = "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is signed by GnuPG.\r\n";
    const signature = gpg.run(["--armor", "--detach-sign", "--local-user", "signer@example.com", "--digest-algo", "SHA256"], part);
    const signed =
      `From: Signer <signer@example.com>\r\nTo: u1@example.org\r\nSubject: Signed by GnuPG\r\nDate: ${new Date(at).toUTCString()}\r\n` +
      `Message-ID: <signed-1@example.com>\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/signed; micalg=pgp-sha256; protocol="application/pgp-signature"; boundary="sig"\r\n\r\n` +
      `--sig\r\n${part}\r\n--sig\r\nContent-Type: application/pgp-signature; name="signature.asc"\r\n\r\n` +
      `${signature.replace(/\r?\n/g, "\r\n")}\r\n--sig--\r\n`;
    const armour = gpg.run(["--armor", "--encrypt", "--trust-model", "always", "--recipient", "else@example.net"], "Content-Type: text/plain\r\n\r\nNot for u1.\r\n");
    const encrypted =
      `From: Someone Else <else@example.net>\r\nTo: u1@example.org\r\nSubject: Encrypted to someone else\r\n` +
      `Date: ${new Date(at + 60_000).toUTCString()}\r\nMessage-ID: <encrypted-1@example.net>\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="enc"\r\n\r\n` +
      `--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n` +
      `--enc\r\nContent-Type: application/octet-stream; name="encrypted.asc"\r\n\r\n${armour.replace(/\r?\n/g, "\r\n")}\r\n--enc--\r\n`;
    return { signed, encrypted };
  } finally {
    gpg.close();
  }
}

/** Appends messages to a folder with their flags and an old arrival date (the server's own date,
 * which decides whether a sync downloads the body). */
async function appendOld(port, user, password, folder, messages) {
  const date = "01-Mar-2001 10:00:00 +0000";
  const commands = messages.map(({ raw, seen }) => `APPEND ${folder} (${seen ? "\\Seen" : ""}) "${date}" {${Buffer.byteLength(raw)}+}\r\n${raw}`);
  await imap(port, user, password, commands);
}

/** A loopback relay to Dovecot that can be cut, so one inbox's server can go away. */
async function relay(port) {
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect(port, "127.0.0.1");
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
      s.on("error", () => {});
    }
    client.pipe(upstream).pipe(client);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    port: server.address().port,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

async function addAccount(page, user, password, port) {
  return page.evaluate(
    ([user, password, port]) =>
      window.velmioProbe.api
        .addAccount({ email: `${user}@example.org`, imap_host: "127.0.0.1", imap_port: port, security: "plain", username: user, password, smtp_host: "", smtp_port: 0, smtp_security: "tls" })
        .then((a) => a.id ?? a.account_id),
    [user, password, port],
  );
}

const sentOf = (env, cmd, since = 0) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);

async function openConversation(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
}

/** The cards in order as message numbers ("Message 3 of ...") or the fold button's text. */
const shownOrder = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".reader-cards > *")].map((el) =>
      el.classList.contains("reader-fold") ? el.textContent : (el.querySelector(".message-card-sender, .message-card-who strong")?.textContent ?? "?"),
    ),
  );

test("a read conversation of ten folds to the first, 7 earlier emails and the last two; with the sixth unread, 3 and five to ten", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Fold ten all read");
  assert.deepEqual(await shownOrder(page), ["Writer 1", "7 earlier emails", "Writer 9", "Writer 10"]);
  await openConversation(page, "Fold ten sixth unread");
  await until(async () => (await shownOrder(page))[1] === "3 earlier emails", "the second conversation");
  assert.deepEqual(await shownOrder(page), ["Writer 1", "3 earlier emails", "Writer 5", "Writer 6", "Writer 7", "Writer 8", "Writer 9", "Writer 10"]);
  await ctx.close();
});

test("a body is fetched only when its card opens", async (env) => {
  const { ctx, page } = await openApp(env);
  const since = Date.now();
  await openConversation(page, "Fold ten all read");
  const reader = page.locator(".reader-column");
  await reader.getByText("Message 10 of Fold ten all read.").waitFor();
  const asked = () => sentOf(env, "fetch_body", since).map((c) => c.args.message_id);
  const collapsed = await page.locator(".message-card-collapsed").evaluateAll((els) => els.map((e) => Number(e.dataset.message)));
  assert.equal(collapsed.length, 2);
  assert.deepEqual(asked().filter((id) => collapsed.includes(id)), [], "no collapsed card asks");
  const [, ninth] = collapsed;
  const key = await page.locator(".reader-column").getAttribute("data-open");
  const threadId = key.slice(key.indexOf(":") + 1);
  const answers = env.sent.filter((c) => c.cmd === "get_thread" && c.args.thread_id === threadId && Array.isArray(c.answer?.ok));
  const stored = answers.at(-1)?.answer.ok.find((m) => m.id === ninth);
  assert.ok(stored, "the conversation's messages were asked for");
  assert.equal(stored.body, null, "the body was never downloaded");
  await page.locator(`.message-card[data-message="${ninth}"] .message-card-line`).click();
  await reader.getByText("Message 9 of Fold ten all read.").waitFor();
  await page.locator(`.message-card[data-message="${ninth}"] .message-card-sender-area strong`).click();
  await page.locator(`.message-card[data-message="${ninth}"] .message-card-line`).click();
  await reader.getByText("Message 9 of Fold ten all read.").waitFor();
  assert.deepEqual(asked().filter((id) => id === ninth), [ninth], "asked once, when it opened");
  await ctx.close();
});

test("find opens a collapsed card and shows its quote with the text marked", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Orchard plans");
  const first = page.locator(".message-card", { hasText: "Ann Lee" }).first();
  await page.locator(".message-card-collapsed").first().waitFor();
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Find in this conversation" }).click();
  await page.getByRole("searchbox", { name: "Find in this conversation" }).fill("kumquat");
  await page.getByRole("status").filter({ hasText: "1 of 3" }).waitFor();
  await until(async () => (await first.getAttribute("class")).includes("message-card-open"), "the matching card open");
  const frame = page.frameLocator(".message-card-open iframe").first();
  await frame.locator("mark", { hasText: "kumquat" }).waitFor();
  assert.ok(await frame.locator("blockquote").isVisible(), "the quoted part shows");
  await ctx.close();
});

test("Show pictures adds the sender and loads them; Stop showing them removes the sender and hides them again", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Pictures inside");
  const note = page.getByText("Pictures are hidden, so the sender can't tell you opened this.");
  await note.waitFor();
  await page.getByRole("button", { name: "Show pictures" }).click();
  await note.waitFor({ state: "hidden" });
  await until(async () => (await page.evaluate(() => window.velmioProbe.api.imageSenders())).includes("pics@example.org"), "the sender trusted");
  assert.match(await page.locator(".message-card-open iframe").getAttribute("srcdoc"), /img-src data: https: http:/);
  await page.getByRole("button", { name: "Stop showing them" }).click();
  await note.waitFor();
  await until(async () => !(await page.evaluate(() => window.velmioProbe.api.imageSenders())).includes("pics@example.org"), "the sender no longer trusted");
  assert.match(await page.locator(".message-card-open iframe").getAttribute("srcdoc"), /img-src data:;/);
  await ctx.close();
});

test("a risk-1 message from a picture sender keeps its pictures hidden", async (env) => {
  const { ctx, page } = await openApp(env);
  await page.evaluate(() => window.velmioProbe.api.setSenderImages("pics@example.org", true));
  // The store's verdict for this one message is raised to 1; everything else is the real answer.
  env.override("get_thread", async (args) => {
    const answer = await env.core.call("get_thread", args);
    if (Array.isArray(answer.ok)) answer.ok = answer.ok.map((m) => (m.from?.address === "pics@example.org" ? { ...m, risk: 1 } : m));
    return answer;
  });
  try {
    const since = Date.now();
    await openConversation(page, "Pictures inside");
    await page.getByText("Pictures are hidden, so the sender can't tell you opened this.").waitFor();
    await page.getByRole("button", { name: "Show pictures" }).click();
    await page.getByText("Pictures are hidden, so the sender can't tell you opened this.").waitFor({ state: "hidden" });
    assert.equal(sentOf(env, "set_sender_images", since).length, 0, "the sender is not added again");
  } finally {
    env.override("get_thread", null);
    await page.evaluate(() => window.velmioProbe.api.setSenderImages("pics@example.org", false));
    await ctx.close();
  }
});

test("in Spam, with remote_images always, pictures stay held and are reported once", async (env) => {
  const { ctx, page } = await openApp(env);
  await page.evaluate(() => window.velmioProbe.api.setSetting("remote_images", "always"));
  try {
    await page.reload();
    await addProbe(page, env);
    await page.locator(".frame-sidebar").getByRole("button", { name: /^Spam/ }).first().click();
    const since = Date.now();
    await openConversation(page, "Held pictures in spam");
    await page.getByText("Pictures are hidden, so the sender can't tell you opened this.").waitFor();
    await page.waitForTimeout(500);
    const held = sentOf(env, "note_images_held", since);
    assert.equal(held.length, 1);
  } finally {
    await page.evaluate(() => window.velmioProbe.api.setSetting("remote_images", "ask"));
    await ctx.close();
  }
});

test("with the server gone, a body that was never downloaded shows the engine's message", async (env) => {
  const { ctx, page } = await openApp(env);
  await env.cut.close();
  const since = Date.now();
  await openConversation(page, "Far away server");
  const alert = page.locator(".message-card-problem");
  try {
    await alert.waitFor({ timeout: 30_000 });
  } catch (e) {
    console.error(JSON.stringify(sentOf(env, "fetch_body", since).map((c) => [c.args, c.answer])).slice(0, 600));
    throw e;
  }
  const failed = sentOf(env, "fetch_body", since).find((c) => c.answer?.err);
  assert.ok(failed, "fetch_body failed");
  assert.equal(await alert.textContent(), failed.answer.err.message);
  await ctx.close();
});

test("Show original reads Not checked three times without results, and PASS or FAIL with them", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Orchard plans");
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Show original" }).click();
  const dialog = page.getByRole("dialog", { name: "Original message" });
  await dialog.locator(".original-source").waitFor();
  assert.equal(await dialog.getByText("Not checked", { exact: true }).count(), 3);
  await dialog.getByRole("button", { name: "Close" }).click();

  await openConversation(page, "Checked by the server");
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Show original" }).click();
  await dialog.locator(".original-source").waitFor();
  const facts = await dialog.locator(".original-fact[data-mark]").evaluateAll((els) => els.map((e) => [e.querySelector("dt").textContent, e.querySelector("dd").textContent, e.dataset.mark]));
  assert.deepEqual(facts, [
    ["SPF", "PASS", "pass"],
    ["DKIM", "FAIL", "fail"],
    ["DMARC", "FAIL", "fail"],
  ]);
  await ctx.close();
});

test("in browser mode the download links return the original's and the attachment's bytes", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Two files");
  const row = page.locator(".attachment-row", { hasText: "figures.csv" });
  const link = row.getByRole("link", { name: "Download" });
  assert.equal(await link.getAttribute("download"), "figures.csv");
  // What following each link gives, fetched as the page's own request (cookie and header included).
  const fetchText = (href) => page.evaluate(async (h) => (await fetch(h, { headers: { "x-tobri": "1" } })).text(), href);
  assert.equal(await fetchText(await link.getAttribute("href")), "a,b,c\n1,2,3\n");
  await page.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Show original" }).click();
  const original = page.getByRole("dialog", { name: "Original message" }).getByRole("link", { name: "Download original" });
  assert.match(await fetchText(await original.getAttribute("href")), /^From: Files Sender <files@example.org>\r\n[\s\S]*Subject: Two files/);
  await ctx.close();
});

test("an attachment without a part number at position 2 is asked for as part 2", async (env) => {
  const { ctx, page } = await openApp(env);
  const drop = (list) => list.map((a, i) => (i === 2 ? { ...a, part: undefined } : a));
  env.override("get_thread", async (args) => {
    const answer = await env.core.call("get_thread", args);
    if (Array.isArray(answer.ok)) answer.ok = answer.ok.map((m) => (m.body ? { ...m, body: { ...m.body, attachments: drop(m.body.attachments ?? []) } } : m));
    return answer;
  });
  try {
    await openConversation(page, "Two files");
    const since = Date.now();
    const row = page.locator(".attachment-row", { hasText: "scan" });
    assert.equal(await row.getAttribute("data-part"), "2");
    await row.getByRole("button", { name: "Preview" }).click();
    await until(async () => sentOf(env, "attachment_preview", since).length > 0, "the preview asked for");
    assert.deepEqual(sentOf(env, "attachment_preview", since)[0].args, { message_id: Number(await page.locator(".message-card-open").getAttribute("data-message")), part: 2 });
  } finally {
    env.override("get_thread", null);
    await ctx.close();
  }
});

test("in the app a saved attachment lands in the temporary Downloads with its bytes", async (env) => {
  const { ctx, page } = await openApp(env, { app: true });
  await openConversation(page, "Two files");
  const row = page.locator(".attachment-row", { hasText: "notes.txt" });
  await row.getByRole("button", { name: "Save" }).click();
  await row.getByText(/^Saved to Downloads as notes(?: \(\d+\))?\.txt$/).waitFor();
  const saved = sentOf(env, "save_attachment").at(-1).answer.ok;
  assert.match(saved.path, /^\/tmp\/velmio-corehost-[^/]+\/saved\/notes/);
  assert.ok(existsSync(saved.path));
  assert.equal(readFileSync(saved.path, "utf8"), "first line of the notes");
  assert.ok(readdirSync(dirname(saved.path)).includes(saved.name));
  await ctx.close();
});

/** The OpenPGP note of the open card, once it shows `text`. */
async function pgpNote(page, text) {
  const note = page.locator('.message-card-open .message-card-note[data-note="pgp"]');
  await until(async () => (await note.count()) > 0 && (await note.first().textContent()) === text, `the note "${text}"`).catch(async (e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(await note.allTextContents())}`);
  });
  return note.first();
}

/** Opens another conversation, then `subject` again, so its card is read anew. */
async function reopen(page, subject) {
  await openConversation(page, "Orchard plans");
  await openConversation(page, subject);
}

test("a GnuPG-signed message checks out once the signer's key is imported", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Signed by GnuPG");
  const unchecked = await pgpNote(page, "This email is signed, but you don't have the sender's key to check the signature.");
  assert.equal(await unchecked.getAttribute("data-bad"), "true");
  const imported = await env.core.call("pgp_key_import", { armored: signerKey });
  assert.deepEqual(imported.ok?.map((k) => k.address), ["signer@example.com"], JSON.stringify(imported));
  const since = Date.now();
  await reopen(page, "Signed by GnuPG");
  const checked = await pgpNote(page, "Signed by signer@example.com, and the signature checks out");
  assert.equal(await checked.getAttribute("data-bad"), null);
  assert.ok(sentOf(env, "fetch_body", since).length > 0, "the body was read again");
  await page.locator(".reader-column").getByText("This is signed by GnuPG.").waitFor();
  await ctx.close();
});

test("a message encrypted to someone else says so, before and after the inbox has its own key", async (env) => {
  const { ctx, page } = await openApp(env);
  await openConversation(page, "Encrypted to someone else");
  const noKey = await pgpNote(page, "You need your encryption key on this computer to read this.");
  assert.equal(await noKey.getAttribute("data-bad"), "true");
  const made = await env.core.call("pgp_generate", { account_id: env.u1 });
  assert.ok(made.ok, JSON.stringify(made));
  await reopen(page, "Encrypted to someone else");
  const notToYou = await pgpNote(page, "This email is encrypted, but not to your key.");
  assert.equal(await notToYou.getAttribute("data-bad"), "true");
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.addFolder("u1", "Junk");
    await appendOld(dovecot.port, "u1", "secret-1", "INBOX", tenMessages("all", "Fold ten all read", OLD).map((raw) => ({ raw, seen: true })));
    await appendOld(dovecot.port, "u1", "secret-1", "INBOX", tenMessages("six", "Fold ten sixth unread", OLD + 3_600_000).map((raw, i) => ({ raw, seen: i !== 5 })));
    const at = (n) => RECENT + n * 60_000;
    await dovecot.deliver("u1", "INBOX", fixture("find-1.eml", at(1)));
    await dovecot.deliver("u1", "INBOX", fixture("find-2.eml", at(2)));
    await dovecot.deliver("u1", "INBOX", fixture("find-3.eml", at(3)));
    await dovecot.deliver("u1", "INBOX", fixture("pictures.eml", at(4)));
    await dovecot.deliver("u1", "INBOX", fixture("auth-results.eml", at(5)));
    await dovecot.deliver("u1", "INBOX", fixture("attachments.eml", at(6)));
    await dovecot.deliver("u1", "Junk", fixture("spam-pictures.eml", at(7)));
    const { signed, encrypted } = pgpMail(at(8));
    await dovecot.deliver("u1", "INBOX", signed);
    await dovecot.deliver("u1", "INBOX", encrypted);
    // The find conversation's earlier messages are read, so they show collapsed.
    await imap(dovecot.port, "u1", "secret-1", ["SELECT INBOX", "STORE 21:22 +FLAGS (\\Seen)"]);
    await appendOld(dovecot.port, "u2", "secret-2", "INBOX", [{ raw: tenMessages("far", "Far away server", OLD)[0], seen: true }]);
  },
  async prepare(env) {
    const cut = await relay(env.dovecot.port);
    env.cut = cut;
    const ctx = await newContext(env);
    const page = await ctx.newPage();
    await page.goto(env.fixture.origin + "/");
    await addProbe(page, env);
    const u1 = await addAccount(page, "u1", "secret-1", env.dovecot.port);
    const u2 = await addAccount(page, "u2", "secret-2", cut.port);
    env.u1 = u1;
    // Pictures wait for the user unless a test says otherwise.
    await page.evaluate(() => window.velmioProbe.api.setSetting("remote_images", "ask"));
    for (const id of [u1, u2]) await page.evaluate((id) => window.velmioProbe.api.sync(id), id);
    await until(async () => (await page.evaluate(() => window.velmioProbe.api.listAll("inbox"))).length >= 9, "the synced inboxes", 30_000);
    await ctx.close();
    return { close: () => cut.close().catch(() => {}) };
  },
});
