// End-to-end run of the Filters page in Debian's chromium against the real core and Dovecot: the
// page opened from the command bar, a filter written from rows that moves two of Acme's emails to
// Receipts on the server once applied, its switch, a folder name another inbox has twice, filters
// by AI without an AI back end, and deleting.
//
//   node e2e/filters.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-filters");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function message(id, from, subject, minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60_000).toUTCString();
  return `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout ${subject}.\r\n`;
}

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const editor = (page) => page.getByRole("dialog", { name: "New filter" }).or(page.getByRole("dialog", { name: "Edit filter" }));
const rules = (page) => page.evaluate(() => window.velmioProbe.api.rulesList());
const rowLabels = (page) => overlay(page).locator(".settings-row-label").allTextContents();

/** Opens a menu of the editor by its label and picks an item. */
async function pick(page, menu, item) {
  await editor(page).getByRole("button", { name: menu, exact: true }).click();
  await page.getByRole("menu", { name: menu }).getByRole("menuitem", { name: item, exact: true }).click();
}

const ACME_ROW = "Emails from Acme: move to Receipts.";

/** "Open Filters" from the command bar, typed into its field. */
async function openFilters(page) {
  await page.locator(".frame-list").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  const bar = page.getByRole("dialog", { name: "Command bar" });
  await bar.waitFor();
  // Typed keys go where the focus is: wait for the bar's field to hold it.
  await until(() => bar.locator("input.command-bar-input").evaluate((el) => el === document.activeElement), "the bar's field focused");
  await page.keyboard.type("Open Filters");
  await bar.getByRole("option", { name: "Open Filters", exact: true }).click();
  await overlay(page).getByRole("heading", { name: "Filters" }).waitFor();
}

test("\"Open Filters\" in the command bar shows the page", async (env) => {
  const { page } = env;
  await openFilters(page);
  await overlay(page).getByText("No filters yet").waitFor();
});

test("from Acme, moved to Receipts: the preview counts two, the question offers them, and they move on the server", async (env) => {
  const { page, dovecot } = env;
  await overlay(page).getByRole("button", { name: "New filter" }).click();
  await editor(page).waitFor();
  await editor(page).getByRole("textbox", { name: "Rule from" }).fill("Acme");
  await pick(page, "Action 1", "Move to folder");
  await pick(page, "Rule folder", "Receipts");
  const preview = editor(page).locator(".filter-preview");
  await until(async () => /^Matches 2 emails in your inbox now, such as “Acme order 100[12]”, “Acme order 100[12]”$/.test((await preview.textContent().catch(() => "")) ?? ""), "the preview of two");
  await page.screenshot({ path: join(artifacts, "filters-editor.png") });
  await editor(page).getByRole("button", { name: "Save filter" }).click();
  const question = page.getByRole("dialog", { name: "Also do this to the 2 emails already in your inbox?" });
  await question.waitFor();
  await question.getByRole("button", { name: "Yes, do it now" }).click();
  await overlay(page).getByRole("status").getByText("Done, for 2 emails.").waitFor();
  assert.deepEqual(await rowLabels(page), [ACME_ROW]);
  await until(async () => {
    const folders = await dovecot.status("u1");
    return folders.Receipts === 2 && folders.INBOX === 1;
  }, "the two emails in Receipts on the server");
});

test("the row's switch off and on saves the rule each time", async (env) => {
  const { page } = env;
  const on = overlay(page).getByRole("switch", { name: `${ACME_ROW} on` });
  await on.click();
  await until(async () => (await rules(page))[0]?.enabled === false, "the rule saved off");
  // It stays off on screen through the save and the reload.
  assert.equal(await on.isChecked(), false);
  await on.click();
  await until(async () => (await rules(page))[0]?.enabled === true, "the rule saved on");
});

