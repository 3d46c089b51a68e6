// End-to-end run of the compose window in Debian's chromium against the real core, the tests'
// Dovecot and the tests' SMTP server (aiosmtpd): the compose test page is put into the fixture's
// real page, over drafts the core makes with draft_new, and sends with undo_send "0".
//
//   node e2e/compose.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildTestPage } from "../tests-browser/message-page-build.mjs";
import { addInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-compose");

const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 100);
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

const site = mkdtempSync(join(tmpdir(), "velmio-compose-page-"));
const built = await buildTestPage(site, "iife", "compose-page.tsx");

/** A page of the fixture with an inbox of `user` connected (sending through aiosmtpd), the setting
 * undo_send "0", and the compose test page in it; answers the page and the account. */
async function composePage(env, user, password) {
  const page = await openPage(env.ctx, env);
  const id = await addInbox(page, env, { user, password, smtpPort: env.smtp.ports.plain });
  const account = await page.evaluate(async (id) => {
    const api = window.velmioProbe.api;
    await api.setSetting("undo_send", "0");
    return (await api.listAccounts()).find((a) => a.id === id);
  }, id);
  await page.addScriptTag({ path: built.script });
  if (built.css) await page.addStyleTag({ path: built.css });
  await page.waitForFunction(() => typeof window.showCompose === "function");
  return { page, account };
}

/** A new draft of `mode` made by the core, shown in the window. */
async function openDraft(page, account, mode = "new", messageId = undefined) {
  return page.evaluate(
    async ([account, mode, messageId]) => {
      const d = await window.velmioProbe.api.draftNew(account.id, mode, messageId);
      window.showCompose({ draftId: d.id, accounts: (await window.velmioProbe.api.listAccounts()) });
      return d.id;
    },
    [account, mode, messageId],
  );
}

const events = (page) => page.evaluate(() => window.composeEvents);

test("a new message with a file and a pasted picture reaches the SMTP server as one mail, and its copy is in Sent", async (env) => {
  const { page, account } = await composePage(env, "u1", "right-password");
  await openDraft(page, account);
  const dialog = page.getByRole("dialog", { name: "New message" });
  await dialog.waitFor();
  await page.getByRole("textbox", { name: "To" }).fill("ann@example.org");
  await page.keyboard.press("Enter");
  await page.getByRole("textbox", { name: "Subject" }).fill("The plan");
  await page.locator("#compose-test .editor[role=textbox]").click();
  await page.keyboard.type("Here is the plan.");
  await page.evaluate(async (png) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], "dots.png", { type: "image/png" }));
    const body = document.querySelector("#compose-test .editor[role=textbox]");
    body.focus();
    body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG);
  await page.locator("#compose-test .editor img").waitFor();
  const file = join(site, "notes.txt");
  writeFileSync(file, "Bring the maps.\n");
  await page.locator("#compose-test input[type=file]").setInputFiles(file);
  await page.locator(".compose-file", { hasText: "notes.txt" }).waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await until(async () => (await events(page)).some((e) => e[0] === "sent"), "the send's answer", 30_000);

  const [mail] = env.smtp.delivered();
  assert.ok(mail, "nothing reached the SMTP server");
  assert.deepEqual(mail.rcpt_tos, ["ann@example.org"]);
  assert.match(mail.data, /Content-Type: multipart\/mixed/i);
  assert.match(mail.data, /Subject: The plan/);
  assert.match(mail.data, /filename="?notes\.txt/);
  const cid = /src=3D"cid:([^"]+)"|src="cid:([^"]+)"/.exec(mail.data);
  assert.ok(cid, "the picture is not referenced by cid");
  assert.match(mail.data, /Content-ID: <[^>]+>/i);
  assert.ok(!/data:image\/png/.test(mail.data), "the picture went as a data URL");
  await until(async () => ((await env.dovecot.status("u1")).Sent ?? 0) === 1, "the copy in Sent");
  await page.close();
});

test("a refused password shows the problem with a link to the inbox's outgoing server settings", async (env) => {
  const { page, account } = await composePage(env, "u2", "secret-2");
  await openDraft(page, account);
  await page.getByRole("textbox", { name: "To" }).fill("ann@example.org");
  await page.keyboard.press("Enter");
  await page.getByRole("textbox", { name: "Subject" }).fill("Hello");
  await page.keyboard.press("Control+Enter");
  const link = page.getByRole("button", { name: "Check the outgoing server settings" });
  await link.waitFor({ timeout: 30_000 });
  await link.click();
  const seen = await events(page);
  assert.deepEqual(seen.filter((e) => e[0] !== "left"), [["openSettings", account.id]]);
  assert.equal(env.smtp.delivered().length, 1, "the refused message reached the server");
  await page.close();
});

test("suggestions come from the people of synced mail, and a reply to all shows the earlier message on request", async (env) => {
  const { page, account } = await composePage(env, "u3", "right-password");
  await openDraft(page, account);
  await page.getByRole("textbox", { name: "To" }).click();
  await page.keyboard.type("an");
  await page.getByRole("option", { name: /Ann Lee/ }).waitFor({ timeout: 10_000 });
  await page.keyboard.press("Enter");
  await page.locator(".chip", { hasText: "Ann Lee" }).waitFor();
  await page.keyboard.press("Escape");
  await until(async () => (await events(page)).some((e) => e[0] === "close"), "the window closing");

  const messageId = await page.evaluate(async (accountId) => {
    const api = window.velmioProbe.api;
    const row = (await api.listAll("inbox")).find((r) => r.account_id === accountId);
    const thread = await api.getThread(row.account_id, row.thread_id, row.folder_id);
    return (thread.messages ?? thread)[0].id;
  }, account.id);
  await openDraft(page, account, "reply_all", messageId);
  await page.getByRole("region").or(page.getByRole("dialog", { name: "Reply all" })).first().waitFor();
  await page.locator(".chip", { hasText: "bea@example.org" }).waitFor();
  assert.equal(await page.locator("#compose-test iframe").count(), 0);
  await page.getByRole("button", { name: "Show the earlier message" }).click();
  await page.frameLocator("#compose-test iframe").getByText("Shall we meet on Friday?").waitFor({ timeout: 10_000 });
  await page.close();
});

