// End-to-end table of faults a user meets in the window, one row per fault, each checked by the
// built page in Debian's chromium over the real core and one Dovecot mailbox. The mailbox holds the
// small .eml files under fixtures/faults; the many-message cases (one Message-ID shared by fifty
// mails, the unseen fillers, the long list of the Bulk folder, the huge header) are made here.
//
//   node e2e/faults.mjs            (from ui/, after `npm run build`)
//   VELMIO_E2E_ROWS=6,7 node e2e/faults.mjs      (only those rows)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { connectInbox, e2eSuite, newContext, openApp, openPage, ui, until as waitUntil } from "./harness.mjs";
import { imap, imapDate } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-faults");
const FIXTURES = join(ui, "e2e", "fixtures", "faults");
const USER = "f1";
const PASSWORD = "secret-f1";
const RECENT = Date.now() - 3_600_000;
const RLO = "\u202e";
const SHARED_ID = 50;
const OTHER_UNSEEN = 15; // with the copied mail, 16 unseen besides the fifty
const BULK = 40;
const LONG_SUBJECT = "Unbroken" + "x".repeat(100_000 - "Unbroken".length);
const RECIPIENTS = 2000;

const until = (check, what, ms = 20_000) => waitUntil(check, what, ms, 100);
const crlf = (text) => text.replace(/\r?\n/g, "\r\n");

function fixture(name, at) {
  return crlf(readFileSync(join(FIXTURES, name), "utf8").replace("{DATE}", new Date(at).toUTCString()));
}

function mail({ from, subject, id, at, body = "A line of text.", to = `${USER}@example.org` }) {
  return crlf(
    `From: ${from}\nTo: ${to}\nSubject: ${subject}\nDate: ${new Date(at).toUTCString()}\nMessage-ID: ${id}\n` +
      `MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n${body}\n`,
  );
}

/** Appends messages to a folder with their flags, as the server's own copies. A message given a
 * `received` time keeps it as its arrival date, as a server-side copy of one delivery would. */
async function append(port, folder, messages) {
  const commands = messages.map(
    ({ raw, seen, received }) =>
      `APPEND ${folder} (${seen ? "\\Seen" : ""})${received ? ` "${imapDate(received)}"` : ""} {${Buffer.byteLength(raw)}+}\r\n${raw}`,
  );
  for (let i = 0; i < commands.length; i += 50) {
    const answers = await imap(port, USER, PASSWORD, commands.slice(i, i + 50));
    for (const a of answers) assert.match(a, /^a\d+ OK/m, "the server took the message");
  }
}

/** The list row of a subject, scrolled into the mounted part of the list first. The list may be
 * redrawing (opening a conversation marks it read and the page reloads its rows), so a sweep that
 * finds nothing is tried again until the deadline. */
async function rowOf(page, subject, within = 20_000) {
  const row = page.locator("button.thread", { hasText: subject }).first();
  const body = page.locator(".list-body");
  const deadline = Date.now() + within;
  while ((await row.count()) === 0 && Date.now() < deadline) {
    await body.evaluate((el) => (el.scrollTop = 0));
    for (let i = 0; i < 100 && (await row.count()) === 0; i++) {
      const end = await body.evaluate((el) => {
        const before = el.scrollTop;
        el.scrollTop += el.clientHeight / 2;
        return el.scrollTop === before;
      });
      await page.waitForTimeout(50);
      if (end) break;
    }
    if ((await row.count()) === 0) await page.waitForTimeout(200);
  }
  await row.scrollIntoViewIfNeeded();
  return row;
}

async function openConversation(page, subject) {
  await (await rowOf(page, subject)).click();
  await page.locator(".reader-column[data-open] .message-card").first().waitFor();
}

/** The last answer of get_thread for the open conversation. */
async function openThreadMessages(env, page) {
  const key = await page.locator(".reader-column").getAttribute("data-open");
  const threadId = key.slice(key.indexOf(":") + 1);
  let messages = null;
  await until(() => {
    const answer = env.sent.filter((c) => c.cmd === "get_thread" && c.args.thread_id === threadId && Array.isArray(c.answer?.ok)).at(-1);
    messages = answer?.answer.ok ?? null;
    return messages !== null;
  }, "the conversation's messages");
  return messages;
}

/** Where the first occurrence of `text` inside the element is drawn (left and right edges). */
const drawnAt = (locator, text) =>
  locator.evaluate((el, text) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(text);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + text.length);
      const rect = range.getBoundingClientRect();
      return { left: rect.left, right: rect.right };
    }
    return null;
  }, text);

