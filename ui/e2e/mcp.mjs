// Outside AI apps end to end: the real MCP client (@modelcontextprotocol/sdk, its Client and
// StdioClientTransport) starts the built `velmio --mcp` with only HOME set, as AI apps do; the
// bridge relays to the MCP socket of velmio-corehost (--mcp-home, the same HOME), whose store
// holds mail synced from the tests' Dovecot and sends through the tests' SMTP server. The host's
// side of an email waiting for approval is the front end's: mcp_send_next and mcp_send_decide
// through the core host's JSON lines, in the middle of the AI app's session.
//
//   node e2e/mcp.mjs                 the suite ("mcp: N passed, N failed")
//   node e2e/mcp.mjs --bench [N]     round trips through the bridge, N of each (20 by default):
//                                    p50 and p95 per request
//
// Binaries come from VELMIO_E2E_BUILD (default ../build-test).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListPromptsResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { startCoreHost, startDovecot, startSmtp } from "./peers.mjs";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(process.env.VELMIO_E2E_BUILD ?? join(ui, "..", "build-test"));
const velmio = join(buildDir, "app", "velmio");
const corehostBin = join(buildDir, "app", "corehost", "velmio-corehost");
const dovecotBin = join(buildDir, "app", "corehost", "velmio-e2e-dovecot");

// A PNG of one pixel, and a file that only says it is a PDF.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const PDF = Buffer.from("%PDF-1.4\n%tiny\n");
const FIVE_MB = 5_000_000;
// How long mcp_send_next waits with nothing waiting (60 s in the app).
const SEND_WAIT_MS = 3_000;

/** A raw message written `minutes` ago; `files` are attachments {name, type, bytes}. */
function message({ id, minutes, from = "Ann <ann@example.org>", subject, body = "Hello.", replyTo, files = [] }) {
  const date = new Date(Date.now() - minutes * 60_000).toUTCString();
  let head = `From: ${from}\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${date}\r\nMessage-ID: <${id}>\r\nMIME-Version: 1.0\r\n`;
  if (replyTo) head += `In-Reply-To: <${replyTo}>\r\n`;
  if (files.length === 0) return `${head}Content-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;
  const b = "b0undary";
  let text = `${head}Content-Type: multipart/mixed; boundary="${b}"\r\n\r\n--${b}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;
  for (const f of files) {
    const coded = f.bytes.toString("base64").replace(/.{76}/g, "$&\r\n");
    text += `--${b}\r\nContent-Type: ${f.type}; name="${f.name}"\r\nContent-Disposition: attachment; filename="${f.name}"\r\nContent-Transfer-Encoding: base64\r\n\r\n${coded}\r\n`;
  }
  return `${text}--${b}--\r\n`;
}

