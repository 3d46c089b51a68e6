import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchFilters } from "../generated/records";
import { type SearchCalls, type SearchHost, SearchState, localDay, looksLikeQuestion, wantsMeaning } from "./searchState";

const FILTERS: SearchFilters = {
  words: ["invoice"],
  similar: [],
  from: [],
  to: [],
  with: [],
  after: null,
  before: null,
  has_attachment: false,
  unread: false,
  starred: false,
  folder: null,
  include_bin: false,
  account: null,
};

const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ thread_id: `t${i}` }));

function setup(opts: { ai?: boolean; folderAccount?: number | null } = {}) {
  const log: [string, unknown[]][] = [];
  const answers: Partial<Record<keyof SearchCalls, (...a: unknown[]) => Promise<unknown>>> = {};
  const call =
    (name: keyof SearchCalls, fallback: unknown) =>
    (...a: unknown[]) => {
      log.push([name, a]);
      const f = answers[name];
      return f ? f(...a) : Promise.resolve(fallback);
    };
  const calls = {
    searchMail: call("searchMail", { threads: rows(2), filters: FILTERS, in_bin: 3 }),
    searchServers: call("searchServers", { threads: rows(4), extra_ids: [9], unreached: ["slow@example.org"], in_bin: 1 }),
    searchMeaning: call("searchMeaning", { available: false, ids: [] }),
    searchUnderstand: call("searchUnderstand", { used_ai: false }),
  } as unknown as SearchCalls;
  let inSearch = false;
  let view: unknown = { kind: "folder", folderId: 7 };
  const shown: number[] = [];
  const host: SearchHost = {
    inSearch: () => inSearch,
    folderAccount: () => opts.folderAccount ?? null,
    currentView: () => view,
    enterSearch: () => {
      inSearch = true;
    },
    showThreads: (t) => (shown.push(t.length), t.length),
    doneLoading: () => {},
    notice: vi.fn(),
    returnTo: (v) => {
      inSearch = false;
      view = v;
    },
    aiOn: () => opts.ai ?? false,
    textChanged: vi.fn(),
    blurBox: vi.fn(),
  };
  const s = new SearchState(calls, host, () => new Date(2026, 0, 5, 10, 0));
  const names = () => log.map(([n]) => n);
  return { s, log, names, answers, host, shown, view: () => view, setView: (v: unknown) => (view = v) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("typed search timing", () => {
  it("asks the local index at 120 ms and the servers at 700 ms", async () => {
    const t = setup();
    t.s.type("invoice");
    await vi.advanceTimersByTimeAsync(119);
    expect(t.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.log).toEqual([["searchMail", [{ text: "invoice", account: null }, []]]]);
    await vi.advanceTimersByTimeAsync(579);
    expect(t.names()).toEqual(["searchMail"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.names()).toEqual(["searchMail", "searchServers"]);
    expect(t.s.status.unreached).toEqual(["slow@example.org"]);
    expect(t.s.extraIds).toEqual([9]);
  });

  it("drops the server request that had not started when another letter comes", async () => {
    const t = setup();
    t.s.type("invoic");
    await vi.advanceTimersByTimeAsync(500);
    t.s.type("invoice");
    await vi.advanceTimersByTimeAsync(700);
    expect(t.log.filter(([n]) => n === "searchServers")).toEqual([["searchServers", [{ text: "invoice", account: null }]]]);
  });

  it("submit runs every stage at once", async () => {
    const t = setup();
    t.s.submit("invoice");
    await settle();
    expect(t.names()).toEqual(["searchMail", "searchServers"]);
  });

  it("an answer arriving after a newer keystroke changes nothing", async () => {
    const t = setup();
    let release!: (v: unknown) => void;
    t.answers.searchMail = () => new Promise((r) => (release = r));
    t.s.submit("old");
    await settle();
    t.answers.searchMail = undefined;
    t.s.type("newer");
    release({ threads: rows(50), filters: { ...FILTERS, words: ["old"] }, in_bin: 8 });
    await settle();
    expect(t.shown).toEqual([]);
    expect(t.s.heldFilters).toBeNull();
    expect(t.s.status.inBin).toBe(0);
  });
});

describe("which stages run", () => {
  it.each([
    ["from:anna invoice", false, false],
    ["invoice", false, false],
    ["paid invoice", false, true],
    ["  invoice  ", false, false],
  ])("%j: no key, meaning %s -> %s", async (text, ai, meaning) => {
    const t = setup({ ai });
    t.s.submit(text);
    await settle();
    expect(t.names().includes("searchMeaning")).toBe(meaning);
    expect(t.names().includes("searchUnderstand")).toBe(false);
  });

  it("never looks for meaning with my exact words", async () => {
    const t = setup();
    t.s.submit("paid invoice");
    await settle();
    t.log.length = 0;
    t.s.exactWords();
    await settle();
    expect(t.names()).toEqual(["searchMail", "searchServers"]);
  });

  it("reads a question with AI only with a key and ai_search on, and a used_ai false answer only ends thinking", async () => {
    const t = setup({ ai: true });
    t.s.submit("invoices from anna last month");
    await settle();
    expect(t.log[1]).toEqual(["searchUnderstand", ["invoices from anna last month", "2026-01-05", -new Date(2026, 0, 5).getTimezoneOffset()]]);
    expect(t.s.status.aiThinking).toBe(false);
    expect(t.s.status.summary).toBeNull();
    expect(t.s.heldFilters).toEqual(FILTERS);
    expect(t.log[2]).toEqual(["searchServers", [{ text: "invoices from anna last month", account: null }]]);
  });

  it("holds the AI's filters with the search account and searches with them", async () => {
    const t = setup({ ai: true, folderAccount: 2 });
    const aiFilters = { ...FILTERS, from: ["anna"], account: 5 };
    t.answers.searchUnderstand = () => Promise.resolve({ used_ai: true, filters: aiFilters, summary: "", in_bin: 4 });
    t.answers.searchMeaning = () => Promise.resolve({ available: false, ids: [] });
    t.s.submit("invoices from anna last month");
    await settle();
    const q = { filters: { ...aiFilters, account: 2 } };
    expect(t.log.slice(2, 4)).toEqual([
      ["searchMail", [q, []]],
      ["searchServers", [q]],
    ]);
    expect(t.s.heldFilters).toEqual(q.filters);
    expect(t.s.status.summary).toBe("Understood by AI");
  });

  it("an AI failure is shown and the servers are still asked", async () => {
    const t = setup({ ai: true });
    t.answers.searchUnderstand = () => Promise.reject(new Error("No reply from the AI."));
    t.s.submit("what did anna send me");
    await settle();
    expect(t.s.status.problem).toBe("No reply from the AI.");
    expect(t.names()).toContain("searchServers");
  });

  it("a server failure only ends checking", async () => {
    const t = setup();
    t.answers.searchServers = () => Promise.reject(new Error("down"));
    t.s.submit("invoice");
    await settle();
    expect(t.s.status.checking).toBe(false);
    expect(t.host.notice).not.toHaveBeenCalled();
  });

  it("a local failure ends loading and shows in the notice", async () => {
    const t = setup();
    t.answers.searchMail = () => Promise.reject(new Error("The index is busy."));
    t.s.submit("invoice");
    await settle();
    expect(t.host.notice).toHaveBeenCalledWith("The index is busy.");
  });

  it.each([
    [7, 3],
    [2, 0],
  ])("byMeaning: %i rows after the servers' 4 gives %i", async (shownAfter, byMeaning) => {
    const t = setup();
    t.answers.searchMeaning = () => Promise.resolve({ available: true, ids: [9, 10, 11] });
    t.answers.searchMail = (_q, extra) =>
      Promise.resolve({ threads: rows((extra as number[]).length ? shownAfter : 2), filters: FILTERS, in_bin: 0 });
    t.s.submit("paid invoice");
    await settle();
    expect(t.log.at(-1)).toEqual(["searchMail", [{ text: "paid invoice", account: null }, [9, 10, 11]]]);
    expect(t.s.status.byMeaning).toBe(byMeaning);
  });
});

describe("account, return and leaving", () => {
  it("a search inside a folder of one account is limited to it; All inboxes widens", async () => {
    const t = setup({ folderAccount: 2 });
    t.s.submit("invoice");
    await settle();
    expect(t.log[0]).toEqual(["searchMail", [{ text: "invoice", account: 2 }, []]]);
    t.s.lookIn(null);
    await settle();
    expect(t.log.at(-2)).toEqual(["searchMail", [{ text: "invoice", account: null }, []]]);
    t.s.type("invoices");
    await vi.advanceTimersByTimeAsync(120);
    expect(t.log.at(-1)).toEqual(["searchMail", [{ text: "invoices", account: null }, []]]);
  });

  it("clearing returns to the view before the first search and empties everything", async () => {
    const t = setup();
    const first = t.view();
    t.s.type("inv");
    t.s.submit("invoice");
    await settle();
    t.s.clear();
    expect(t.view()).toBe(first);
    expect(t.host.blurBox).toHaveBeenCalled();
    expect(t.host.textChanged).toHaveBeenCalledWith("");
    expect([t.s.text, t.s.heldFilters, t.s.extraIds, t.s.status.inBin]).toEqual(["", null, [], 0]);
  });

  it("leaving cancels the pending stages", async () => {
    const t = setup();
    t.s.type("invoice");
    t.s.leave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.names()).toEqual([]);
  });
});

describe("bin and paging", () => {
  it("the bin search holds include_bin and takes unreached and inBin from the servers", async () => {
    const t = setup();
    t.s.submit("invoice");
    await settle();
    t.log.length = 0;
    await t.s.showBin();
    const q = { filters: { ...FILTERS, include_bin: true } };
    expect(t.log).toEqual([
      ["searchMail", [q, []]],
      ["searchServers", [q]],
    ]);
    expect(t.s.showsBin).toBe(true);
    expect(t.s.status).toMatchObject({ checking: false, inBin: 1, unreached: ["slow@example.org"] });
  });

  it("the bin search keeps the local count when the servers fail", async () => {
    const t = setup();
    t.s.submit("invoice");
    await settle();
    t.answers.searchServers = () => Promise.reject(new Error("down"));
    await t.s.showBin();
    expect(t.s.status).toMatchObject({ checking: false, inBin: 3, unreached: [] });
  });

  it("paging asks with the held filters, the extra ids and 500; nothing without held filters", async () => {
    const t = setup();
    await t.s.nearEnd(300);
    expect(t.names()).toEqual([]);
    t.s.submit("invoice");
    await settle();
    t.log.length = 0;
    await t.s.nearEnd(300);
    expect(t.log).toEqual([["searchMail", [{ filters: FILTERS }, [9], 500]]]);
  });

  it("pages once per full page: not below the page size, not while a page loads", async () => {
    const t = setup();
    t.s.submit("invoice");
    await settle();
    t.log.length = 0;
    await t.s.nearEnd(299);
    expect(t.names()).toEqual([]);
    let answer = (_: unknown) => {};
    t.answers.searchMail = () => new Promise((r) => (answer = r));
    const first = t.s.nearEnd(300);
    void t.s.nearEnd(300);
    expect(t.log.map(([, a]) => a[2])).toEqual([500]);
    answer({ threads: rows(500) });
    await first;
    delete t.answers.searchMail;
    await t.s.nearEnd(500);
    expect(t.log.map(([, a]) => a[2])).toEqual([500, 700]);
  });
});

describe("gates", () => {
  it.each([
    ["what did anna send", true, true],
    ["anna sent", false, true],
    ["from:anna sent this week", false, false],
    ["invoice", false, false],
  ])("%j question %s meaning %s", (text, question, meaning) => {
    expect(looksLikeQuestion(text)).toBe(question);
    expect(wantsMeaning(text)).toBe(meaning);
  });

  it("writes today with two-digit month and day", () => {
    expect(localDay(new Date(2026, 2, 4)).today).toBe("2026-03-04");
  });
});