test("a folder name another inbox has twice: the engine's words in the dialog, which stays open", async (env) => {
  const { page } = env;
  await overlay(page).getByRole("button", { name: "New filter" }).click();
  await editor(page).getByRole("textbox", { name: "Rule from" }).fill("Bea");
  await pick(page, "Action 1", "Move to folder");
  await pick(page, "Rule folder", "Projects");
  await editor(page).getByRole("button", { name: "Save filter" }).click();
  const alert = editor(page).getByRole("alert");
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'More than one folder is called "Projects". Use its full path, such as Work/Projects.');
  assert.equal(await editor(page).getByRole("textbox", { name: "Rule from" }).inputValue(), "Bea");
  await editor(page).getByRole("button", { name: "Cancel" }).click();
  assert.equal((await rules(page)).length, 1);
});

test("filters by AI: an enabled one is refused for want of AI, a disabled one saves", async (env) => {
  const { page } = env;
  await overlay(page).getByRole("button", { name: "New filter" }).click();
  await editor(page).getByRole("radio", { name: "Filter by AI" }).click();
  const words = editor(page).getByRole("textbox", { name: "Which emails, in your words" });
  await until(() => words.evaluate((el) => el === document.activeElement), "the description focused");
  await page.keyboard.type("Cold sales pitches");
  await editor(page).getByRole("button", { name: "Save filter" }).click();
  await editor(page).getByRole("alert").waitFor();
  assert.equal(await editor(page).getByRole("alert").textContent(), "Connect an AI plan or key in Settings › AI first.");
  await editor(page).getByRole("button", { name: "Cancel" }).click();

  // A filter switched off needs no AI until it is switched on.
  await page.evaluate(() =>
    window.velmioProbe.api.ruleSave({ id: "", enabled: false, ai: "Sales pitches", when: {}, then: { spam: true } }),
  );
  await page.keyboard.press("Escape");
  await overlay(page).waitFor({ state: "detached" });
  await openFilters(page);
  await overlay(page).getByRole("button", { name: "Edit filter: Sales pitches" }).click();
  await editor(page).getByRole("textbox", { name: "Which emails, in your words" }).fill("Sales pitches from strangers");
  await editor(page).getByRole("button", { name: "Save filter" }).click();
  await overlay(page).getByRole("status").getByText("Saved. AI will read each new email before it reaches your inbox.").waitFor();
  await until(async () => (await rowLabels(page)).includes("Sales pitches from strangers"), "the saved description");
  await overlay(page).getByRole("switch", { name: "Sales pitches from strangers on" }).click();
  await overlay(page).getByRole("alert").getByText(/^Connect an AI plan or key in/).waitFor();
});

test("delete removes the row at once, without asking", async (env) => {
  const { page } = env;
  await overlay(page).getByRole("button", { name: `Delete filter: ${ACME_ROW}` }).click();
  assert.equal(await page.getByRole("dialog", { name: /filter/ }).count(), 0);
  await until(async () => !(await rowLabels(page)).includes(ACME_ROW), "the row gone");
  assert.deepEqual(
    (await rules(page)).map((r) => r.ai),
    ["Sales pitches from strangers"],
  );
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    await dovecot.deliver("u1", "INBOX", message("a1", "Acme <orders@acme.test>", "Acme order 1001", 50));
    await dovecot.deliver("u1", "INBOX", message("a2", "Acme <orders@acme.test>", "Acme order 1002", 40));
    await dovecot.deliver("u1", "INBOX", message("b1", "Bea <bea@example.org>", "Lunch", 30));
    await dovecot.addFolder("u1", "Receipts");
    await dovecot.addFolder("u2", "Work/Projects");
    await dovecot.addFolder("u2", "Home/Projects");
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    const page = await env.ctx.newPage();
    assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
    await addProbe(page, env);
    await addInbox(page, env);
    await addInbox(page, env, { user: "u2", password: "secret-2" });
    await page.reload();
    await addProbe(page, env);
    await page.locator("button.thread").first().waitFor();
    env.page = page;
    return { close: () => env.ctx.close() };
  },
});
