// End-to-end run of the sender pictures: the real core asks a loopback HTTPS fake playing the
// person-picture and site-icon services (its certificate made for the run and trusted by the core
// host alone), and the thread list of an inbox synced from Dovecot shows the fake's picture beside
// the sender it has one for, and the initials beside the sender it answers 404 for twice (person
// and logo). The built page in Debian's chromium.
//
//   node e2e/pictures.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { makeCertificate } from "./fixture-server.mjs";
import { connectInbox, e2eSuite, newContext, openPage, until as waitUntil } from "./harness.mjs";

const { test, run } = e2eSuite("e2e-pictures");
const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);

const WITH_PICTURE = { name: "Anna Pictured", address: "anna@pictured.example" };
const WITHOUT = { name: "Bruno Blank", address: "bruno@blank.example" };
const QUERY = "?s=128&d=404&r=g";

/** A real PNG: `size` × `size` pixels of one colour (8-bit RGB, no interlace). */
function png(size) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head[8] = 8; // bit depth
  head[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3, Buffer.from([0x2a, 0x7f, 0xd4]))]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", head), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}

const PICTURE = png(64);
const personPath = (address) => `/avatar/${createHash("sha256").update(address).digest("hex")}${QUERY}`;

/** Both services on one loopback HTTPS server: a picture for WITH_PICTURE's hash, 404 for anything
 * else; every path and query it is asked is kept in `asked`. */
async function startPictureServices() {
  const dir = mkdtempSync(join(tmpdir(), "velmio-e2e-pictures-"));
  const { key, cert } = makeCertificate(dir);
  const asked = [];
  const server = createServer({ key, cert }, (req, res) => {
    asked.push({ url: req.url, agent: req.headers["user-agent"] });
    if (req.url === personPath(WITH_PICTURE.address)) {
      res.writeHead(200, { "content-type": "image/png", "content-length": PICTURE.length });
      res.end(PICTURE);
    } else {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    asked,
    args: ["--person-pictures", `${base}/avatar`, "--site-icons", `${base}/ip3`, "--pictures-ca", join(dir, "cert.pem")],
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function message(from, subject, at) {
  return (
    `From: ${from.name} <${from.address}>\r\nTo: u1@example.org\r\nSubject: ${subject}\r\nDate: ${new Date(at).toUTCString()}\r\n` +
    `Message-ID: <${from.address.replace("@", ".")}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n`
  );
}

/** The avatar of the list row whose sender is `who`. */
const avatarOf = (page, who) => page.locator("button.thread", { hasText: who.name }).locator(".avatar");

test("a sender the picture service knows shows its picture, one it answers 404 for shows initials", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  await connectInbox(page, env, 2);
  await page.reload();
  await page.locator("button.thread").first().waitFor();

  // The picture: the fake's PNG, drawn by chromium at its own size, in the round avatar.
  const picture = avatarOf(page, WITH_PICTURE).locator("img");
  await picture.waitFor({ timeout: 20_000 });
  assert.equal(await picture.getAttribute("src"), `data:image/png;base64,${PICTURE.toString("base64")}`);
  assert.equal(await picture.getAttribute("class"), "avatar-picture-person");
  await until(() => picture.evaluate((img) => img.complete && img.naturalWidth === 64), "the picture drawn");

  // The other sender: both services asked (the person by the hash, then the organisation's icon),
  // both answered 404, and the row keeps its initials with no picture.
  const { asked } = env.hostPeer;
  await until(() => asked.some((a) => a.url === "/ip3/blank.example.ico"), "the site icon asked");
  await until(() => env.sent.some((c) => c.cmd === "avatar" && c.args.address === WITHOUT.address && c.answer !== undefined), "the core's answer");
  const blank = env.sent.find((c) => c.cmd === "avatar" && c.args.address === WITHOUT.address);
  assert.deepEqual(blank.answer.ok, { picture: null });
  assert.equal(await avatarOf(page, WITHOUT).locator("img").count(), 0);
  assert.equal((await avatarOf(page, WITHOUT).textContent()).trim(), "BB");

  // Only hashes and domains left the computer (the account's own address is asked for too), with
  // the client's own User-Agent; the sender with a person picture had no icon asked.
  const urls = asked.map((a) => a.url);
  for (const url of [personPath(WITH_PICTURE.address), personPath(WITHOUT.address), "/ip3/blank.example.ico"]) {
    assert.equal(urls.filter((u) => u === url).length, 1, `${url} in ${JSON.stringify(urls)}`);
  }
  assert.ok(!urls.includes("/ip3/pictured.example.ico"), JSON.stringify(urls));
  assert.ok(asked.every((a) => a.agent === "Mail"), JSON.stringify(asked));
  assert.ok(!asked.some((a) => a.url.includes("@")));
  await ctx.close();
});

test("after the page starts again the pictures come from the core's cache, the fake asked nothing more", async (env) => {
  const ctx = await newContext(env);
  const page = await openPage(ctx, env);
  const ours = () => env.hostPeer.asked.filter((a) => [WITH_PICTURE, WITHOUT].some((who) => a.url === personPath(who.address)) || a.url.startsWith("/ip3/blank.")).length;
  const before = ours();
  await avatarOf(page, WITH_PICTURE).locator("img").waitFor({ timeout: 20_000 });
  await until(() => env.sent.filter((c) => c.cmd === "avatar" && c.args.address === WITHOUT.address && c.answer !== undefined).length >= 2, "the second answer");
  assert.equal((await avatarOf(page, WITHOUT).textContent()).trim(), "BB");
  assert.equal(ours(), before);
  await ctx.close();
});

run({
  hostPeer: startPictureServices,
  async seed(dovecot) {
    await dovecot.addUser("u1", "secret-1");
    const now = Date.now();
    await dovecot.deliver("u1", "INBOX", message(WITH_PICTURE, "Photos from the trip", now - 2 * 3_600_000));
    await dovecot.deliver("u1", "INBOX", message(WITHOUT, "Meeting notes", now - 3_600_000));
  },
});
