// End-to-end run of the settings overlay in Debian's chromium against the real core (its own core
// host from an empty data folder) and the tests' Dovecot: opening it from the sidebar, the search
// leading to an inbox's page, reordering three inboxes with the mouse (saved, refused), an inbox
// removed under its open page, the connect screen's way back, and the sync notice's "See why".
//
//   node e2e/settings.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { addInbox, addProbe, artifacts, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

/** Screenshots kept as artefacts for looking at (not compared). */
const shot = (page, name) => {
  mkdirSync(artifacts, { recursive: true });
  return page.screenshot({ path: join(artifacts, `settings-${name}.png`) });
};

const { test, run } = e2eSuite("e2e-settings");

const until = (check, what, ms = 10_000) => waitUntil(check, what, ms, 50);

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const title = (page) => overlay(page).locator(".settings-title");
const inboxRows = (page) => overlay(page).locator(".settings-inboxes .settings-nav-item");
const inboxNames = (page) => inboxRows(page).locator(".settings-nav-label").allTextContents();
const sidebarSettings = (page) => page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ });

const connect = (page, env, user) => addInbox(page, env, { user, password: `secret-${user.slice(1)}`, sync: false });

async function reload(env, page) {
  await page.reload({ waitUntil: "domcontentloaded" });
  await addProbe(page, env);
  await sidebarSettings(page).waitFor();
}

/** Drags an inbox row by `dy` px with the mouse, in small steps as a hand would. */
async function drag(page, index, dy) {
  const box = await inboxRows(page).nth(index).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) await page.mouse.move(x, y + (dy * i) / 6);
  await page.mouse.up();
}

// ---- the tests (in order, on one page: each builds on what the one before left)

test("with two inboxes the sidebar's Settings opens General; \"colour\" and Enter open the first inbox's page", async (env) => {
  const page = (env.page = await openPage(env.ctx, env));
  await page.getByText("Welcome to Velmio").waitFor();
  env.ids = [await connect(page, env, "u1"), await connect(page, env, "u2")];
  await reload(env, page);
  await sidebarSettings(page).click();
  await overlay(page).waitFor();
  assert.equal(await title(page).textContent(), "General");
  assert.equal(await overlay(page).getByRole("button", { name: "General" }).getAttribute("aria-current"), "page");
  assert.deepEqual(await inboxNames(page), ["u1@example.org", "u2@example.org"]);
  await shot(page, "general");

  const search = overlay(page).getByRole("searchbox", { name: "Search settings" });
  await search.fill("colour");
  const hits = overlay(page).locator(".settings-hit .settings-hit-text");
  // Each inbox's page is found by its section's words and by the control's own label.
  assert.deepEqual(await hits.allTextContents(), [
    "Inbox colouru1@example.org",
    "Colouru1@example.org",
    "Inbox colouru2@example.org",
    "Colouru2@example.org",
  ]);
  await shot(page, "search");
  await search.press("Enter");
  await until(async () => (await title(page).textContent()) === "u1@example.org", "the first inbox's page");
  // Escape in the field with text clears it; the overlay stays.
  await search.fill("zzqx");
  await overlay(page).getByText("No settings found").waitFor();
  await search.press("Escape");
  assert.equal(await search.inputValue(), "");
  assert.equal(await overlay(page).count(), 1);
  assert.equal(await inboxRows(page).first().getAttribute("aria-current"), "page");
});

test("with three inboxes, dragging the third to the top shows the new order at once; list_accounts answers it after the reload", async (env) => {
  const page = env.page;
  env.ids.push(await connect(page, env, "u3"));
  await reload(env, page);
  await sidebarSettings(page).click();
  await until(async () => (await inboxRows(page).count()) === 3, "three inboxes");
  // The save is held until the new order has been seen, so "at once" does not lean on timing.
  let release = () => {};
  const held = new Promise((r) => (release = r));
  env.override("reorder_accounts", async (args) => {
    await held;
    return env.core.call("reorder_accounts", args);
  });
  const before = env.sent.length;
  const step = (await inboxRows(page).nth(1).boundingBox()).y - (await inboxRows(page).nth(0).boundingBox()).y;
  await drag(page, 2, -2 * step - 4);
  await until(async () => (await inboxNames(page))[0] === "u3@example.org", "the dragged order");
  assert.deepEqual(await inboxNames(page), ["u3@example.org", "u1@example.org", "u2@example.org"]);
  // The click that ended the drag opened nothing: General is still the page.
  assert.equal(await title(page).textContent(), "General");
  release();
  env.override("reorder_accounts", null);
  const sent = () => env.sent.slice(before);
  await until(() => sent().some((c) => c.cmd === "list_accounts" && c.answeredAt !== null), "the accounts reloaded");
  const reorder = sent().find((c) => c.cmd === "reorder_accounts");
  const [a, b, c] = env.ids;
  assert.deepEqual(reorder.args.account_ids, [c, a, b]);
  const listed = sent().find((x) => x.cmd === "list_accounts");
  assert.ok(listed.at >= reorder.answeredAt, "the reload follows the save");
  assert.deepEqual(listed.answer.ok.map((x) => x.id), [c, a, b]);
  assert.deepEqual(await inboxNames(page), ["u3@example.org", "u1@example.org", "u2@example.org"]);
});

