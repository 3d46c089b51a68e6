// End-to-end run of a long conversation list scrolled with the mouse wheel: a Dovecot inbox of
// 3,000 conversations synced by the real core, shown by the built page in Debian's chromium. The
// wheel goes to the last conversation and back to the first; on every frame meanwhile the page
// checks that the visible part of the list is covered by rows and that each conversation is drawn
// once, in order. The list grows page by page as the end nears, each page asked for after the
// last row held.
//
//   node e2e/scroll.mjs            (from ui/, after `npm run build`)
import assert from "node:assert/strict";
import { connectInbox, e2eSuite, newContext, openPage, until } from "./harness.mjs";
import { imap, imapDate } from "./peers.mjs";

const { test, run } = e2eSuite("e2e-scroll");
const USER = "s1";
const PASSWORD = "secret-s1";
const CONVERSATIONS = 3000;
const PAGE = 200;
// Twenty minutes apart: the list spans some forty days, so day labels sit between the rows.
const NEWEST = Date.now() - 3_600_000;
const GAP_MS = 20 * 60_000;

/** Conversation n (0 the newest) as one small message. */
function mail(n) {
  const at = new Date(NEWEST - n * GAP_MS).toUTCString();
  const no = String(n).padStart(4, "0");
  return (
    `From: Sender ${n % 53} <sender${n % 53}@example.org>\r\nTo: ${USER}@example.org\r\nSubject: Conversation ${no}\r\n` +
    `Date: ${at}\r\nMessage-ID: <scroll-${n}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n` +
    `Line ${no} of the long list.\r\n`
  );
}

/** Appends the conversations to the inbox, read: a thousand to each command (one APPEND with many
 * messages), which the server takes far faster than one command per message. */
async function seedInbox(port) {
  for (let first = 0; first < CONVERSATIONS; first += 1000) {
    const parts = [];
    for (let n = first; n < Math.min(CONVERSATIONS, first + 1000); n++) {
      const raw = mail(n);
      // The arrival date too: the list ranks by it, and a seeded batch would arrive in one second.
      parts.push(`(\\Seen) "${imapDate(NEWEST - n * GAP_MS)}" {${Buffer.byteLength(raw)}+}\r\n${raw}`);
    }
    const [answer] = await imap(port, USER, PASSWORD, [`APPEND INBOX ${parts.join(" ")}`]);
    assert.match(answer, /^a\d+ OK/m, "the server took the messages");
  }
}

/**
 * Installs the per-frame check in the page: on every animation frame while `window.scrollCheck.on`,
 * the rows drawn are read in their order on screen; a frame whose visible band (the list's viewport,
 * cut to where its rows end) has a stretch without a row counts as blank, a frame whose rows repeat
 * a conversation or break the newest-first order counts as disordered; every conversation drawn is
 * noted.
 */