/** Every visible text and key chip of the page that names a modifier key. */
const namedKeysShown = (page) =>
  page.evaluate(() => {
    const found = [...document.querySelectorAll("[data-tip-key], .menu-key, kbd")].map((e) => e.outerHTML.slice(0, 80));
    if (/Ctrl\+|⌘/.test(document.body.innerText)) found.push(document.body.innerText.match(/.{0,20}(Ctrl\+|⌘).{0,20}/)[0]);
    return found;
  });

const ROWS = [
  [
    2,
    "bottom-posted and interleaved plain-text replies show the writer's own lines; a trailing quote still folds",
    async (env, page) => {
      const text = page.locator(".message-card-open .mail-text");
      await openConversation(page, "Bottom posted reply");
      await text.getByText("Thursday suits me, see you at the station.").waitFor();
      await openConversation(page, "Interleaved reply");
      await text.getByText("The lantern is packed already.").waitFor();
      assert.match(await text.textContent(), /Yes, both of them\.[\s\S]*The lantern is packed already\./);
      await openConversation(page, "Trailing quote reply");
      await text.getByText("Sounds good to me.").waitFor();
      assert.doesNotMatch(await text.textContent(), /earlier words/);
      await page.getByRole("button", { name: "Show the earlier messages" }).click();
      await text.getByText("The earlier words stay folded away.", { exact: false }).waitFor();
    },
  ],
  [
    3,
    "fifty mails sharing one Message-ID are fifty messages, the inbox counts 66 unread mails, a mail in two folders counts once",
    async (env, page) => {
      // Counted by conversation (the default), the fifty are one unread conversation beside the 16.
      await page.locator(".frame-sidebar button", { hasText: /^Inbox17$/ }).waitFor({ timeout: 10_000 });
      // Counted by mail, before any is opened (opening reads them): each of the fifty, and the copied
      // mail once.
      const unread = await page.evaluate(async () => {
        const { api, callCore } = window.velmioProbe;
        await callCore("set_setting", { key: "conversations", value: "off" });
        try {
          const [account] = await api.listAccounts();
          const folders = await api.listFolders(account.id);
          return folders.find((f) => f.role === "inbox").unread;
        } finally {
          await callCore("set_setting", { key: "conversations", value: "on" });
        }
      });
      assert.equal(unread, SHARED_ID + OTHER_UNSEEN + 1);
      await openConversation(page, "Shared id");
      assert.equal((await openThreadMessages(env, page)).length, SHARED_ID);
      await openConversation(page, "Kept in two folders");
      assert.equal((await openThreadMessages(env, page)).length, 1);
      assert.equal(await page.locator(".reader-column .message-card").count(), 1);
    },
  ],
  [
    4,
    "a newsletter with a script inside an iframe previews without the script's source",
    async (env, page) => {
      const snippet = await (await rowOf(page, "Framed newsletter")).locator(".thread-snippet").textContent();
      assert.doesNotMatch(snippet, /SCRIPTSOURCE|leakedSource|document\.write/);
    },
  ],
  [
    5,
    "a body with a NUL previews whole, U+FFFD where the NUL was",
    async (env, page) => {
      const snippet = await (await rowOf(page, "A body with a NUL")).locator(".thread-snippet").textContent();
      assert.match(snippet, /^Before the NUL\ufffdafter it, and the rest of the preview\./);
    },
  ],
  [
    6,
    "a direction override in a subject, a name or a file name reorders nothing after it; the file shows its real extension",
    async (env, page) => {
      const from = (await rowOf(page, "Quarterly")).locator(".thread-from");
      const mallory = await drawnAt(from, "Mallory");
      const bob = await drawnAt(from, "Bob");
      assert.ok(bob.left >= mallory.right - 0.5, `the next name stays after the first (${JSON.stringify({ mallory, bob })})`);
      await openConversation(page, "Quarterly");
      // The first, read message shows collapsed: open it.
      await page.locator(".message-card-collapsed .message-card-line").first().click();
      const card = page.locator(".message-card-open", { hasText: "mallory@example.org" }).first();
      await card.locator(".attachment-name").waitFor();
      const name = await drawnAt(card.locator(".message-card-who"), "Mallory");
      const address = await card.locator(".message-card-who .copy-address").boundingBox();
      assert.ok(address.x >= name.right - 0.5, "the address stays after the name");
      const file = (await card.locator(".attachment-name").textContent()).trim();
      assert.ok(file.endsWith(".exe") && !file.includes(RLO), `the file name ${JSON.stringify(file)}`);
      // Every text from mail is laid out on its own.
      const isolated = await page.evaluate(() =>
        [".thread-subject", ".thread-snippet", ".thread-from bdi", ".reader-subject", ".attachment-name", ".sidebar .nav-list .nav-label"].map(
          (s) => [s, document.querySelector(s) && getComputedStyle(document.querySelector(s)).unicodeBidi],
        ),
      );
      assert.deepEqual(
        isolated.filter(([, v]) => v !== "isolate"),
        [],
      );
    },
  ],
  [
    7,
    "a 100,000-character subject wraps without sideways scrolling; 2,000 recipients show and N more",
    async (env, page) => {
      const row = await rowOf(page, "Unbroken");
      const line = await row.locator(".thread-subject").evaluate((el) => ({ height: el.getBoundingClientRect().height, row: el.closest("button").scrollWidth <= el.closest("button").clientWidth + 1 }));
      assert.ok(line.height < 30 && line.row, `the row keeps one line (${JSON.stringify(line)})`);
      await openConversation(page, "Unbroken");
      const fits = await page.evaluate(() => {
        const body = document.querySelector(".reader-body");
        const subject = document.querySelector(".reader-subject");
        return {
          body: body.scrollWidth <= body.clientWidth + 1,
          page: document.documentElement.scrollWidth <= window.innerWidth + 1,
          subjectWraps: subject.getBoundingClientRect().height > 100,
        };
      });
      assert.deepEqual(fits, { body: true, page: true, subjectWraps: true });
      const more = page.locator(".message-card-open .message-card-to").getByRole("button", { name: `and ${(RECIPIENTS - 10).toLocaleString("en-US")} more` });
      await more.waitFor();
      assert.equal(await page.locator(".message-card-open .message-card-to .copy-address").count(), 10);
    },
  ],
  [
    8,
    "a sender whose address is an encoded word shows the address, and initials of letters",
    async (env, page) => {
      await openConversation(page, "Encoded sender address");
      const card = page.locator(".message-card-open").first();
      await card.getByText("jo.doe@example.org").waitFor({ timeout: 5_000 });
      const initials = (await card.locator(".message-card-head .avatar").textContent()).trim();
      assert.match(initials, /^\p{L}{1,2}$/u);
    },
  ],
  [
    9,
    "no key is named that does nothing",
    async (env, page) => {
      // The one key named everywhere is the Settings row's Ctrl+comma: the shell's accelerator
      // serves it (the window suite presses it), so it does something in the app though not here.
      const settingsKey = ["Ctrl+,"];
      // The search box's Ctrl+F hint is served by the window's key listener, which focuses the box.
      const namedKeys = async (p) => (await namedKeysShown(p)).filter((k) => !k.includes('class="search-box-hint">Ctrl+F<'));
      assert.deepEqual(await namedKeys(page), settingsKey, "the list and the empty reader");
      await page.locator("button.thread").first().click({ modifiers: ["Control"] });
      await page.getByRole("toolbar", { name: "Selected conversations actions" }).waitFor();
      assert.deepEqual(await namedKeys(page), settingsKey, "the selection bar");
      await page.locator(".account-switcher").click();
      await page.getByRole("menu", { name: "Switch account" }).waitFor();
      assert.deepEqual(await namedKeys(page), settingsKey, "the account menu");
    },
  ],
  [
    10,
    "a plain-text mail's links are coloured and its text is inset from the card's edge",
    async (env, page) => {
      await openConversation(page, "Plain text with a link");
      const look = await page.locator(".message-card-open .mail-text").evaluate((el) => {
        const link = el.querySelector("a");
        const card = el.closest(".message-card").getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        return { text: getComputedStyle(el).color, link: link && getComputedStyle(link).color, inset: range.getClientRects()[0].left - card.left };
      });
      assert.ok(look.link && look.link !== look.text, `the link has its own colour (${JSON.stringify(look)})`);
      assert.ok(look.inset >= 8, `the text is inset (${look.inset} px)`);
    },
  ],
  [
    11,
    "a view switch opens the list at its top",
    async (env, page) => {
      const body = page.locator(".list-body");
      const sidebar = page.locator(".frame-sidebar");
      const show = async (name, title) => {
        await sidebar.getByRole("button", { name }).first().click();
        await sidebar.getByRole("button", { name }).first().and(page.locator("[aria-current]")).waitFor();
        await page.locator(".list-title", { hasText: title }).waitFor();
        await page.locator("button.thread").first().waitFor({ state: "attached" });
        await page.waitForTimeout(300);
      };
      // Every list is loaded once, so the next switches show rows the frame already holds.
      await show(/^Inbox/, "Inbox");
      await show(/^Bulk/, "Bulk");
      await show(/^All Inbox/, "All Inbox");
      await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(async () => (await body.evaluate((el) => el.scrollTop)) > 500, "the list scrolled deep");
      await show(/^Inbox/, "Inbox");
      assert.equal(await body.evaluate((el) => el.scrollTop), 0, "Inbox opens at its top");
      await show(/^Bulk/, "Bulk");
      assert.equal(await body.evaluate((el) => el.scrollTop), 0, "Bulk opens at its top");
    },
  ],
  [
    13,
    "alert_test goes through now that the host has a notification hook",
    async (env, page) => {
      const message = await page.evaluate(() => window.velmioProbe.api.alertTest().then(() => "", (e) => e.message));
      assert.equal(message, "");
    },
  ],
  [
    14,
    "SVG links lose their tracking codes; a mailto link reaches the shell whole, for it to keep only to, cc, bcc, subject and body",
    async (env, page) => {
      await openConversation(page, "Drawn links");
      const frame = page.locator(".message-card-open iframe.mail-frame");
      await frame.waitFor();
      const doc = await frame.getAttribute("srcdoc");
      assert.doesNotMatch(doc, /utm_/);
      assert.match(doc, /shop\.example\.org\/deal\?id=7/);
      assert.match(doc, /shop\.example\.org\/more\?id=8/);
      await page.locator(".message-card-open [data-note=links]").waitFor();
      assert.match(doc, /mailto:ann@example\.org\?subject=Hello&amp;body=Hi%20Ann/);
    },
  ],
];

