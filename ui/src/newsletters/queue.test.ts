import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Newsletter, ThreadSummary, Unsubscribed } from "../generated/records";
import { makeNewsletter as letter, makeThread } from "../test-support/records";
import { PAGE_ONLY, type QueueCore, UnsubscribeQueue, countWords, groupRows, organisationOf, pageOnlyMessage, preferredRow, rowKey, rowsToLeave } from "./queue";


describe("grouping", () => {
  it.each([
    ["news@shop.acme.co.uk", "acme.co.uk"],
    ["News@Mail.Example.COM", "example.com"],
    ["a@b.gov.au", "b.gov.au"],
    ["a@x.ac.jp", "x.ac.jp"],
    // Two labels under a country code keep two; a long top-level name is not a country code.
    ["a@acme.co.uk", "acme.co.uk"],
    ["a@co.uk", "co.uk"],
    ["a@news.acme.co.travel", "co.travel"],
    ["a@deep.shop.example.de", "example.de"],
    ["no-at-sign.example.org", "example.org"],
  ])("%s belongs to %s", (address, organisation) => {
    expect(organisationOf(address)).toBe(organisation);
  });

  it("joins one name at two co.uk subdomains of one organisation, and keeps the same name at another organisation apart", () => {
    const groups = groupRows([
      letter({ address: "deals@shop.acme.co.uk", name: "Acme", threads: 2, last_date: 200 }),
      letter({ address: "news@mail.acme.co.uk", name: " acme ", threads: 3, last_date: 300, subject: "Newest" }),
      letter({ address: "news@acme.com", name: "Acme", threads: 1 }),
      // Another account's sender is its own line.
      letter({ address: "news@mail.acme.co.uk", name: "Acme", account_id: 2 }),
    ]);
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.address)])).toEqual([
      ["1:acme.co.uk:acme", ["deals@shop.acme.co.uk", "news@mail.acme.co.uk"]],
      ["1:acme.com:acme", ["news@acme.com"]],
      ["2:acme.co.uk:acme", ["news@mail.acme.co.uk"]],
    ]);
    const summary = groups[0]!.summary;
    expect([summary.address, summary.subject, summary.threads, summary.last_date]).toEqual(["news@mail.acme.co.uk", "Newest", 5, 300]);
  });

  it("leaves through a row not left, one-click before mail before a page; when all have left, the last to leave is the group's", () => {
    const mail = letter({ address: "a@x.com", name: "X", how: "mail", last_date: 300 });
    const oneClick = letter({ address: "b@x.com", name: "X", how: "one_click", last_date: 100, left: { at: 50, how: "done", name: "X" } });
    const page = letter({ address: "c@x.com", name: "X", how: "page", last_date: 200 });
    expect(preferredRow([page, oneClick, mail])).toBe(mail);
    const [open] = groupRows([page, oneClick, mail]);
    expect([open!.summary.how, open!.summary.left]).toEqual(["mail", null]);
    expect(rowsToLeave(open!)).toEqual([page, mail]);

    const gone = [
      letter({ address: "a@y.com", name: "Y", how: "page", left: { at: 10, how: "opened", name: "Y" } }),
      letter({ address: "b@y.com", name: "Y", how: "one_click", message_id: null, left: { at: 30, how: "done", name: "Y" } }),
      letter({ address: "c@y.com", name: "Y", how: "mail", left: { at: 20, how: "sent", name: "Y" } }),
    ];
    const [left] = groupRows(gone);
    expect(left!.summary.how).toBe("mail");
    expect(left!.summary.left?.at).toBe(30);
    // All left: every row with a message and a way out, to leave again.
    expect(rowsToLeave(left!).map((r) => r.address)).toEqual(["a@y.com", "c@y.com"]);
    // Left long ago with no mail kept: the newest row speaks for the group, and nothing can be left.
    const bygone = (address: string, last_date: number) => letter({ address, name: "Z", how: "", message_id: null, last_date, left: { at: 5, how: "done", name: "Z" } });
    const [gone2] = groupRows([bygone("a@z.com", 1), bygone("b@z.com", 9)]);
    expect(preferredRow(gone2!.rows).address).toBe("b@z.com");
    expect(rowsToLeave(gone2!)).toEqual([]);
  });

  it("writes the counting words and the page-only notice", () => {
    expect([countWords(1, "list"), countWords(3, "sender"), countWords(1200, "conversation")]).toEqual(["1 list", "3 senders", "1,200 conversations"]);
    expect(pageOnlyMessage(["Acme"])).toBe("Acme can only be left on their own page: press Unsubscribe on their row.");
    expect(pageOnlyMessage(["Acme", "Bolt"])).toBe("2 senders can only be left on their own page: press Unsubscribe on each row.");
  });
});

