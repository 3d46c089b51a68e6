// The end-to-end run's peers, each a child process spoken to in JSON lines: the test core host
// (velmio-corehost: the real core over a temporary encrypted store, its key in a throw-away
// keyring), the tests' Dovecot (velmio-e2e-dovecot), the tests' Anthropic service
// (velmio-e2e-ai), the tests' account server (velmio-fake-account-server), the tests' SMTP server
// (aiosmtpd) and Radicale for CalDAV. All end when their input closes.
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

function lineChild(program, args = [], env = undefined) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"], env });
  const stderr = [];
  child.stderr.on("data", (d) => {
    stderr.push(d);
    if (process.env.VELMIO_E2E_VERBOSE) process.stderr.write(d);
  });
  const lines = createInterface({ input: child.stdout });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    child,
    lines,
    exited,
    stderr: () => Buffer.concat(stderr).toString(),
    send: (value) => child.stdin.write(JSON.stringify(value) + "\n"),
    async close(graceMs = 5000) {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** The core host: call(cmd, args) and fixture(request) answer {ok} or {err}; onEvent hears hooks.
 * `args` and `env` (default: this process's) go to the program, e.g. a data folder to open. */
export function startCoreHost(program, { args = [], env } = {}) {
  const p = lineChild(program, args, env);
  const waiting = new Map();
  const eventListeners = new Set();
  let next = 1;
  p.lines.on("line", (line) => {
    const msg = JSON.parse(line);
    if ("event" in msg) {
      for (const cb of eventListeners) cb(msg.event, msg.payload);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    w.resolve(msg);
  });
  const request = (body) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, { resolve, cmd: body.cmd });
      p.send({ id, ...body });
    });
  return {
    call: (cmd, args) => request({ cmd, args: args ?? {} }),
    fixture: (body) => request({ fixture: body.fixture, ...body }),
    /** Moves the core's clock `seconds` further ahead of the system's; answers {ok: {now}}. */
    advanceClock: (seconds) => request({ advance_clock: seconds }),
    onEvent(cb) {
      eventListeners.add(cb);
      return () => eventListeners.delete(cb);
    },
    /** Requests sent and not yet answered; with a command name, only that command's. */
    inFlight: (cmd) => (cmd === undefined ? waiting.size : [...waiting.values()].filter((w) => w.cmd === cmd).length),
    stderr: p.stderr,
    close: () => p.close(),
  };
}

/** A peer that answers each request line with one line, {ok: true, ...} or {error}, after a first
 * line of its own: `first` resolves to that line, `ask(body)` to a request's answer. */
function answeringPeer(p) {
  const answers = [];
  let wake = () => {};
  p.lines.on("line", (line) => {
    answers.push(JSON.parse(line));
    wake();
  });
  const nextAnswer = async () => {
    while (answers.length === 0) await new Promise((r) => (wake = r));
    return answers.shift();
  };
  return {
    first: Promise.race([nextAnswer(), p.exited.then(() => ({}))]),
    async ask(body) {
      p.send(body);
      const a = await nextAnswer();
      if (!a.ok) throw new Error(a.error);
      return a;
    },
  };
}

/** The tests' fake account server (velmio-fake-account-server, HTTPS with a CA of its own on
 * 127.0.0.1; `args` such as ["--session", token] for a device signed in already): resolves once it
 * listens, with the core host's arguments that aim an engine at it, `ask(request)` for its
 * JSON-line requests, `script(path, replies)` for the next answers of a path (the cloud AI
 * service's /paid/* answer only these), `requests()` for what it was sent ({requests: [{method,
 * path, headers, body}], problems}), and `close`. */
