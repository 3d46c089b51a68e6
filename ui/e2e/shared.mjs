// End-to-end run of a conversation's "Files and links" on a synced store: the dialog opened from
// the reader's More actions, its PDF saved through its own row, its links with host and sender,
// a click on a link handed to the shell's link opener, and a conversation with neither, shown by
// the built page in Debian's chromium over the real core and Dovecot.
//
//   node e2e/shared.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { connectInbox, e2eSuite, newContext, openApp, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-shared");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const RECENT = Date.now() - 3_600_000;
const PDF = "%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n";

const headers = (from, subject, at, id, refs = "") =>
  `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(at).toUTCString()}\r\n` +
  `Message-ID: <${id}@example.org>\r\n${refs}MIME-Version: 1.0\r\n`;

// The first message: HTML with a link and a PDF attachment.
const contract =
  headers("Olga Berg <olga@example.org>", "Contract review", RECENT, "contract-1") +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n' +
  "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
  '<p>Here is <A HREF="https://docs.example.org/contract">the signed contract</A>.</p>' +
  '<p><a href="https://news.example.org/u">Unsubscribe</a></p>\r\n' +
  '--b\r\nContent-Type: application/pdf; name="contract.pdf"\r\nContent-Disposition: attachment; filename="contract.pdf"\r\n' +
  `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(PDF).toString("base64")}\r\n--b--\r\n`;
// The answer: a plain-text address at the end of a sentence.
const reply =
  headers("Ravi Shah <ravi@example.org>", "Re: Contract review", RECENT + 60_000, "contract-2",
    "In-Reply-To: <contract-1@example.org>\r\nReferences: <contract-1@example.org>\r\n") +
  "Content-Type: text/plain; charset=utf-8\r\n\r\nLet's go through it on a call (https://meet.example.org/room).\r\n";
const lunch =
  headers("Ann Ek <ann@example.org>", "Lunch on Friday", RECENT + 120_000, "lunch-1") +
  "Content-Type: text/plain; charset=utf-8\r\n\r\nShall we meet at noon?\r\n";

const sentOf = (env, cmd) => env.sent.filter((c) => c.cmd === cmd);

async function openFilesAndLinks(page, subject) {
  await page.locator("button.thread", { hasText: subject }).first().click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
  await page.locator(".reader-column").getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Files and links" }).click();
  return page.getByRole("dialog", { name: "Files and links" });
}

test("the dialog lists the PDF, saved through its row, and the links, whose click reaches the opener", async (env) => {
  const { ctx, page } = await openApp(env, { app: true });
  const dialog = await openFilesAndLinks(page, "Contract review");
  await dialog.getByText("Everything shared in this conversation").waitFor();

  const files = dialog.getByRole("region", { name: "Files" });
  const pdf = files.locator(".attachment-row", { hasText: "contract.pdf" });
  await pdf.waitFor();
  assert.equal(await files.locator(".attachment-row").count(), 1);
  await pdf.getByRole("button", { name: "Save" }).click();
  await pdf.getByText(/^Saved to Downloads as contract(?: \(\d+\))?\.pdf$/).waitFor();
  const [thread] = sentOf(env, "thread_shared");
  const { files: listed, links } = thread.answer.ok;
  const save = sentOf(env, "save_attachment").at(-1);
  assert.deepEqual(save.args, { message_id: listed[0].message_id, part: listed[0].part });
  assert.ok(existsSync(save.answer.ok.path));
  assert.equal(readFileSync(save.answer.ok.path, "utf8"), PDF);

  // Newest first; the unsubscribe link is not listed.
  assert.deepEqual(links.map((l) => l.url), ["https://meet.example.org/room", "https://docs.example.org/contract"]);
  const rows = dialog.getByRole("region", { name: "Links" }).locator("li");
  assert.deepEqual(await rows.locator(".shared-link-title").allTextContents(), ["meet.example.org", "the signed contract"]);
  const lines = await rows.locator(".shared-link-line").allTextContents();
  assert.match(lines[0], /^meet\.example\.org · Ravi Shah · [A-Z][a-z]{2} \d{1,2}$/);
  assert.match(lines[1], /^docs\.example\.org · Olga Berg · [A-Z][a-z]{2} \d{1,2}$/);
  assert.equal(await rows.first().locator("a").getAttribute("data-tip"), "https://meet.example.org/room");

  await rows.nth(1).locator("a").click();
  await until(
    async () => env.fixture.shellLog.some((e) => e.cmd === "open_link" && e.args.url === "https://docs.example.org/contract"),
    "the link handed to the opener",
  );
  assert.equal(page.url(), env.fixture.origin + "/");
  assert.equal(ctx.pages().length, 1, "no page of the browser's own opened");
  await ctx.close();
});

test("a conversation with neither files nor links says so", async (env) => {
  const { ctx, page } = await openApp(env);
  const dialog = await openFilesAndLinks(page, "Lunch on Friday");
  await dialog.getByText("No files or links in this conversation.").waitFor();
  assert.equal(await dialog.getByRole("region").count(), 0);
  await page.keyboard.press("Escape");
  await until(async () => (await page.getByRole("dialog").count()) === 0, "the dialog closed");
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    for (const mail of [contract, reply, lunch]) await dovecot.deliver("u1", "INBOX", mail);
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await connectInbox(page, env, 2);
    await ctx.close();
  },
});
