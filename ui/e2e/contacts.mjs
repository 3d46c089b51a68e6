// End-to-end run of Contacts over mail in two accounts: the list of saved people and people from
// mail, the search sent once after the last key, saving someone from mail, the engine's refusal of
// an address saved for someone else, importing a vCard file, exporting one into the (temporary)
// Downloads folder, and the conversations with a person across both accounts with the way back.
// The built page in Debian's chromium over the real core and Dovecot.
//
//   node e2e/contacts.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { addInbox, e2eSuite, newContext, openPage, ui, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-contacts");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

let serial = 0;
function message({ from, to, subject, hoursAgo }) {
  serial++;
  return (
    `From: ${from}\r\nTo: ${to}\r\nSubject: ${subject}\r\n` +
    `Date: ${new Date(Date.now() - hoursAgo * 3_600_000).toUTCString()}\r\nMessage-ID: <contacts-${serial}@example.org>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout ${subject}.\r\n`
  );
}

const sentOf = (env, cmd, since) => env.sent.filter((c) => c.cmd === cmd && c.at >= since);
const sidebar = (page) => page.locator("nav.frame-sidebar");
const personRow = (page, text) => page.locator("button.contacts-row", { hasText: text });
const detail = (page) => page.getByRole("complementary", { name: "Contact" });

async function openContacts(env) {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await page.locator("button.thread").first().waitFor();
  const contacts = sidebar(page).getByRole("button", { name: "Contacts" });
  if ((await contacts.count()) === 0) await sidebar(page).getByRole("button", { name: "More" }).click();
  await contacts.click();
  await page.locator(".contacts-rows").waitFor();
  return { ctx, page };
}

test("Contacts lists saved people and people from mail, and searches once after the last key", async (env) => {
  const { ctx, page } = await openContacts(env);
  await until(async () => (await personRow(page, "carl@example.org").count()) === 1, "Carl from the mail");
  assert.equal(await personRow(page, "Zed Saved").locator(".contacts-row-pill").count(), 0);
  assert.equal(await personRow(page, "carl@example.org").locator(".contacts-row-pill").textContent(), "From your mail");

  const field = page.getByRole("searchbox", { name: "Search contacts" });
  await field.click();
  await page.evaluate(() => {
    window.__keys = [];
    document.querySelector(".contacts-search input").addEventListener("input", (e) => window.__keys.push([e.target.value, Date.now()]));
  });
  const since = Date.now();
  await page.keyboard.type("ann");
  await until(async () => sentOf(env, "people_list", since).some((c) => c.args.query === "ann"), "the search");
  await new Promise((r) => setTimeout(r, 400));
  const searches = sentOf(env, "people_list", since);
  const keys = await page.evaluate(() => window.__keys);
  assert.deepEqual(keys.map(([text]) => text), ["a", "an", "ann"]);
  // Both clocks are this machine's. A text followed by its next key within 100 ms is never
  // searched (on a loaded machine keys can come further apart); the last one is, 150 ms on.
  const quick = keys.filter(([, at], i) => i + 1 < keys.length && keys[i + 1][1] - at < 100).map(([text]) => text);
  assert.deepEqual(searches.filter((c) => quick.includes(c.args.query)), []);
  assert.deepEqual(searches.at(-1).args, { query: "ann" });
  if (quick.length === 2) assert.equal(searches.length, 1, "one search for three quick keys");
  const waited = searches.at(-1).at - keys.at(-1)[1];
  assert.ok(waited >= 145, `sent ${waited} ms after the last key`);
  await until(async () => (await personRow(page, "Carl").count()) === 0, "the rows narrowed to Ann");
  assert.equal(await personRow(page, "ann@example.org").count(), 1);
  await ctx.close();
});

test("Save as contact keeps three addresses typed with a comma and a line break, and the row becomes saved", async (env) => {
  const { ctx, page } = await openContacts(env);
  const ann = personRow(page, "ann@example.org");
  await ann.locator(".contacts-row-pill").waitFor();
  await ann.click();
  await detail(page).getByRole("button", { name: "Save as contact" }).click();
  const form = detail(page);
  await form.getByRole("heading", { name: "New contact" }).waitFor();
  assert.equal(await form.getByRole("textbox", { name: "Name" }).inputValue(), "Ann Lee");
  await form.getByRole("textbox", { name: "Email addresses, one per line" }).fill("ann@example.org, ann@work.example\n\nann@home.example");
  await form.getByRole("button", { name: "Save" }).click();
  await detail(page).getByRole("button", { name: "Edit" }).waitFor();
  await until(async () => (await ann.locator(".contacts-row-pill").count()) === 0, "the pill gone from Ann's row");
  for (const address of ["ann@example.org", "ann@work.example", "ann@home.example"]) await detail(page).getByText(address, { exact: true }).waitFor();
  const saved = await env.core.call("person_get", { address: "ann@home.example" });
  assert.deepEqual(saved.ok.person.emails, ["ann@example.org", "ann@work.example", "ann@home.example"]);
  await ctx.close();
});