/** A core whose unsubscribes answer by message id (a kind, an error, or a held promise), counting
 * how many are outstanding at once. */
function fakeQueueCore(answers: Record<number, Unsubscribed | Error> = {}) {
  const sent: number[] = [];
  let outstanding = 0;
  let most = 0;
  const from = new Map<string, ThreadSummary[]>();
  const core: QueueCore = {
    unsubscribe: vi.fn(async (id: number) => {
      sent.push(id);
      outstanding++;
      most = Math.max(most, outstanding);
      // Every request takes 100 ms, so several overlap when allowed to.
      await new Promise((r) => setTimeout(r, 100));
      outstanding--;
      const a = answers[id] ?? { kind: "done" };
      if (a instanceof Error) throw a;
      return a;
    }),
    listFrom: vi.fn(async (_folder: number, address: string) => from.get(address) ?? []),
    bulkThreads: vi.fn(async (threads: unknown[]) => ({ done: threads.length })),
  };
  return { core, sent, from, most: () => most };
}

function queueWith(answers: Record<number, Unsubscribed | Error> = {}, opening: "opened" | "blocked" | "refused" = "opened") {
  const fake = fakeQueueCore(answers);
  const opened: string[] = [];
  const queue = new UnsubscribeQueue(fake.core, (url) => {
    opened.push(url);
    return opening;
  });
  const notices: string[] = [];
  const refreshes: boolean[] = [];
  queue.install({ refresh: (reload) => refreshes.push(reload), notice: (t) => notices.push(t), inboxOf: (id) => (id === 1 ? 10 : null) });
  return { queue, ...fake, opened, notices, refreshes };
}

const senders = (n: number, extra: (i: number) => Partial<Newsletter> = () => ({})) =>
  Array.from({ length: n }, (_, i) => letter({ address: `s${i}@list${i}.example`, name: `Sender ${i}`, message_id: i + 1, ...extra(i) }));

