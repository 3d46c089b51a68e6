// The test fixture that stands in for the browser mode's server and for the shell in app-mode
// emulation. Test-only, never part of a release: it binds 127.0.0.1 only, refuses any request
// without the header "x-tobri: 1" (403), refuses the API without this run's random token cookie
// (401), and never logs a request or answer body (passwords, API keys and passphrases travel in
// them).
//
// HTTP/2 (TLS, certificate made per run) because `mail_wait` holds a request for minutes per
// account: over HTTP/1.1 the browser's six connections per host fill up and a quick call waits
// behind them; over HTTP/2 every call is a stream of one connection.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createSecureServer } from "node:http2";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

export const TOKEN_COOKIE = "velmio_e2e_token";
const BODY_LIMIT = 32 * 1024 * 1024;

// Shell commands the emulation answers, and what with; any other name is refused as the shell
// refuses an unknown command. Tests may change answers per run (`shellAnswers`).
const SIMPLE_SHELL = {
  open_link: null,
  copy_text: true,
  clicked_banner: null,
  print_page: null,
  preview_alert_tone: null,
  set_window_theme: null,
  set_dock_badge: null,
  show_main_window: null,
  hide_this_window: null,
  set_menu_bar_icon: null,
  set_open_at_login: null,
  set_dock_icon: null,
  app_version: "1.1.0",
  update_check: null,
  update_forget: null,
};