/** What the tests share: the temporary HOME, the core host, the account and its mail. */
async function startWorld({ newsletters = 0 } = {}) {
  const home = mkdtempSync(join(tmpdir(), "velmio-mcp-home-"));
  const dovecot = await startDovecot(dovecotBin);
  // The SMTP server takes this one password.
  await dovecot.addUser("u1", "right-password");
  const smtp = await startSmtp();
  const deliver = (folder, m) => dovecot.deliver("u1", folder, message(m));
  // First: the server lists mail by its arrival.
  for (let i = 0; i < newsletters; i++) await deliver("INBOX", { id: `news-${i}@x`, minutes: 200 + i, subject: `Weekly plan ${i}`, from: `News ${i} <news${i}@example.org>` });
  await deliver("INBOX", { id: "plan-1@x", minutes: 100, subject: "Quarterly plan", body: "Shall we meet on Monday?" });
  await deliver("INBOX", { id: "plan-2@x", minutes: 90, subject: "Re: Quarterly plan", body: "Monday works.", replyTo: "plan-1@x" });
  await deliver("INBOX", { id: "files@x", minutes: 50, subject: "The files", files: [{ name: "pixel.png", type: "image/png", bytes: PNG }, { name: "paper.pdf", type: "application/pdf", bytes: PDF }] });
  await deliver("INBOX", { id: "big@x", minutes: 40, subject: "The big file", files: [{ name: "big.bin", type: "application/octet-stream", bytes: Buffer.alloc(FIVE_MB, 7) }] });
  await deliver("Trash", { id: "old@x", minutes: 30, subject: "Old plan" });
  await deliver("Junk", { id: "prize@x", minutes: 20, subject: "Win a plan" });

  const core = startCoreHost(corehostBin, { args: ["--mcp-home", home, "--mcp-send-wait", String(SEND_WAIT_MS)] });
  const alerts = [];
  core.onEvent((event, payload) => event === "alert" && alerts.push(`${payload.title}: ${payload.body}`));
  const call = async (cmd, args = {}) => {
    const answer = await core.call(cmd, args);
    if (answer.err) throw new Error(`${cmd}: ${answer.err.message}`);
    return answer.ok;
  };
  const added = await call("add_account", {
    email: "u1@example.org", display_name: "U1", imap_host: "127.0.0.1", imap_port: dovecot.port, security: "plain",
    username: "u1", password: "right-password", smtp_host: "127.0.0.1", smtp_port: smtp.ports.plain, smtp_security: "plain",
  });
  const account = added.id ?? added.account_id;
  await call("sync_account", { account_id: account, quiet_now: true });
  return {
    home, dovecot, smtp, core, call, account, alerts,
    setting: (key, value) => call("set_setting", { key, value }),
    async close() {
      await core.close();
      await dovecot.close();
      await smtp.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** An SDK client named `name` through a new `velmio --mcp`, HOME alone in its environment. */
async function connect(world, name = "claude-code") {
  const transport = new StdioClientTransport({ command: velmio, args: ["--mcp"], env: { HOME: world.home }, stderr: "pipe" });
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(transport);
  return { client, close: () => client.close() };
}

/** The one text item of a successful tool result, read as JSON. */
function answerOf(result) {
  assert.equal(result.isError, undefined, JSON.stringify(result).slice(0, 300));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

/** `velmio --mcp` started by hand: its lines, what it wrote on standard error, and its exit. */
function bridge(home) {
  const child = spawn(velmio, ["--mcp"], { env: { HOME: home }, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const waiting = [];
  child.stdout.on("data", (d) => {
    out += d;
    waiting.splice(0).forEach((w) => w());
  });
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  return {
    send: (line) => child.stdin.write(line + "\n"),
    end: () => child.stdin.end(),
    async lines(count) {
      while (out.split("\n").length - 1 < count) await new Promise((r) => waiting.push(r));
      return out.split("\n").slice(0, count);
    },
    exited,
    stderr: () => err,
  };
}

// ---------------------------------------------------------------- the suite

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("connect succeeds, the tool list follows mcp_on on the same connection", async (w) => {
  const { client, close } = await connect(w);
  assert.deepEqual(client.getServerVersion(), { name: "velmio", version: "1.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.deepEqual((await client.listTools()).tools, []);
  await w.setting("mcp_on", "on");
  assert.deepEqual((await client.listTools()).tools.map((t) => t.name), ["list_inboxes", "search_mail", "recent_mail", "read_conversation"]);
  await client.ping();
  await close();
});

test("each reading tool answers data the SDK's result schema accepts", async (w) => {
  const { client, close } = await connect(w);
  const call = (name, args = {}) => client.callTool({ name, arguments: args });
  assert.deepEqual(answerOf(await call("list_inboxes")), [{ account_id: w.account, email: "u1@example.org" }]);
  const recent = answerOf(await call("recent_mail", { limit: 50 }));
  // Delivered within a second or two: the order among them is the server's arrival order.
  assert.deepEqual(recent.map((c) => c.subject).sort(), ["Quarterly plan", "The big file", "The files"]);
  const found = answerOf(await call("search_mail", { query: "plan" }));
  assert.deepEqual(found.map((c) => c.subject), ["Quarterly plan"]);
  const plan = found[0];
  const conversation = answerOf(await call("read_conversation", { account_id: w.account, thread_id: plan.thread_id }));
  assert.deepEqual(conversation.map((m) => m.text.trim()), ["Shall we meet on Monday?", "Monday works."]);
  assert.equal(conversation[0].attachments, undefined);

  await w.setting("mcp_organize", "on");
  await w.setting("mcp_spam_trash", "on");
  const folders = answerOf(await call("list_folders", { account_id: w.account })).map((f) => f.kind);
  for (const kind of ["junk", "trash", "sent", "drafts"]) assert.ok(!folders.includes(kind), folders.join());
  assert.deepEqual(answerOf(await call("spam_or_trash", { folder: "trash" })).map((c) => c.subject), ["Old plan"]);
  assert.deepEqual(answerOf(await call("spam_or_trash", { folder: "spam" })).map((c) => c.subject), ["Win a plan"]);
  await w.setting("mcp_spam_trash", "off");
  await close();
});

test("read_attachment gives a PNG as an image, a PDF as a resource and 5,000,000 bytes whole", async (w) => {
  const { client, close } = await connect(w);
  const call = (name, args = {}) => client.callTool({ name, arguments: args });
  // Switched off: the Settings › MCP text, as an error result.
  const refused = await call("read_attachment", { message_id: 1, part: 0 });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{ type: "text", text: "This isn't allowed. The person can change that in Settings › MCP." }]);

  await w.setting("mcp_attachments", "on");
  const recent = answerOf(await call("recent_mail"));
  const files = answerOf(await call("read_conversation", { account_id: w.account, thread_id: recent.find((c) => c.subject === "The files").thread_id }))[0];
  assert.deepEqual(files.attachments.map((a) => [a.name, a.part]), [["pixel.png", 0], ["paper.pdf", 1]]);
  const png = await call("read_attachment", { message_id: files.message_id, part: 0 });
  assert.deepEqual(png.content, [{ type: "text", text: "Attachment: pixel.png" }, { type: "image", data: PNG.toString("base64"), mimeType: "image/png" }]);
  const pdf = await call("read_attachment", { message_id: files.message_id, part: 1 });
  assert.deepEqual(pdf.content[1], { type: "resource", resource: { uri: `attachment:${files.message_id}/1`, mimeType: "application/pdf", blob: PDF.toString("base64") } });

  // About 6.7 MB of base64 in one reply line, through the bridge.
  const big = answerOf(await call("read_conversation", { account_id: w.account, thread_id: recent.find((c) => c.subject === "The big file").thread_id }))[0];
  const whole = await call("read_attachment", { message_id: big.message_id, part: 0 });
  assert.equal(Buffer.from(whole.content[1].resource.blob, "base64").length, FIVE_MB);
  await w.setting("mcp_attachments", "off");
  await close();
});

test("an unknown method is refused with -32601, and two clients log under their own names", async (w) => {
  const first = await connect(w, "claude-code");
  await assert.rejects(first.client.request({ method: "prompts/list" }, ListPromptsResultSchema), (e) => e.code === -32601 && /Unknown method\./.test(e.message));
  const second = await connect(w, "");
  await first.client.callTool({ name: "list_inboxes", arguments: {} });
  await second.client.callTool({ name: "list_inboxes", arguments: {} });
  const logged = (await w.call("agent_activity")).slice(0, 2).map((r) => r.app);
  assert.deepEqual(logged, ["An AI app", "Claude Code"]);
  await first.close();
  await second.close();
});

test("the bridge: no reply to a notification, exit 0 when its input ends, exit 1 without the app", async (w) => {
  const b = bridge(w.home);
  b.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-11-25", clientInfo: { name: "raw" } } }));
  b.send(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
  b.send(JSON.stringify({ jsonrpc: "2.0", id: 2, method: "ping" }));
  const [init, pong] = await b.lines(2);
  assert.equal(JSON.parse(init).result.protocolVersion, "2025-11-25");
  assert.equal(pong, '{"id":2,"jsonrpc":"2.0","result":{}}');
  b.end();
  assert.equal(await b.exited, 0);

  const nowhere = mkdtempSync(join(tmpdir(), "velmio-mcp-nowhere-"));
  const alone = bridge(nowhere);
  assert.equal(await alone.exited, 1);
  assert.equal(alone.stderr(), "Velmio isn't open. Open it and try again.\n");
  rmSync(nowhere, { recursive: true, force: true });
});

test("an email waits for the user's answer through the host, and goes out once", async (w) => {
  await w.setting("mcp_send", "on");
  const { client, close } = await connect(w);
  const send = async (subject, to = "ann@example.org") =>
    answerOf(await client.callTool({ name: "send_email", arguments: { account_id: w.account, to: [to], subject, text: "Noon?" } }));
  const status = async (id) => answerOf(await client.callTool({ name: "send_status", arguments: { send_id: id } })).status;
  const next = () => w.call("mcp_send_next");
  const refusal = async (cmd, args) => (await w.core.call(cmd, args)).err?.message;

  const asked = await send("Lunch");
  assert.equal(asked.status, "waiting_for_approval");
  assert.match(asked.send_id, /^[0-9a-f]{16}$/);
  assert.deepEqual(await next(), { cc: [], from: "u1@example.org", id: asked.send_id, quoted: "", subject: "Lunch", text: "Noon?", to: ["ann@example.org"] });
  assert.deepEqual(w.alerts.splice(0), ["An AI app wants to send an email: Lunch"]);
  assert.deepEqual(await w.call("mcp_send_decide", { id: asked.send_id, send: true }), { ok: true });
  assert.deepEqual(w.smtp.delivered().map((m) => m.rcpt_tos), [["ann@example.org"]]);
  assert.equal(await status(asked.send_id), "sent");
  assert.equal(await refusal("mcp_send_decide", { id: asked.send_id, send: true }), "Not found: That email was already answered.");

  // Declined: its draft goes.
  const declined = await send("Dinner");
  await w.call("mcp_send_decide", { id: declined.send_id, send: false });
  assert.equal(await status(declined.send_id), "declined");
  assert.ok(!(await w.call("draft_list")).some((d) => d.subject === "Dinner"));

  // The server refuses it: still waiting, offered again; then the user deletes its draft.
  const refused = await send("Refused", "refuse550@example.org");
  assert.ok(await refusal("mcp_send_decide", { id: refused.send_id, send: true }));
  assert.equal(await status(refused.send_id), "waiting_for_approval");
  assert.equal((await next()).id, refused.send_id);
  const draft = (await w.call("draft_list")).find((d) => d.subject === "Refused");
  await w.call("draft_discard", { id: draft.id });
  // The asks' wake-up was kept while no poll waited: this one ends at once, finding nothing.
  let started = Date.now();
  assert.equal(await next(), null);
  assert.ok(Date.now() - started < SEND_WAIT_MS, "a kept wake-up did not end the wait");
  assert.equal(await status(refused.send_id), "declined");
  // Nothing kept now: the poll waits its time.
  started = Date.now();
  assert.equal(await next(), null);
  assert.ok(Date.now() - started >= SEND_WAIT_MS, "the poll answered before its wait");
  assert.equal(w.smtp.delivered().length, 1);

  // At most five wait, also when two AI apps ask at once; answered, one more is taken.
  for (let i = 0; i < 4; i++) assert.equal((await send(`Batch ${i}`)).status, "waiting_for_approval");
  const other = await connect(w, "cursor");
  const both = await Promise.all([
    client.callTool({ name: "send_email", arguments: { account_id: w.account, to: ["ann@example.org"], text: "A" } }),
    other.client.callTool({ name: "send_email", arguments: { account_id: w.account, to: ["ann@example.org"], text: "B" } }),
  ]);
  assert.equal(both.filter((r) => r.isError).length, 1);
  const full = await client.callTool({ name: "send_email", arguments: { account_id: w.account, to: ["ann@example.org"], text: "C" } });
  assert.deepEqual(full.content, [{ type: "text", text: "Several emails are already waiting for the person to answer." }]);
  for (let i = 0; i < 5; i++) await w.call("mcp_send_decide", { id: (await next()).id, send: false });
  assert.equal((await send("After")).status, "waiting_for_approval");
  await w.call("mcp_send_decide", { id: (await next()).id, send: false });
  await other.close();
  await close();
});

// Last: the engine command that unlocks is the shell's alone.
test("while the host is locked tools/call gives the locked text and tools/list still answers", async (w) => {
  const { client, close } = await connect(w);
  const unlocked = (await client.listTools()).tools;
  await w.call("app_lock_set", { locked: true });
  assert.deepEqual((await client.listTools()).tools, unlocked);
  const locked = await client.callTool({ name: "recent_mail", arguments: {} });
  assert.equal(locked.isError, true);
  assert.equal(locked.content[0].text, "Velmio is locked. Unlock it with your password.");
  await close();
});

async function runSuite() {
  const w = await startWorld();
  let passed = 0;
  let failed = 0;
  try {
    for (const t of tests) {
      const started = Date.now();
      try {
        await t.fn(w);
        passed++;
        console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${t.name}\n     ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n     ")}`);
      }
    }
    if (failed > 0) console.log(`core host output:\n${w.core.stderr().split("\n").slice(-30).join("\n")}`);
  } finally {
    await w.close();
  }
  console.log(`mcp: ${passed} passed, ${failed} failed`);
  return failed === 0;
}

// ---------------------------------------------------------------- the benchmark

async function runBench(rounds) {
  const w = await startWorld({ newsletters: 60 });
  try {
    for (const key of ["mcp_on", "mcp_attachments"]) await w.setting(key, "on");
    const { client, close } = await connect(w);
    const recent = answerOf(await client.callTool({ name: "recent_mail", arguments: { limit: 50 } }));
    const bigThread = recent.find((c) => c.subject === "The big file").thread_id;
    const big = answerOf(await client.callTool({ name: "read_conversation", arguments: { account_id: w.account, thread_id: bigThread } }))[0];
    const requests = {
      "tools/list": () => client.listTools(),
      "recent_mail, 50": () => client.callTool({ name: "recent_mail", arguments: { limit: 50 } }),
      "search_mail, 50": () => client.callTool({ name: "search_mail", arguments: { query: "plan", limit: 50 } }),
      "read_attachment, 5 MB": () => client.callTool({ name: "read_attachment", arguments: { message_id: big.message_id, part: 0 } }),
    };
    const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
    console.log("| request | p50 | p95 |\n|---|---|---|");
    for (const [name, send] of Object.entries(requests)) {
      await send();  // warm
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const started = process.hrtime.bigint();
        await send();
        times.push(Number(process.hrtime.bigint() - started) / 1e6);
      }
      times.sort((a, b) => a - b);
      console.log(`| ${name} | ${at(times, 0.5).toFixed(1)} ms | ${at(times, 0.95).toFixed(1)} ms |`);
    }
    await close();
  } finally {
    await w.close();
  }
  return true;
}

const benchAt = process.argv.indexOf("--bench");
const done = benchAt >= 0 ? runBench(Number(process.argv[benchAt + 1] ?? 20) || 20) : runSuite();
done.then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(e);
    if (benchAt < 0) console.log("mcp: 0 passed, 1 failed");
    process.exit(1);
  },
);
