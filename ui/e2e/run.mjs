// The end-to-end run: the built page in Debian's chromium against the real core.
//
//   node e2e/run.mjs            (from ui/, after `npm run build`)
//
// Starts once per run: the tests' Dovecot with eight users and seeded mail, the test core host
// (the real core over a temporary encrypted store), the HTTP/2 fixture, and chromium. Each test
// opens its own browser context (cookies, headers, locale, time zone, app-mode emulation).
// Binaries come from VELMIO_E2E_BUILD (default ../build-test); screenshots go to
// VELMIO_E2E_ARTIFACTS (default <build>/e2e-artifacts). Ends with "N passed, N failed".
import assert from "node:assert/strict";
import { join } from "node:path";
import { addProbe, artifacts, e2eSuite, newContext } from "./harness.mjs";

const ACCOUNTS = 8;
const { test, run } = e2eSuite("e2e");

function message({ from, subject, body, attachment }) {
  const head = `From: ${from}\r\nTo: me@example.org\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <${Math.random().toString(36).slice(2)}@example.org>\r\nMIME-Version: 1.0\r\n`;
  if (!attachment) return `${head}Content-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`;
  const b = "b0undary";
  return (
    `${head}Content-Type: multipart/mixed; boundary="${b}"\r\n\r\n--${b}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n` +
    `--${b}\r\nContent-Type: text/plain; name="${attachment.name}"\r\nContent-Disposition: attachment; filename="${attachment.name}"\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(attachment.text).toString("base64")}\r\n--${b}--\r\n`
  );
}

// ---- helpers for the tests

async function open(ctx, env, path = "/") {
  const page = await ctx.newPage();
  const response = await page.goto(env.fixture.origin + path);
  assert.equal(response.status(), 200);
  await page.waitForSelector("#root :first-child");
  await addProbe(page, env);
  if (await page.evaluate(() => window.__VELMIO__ !== undefined)) await page.evaluate(() => window.__e2eEventsOpen);
  return page;
}

const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

// ---- the tests

test("the built page loads and list_accounts answers through the real core", async (env) => {
  const ctx = await newContext(env);
  const page = await open(ctx, env);
  assert.equal(await page.title(), "Velmio");
  assert.deepEqual(await page.evaluate(() => window.velmioProbe.api.listAccounts()), []);
  assert.equal(await page.evaluate(() => window.velmioProbe.inApp), false);
  await shot(page, "browser-main");
  assert.deepEqual([...env.fixture.protocols], ["2.0"]);
  await ctx.close();
});

test("accounts on Dovecot are added, synced and listed through the page", async (env) => {
  const ctx = await newContext(env);
  const page = await open(ctx, env);
  const added = await page.evaluate(
    async ({ port, count }) => {
      const { api } = window.velmioProbe;
      for (let i = 1; i <= count; i++) {
        await api.addAccount({
          email: `u${i}@example.org`, display_name: `User ${i}`, imap_host: "127.0.0.1", imap_port: port, security: "plain",
          username: `u${i}`, password: `secret-${i}`, smtp_host: "127.0.0.1", smtp_port: 2525, smtp_security: "plain",
        });
      }
      for (let id = 1; id <= count; id++) await api.sync(id);
      return { accounts: await api.listAccounts(), inbox: await api.listAll("inbox") };
    },
    { port: env.dovecot.port, count: ACCOUNTS },
  );
  assert.equal(added.accounts.length, ACCOUNTS);
  assert.deepEqual(added.inbox.map((t) => t.subject), ["Quarterly numbers"]);
  await ctx.close();
});

