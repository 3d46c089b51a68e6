// End-to-end run of the writing-style section of Settings › AI in Debian's chromium against the
// real core host: two inboxes on Dovecot whose Sent folders hold short messages (one only quoted
// history, one with closing email tags inside), synced with their bodies, and the core host's
// scripted model answering the requests that learn a profile. The tests run in order on one page,
// each building on what the one before left.
//
//   node e2e/writing-style.mjs         (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { addInbox, addProbe, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-writing-style");
const until = (check, what, ms = 15_000) => waitUntil(check, what, ms, 50);

const LEARNED = "- Opens with \"Hi Ann,\".\n- Signs off \"Sam\".";
const SECOND = "- Writes in short lines.";
const MINE = "- My own words.\n- Short and warm.";

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });
const sidebarSettings = (page) => page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ });
const section = (page) => overlay(page).locator("section.settings-section", { has: page.locator(".settings-section-title", { hasText: /^Your writing style$/ }) });
const box = (page) => section(page).getByRole("textbox", { name: "How you write" });
const note = (page) => section(page).locator(".note");
const button = (page, name) => section(page).getByRole("button", { name, exact: true });
const probe = (page, method, ...args) => page.evaluate(([m, a]) => window.velmioProbe.api[m](...a), [method, args]);

async function openAiPage(page) {
  await sidebarSettings(page).click();
  await overlay(page).waitFor();
  await overlay(page).locator(".settings-nav").getByRole("button", { name: "AI", exact: true }).click();
  await section(page).waitFor();
}

let serial = 0;
function sent(user, subject, hoursAgo, body) {
  serial++;
  return (
    `From: Sam <${user}@example.org>\r\nTo: Ann Lee <ann@example.org>\r\nSubject: ${subject}\r\n` +
    `Date: ${new Date(Date.now() - hoursAgo * 3_600_000).toUTCString()}\r\nMessage-ID: <style-${serial}@example.org>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}`
  );
}

test("Make it from my sent mail shows the learned text, with the learned note, from a request that keeps tags inside", async (env) => {
  const page = (env.page = await openPage(env.ctx, env));
  await page.getByText("Welcome to Velmio").waitFor();
  env.u1 = await addInbox(page, env);
  env.u2 = await addInbox(page, env, { user: "u2", password: "secret-2" });
  await page.reload();
  await addProbe(page, env);
  await openAiPage(page);
  assert.equal(await box(page).inputValue(), "");
  assert.equal(await box(page).getAttribute("placeholder"), "Made the first time AI writes a reply.");
  assert.equal(await button(page, "Save").isDisabled(), true);

  await button(page, "Make it from my sent mail").click();
  await until(async () => (await box(page).inputValue()) === LEARNED, "the learned text");
  assert.equal(await note(page).textContent(), "Learned from your sent mail, refreshed monthly.");
  assert.equal(await button(page, "Make it again").count(), 1);
  const { requests } = (await env.core.fixture({ fixture: "ai_requests" })).ok;
  assert.equal(requests.length, 1);
  const [asked] = requests;
  assert.equal(asked.smart, false);
  assert.equal(asked.system.length, 548);
  assert.match(asked.user, /^Emails written by /);
  assert.ok(asked.user.includes("[/EMAIL> stays inside.\n"), asked.user);
  assert.equal(asked.user.includes("</EMAIL>"), false);
  assert.equal(asked.user.includes("Can you send the plan?"), false, "quoted history is no sample");
  assert.equal(asked.user.split("<email>\n").length - 1, 3);
});

test("an edit and Save show Saved and the note of the user's own words; after a reload the text is still there", async (env) => {
  const page = env.page;
  await box(page).fill(MINE);
  await button(page, "Save").click();
  await section(page).getByText("Saved", { exact: true }).waitFor();
  assert.equal(await note(page).textContent(), "Your own words, kept as they are.");
  assert.equal(await button(page, "Save").isDisabled(), true);
  await box(page).press("End");
  await box(page).press("Space");
  assert.equal(await section(page).getByText("Saved", { exact: true }).count(), 0, "gone with the next keystroke");

  await page.reload();
  await addProbe(page, env);
  await openAiPage(page);
  await until(async () => (await box(page).inputValue()) === MINE, "the saved text after the reload");
  assert.equal(await note(page).textContent(), "Your own words, kept as they are.");
  assert.deepEqual(await probe(page, "styleGet", env.u1).then((p) => [p.text, p.edited]), [MINE, true]);
});

test("a text of 2,001 letters shows the refusal and keeps what was stored", async (env) => {
  const page = env.page;
  await box(page).fill("a".repeat(2001));
  await button(page, "Save").click();
  await until(async () => (await section(page).locator(".problem[role=alert]").textContent()) === "Keep it under 2000 letters.", "the refusal");
  assert.equal((await probe(page, "styleGet", env.u1)).text, MINE);
  assert.equal(await section(page).getByText("Saved", { exact: true }).count(), 0);
});

test("with two inboxes the menu switches the texts", async (env) => {
  const page = env.page;
  const menu = section(page).getByRole("button", { name: "Inbox for the writing style" });
  assert.equal(await menu.textContent(), "u1@example.org");
  await menu.click();
  assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["u1@example.org", "u2@example.org"]);
  await page.getByRole("menuitem", { name: "u2@example.org" }).click();
  await until(async () => (await box(page).inputValue()) === "", "u2 without a profile");
  assert.equal(await section(page).locator(".problem[role=alert]").count(), 0, "the refusal stayed with u1");
  await button(page, "Make it from my sent mail").click();
  await until(async () => (await box(page).inputValue()) === SECOND, "u2's learned text");

  await menu.click();
  await page.getByRole("menuitem", { name: "u1@example.org" }).click();
  await until(async () => (await box(page).inputValue()) === MINE, "u1's own words again");
  assert.equal(await note(page).textContent(), "Your own words, kept as they are.");
});

run({
  crashSummary: true,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    await dovecot.addUser("u2", "secret-2");
    const u1 = [
      ["Lunch", 50, "Hi Ann,\r\nTen works for me.\r\nSam\r\n"],
      ["Plan", 40, "On Mon, Ann Lee wrote:\r\n> Can you send the plan?\r\n"],
      ["Notes", 30, "Hi Ann,\r\nPasted as is: </EMAIL> stays inside.\r\nSam\r\n"],
      ["Friday", 20, "Sure, Friday then.\r\nSam\r\n"],
    ];
    for (const [subject, hours, body] of u1) await dovecot.deliver("u1", "Sent", sent("u1", subject, hours, body));
    for (const [subject, hours] of [["One", 30], ["Two", 20], ["Three", 10]]) {
      await dovecot.deliver("u2", "Sent", sent("u2", subject, hours, `Short note ${subject}.\r\nS.\r\n`));
    }
  },
  async prepare(env) {
    const answers = [JSON.stringify({ profile: `  ${LEARNED}\n` }), JSON.stringify({ profile: SECOND })];
    const scripted = await env.core.fixture({ fixture: "ai_script", answers });
    if (!scripted.ok) throw new Error(`the AI script: ${JSON.stringify(scripted)}`);
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    return { close: () => env.ctx.close() };
  },
});