/** A self-signed certificate for 127.0.0.1 made for the run in `dir` (cert.pem, key.pem). */
export function makeCertificate(dir) {
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
     "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")],
    { stdio: "ignore" },
  );
  return { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on("data", (d) => {
      size += d.length;
      if (size > BODY_LIMIT) {
        reject(new Error("too large"));
        req.destroy();
      } else parts.push(d);
    });
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

function cookieValue(header, name) {
  for (const part of String(header ?? "").split(";")) {
    const [k, ...v] = part.trim().split("=");
    if (k === name) return v.join("=");
  }
  return undefined;
}

const SIGN_IN_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Sign in</title></head>
<body><h1>Sign in</h1><p>Sign in to keep going.</p></body></html>
`;

const TYPES = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html; charset=utf-8" };

/**
 * Starts the fixture over `core` (startCoreHost) serving `dist`; `probe` is the path of the
 * test-only client build served at /e2e/probe.js.
 */
export async function startFixture({ core, dist, probe }) {
  const certDir = mkdtempSync(join(tmpdir(), "velmio-fixture-"));
  const { key, cert } = makeCertificate(certDir);
  const token = randomBytes(24).toString("hex");
  const shellLog = [];
  const shellAnswers = { ...SIMPLE_SHELL };
  const protocols = new Set();
  const streams = { main: new Set(), panel: new Set() };

  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { "content-type": "application/json", "cache-control": "no-store", ...headers });
    res.end(JSON.stringify(body));
  };
  const pushEvent = (label, event, payload) => {
    for (const res of streams[label] ?? []) res.write(`data: ${JSON.stringify({ event, payload })}\n\n`);
  };
  const stopEvents = core.onEvent((event, payload) => {
    // The core host's alerts are for the tests, not the pages (the app shows them on the desktop).
    if (event === "alert") return;
    for (const label of Object.keys(streams)) pushEvent(label, event, payload);
  });

  async function coreAnswer(res, cmd, args) {
    if (typeof cmd !== "string") return send(res, 400, { code: "invalid", message: "Bad request." });
    const answer = await core.call(cmd, args ?? {});
    if ("ok" in answer) send(res, 200, answer.ok);
    else send(res, 400, answer.err);
  }

  async function download(res, request) {
    const answer = await core.fixture(request);
    if (!("ok" in answer)) return send(res, 404, answer.err);
    const { name, mime, data } = answer.ok;
    res.writeHead(200, {
      "content-type": mime || "application/octet-stream",
      "content-disposition": `attachment; filename*=UTF-8''${encodeURIComponent(name || "download")}`,
      "cache-control": "no-store",
    });
    res.end(Buffer.from(data, "base64"));
  }

  async function handle(req, res) {
    protocols.add(req.httpVersion);
    if (req.headers["x-tobri"] !== "1") return send(res, 403, { code: "forbidden", message: "Forbidden." });
    const url = new URL(req.url, "https://127.0.0.1");
    const path = url.pathname;
    if (req.method === "GET" && (path === "/" || path === "/index.html")) {
      res.writeHead(200, { "content-type": TYPES[".html"], "cache-control": "no-store" });
      return res.end(readFileSync(join(dist, "index.html")));
    }
    if (req.method === "GET" && path.startsWith("/assets/")) {
      const file = join(dist, "assets", basename(path));
      if (basename(path) !== path.slice("/assets/".length) || !existsSync(file)) return send(res, 404, null);
      res.writeHead(200, { "content-type": TYPES[file.slice(file.lastIndexOf("."))] ?? "application/octet-stream" });
      return res.end(readFileSync(file));
    }
    if (req.method === "GET" && path === "/sign-in") {
      res.writeHead(200, { "content-type": TYPES[".html"] });
      return res.end(SIGN_IN_PAGE);
    }
    if (req.method === "GET" && path === "/e2e/probe.js") {
      res.writeHead(200, { "content-type": TYPES[".js"] });
      return res.end(readFileSync(probe));
    }
    if (!path.startsWith("/api/")) return send(res, 404, null);
    if (cookieValue(req.headers.cookie, TOKEN_COOKIE) !== token) return send(res, 401, { code: "signed_out", message: "Sign in to keep going." });

    if (req.method === "GET" && path === "/api/events") {
      const label = url.searchParams.get("label");
      if (!(label in streams)) return send(res, 400, null);
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
      res.write(": open\n\n");
      streams[label].add(res);
      req.on("close", () => streams[label].delete(res));
      return;
    }
    if (req.method === "GET" && path === "/api/original") {
      return download(res, { fixture: "original", message_id: Number(url.searchParams.get("message_id")) });
    }
    if (req.method === "GET" && path === "/api/attachment") {
      return download(res, {
        fixture: "attachment",
        message_id: Number(url.searchParams.get("message_id")),
        part: Number(url.searchParams.get("part")),
      });
    }
    if (req.method !== "POST") return send(res, 405, null);
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return send(res, 400, { code: "invalid", message: "Bad request." });
    }
    if (path === "/api/call") return coreAnswer(res, body?.cmd, body?.args);
    if (path === "/api/shell") {
      const { label, cmd, args } = body ?? {};
      shellLog.push({ label, cmd, args });
      if (cmd === "call") return coreAnswer(res, args?.cmd, args?.args);
      if (typeof cmd === "string" && Object.hasOwn(shellAnswers, cmd)) return send(res, 200, shellAnswers[cmd]);
      return send(res, 400, `Unknown shell command: ${cmd}`);
    }
    if (path === "/api/emit") {
      const { to, event, payload } = body ?? {};
      if (!(to in streams) || typeof event !== "string") return send(res, 400, "Unknown window");
      pushEvent(to, event, payload);
      return send(res, 200, null);
    }
    return send(res, 404, null);
  }

  const server = createSecureServer({ key, cert, allowHTTP1: false });
  server.on("request", (req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { code: "unknown", message: "The fixture failed." });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return {
    origin,
    token,
    shellLog,
    shellAnswers,
    protocols,
    /** The cookie a test context carries. */
    cookie: { name: TOKEN_COOKIE, value: token, url: origin, httpOnly: true, secure: true, sameSite: "Strict" },
    async close() {
      stopEvents();
      for (const set of Object.values(streams)) for (const res of set) res.end();
      await new Promise((resolve) => {
        server.close(resolve);
        // Held streams (mail waits) would keep the server open: the run is over.
        setTimeout(resolve, 1000).unref();
      });
      rmSync(certDir, { recursive: true, force: true });
    },
  };
}