test("an address saved for someone else is refused in the editor", async (env) => {
  const { ctx, page } = await openContacts(env);
  await page.getByRole("button", { name: "New contact" }).click();
  const form = detail(page);
  await form.getByRole("textbox", { name: "Name" }).fill("Someone New");
  await form.getByRole("textbox", { name: "Email addresses, one per line" }).fill("zed@example.org");
  await form.getByRole("button", { name: "Save" }).click();
  assert.equal(await form.getByRole("alert").textContent(), "zed@example.org is already saved for Zed Saved.");
  assert.equal(await form.getByRole("button", { name: "Save" }).isEnabled(), true);
  await ctx.close();
});

test("importing a vCard file adds its two people; exporting saves a file in Downloads", async (env) => {
  const { ctx, page } = await openContacts(env);
  await page.getByLabel("Import contacts").setInputFiles(join(ui, "e2e", "fixtures", "contacts", "two.vcf"));
  await page.getByText("Added 2, updated 0.", { exact: true }).waitFor();
  await personRow(page, "Erin Moss").waitFor();
  await personRow(page, "Park & Sons · felix@example.net").waitFor();

  const since = Date.now();
  await page.getByRole("button", { name: "Export" }).click();
  await page.getByText("Saved to Downloads as Velmio contacts.vcf.", { exact: true }).waitFor();
  const [exported] = sentOf(env, "people_export_file", since);
  const { path, name } = exported.answer.ok;
  assert.equal(name, "Velmio contacts.vcf");
  assert.ok(existsSync(path), path);
  const text = readFileSync(path, "utf8");
  for (const line of ["FN:Erin Moss\r\n", "FN:Felix Park\r\n", "FN:Zed Saved\r\n", "ORG:Park & Sons\r\n"]) assert.ok(text.includes(line), line);
  await ctx.close();
});

test("Emails with them lists the conversations of both accounts under the person's name, and Back returns", async (env) => {
  const { ctx, page } = await openContacts(env);
  await personRow(page, "Ann Lee").click();
  await detail(page).getByRole("button", { name: "Emails with them" }).click();
  await until(async () => (await page.locator(".list-title").textContent()) === "Ann Lee", "the title Ann Lee");
  await until(async () => (await page.locator("button.thread").count()) === 2, "two conversations");
  const rows = await page.locator("button.thread").allTextContents();
  assert.ok(rows.some((r) => r.includes("Plans for May")) && rows.some((r) => r.includes("Ann writes to the second inbox")), rows.join(" | "));
  const accounts = sentOf(env, "mail_with", 0).at(-1);
  assert.deepEqual(accounts.args.addresses, ["ann@example.org", "ann@work.example", "ann@home.example"]);
  await page.getByRole("main").getByRole("button", { name: "Back" }).click();
  await page.locator(".contacts-rows").waitFor();
  await ctx.close();
});

run({
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.deliver("u1", "INBOX", message({ from: "Ann Lee <ann@example.org>", to: "u1@example.org", subject: "Plans for May", hoursAgo: 5 }));
    await dovecot.deliver("u1", "Sent", message({ from: "u1@example.org", to: "Carl <carl@example.org>", subject: "Quote for Carl", hoursAgo: 4 }));
    await dovecot.deliver("u2", "INBOX", message({ from: "Ann Lee <ann@example.org>", to: "u2@example.org", subject: "Ann writes to the second inbox", hoursAgo: 3 }));
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await addInbox(page, env, { user: "u1", password: "secret-1" });
    await addInbox(page, env, { user: "u2", password: "secret-2" });
    await ctx.close();
    const zed = await env.core.call("person_save", { id: null, name: "Zed Saved", emails: ["zed@example.org"], phones: [], company: "", notes: "" });
    assert.ok(zed.ok, JSON.stringify(zed));
  },
});
