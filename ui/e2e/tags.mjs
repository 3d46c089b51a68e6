// End-to-end run of tags on a synced store: the tags dialog opened from the reader, a tag made
// and put on with an amount, its pill on the row, its view in the sidebar, the engine's refusal of
// a second tag of the same name, and deleting it, shown by the built page in Debian's chromium
// over the real core and Dovecot.
//
//   node e2e/tags.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { connectInbox, e2eSuite, newContext, openApp, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-tags");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function message(n, subject) {
  return (
    `From: Sender ${n} <s${n}@example.org>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\n` +
    `Date: ${new Date(Date.now() - n * 3_600_000).toUTCString()}\r\nMessage-ID: <tags-${n}@example.org>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout ${subject}.\r\n`
  );
}

const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);
const row = (page, subject) => page.locator("button.thread", { hasText: subject });
const sidebar = (page) => page.locator("nav.frame-sidebar");

async function openTags(page, subject) {
  await row(page, subject).first().click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
  await page.locator(".reader-column").getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Tags…" }).click();
  return page.getByRole("dialog", { name: "Tags", exact: true });
}

test("a tag made in the dialog goes on the conversation, shows its amount and its view, and goes when deleted", async (env) => {
  const { ctx, page } = await openApp(env);
  const since = Date.now();
  let dialog = await openTags(page, "Invoice for March");
  await dialog.getByText("No tags yet. Make one below, such as Paid or Waiting on client.").waitFor();
  await dialog.getByRole("textbox", { name: "New tag name" }).fill("Paid");
  await dialog.getByRole("radio", { name: "Green" }).check();
  await dialog.getByRole("button", { name: "Add tag" }).click();
  const box = dialog.getByRole("checkbox", { name: "Paid", exact: true });
  await until(async () => (await box.count()) === 1 && (await box.isChecked()), "Paid listed and ticked");
  const saved = sentOf(env, "tag_save", since);
  assert.deepEqual(saved.map((c) => c.args), [{ id: null, name: "Paid", colour: "green" }]);
  const put = sentOf(env, "thread_tag", since);
  assert.equal(put.length, 1);
  assert.equal(put[0].args.on, true);
  assert.equal(put[0].args.amount, null);

  const amount = dialog.getByRole("textbox", { name: "Amount for Paid" });
  await amount.fill("12,5");
  await amount.press("Tab");
  await until(async () => sentOf(env, "thread_tag", since).length === 2, "the amount sent");
  assert.equal(sentOf(env, "thread_tag", since)[1].args.amount, 12.5);
  await page.keyboard.press("Escape");
  const pill = row(page, "Invoice for March").locator(".tag-pill");
  await until(async () => (await pill.count()) === 1 && (await pill.textContent()) === "Paid 12.5", "the row's pill");
  assert.equal(await pill.getAttribute("data-colour"), "green");
  assert.equal(await row(page, "Lunch on Friday").locator(".tag-pill").count(), 0);

  // The sidebar lists the tag with its dot; its view lists the conversation under its name.
  const view = sidebar(page).getByRole("button", { name: "Paid" });
  await view.waitFor();
  assert.equal(await view.locator(".tag-dot").getAttribute("data-colour"), "green");
  await view.click();
  await until(async () => (await page.locator(".list-title").textContent()) === "Paid", "the tag view's title");
  await until(async () => (await page.locator("button.thread").count()) === 1, "one tagged conversation");
  assert.match(await page.locator("button.thread").textContent(), /Invoice for March/);

  // The reader shows the pills as a button that opens the dialog again. A second tag of the
  // same name, in another case: the engine's refusal shows in the dialog.
  await row(page, "Invoice for March").first().click();
  const change = page.locator('.reader-column .reader-tags[data-tip="Change tags"]');
  await until(async () => (await change.count()) === 1 && (await change.textContent()) === "Paid 12.5", "the reader's pills");
  await change.click();
  dialog = page.getByRole("dialog", { name: "Tags", exact: true });
  await dialog.getByRole("textbox", { name: "New tag name" }).fill("paid");
  await dialog.getByRole("button", { name: "Add tag" }).click();
  await dialog.getByText("There's already a tag called paid.").waitFor();

  // Deleting, after its confirmation: the view leaves the sidebar and the pill the row.
  await dialog.getByRole("button", { name: "Delete the Paid tag" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete the Paid tag?" });
  await confirm.getByText("It comes off every conversation. Your emails stay where they are.").waitFor();
  await confirm.getByRole("button", { name: "Delete tag" }).click();
  await until(async () => (await dialog.getByRole("checkbox", { name: "Paid", exact: true }).count()) === 0, "Paid gone from the dialog");
  await page.keyboard.press("Escape");
  await until(async () => (await sidebar(page).getByRole("button", { name: "Paid" }).count()) === 0, "the view gone");
  await sidebar(page).getByRole("button", { name: /All Inbox/ }).click();
  await row(page, "Invoice for March").first().waitFor();
  await until(async () => (await page.locator(".tag-pill").count()) === 0, "no pill left");
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.deliver("u1", "INBOX", message(1, "Invoice for March"));
    await dovecot.deliver("u1", "INBOX", message(2, "Lunch on Friday"));
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await connectInbox(page, env, 2);
    await ctx.close();
  },
});