/** GnuPG on a home of its own under the page folder; answers its output. */
function gpg(home, args, input = undefined) {
  return execFileSync("gpg", ["--homedir", home, "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", "", ...args], { input, stdio: ["pipe", "pipe", "ignore"] }).toString();
}

test("a reply to a GnuPG-encrypted message asks before going in the clear, and kept encrypted it reaches GnuPG readable", async (env) => {
  const { page, account } = await composePage(env, "u4", "right-password");
  const home = mkdtempSync(join(site, "gnupg-"));
  gpg(home, ["--quick-gen-key", "Ann Lee <ann@example.org>", "ed25519", "sign", "never"]);
  const fingerprint = /fpr:+([0-9A-F]+):/.exec(gpg(home, ["--with-colons", "--list-secret-keys", "ann@example.org"]))[1];
  gpg(home, ["--quick-add-key", fingerprint, "cv25519", "encr", "never"]);
  const annPublic = gpg(home, ["--armor", "--export", "ann@example.org"]);
  const mine = await page.evaluate(async ([id, annKey]) => {
    const pgp = window.velmioProbe.pgpApi;
    await pgp.importKey(annKey);
    return (await pgp.generate(id)).public_key;
  }, [account.id, annPublic]);
  gpg(home, ["--import"], mine);
  const secret = gpg(home, ["--armor", "--encrypt", "--trust-model", "always", "--recipient", "u4@example.org"], "Content-Type: text/plain\r\n\r\nThe secret plans for Friday.\r\n");
  const boundary = "enc-boundary";
  await env.dovecot.deliver(
    "u4",
    "INBOX",
    [
      "From: Ann Lee <ann@example.org>", "To: u4@example.org", "Subject: Secret", `Date: ${new Date().toUTCString()}`, "Message-ID: <secret@example.org>",
      "MIME-Version: 1.0", `Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="${boundary}"`, "",
      `--${boundary}`, "Content-Type: application/pgp-encrypted", "", "Version: 1", "",
      `--${boundary}`, "Content-Type: application/octet-stream", "", secret.trim(), "", `--${boundary}--`, "",
    ].join("\r\n"),
  );
  const messageId = await page.evaluate(async (accountId) => {
    const api = window.velmioProbe.api;
    await api.sync(accountId);
    const row = (await api.listAll("inbox")).find((r) => r.account_id === accountId && r.subject === "Secret");
    const thread = await api.getThread(row.account_id, row.thread_id, row.folder_id);
    return (thread.messages ?? thread)[0].id;
  }, account.id);
  const before = env.smtp.delivered().length;
  await openDraft(page, account, "reply", messageId);
  await page.locator("#compose-test .editor[role=textbox]").click();
  await page.keyboard.type("Agreed, see you there.");
  // The core starts such a reply encrypted; turned off, the send asks first.
  await page.getByRole("button", { name: "Encrypted", exact: true }).click();
  await page.getByRole("button", { name: "Encrypt", exact: true }).waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog", { name: "Send without encryption?" }).waitFor();
  await page.getByRole("button", { name: "Keep it encrypted" }).click();
  assert.equal(env.smtp.delivered().length, before, "sent before the answer");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await until(async () => (await events(page)).some((e) => e[0] === "sent"), "the send's answer", 30_000);
  const mail = env.smtp.delivered().find((m) => m.rcpt_tos.includes("ann@example.org") && /Secret/.test(m.data));
  assert.ok(mail, "no reply reached the SMTP server");
  assert.match(mail.data, /multipart\/encrypted/i);
  assert.ok(!mail.data.includes("Agreed, see you there."), "the words went in the clear");
  const armored = /-----BEGIN PGP MESSAGE-----[\s\S]+?-----END PGP MESSAGE-----/.exec(mail.data)[0];
  assert.match(gpg(home, ["--decrypt"], armored), /Agreed, see you there\./);
  await page.close();
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "right-password");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.addUser("u3", "right-password");
    await dovecot.addUser("u4", "right-password");
    await dovecot.deliver(
      "u3",
      "INBOX",
      `From: Ann Lee <ann@example.org>\r\nTo: u3@example.org\r\nCc: bea@example.org\r\nSubject: Friday\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <friday@example.org>\r\n\r\nShall we meet on Friday?\r\n`,
    );
    for (const user of ["u1", "u2"]) {
      await dovecot.deliver(
        user,
        "INBOX",
        `From: Ann <ann@example.org>\r\nTo: ${user}@example.org\r\nSubject: Hello\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <hello-${user}@example.org>\r\n\r\nHello.\r\n`,
      );
    }
  },
  async prepare(env) {
    env.smtp = await startSmtp();
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    return {
      async close() {
        await env.ctx.close();
        await env.smtp.close();
        rmSync(site, { recursive: true, force: true });
      },
    };
  },
});