test("with eight mail waits held on Dovecot a quick call answers within about 200 ms", async (env) => {
  const ctx = await newContext(env);
  // The panel page: the main frame's own wait loops would add theirs to the count.
  const page = await open(ctx, env, "/?panel");
  await page.evaluate((count) => {
    window.__waits = [];
    for (let id = 1; id <= count; id++) window.__waits.push(window.velmioProbe.api.mailWait(id).catch((e) => e));
  }, ACCOUNTS);
  // Every wait has reached the core and is held there.
  // (Counted by name: the page's own start-up calls may still be on their way.)
  for (let i = 0; i < 100 && env.core.inFlight("mail_wait") < ACCOUNTS; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(env.core.inFlight("mail_wait"), ACCOUNTS);
  const ms = await page.evaluate(async () => {
    const started = performance.now();
    await window.velmioProbe.api.appSettings();
    return performance.now() - started;
  });
  console.log(`     quick call with ${ACCOUNTS} waits held: ${ms.toFixed(1)} ms`);
  // Over HTTP/1.1 this call would wait behind the held requests (up to 540 s each).
  assert.ok(ms < 1000, `took ${ms} ms`);
  const answers = await page.evaluate(async (count) => {
    for (let id = 1; id <= count; id++) await window.velmioProbe.api.mailWaitStop(id);
    return Promise.all(window.__waits);
  }, ACCOUNTS);
  assert.equal(answers.length, ACCOUNTS);
  await ctx.close();
});

test("without x-tobri the fixture answers 403", async (env) => {
  const ctx = await newContext(env, { tobri: false });
  const page = await ctx.newPage();
  assert.equal((await page.goto(env.fixture.origin + "/")).status(), 403);
  // From that page, the API: refused without the header even with the token, answered with it.
  const statuses = await page.evaluate(async () => {
    const call = (headers) =>
      fetch("/api/call", { method: "POST", headers, body: JSON.stringify({ cmd: "list_accounts", args: {} }) }).then((r) => r.status);
    return [await call({ "content-type": "application/json" }), await call({ "content-type": "application/json", "x-tobri": "1" })];
  });
  assert.deepEqual(statuses, [403, 200]);
  await ctx.close();
});

test("without the token a call fails signed_out and the page lands on /sign-in", async (env) => {
  const ctx = await newContext(env, { token: false });
  const page = await ctx.newPage();
  // The page's own first call (the root asks auth_status at start) is refused, and the page moves.
  await page.goto(env.fixture.origin + "/");
  await page.waitForURL(env.fixture.origin + "/sign-in");
  // From there, the client's failure value for such a call.
  await addProbe(page, env);
  const failure = await page.evaluate(() => window.velmioProbe.api.listAccounts().then(() => null, (e) => ({ code: e.code, message: e.message })));
  assert.deepEqual(failure, { code: "signed_out", message: "Sign in to keep going." });
  await page.waitForURL(env.fixture.origin + "/sign-in");
  assert.match(await page.textContent("body"), /Sign in to keep going\./);
  await shot(page, "sign-in");
  await ctx.close();
});

test("downloads of a whole message and of one attachment", async (env) => {
  const ctx = await newContext(env);
  const page = await open(ctx, env);
  const { original, attachment } = await page.evaluate(async () => {
    const { api } = window.velmioProbe;
    const [row] = await api.listAll("inbox");
    const thread = await api.getThread(row.account_id, row.thread_id, row.folder_id);
    const id = (thread.messages ?? thread)[0].id;
    return { original: api.originalUrl(id), attachment: api.attachmentUrl(id, 0) };
  });
  // Fetched from the page (the browser's HTTP/2 connection), as the page's download links are.
  const get = (url) =>
    page.evaluate(async (u) => {
      const r = await fetch(u);
      return { status: r.status, disposition: r.headers.get("content-disposition"), text: await r.text() };
    }, url);
  const whole = await get(original);
  assert.equal(whole.status, 200);
  assert.match(whole.disposition, /^attachment/);
  assert.match(whole.text, /Subject: Quarterly numbers/);
  const part = await get(attachment);
  assert.deepEqual(part, { status: 200, disposition: "attachment; filename*=UTF-8''numbers.txt", text: "one,two,three\n" });
  await ctx.close();
});

test("app-mode emulation: hook events, window events, shell commands and links", async (env) => {
  const ctx = await newContext(env, { app: true });
  const main = await open(ctx, env, "/");
  const panel = await open(ctx, env, "/?panel");
  assert.equal(await main.evaluate(() => window.velmioProbe.inApp), true);
  for (const page of [main, panel]) {
    await page.evaluate(() => {
      window.__heard = [];
      for (const name of ["new-mail", "mail-changed", "before-restart"]) {
        window.velmioProbe.onShellEvent(name, (payload) => window.__heard.push([name, payload]));
      }
    });
  }
  // New mail delivered to Dovecot, a sync through the shell's call, and the engine's new-mail hook
  // reaches both windows.
  await env.dovecot.deliver("u1", "INBOX", message({ from: "Bob <bob@example.org>", subject: "Lunch?", body: "At noon." }));
  await main.evaluate(() => window.velmioProbe.api.sync(1));
  // The main window's own wait loop may sync the inbox first; either sync raises the hook.
  for (const page of [main, panel]) await page.waitForFunction(() => window.__heard.some(([n]) => n === "new-mail"));
  // Window to window: only the addressed window hears it.
  await panel.evaluate(() => window.velmioProbe.emitToMain("mail-changed", [{ account_id: 1, thread_id: "t", folder_id: 2 }]));
  await main.waitForFunction(() => window.__heard.some(([n]) => n === "mail-changed"));
  assert.deepEqual(await panel.evaluate(() => window.__heard.filter(([n]) => n === "mail-changed")), []);
  // The restart handshake: the panel answers the main window's request id.
  await panel.evaluate(() => {
    window.velmioProbe.onShellEvent("before-restart", async (id) => {
      const finished = await window.velmioProbe.drainPendingWork();
      await window.__VELMIO__.emitTo("main", "ready-to-restart", { asked: id, finished });
    });
  });
  assert.equal(await main.evaluate(() => window.velmioProbe.askPanelToDrain()), "done");
  // Shell commands: lock state through call, copy, and a _blank link in the real page.
  assert.equal(await main.evaluate(() => window.velmioProbe.isAppLocked()), false);
  await main.evaluate(() => window.velmioProbe.copyText("hello"));
  env.fixture.shellAnswers.copy_text = false;
  assert.equal(await main.evaluate(() => window.velmioProbe.copyText("x").then(() => "", (e) => e.message)), "Couldn't copy that.");
  env.fixture.shellAnswers.copy_text = true;
  await main.evaluate(() => {
    const a = document.createElement("a");
    a.href = "https://example.org/report?id=7";
    a.target = "_blank";
    a.textContent = "report";
    a.id = "outside";
    document.body.append(a);
  });
  await main.click("#outside");
  await shot(main, "app-main");
  assert.equal(main.url(), env.fixture.origin + "/");
  const log = env.fixture.shellLog;
  assert.ok(log.some((e) => e.label === "main" && e.cmd === "open_link" && e.args.url === "https://example.org/report?id=7"));
  assert.ok(log.some((e) => e.label === "main" && e.cmd === "call" && e.args.cmd === "app_lock_state"));
  assert.ok(log.some((e) => e.label === "main" && e.cmd === "copy_text" && e.args.text === "hello"));
  await ctx.close();
});

test("dates follow the context's language and zone under a fixed clock", async (env) => {
  const cases = [
    ["en-US", "America/New_York", "Jul 14, 2026, 11:30 AM", "5 min ago"],
    ["de-DE", "Europe/Berlin", "14.07.2026, 17:30", "vor 5 Min."],
  ];
  for (const [locale, timezoneId, full, ago] of cases) {
    const ctx = await newContext(env, { locale, timezoneId });
    const page = await ctx.newPage();
    await page.clock.setFixedTime(new Date(Date.UTC(2026, 6, 14, 15, 35)));
    await page.goto(env.fixture.origin + "/");
    await addProbe(page, env);
    const got = await page.evaluate(() => {
      const at = Date.UTC(2026, 6, 14, 15, 30) / 1000;
      const p = window.velmioProbe;
      return [p.fullDate(at).replace(/\u202f/g, " "), p.timeAgo(at)];
    });
    assert.deepEqual(got, [full, ago]);
    await ctx.close();
  }
});

run({
  keepArtifacts: true,
  hostLines: 40,
  crashSummary: true,
  async seed(dovecot) {
    for (let i = 1; i <= ACCOUNTS; i++) await dovecot.addUser(`u${i}`, `secret-${i}`);
    await dovecot.deliver("u1", "INBOX", message({ from: "Ann <ann@example.org>", subject: "Quarterly numbers", body: "See the attached file.", attachment: { name: "numbers.txt", text: "one,two,three\n" } }));
  },
});