describe("the queue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("opens the page rows of a batch at once and sends the rest after 6 s; Undo within 6 s sends none of them", async () => {
    const rows = senders(9, (i) => (i === 2 || i === 6 ? { how: "page" } : {}));
    const pages = [3, 7];
    for (const undo of [false, true]) {
      const { queue, sent } = queueWith();
      queue.schedule(rows, "Unsubscribed from 9 senders.");
      // Every row shows as left at once.
      expect(rows.every((r) => queue.withPending(r).left !== null)).toBe(true);
      expect(queue.pending?.rows).toHaveLength(7);
      await vi.advanceTimersByTimeAsync(5_900);
      expect(sent).toEqual(pages);
      if (undo) {
        queue.cancel();
        await vi.advanceTimersByTimeAsync(10_000);
        expect(sent).toEqual(pages);
        expect(rows.filter((r) => queue.withPending(r).left !== null)).toHaveLength(0);
      } else {
        await vi.advanceTimersByTimeAsync(1_000);
        expect(sent.sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
      }
    }
  });

  it("a flush keeps at most four requests outstanding and counts the lists that need a step", async () => {
    const rows = senders(5);
    const { queue, most, notices } = queueWith({ 2: { kind: "page" }, 4: new Error("The list's server refused.") });
    queue.schedule(rows, "Unsubscribed from 5 senders.", [], true);
    await vi.advanceTimersByTimeAsync(6_000 + 1_000);
    expect(most()).toBe(4);
    expect(notices).toEqual(["Unsubscribed from 3 lists. 2 lists need a step: they're at the top."]);
    expect([...queue.stuck.values()].map((s) => [s.row.address, s.kind, s.why])).toEqual([
      ["s1@list1.example", "page", PAGE_ONLY],
      ["s3@list3.example", "failed", "The list's server refused."],
    ]);
    expect(queue.inFlight.size).toBe(0);

    // Never more workers than rows; a single row's page answer gets the page-only notice.
    const one = queueWith({ 1: { kind: "page" } });
    one.queue.schedule(senders(1), "Unsubscribed from Sender 0.");
    await vi.runAllTimersAsync();
    expect(one.most()).toBe(1);
    expect(one.notices).toEqual(["Sender 0 can only be left on their own page: press Unsubscribe on their row."]);
  });

  it("a new batch sends the waiting one first; Dismiss sends it at once", async () => {
    const { queue, sent } = queueWith();
    const [a, b, c] = senders(3);
    queue.schedule([a!], "one");
    queue.schedule([b!], "two");
    await vi.advanceTimersByTimeAsync(200);
    expect(sent).toEqual([1]);
    void queue.flush();
    await vi.advanceTimersByTimeAsync(200);
    expect(sent).toEqual([1, 2]);
    expect(queue.pending).toBeNull();
    queue.schedule([c!], "three");
    expect(queue.pending?.what).toBe("three");
  });

  it.each([
    ["opened by the engine", { kind: "opened" }, "opened", "ok", "Their unsubscribe page opened in your browser.", []],
    ["left to this page, opened", { kind: "open", url: "https://list.test/bye" }, "opened", "ok", "Their unsubscribe page opened in a new tab.", ["https://list.test/bye"]],
    [
      "left to this page, blocked",
      { kind: "open", url: "https://list.test/bye" },
      "blocked",
      "page",
      "Your browser blocked their unsubscribe page. Allow pop-ups for Velmio and try again.",
      ["https://list.test/bye"],
    ],
    ["left to this page, not https", { kind: "open", url: "http://list.test/bye" }, "refused", "failed", "This sender doesn't offer a safe way to unsubscribe.", ["http://list.test/bye"]],
    ["quietly, their page", { kind: "page", url: "https://list.test/bye" }, "opened", "page", null, []],
    ["done", { kind: "done" }, "opened", "ok", null, []],
  ] as const)("one unsubscribe %s", async (_name, answer, opening, outcome, notice, opened) => {
    const t = queueWith({ 1: answer }, opening);
    const [row] = senders(1);
    t.queue.stuck.set(rowKey(row!), { kind: "failed", why: "earlier", row: row! });
    const got = t.queue.unsubscribeOne(row!);
    await vi.runAllTimersAsync();
    expect(await got).toBe(outcome);
    expect(t.notices).toEqual(notice ? [notice] : []);
    expect(t.opened).toEqual(opened);
    expect(t.queue.stuck.has(rowKey(row!))).toBe(outcome !== "ok");
    expect(t.refreshes.at(-1)).toBe(true);
  });

  it("a failure's message goes to the notice unless quiet, and the row stays stuck with the engine's text", async () => {
    for (const quietly of [false, true]) {
      const t = queueWith({ 1: Object.assign(new Error("x"), { code: "smtp_auth", message: "The mail server said: password rejected." }) });
      const [row] = senders(1);
      const got = t.queue.unsubscribeOne(row!, quietly);
      await vi.runAllTimersAsync();
      expect(await got).toBe("failed");
      expect(t.queue.stuck.get(rowKey(row!))?.why).toBe("The mail server said: password rejected.");
      expect(t.notices).toEqual(quietly ? [] : ["The mail server said: password rejected."]);
    }
  });

  it("archives a group's inbox mail in one move per sender and says how many went", async () => {
    const t = queueWith();
    const rows = [letter({ address: "a@acme.com", name: "Acme" }), letter({ address: "b@acme.com", name: "Acme" }), letter({ address: "c@acme.com", name: "Acme" })];
    t.from.set("a@acme.com", [makeThread({ account_id: 1, thread_id: "t1", folder_id: 10 }), makeThread({ account_id: 1, thread_id: "t2", folder_id: 10 })]);
    t.from.set("c@acme.com", [makeThread({ account_id: 1, thread_id: "t3", folder_id: 10 })]);
    const [group] = groupRows(rows);
    await t.queue.archiveAll(group!);
    expect(vi.mocked(t.core.listFrom).mock.calls).toEqual([
      [10, "a@acme.com"],
      [10, "b@acme.com"],
      [10, "c@acme.com"],
    ]);
    expect(vi.mocked(t.core.bulkThreads).mock.calls).toEqual([
      [
        [
          { account_id: 1, thread_id: "t1", folder_id: 10 },
          { account_id: 1, thread_id: "t2", folder_id: 10 },
        ],
        "move",
        "archive",
        null,
      ],
      [[{ account_id: 1, thread_id: "t3", folder_id: 10 }], "move", "archive", null],
    ]);
    expect(t.notices).toEqual(["Moved 3 conversations from Acme to Archive."]);

    t.from.clear();
    await t.queue.archiveAll(group!);
    expect(t.notices.at(-1)).toBe("Nothing from Acme is in the inbox.");
    vi.mocked(t.core.listFrom).mockRejectedValueOnce(new Error("The mail server can't be reached."));
    await t.queue.archiveAll(group!);
    expect(t.notices.at(-1)).toBe("The mail server can't be reached.");
    // Quietly nothing is said; without the account's inbox nothing is asked.
    const count = t.notices.length;
    await t.queue.archiveAll(group!, true);
    const [elsewhere] = groupRows([letter({ address: "x@other.com", account_id: 2 })]);
    await t.queue.archiveAll(elsewhere!);
    expect(t.notices).toHaveLength(count);
    expect(vi.mocked(t.core.listFrom)).toHaveBeenCalledTimes(10);
  });

  it("a batch with archive groups archives them quietly beside the unsubscribes", async () => {
    const t = queueWith();
    const rows = [letter({ address: "a@acme.com", name: "Acme", message_id: 1 })];
    t.from.set("a@acme.com", [makeThread({ account_id: 1, thread_id: "t1", folder_id: 10 })]);
    t.queue.schedule(rows, "Unsubscribed from Acme. Their emails are going to Archive.", groupRows(rows), true);
    await vi.advanceTimersByTimeAsync(6_000);
    // The move goes while the unsubscribe is still being answered.
    expect(t.sent).toEqual([1]);
    expect(t.core.bulkThreads).toHaveBeenCalledTimes(1);
    await vi.runAllTimersAsync();
    expect(t.notices).toEqual([]);
  });

  it("shows a row being left as left: a page as opened, mail as sent, one-click as done", () => {
    const { queue } = queueWith();
    const rows = [letter({ address: "p@x.com", name: "P", how: "page" }), letter({ address: "m@x.com", how: "mail" }), letter({ address: "o@x.com", how: "one_click" })];
    for (const r of rows) queue.inFlight.set(rowKey(r), r);
    expect(rows.map((r) => queue.withPending(r, 77).left)).toEqual([
      { at: 77, how: "opened", name: "P" },
      { at: 77, how: "sent", name: "m@x.com" },
      { at: 77, how: "done", name: "o@x.com" },
    ]);
    const other = letter({ address: "z@x.com" });
    expect(queue.withPending(other)).toBe(other);
  });

  it("after the view is gone a refresh draws nothing, while notices still reach the frame", async () => {
    const queue = new UnsubscribeQueue(fakeQueueCore().core, () => "opened");
    const refreshes: boolean[] = [];
    const notices: string[] = [];
    const uninstall = queue.install({ refresh: (r) => refreshes.push(r), notice: (t) => notices.push(t), inboxOf: () => 10 });
    uninstall();
    queue.schedule(senders(2), "Unsubscribed from 2 senders.");
    await vi.runAllTimersAsync();
    expect(refreshes).toEqual([]);
    expect(notices).toEqual(["Unsubscribed from 2 lists."]);
  });
});