for (const [n, what, check] of ROWS.filter(([n]) => !process.env.VELMIO_E2E_ROWS || process.env.VELMIO_E2E_ROWS.split(",").includes(String(n)))) {
  test(`${n}: ${what}`, async (env) => {
    const { ctx, page } = await openApp(env);
    try {
      await check(env, page);
    } finally {
      await ctx.close();
    }
  });
}

run({
  async seed(dovecot) {
    await dovecot.addUser(USER, PASSWORD);
    await dovecot.addFolder(USER, "Kept");
    await dovecot.addFolder(USER, "Bulk");
    const at = (n) => RECENT - n * 60_000;
    const seen = (name, n) => ({ raw: fixture(name, at(n)), seen: true });
    await append(dovecot.port, "INBOX", [
      seen("bottom-posted.eml", 1),
      seen("interleaved.eml", 2),
      seen("trailing-quote.eml", 3),
      seen("iframe-script.eml", 4),
      seen("nul-body.eml", 5),
      seen("rtl-override.eml", 6),
      seen("rtl-reply.eml", 5.5),
      seen("encoded-address.eml", 7),
      seen("plain-links.eml", 8),
      seen("svg-mailto.eml", 9),
      {
        raw: mail({
          from: "Long Headers <long@example.org>",
          subject: LONG_SUBJECT,
          id: "<long-1@example.org>",
          at: at(10),
          to: Array.from({ length: RECIPIENTS }, (_, i) => `r${i}@example.org`).join(",\n "),
        }),
        seen: true,
      },
      { raw: fixture("copied.eml", at(11)), seen: false, received: at(11) },
      ...Array.from({ length: OTHER_UNSEEN }, (_, i) => ({
        raw: mail({ from: `Filler ${i} <filler${i}@example.org>`, subject: `Unseen note ${i + 1}`, id: `<filler-${i}@example.org>`, at: at(12 + i) }),
        seen: false,
      })),
      ...Array.from({ length: SHARED_ID }, (_, i) => ({
        raw: mail({ from: `Sharer ${i} <sharer${i}@example.org>`, subject: `Shared id ${i + 1}`, id: "<one-id-for-fifty@example.org>", at: at(40 + i), body: `Mail ${i + 1} of fifty.` }),
        seen: false,
      })),
    ]);
    await append(dovecot.port, "Kept", [{ raw: fixture("copied.eml", at(11)), seen: false, received: at(11) }]);
    await append(
      dovecot.port,
      "Bulk",
      Array.from({ length: BULK }, (_, i) => ({
        raw: mail({ from: `Bulk ${i} <bulk${i}@example.org>`, subject: `Bulk mail ${i + 1}`, id: `<bulk-${i}@example.org>`, at: at(100 + i) }),
        seen: true,
      })),
    );
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await page.evaluate(() => window.velmioProbe.api.setSetting("remote_images", "ask"));
    await connectInbox(page, env, 20, { user: USER, password: PASSWORD, atLeast: true, within: 60_000 });
    await ctx.close();
  },
});
