// End-to-end run of agent access on screen in Debian's chromium against the real core, the tests'
// Dovecot and the tests' SMTP server (aiosmtpd), with the real MCP client (@modelcontextprotocol/sdk)
// as the AI app through the built `velmio --mcp`: Settings › MCP connecting Cursor in the core's
// home (the file on disk written and cleaned), AI activity after the client read and searched,
// a refused call, and "Send this email?" for emails the client wants to send (declined, sent,
// two in a row, none asked for while sending is off).
//
//   node e2e/agents.mjs          (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { addInbox, addProbe, e2eSuite, newContext, until as waitUntil } from "./harness.mjs";
import { startSmtp } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-agents");

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(process.env.VELMIO_E2E_BUILD ?? join(ui, "..", "build-test"));
const velmio = join(buildDir, "app", "velmio");
// How long mcp_send_next waits with nothing waiting (60 s in the app).
const SEND_WAIT_MS = 2_000;

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

function message(id, from, subject, body, minutesAgo) {
  const date = new Date(Date.now() - minutesAgo * 60_000).toUTCString();
  return `From: ${from}\r\nTo: User 1 <u1@example.org>\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;
}

const overlay = (page) => page.getByRole("dialog", { name: "Settings" });

async function openSettingsPage(page, label, heading = label) {
  if ((await overlay(page).count()) === 0) {
    await page.getByRole("navigation", { name: "Mailboxes" }).locator(".nav-item", { hasText: /^Settings/ }).click();
    await overlay(page).waitFor();
  }
  await overlay(page).locator(".settings-nav").getByRole("button", { name: label, exact: true }).click();
  await overlay(page).getByRole("heading", { name: heading, exact: true }).waitFor();
}

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await overlay(page).waitFor({ state: "detached" });
}

const rowOf = (page, label) => overlay(page).locator(".settings-row", { has: page.locator(".settings-row-label", { hasText: new RegExp(`^${label}$`) }) });

/** The SDK client as an AI app named `name`, through a new `velmio --mcp` with only HOME set. */
async function connectClient(env, name = "claude-code") {
  const transport = new StdioClientTransport({ command: velmio, args: ["--mcp"], env: { HOME: env.hostPeer.mcpHome }, stderr: "pipe" });
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function answerOf(result) {
  assert.equal(result.isError, undefined, JSON.stringify(result).slice(0, 300));
  return JSON.parse(result.content[0].text);
}

const setting = (page, key, value) => page.evaluate(([k, v]) => window.velmioProbe.api.setSetting(k, v), [key, value]);
const sendNextCalls = (env) => env.sent.filter((c) => c.cmd === "mcp_send_next");

test("Settings › MCP: Cursor's folder offers Connect; Connect writes the entry, turns access on and says to restart; Disconnect takes it out", async (env) => {
  const { page } = env;
  const file = join(env.coreHome, ".cursor", "mcp.json");
  await openSettingsPage(page, "MCP");
  const cursor = rowOf(page, "Cursor");
  await cursor.waitFor();
  await cursor.getByRole("button", { name: "Connect Cursor", exact: true }).waitFor();
  // Nothing connected and access off: the switch that turns it on is not offered yet.
  assert.equal(await overlay(page).getByRole("switch", { name: "Allow connected apps" }).count(), 0);

  await cursor.getByRole("button", { name: "Connect Cursor", exact: true }).click();
  await until(async () => (await cursor.locator(".settings-row-help").textContent().catch(() => "")) === "Restart Cursor to finish.", "Cursor's hint");
  assert.equal(await overlay(page).getByRole("switch", { name: "Allow connected apps" }).isChecked(), true);
  const settings = await page.evaluate(() => window.velmioProbe.api.appSettings());
  assert.equal(settings.mcp_on, "on");
  const written = JSON.parse(readFileSync(file, "utf8"));
  assert.deepEqual(written.mcpServers.velmio.args, ["--mcp"]);
  assert.ok(written.mcpServers.velmio.command.length > 0);

  await cursor.getByRole("button", { name: "Disconnect Cursor" }).click();
  await cursor.getByRole("button", { name: "Connect Cursor", exact: true }).waitFor();
  const after = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  assert.equal(after.mcpServers?.velmio, undefined);
  // Sending by AI apps is off: the page never asked for an email to approve.
  assert.equal(sendNextCalls(env).length, 0);
  await closeSettings(page);
});

test("AI activity: three reads of one conversation and a search make one session, the week only read; a refused call shows Refused", async (env) => {
  const { page } = env;
  await setting(page, "mcp_on", "on");
  const client = await connectClient(env);
  try {
    const call = (name, args = {}) => client.callTool({ name, arguments: args });
    const found = answerOf(await call("search_mail", { query: "plan" }));
    const plan = found.find((c) => c.subject === "Quarterly plan");
    assert.ok(plan, JSON.stringify(found));
    for (let i = 0; i < 3; i++) answerOf(await call("read_conversation", { account_id: env.accountId, thread_id: plan.thread_id }));

    await openSettingsPage(page, "AI activity");
    const headline = overlay(page).locator(".activity-headline");
    await headline.waitFor();
    assert.equal(await headline.textContent(), "Claude Code only read your email this week.");
    assert.match(await overlay(page).locator(".activity-detail").textContent(), /^Claude Code searched once and read 1 conversation\. Nothing was moved, deleted or sent\.$/);
    const sessions = overlay(page).locator(".activity-session");
    assert.equal(await sessions.count(), 1);
    const lines = await sessions.first().locator(".activity-line").evaluateAll((ls) =>
      ls.map((l) => [l.querySelector(".activity-words").textContent, l.querySelector(".activity-count")?.textContent ?? ""]),
    );
    assert.deepEqual(lines, [
      ["Read", "× 3"],
      ["Searched for “plan”", ""],
    ]);
    assert.equal(await overlay(page).getByRole("heading", { name: "Today" }).count(), 1);

    // Attachments are not allowed: the call is refused, and the page shows it on its next read.
    const refused = await call("read_attachment", { message_id: 1, part: 0 });
    assert.equal(refused.isError, true);
    const pill = overlay(page).locator(".pill", { hasText: "Refused" });
    await pill.waitFor({ timeout: 15_000 });
    assert.match(await pill.getAttribute("title"), /isn't allowed/);
    assert.equal(await headline.textContent(), "Claude Code only read your email this week.");
    assert.match(await overlay(page).locator(".activity-detail").textContent(), /1 request was refused\. Nothing was moved, deleted or sent\.$/);

    // A read line opens its conversation.
    await sessions.first().getByRole("button", { name: /^Read/ }).first().click();
    await overlay(page).waitFor({ state: "detached" });
    await page.locator(".reader-subject", { hasText: "Quarterly plan" }).waitFor();
  } finally {
    await client.close();
  }
});

test("Send this email?: Don't send declines, Send sends once, two waiting come one after the other, none asked for once sending is off", async (env) => {
  const { page } = env;
  await openSettingsPage(page, "MCP");
  const sendSwitch = overlay(page).getByRole("switch", { name: "Send email" });
  assert.equal(await sendSwitch.isChecked(), false);
  await sendSwitch.click();
  await until(async () => (await page.evaluate(() => window.velmioProbe.api.appSettings())).mcp_send === "on", "mcp_send stored");
  await closeSettings(page);

  const client = await connectClient(env);
  const dialog = page.getByRole("dialog", { name: "Send this email?" });
  const ask = async (subject, text) =>
    answerOf(await client.callTool({ name: "send_email", arguments: { account_id: env.accountId, to: ["ann@example.org"], subject, text } }));
  const status = async (id) => answerOf(await client.callTool({ name: "send_status", arguments: { send_id: id } })).status;
  try {
    const first = await ask("Lunch on Friday", "Shall we say noon?");
    await dialog.waitFor({ timeout: SEND_WAIT_MS + 10_000 });
    assert.match(await dialog.getByRole("list", { name: "From" }).textContent(), /u1@example\.org/);
    assert.match(await dialog.getByRole("list", { name: "To" }).textContent(), /ann@example\.org/);
    await dialog.getByText("Lunch on Friday").waitFor();
    await dialog.getByText("Shall we say noon?").waitFor();
    await dialog.getByRole("button", { name: "Don't send" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await status(first.send_id), "declined");
    assert.equal(env.smtp.delivered().length, 0);

    const second = await ask("Lunch, again", "Noon?");
    await dialog.getByText("Lunch, again").waitFor({ timeout: SEND_WAIT_MS + 10_000 });
    await dialog.getByRole("button", { name: "Send", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await until(async () => (await status(second.send_id)) === "sent", "the second email sent");
    await until(() => env.smtp.delivered().length === 1, "one message at aiosmtpd");
    assert.deepEqual(env.smtp.delivered().map((m) => m.rcpt_tos), [["ann@example.org"]]);

    // Two at once: the second shows only once the first is answered.
    const a = await ask("One", "First of two.");
    const b = await ask("Two", "Second of two.");
    await dialog.getByText("First of two.").waitFor({ timeout: SEND_WAIT_MS + 10_000 });
    assert.equal(await page.getByRole("dialog", { name: "Send this email?" }).count(), 1);
    await dialog.getByRole("button", { name: "Don't send" }).click();
    await dialog.getByText("Second of two.").waitFor({ timeout: SEND_WAIT_MS + 10_000 });
    await dialog.getByRole("button", { name: "Don't send" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual([await status(a.send_id), await status(b.send_id)], ["declined", "declined"]);
    assert.equal(env.smtp.delivered().length, 1);

    // Sending turned off: once the ask on its way has come back, none follows.
    await openSettingsPage(page, "MCP");
    await overlay(page).getByRole("switch", { name: "Send email" }).click();
    await until(async () => (await page.evaluate(() => window.velmioProbe.api.appSettings())).mcp_send === "off", "mcp_send stored off");
    await until(() => sendNextCalls(env).every((c) => c.answeredAt !== null), "the last ask answered", SEND_WAIT_MS + 5_000);
    const asked = sendNextCalls(env).length;
    await new Promise((r) => setTimeout(r, SEND_WAIT_MS + 500));
    assert.equal(sendNextCalls(env).length, asked, "asked again after sending was turned off");
    await closeSettings(page);
  } finally {
    await client.close();
  }
});

run({
  crashSummary: true,
  async hostPeer() {
    // The MCP socket's home (what `velmio --mcp` finds through HOME) and the outgoing server.
    const mcpHome = mkdtempSync(join(tmpdir(), "velmio-e2e-agents-home-"));
    const smtp = await startSmtp();
    return {
      args: ["--mcp-home", mcpHome, "--mcp-send-wait", String(SEND_WAIT_MS)],
      mcpHome,
      smtp,
      async close() {
        await smtp.close();
        rmSync(mcpHome, { recursive: true, force: true });
      },
    };
  },
  async seed(dovecot) {
    // The tests' SMTP server takes only this password.
    await dovecot.addUser("u1", "right-password");
    await dovecot.deliver("u1", "INBOX", message("plan-1", "Ann <ann@example.org>", "Quarterly plan", "Shall we meet on Monday?", 60));
    await dovecot.deliver("u1", "INBOX", message("note-1", "Bea <bea@example.org>", "A note", "Hello.", 50));
  },
  async prepare(env) {
    env.smtp = env.hostPeer.smtp;
    // The core's own home, where it looks for AI apps' settings: Cursor's folder makes Cursor show.
    const programs = mkdtempSync(join(tmpdir(), "velmio-e2e-agents-programs-"));
    const found = await env.core.fixture({ fixture: "ai_programs", dir: programs });
    env.coreHome = found.ok.home;
    mkdirSync(join(env.coreHome, ".cursor"), { recursive: true });
    env.ctx = await newContext(env, { viewport: { width: 1280, height: 900 } });
    const page = await env.ctx.newPage();
    assert.equal((await page.goto(env.fixture.origin + "/")).status(), 200);
    await addProbe(page, env);
    env.accountId = await addInbox(page, env, { password: "right-password", smtpPort: env.smtp.ports.plain });
    await page.reload();
    await addProbe(page, env);
    await page.locator("button.thread").first().waitFor();
    env.page = page;
    return {
      close: async () => {
        await env.ctx.close();
        rmSync(programs, { recursive: true, force: true });
      },
    };
  },
});