test("a refused reorder puts the old order back with no message", async (env) => {
  const page = env.page;
  env.override("reorder_accounts", async () => ({ err: { code: "store", message: "The order could not be saved." } }));
  try {
    const before = await inboxNames(page);
    const step = (await inboxRows(page).nth(1).boundingBox()).y - (await inboxRows(page).nth(0).boundingBox()).y;
    await drag(page, 0, 2 * step + 4);
    await until(() => env.sent.some((c) => c.cmd === "reorder_accounts" && c.answeredAt !== null && c.answer?.err), "the refusal");
    await until(async () => JSON.stringify(await inboxNames(page)) === JSON.stringify(before), "the old order back");
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal(await page.locator(".notice-toast").count(), 0);
  } finally {
    env.override("reorder_accounts", null);
  }
});

test("an inbox removed while its page is open moves the overlay to General once the accounts reload", async (env) => {
  const page = env.page;
  const u2 = env.ids[1];
  await inboxRows(page).filter({ hasText: "u2@example.org" }).click();
  await until(async () => (await title(page).textContent()) === "u2@example.org", "u2's page");
  // Removed elsewhere (another window of the app, another device); this overlay learns it at its
  // next reload of the accounts, here the one after a saved move.
  await page.evaluate((id) => window.velmioProbe.api.removeAccount(id), u2);
  const step = (await inboxRows(page).nth(1).boundingBox()).y - (await inboxRows(page).nth(0).boundingBox()).y;
  await drag(page, 0, step + 4);
  await until(async () => (await title(page).textContent()) === "General", "General");
  assert.equal(await overlay(page).getByRole("button", { name: "General" }).getAttribute("aria-current"), "page");
  assert.deepEqual(await inboxNames(page), ["u1@example.org", "u3@example.org"]);
});

test("\"Connect an inbox\" then Cancel returns to the page that was open", async (env) => {
  const page = env.page;
  await overlay(page).getByRole("button", { name: "Writing" }).click();
  await until(async () => (await title(page).textContent()) === "Writing", "Writing");
  await overlay(page).getByRole("button", { name: "Connect an inbox" }).click();
  await page.getByRole("button", { name: "Cancel" }).click();
  await until(async () => (await overlay(page).count()) === 1 && (await title(page).textContent()) === "Writing", "Writing again");
  assert.equal(await overlay(page).getByRole("button", { name: "Writing" }).getAttribute("aria-current"), "page");
  // Escape closes the overlay, and the lists load again.
  const before = env.sent.length;
  await page.keyboard.press("Escape");
  await until(async () => (await overlay(page).count()) === 0, "the overlay to close");
  await until(() => env.sent.slice(before).some((c) => c.cmd === "list_all" || c.cmd === "list_threads"), "the list to reload");
});

test("\"See why\" of a failing inbox opens Storage", async (env) => {
  const page = env.page;
  const email = (await page.evaluate(() => window.velmioProbe.api.listAccounts()))[0].email;
  // The core's own health answer with this inbox's last sync failed and none ever good.
  env.override("mail_health", async (args) => {
    const answer = await env.core.call("mail_health", args);
    for (const inbox of answer.ok?.inboxes ?? []) {
      if (inbox.email !== email) continue;
      inbox.problem = "Couldn't reach the server.";
      inbox.last_ok = null;
    }
    return answer;
  });
  try {
    await reload(env, page);
    const note = page.locator(".inbox-note", { hasText: email });
    await note.waitFor({ timeout: 15_000 });
    await note.getByRole("button", { name: "See why" }).click();
    await overlay(page).waitFor();
    assert.equal(await title(page).textContent(), "Mail on this device");
    assert.equal(await overlay(page).getByRole("button", { name: "Storage" }).getAttribute("aria-current"), "page");
  } finally {
    env.override("mail_health", null);
  }
});

run({
  crashSummary: true,
  async seed(dovecot) {
    for (let i = 1; i <= 3; i++) await dovecot.addUser(`u${i}`, `secret-${i}`);
  },
  async prepare(env) {
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    env.page = null;
    return { close: () => env.ctx.close() };
  },
});