export async function startAccountServer(program, args = []) {
  const p = lineChild(program, args);
  const peer = answeringPeer(p);
  const first = await peer.first;
  if (!first.base) throw new Error(`the fake account server did not start: ${p.stderr()}`);
  const dir = mkdtempSync(join(tmpdir(), "velmio-account-server-"));
  const caPath = join(dir, "ca.pem");
  writeFileSync(caPath, first.ca_pem);
  return {
    base: first.base,
    // The fake's code mails come from this address (its sign_in_code_mail); the engine trusts a
    // found code mail only from the account server's sender.
    hostArgs: ["--account-server", first.base, "--account-server-ca", caPath, "--account-server-sender", "no-reply@velmio.test"],
    ask: peer.ask,
    script: (path, replies) => peer.ask({ script: path, replies }),
    requests: () => peer.ask({ requests: true }),
    async close() {
      await p.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The tests' Dovecot: resolves once it listens, with its port and add_user/deliver. */
export async function startDovecot(program) {
  const p = lineChild(program);
  const peer = answeringPeer(p);
  const first = await peer.first;
  if (!first.imap_port) throw new Error(`Dovecot did not start: ${first.error ?? p.stderr()}`);
  const ask = peer.ask;
  return {
    port: first.imap_port,
    addUser: (name, password) => ask({ add_user: name, password }),
    deliver: (user, folder, message) => ask({ deliver: user, folder, message }),
    addFolder: (user, folder) => ask({ add_folder: user, folder }),
    /** `count` small messages "Bulk 0"… in `folder`, dated `date` (an RFC 5322 date) when given. */
    fill: (user, folder, count, date) => ask({ fill: user, folder, count, ...(date ? { date } : {}) }),
    /** The user's folders on the server with their message counts, as doveadm sees them. */
    status: async (user) => (await ask({ status: user })).folders,
    close: () => p.close(),
  };
}

/**
 * The tests' fake of the Anthropic Messages API on loopback HTTPS (velmio-e2e-ai) that accepts
 * `key` and refuses every other: its base address and CA for the core host's "ai_http" fixture,
 * `script(replies)` for its next answers ({models: [id]}, {text}, or {status, type, message}) and
 * `requests()`, what it was asked so far ({requests: [{method, path, body}], problems}).
 */
export async function startAiService(program, key) {
  const p = lineChild(program, [key]);
  const { first: started, ask } = answeringPeer(p);
  const first = await started;
  if (!first.base) throw new Error(`the AI service did not start: ${p.stderr()}`);
  return {
    base: first.base,
    caPem: first.ca_pem,
    script: (replies) => ask({ script: replies }),
    requests: () => ask({ requests: true }),
    close: () => p.close(),
  };
}

/** IMAP's date-time form ("14-Dec-2026 09:05:00 +0000") of a time in milliseconds, for an
 * APPEND's internal date. */
export function imapDate(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  const month = d.toLocaleString("en-US", { month: "short", timeZone: "UTC" });
  return `${two(d.getUTCDate())}-${month}-${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} +0000`;
}

/** A few IMAP commands on loopback after a LOGIN: the server's own view of flags and counts, or a
 * way to seed mail. Answers each command's text, up to and including its tagged reply. */
export async function imap(port, user, password, commands) {
  const socket = connect(port, "127.0.0.1");
  let buffer = "";
  let wake = () => {};
  socket.on("data", (d) => {
    buffer += d.toString("utf8");
    wake();
  });
  const until = async (re) => {
    while (!re.test(buffer)) await new Promise((r) => (wake = r));
    const text = buffer;
    buffer = "";
    return text;
  };
  await until(/^\* OK/m);
  const out = [];
  let n = 0;
  for (const c of [`LOGIN ${user} ${password}`, ...commands, "LOGOUT"]) {
    const tag = `a${++n}`;
    socket.write(`${tag} ${c}\r\n`);
    out.push(await until(new RegExp(`^${tag} (OK|NO|BAD)`, "m")));
  }
  socket.destroy();
  return out.slice(1, -1);
}

const smtpScript = resolve(dirname(fileURLToPath(import.meta.url)), "../../core/tests/peers/smtp_server.py");

/**
 * The tests' SMTP server on 127.0.0.1 (core/tests/peers/smtp_server.py): its listeners' ports
 * (`ports.plain` takes "right-password" over no TLS) and the messages it accepted, each
 * {ehlo, auth, mail_from, mail_options, rcpt_tos, data}. Its certificate is made for the run.
 */
export async function startSmtp() {
  const dir = mkdtempSync(join(tmpdir(), "velmio-e2e-smtp-"));
  const mail = join(dir, "mail");
  mkdirSync(mail);
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], { stdio: "ignore" });
  const p = lineChild("/usr/bin/python3", [smtpScript, cert, key, mail]);
  const [first] = await Promise.race([once(p.lines, "line"), p.exited.then(() => [null])]);
  const ports = first ? JSON.parse(first) : null;
  if (!ports?.plain) throw new Error(`the SMTP server did not start: ${p.stderr()}`);
  return {
    ports,
    delivered: () =>
      readdirSync(mail)
        .filter((name) => name.endsWith(".json"))
        .map((name) => JSON.parse(readFileSync(join(mail, name), "utf8"))),
    async close() {
      await p.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Debian's Radicale on 127.0.0.1 at a free port, reached by the core host as example.test (and
 * caldav.example.test) through `args` (the run's CA and two --connect-to mappings); TLS from a CA
 * made for the run, plain-password users, owner-only rights, storage in a temporary folder.
 * `send(user, password, method, path, body, headers)` is another client of the same user
 * (seeding, changing behind the app's back); it answers {status, etag, body}.
 */
export async function startRadicale(users) {
  const dir = mkdtempSync(join(tmpdir(), "velmio-e2e-radicale-"));
  const at = (name) => join(dir, name);
  const quiet = { stdio: "ignore" };
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca-key.pem"), "-out", at("ca.pem"), "-days", "1", "-subj", "/CN=Velmio CalDAV e2e CA"], quiet);
  execFileSync("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("key.pem"), "-out", at("leaf.csr"), "-subj", "/CN=example.test"], quiet);
  writeFileSync(at("leaf.ext"), "subjectAltName=DNS:example.test,DNS:caldav.example.test,IP:127.0.0.1\n");
  execFileSync("openssl", ["x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca-key.pem"), "-CAcreateserial", "-out", at("cert.pem"), "-days", "1", "-extfile", at("leaf.ext")], quiet);
  writeFileSync(at("users"), users.map(([name, password]) => `${name}:${password}\n`).join(""));
  const port = await new Promise((resolvePort) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
  writeFileSync(
    at("config"),
    `[server]\nhosts = 127.0.0.1:${port}\nssl = True\ncertificate = ${at("cert.pem")}\nkey = ${at("key.pem")}\n` +
      `[auth]\ntype = htpasswd\nhtpasswd_filename = ${at("users")}\nhtpasswd_encryption = plain\ndelay = 0\n` +
      `[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = ${at("collections")}\n[web]\ntype = none\n[logging]\nlevel = warning\n`,
  );
  const p = lineChild("/usr/bin/python3", ["-m", "radicale", "--config", at("config")]);
  const ca = readFileSync(at("ca.pem"));
  const send = (user, password, method, path, body = "", headers = {}) =>
    new Promise((resolveAnswer) => {
      const req = httpsRequest(
        { host: "127.0.0.1", port, servername: "example.test", ca, method, path, auth: `${user}:${password}`, headers: { host: "example.test", ...headers } },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => resolveAnswer({ status: res.statusCode, etag: res.headers.etag ?? "", body: Buffer.concat(chunks).toString() }));
        },
      );
      req.on("error", () => resolveAnswer({ status: 0, etag: "", body: "" }));
      req.end(body);
    });
  for (let i = 0; ; i++) {
    if ((await send("-", "-", "OPTIONS", "/")).status !== 0) break;
    if (i > 200) throw new Error(`Radicale did not start: ${p.stderr()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    port,
    args: ["--ca-file", at("ca.pem"), ...["example.test", "caldav.example.test"].flatMap((name) => ["--connect-to", `${name}:443:127.0.0.1:${port}`])],
    send,
    async close() {
      // Radicale does not read its input: it is ended at once.
      p.child.kill("SIGTERM");
      await p.exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