function installCheck(page) {
  return page.evaluate(() => {
    const state = { on: true, frames: 0, blank: [], disordered: [], seen: new Set(), mounted: 0 };
    window.scrollCheck = state;
    const frame = () => {
      if (!state.on) return;
      const body = document.querySelector(".list-body");
      const rowsBox = document.querySelector(".list-rows");
      if (body && rowsBox) {
        state.frames++;
        const view = body.getBoundingClientRect();
        const content = rowsBox.getBoundingClientRect();
        const top = Math.max(view.top, content.top);
        const bottom = Math.min(view.bottom, content.bottom);
        const items = [...rowsBox.querySelectorAll(":scope > .list-item")]
          .map((el) => ({ el, box: el.getBoundingClientRect() }))
          .filter(({ box }) => box.bottom > top && box.top < bottom && box.height > 0)
          .sort((a, b) => a.box.top - b.box.top);
        state.mounted = Math.max(state.mounted, rowsBox.children.length);
        // Walk down the band: each item must start where the covered part ends.
        let covered = top;
        for (const { box } of items) {
          if (box.top > covered + 1) break;
          covered = Math.max(covered, box.bottom);
        }
        if (bottom - top > 1 && covered < bottom - 1 && state.blank.length < 20) {
          state.blank.push({ scrollTop: body.scrollTop, band: [top, bottom], covered, items: items.length });
        }
        const numbers = [...rowsBox.querySelectorAll(":scope > .list-item")]
          .map((el) => ({ top: el.getBoundingClientRect().top, subject: el.querySelector(".thread-subject")?.textContent ?? null }))
          .filter((r) => r.subject !== null)
          .sort((a, b) => a.top - b.top)
          .map((r) => Number(/Conversation (\d+)/.exec(r.subject)?.[1] ?? NaN));
        for (let i = 0; i < numbers.length; i++) {
          state.seen.add(numbers[i]);
          if (i > 0 && !(numbers[i] > numbers[i - 1]) && state.disordered.length < 20) {
            state.disordered.push({ scrollTop: body.scrollTop, numbers: numbers.slice(Math.max(0, i - 2), i + 2) });
          }
        }
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

const position = (page) =>
  page.evaluate(() => {
    const body = document.querySelector(".list-body");
    return { top: body.scrollTop, atEnd: body.scrollTop + body.clientHeight >= body.scrollHeight - 1, atTop: body.scrollTop <= 0 };
  });

/** Wheel bursts in one direction (a few wheel steps sent at once, as a flicked wheel does) until
 * `done` holds or the burst budget runs out. */
async function wheelUntil(page, dy, done, bursts) {
  for (let i = 0; i < bursts; i++) {
    await Promise.all(Array.from({ length: 3 }, () => page.mouse.wheel(0, dy)));
    await page.waitForTimeout(30);
    if (await done()) return true;
  }
  return done();
}

test("the wheel goes to the last of 3,000 conversations and back to the first, every frame drawn with rows, each conversation once", async (env) => {
  const ctx = await newContext(env, { viewport: { width: 1280, height: 800 } });
  const page = await openPage(ctx, env);
  try {
    await page.locator("button.thread", { hasText: "Conversation 0000" }).waitFor().catch(async (e) => {
      console.log(await page.locator("main.list").innerText().catch(() => "no list"));
      await page.screenshot({ path: "/tmp/paging-scroll.png" });
      throw e;
    });
    const box = await page.locator(".list-body").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const firstLoads = env.sent.length;
    await installCheck(page);

    // Down: the list grows by pages while the wheel runs; the end is the last conversation.
    const last = page.locator("button.thread", { hasText: `Conversation ${String(CONVERSATIONS - 1).padStart(4, "0")}` });
    let started = Date.now();
    const down = await wheelUntil(page, 800, async () => (await position(page)).atEnd && (await last.count()) === 1, 600);
    assert.ok(down, `reached the last conversation (at ${JSON.stringify(await position(page))})`);

    const downMs = Date.now() - started;
    started = Date.now();
    // Up: the same wheel brings the list back to its first row.
    const up = await wheelUntil(page, -800, async () => (await position(page)).atTop, 600);
    assert.ok(up, `back at the top (at ${JSON.stringify(await position(page))})`);
    await page.locator("button.thread", { hasText: "Conversation 0000" }).waitFor({ timeout: 2_000 });
    const upMs = Date.now() - started;

    const check = await page.evaluate(() => {
      const s = window.scrollCheck;
      s.on = false;
      return { frames: s.frames, blank: s.blank, disordered: s.disordered, seen: s.seen.size, mounted: s.mounted, missing: Array.from({ length: 3000 }, (_, i) => i).filter((i) => !s.seen.has(i)).slice(0, 10) };
    });
    console.log(`     down ${downMs} ms, up ${upMs} ms; ${check.frames} frames sampled, ${check.seen} conversations drawn, at most ${check.mounted} items mounted`);
    assert.ok(check.frames > 50, `frames sampled: ${check.frames}`);
    assert.deepEqual(check.blank, [], "no frame showed the list's visible band without rows");
    assert.deepEqual(check.disordered, [], "no frame drew a conversation twice or out of order");
    assert.equal(check.seen, CONVERSATIONS, `every conversation was drawn (missing ${check.missing.join(", ")})`);

    // The pages: each asked for after the last row held (its cursor), 200 at a time, never the
    // whole list again.
    const pages = env.sent
      .slice(firstLoads)
      .filter((c) => (c.cmd === "list_all" || c.cmd === "list_threads") && (c.args.after != null || (c.args.offset ?? 0) > 0));
    const cursors = pages.map((c) => JSON.stringify(c.args.after ?? { offset: c.args.offset }));
    assert.ok(pages.length >= CONVERSATIONS / PAGE - 1, `pages asked for: ${cursors.join(", ")}`);
    assert.ok(pages.every((c) => c.args.limit === PAGE), `page sizes: ${pages.map((c) => c.args.limit).join(", ")}`);
    assert.ok(pages.every((c) => c.args.after != null), `every page after a cursor: ${cursors.join(", ")}`);
    const dates = pages.map((c) => c.args.after.sort_date);
    assert.deepEqual(dates, [...dates].sort((a, b) => b - a), "each page after the one before");
    assert.equal(new Set(cursors).size, cursors.length, `no page asked for twice: ${cursors.join(", ")}`);
  } finally {
    await ctx.close();
  }
});

run({
  async seed(dovecot) {
    await dovecot.addUser(USER, PASSWORD);
    await seedInbox(dovecot.port);
  },
  async prepare(env) {
    const ctx = await newContext(env);
    const page = await openPage(ctx, env);
    await connectInbox(page, env, PAGE, { user: USER, password: PASSWORD, atLeast: true, within: 90_000 });
    // Every conversation in the store before the window opens on it (asked once a second: a
    // list of 3,000 is a dear question to put to the core while it syncs).
    await until(
      async () => (await page.evaluate((n) => window.velmioProbe.api.listAll("inbox", undefined, n), CONVERSATIONS + 10)).length === CONVERSATIONS,
      "all conversations synced",
      120_000,
      1000,
    );
    await ctx.close();
  },
});
