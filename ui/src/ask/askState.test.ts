import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  type AnswerTurnData,
  type AskCalls,
  type AskMemory,
  type AskSource,
  type ChatAnswer,
  type SourcesAnswer,
  SELF_DESCRIPTION,
  aboutKeyOf,
  aiChoices,
  askDate,
  askQuestion,
  citationsOf,
  copyText,
  factSentence,
  openMemory,
} from "./askState";

const src = (id: number, related = false, extra: Partial<AskSource> = {}): AskSource => ({
  id,
  account_id: 1,
  thread_id: `t${id}`,
  folder_id: 10,
  from: `Sender ${id}`,
  subject: `Subject ${id}`,
  date: 1_700_000_000,
  source_type: "email",
  related,
  ...extra,
});

function setup(sources: (SourcesAnswer | Error)[], chats: (ChatAnswer | Error)[] = []) {
  const memory: AskMemory = { turns: [], scope: "all", aboutKey: "" };
  const calls = {
    aiAskSources: vi.fn(async () => {
      const next = sources.shift();
      if (next instanceof Error) throw next;
      return next ?? {};
    }),
    aiChat: vi.fn(async () => {
      const next = chats.shift();
      if (next instanceof Error) throw next;
      return next ?? {};
    }),
  } satisfies AskCalls;
  const states: string[] = [];
  const changed = () => {
    const last = memory.turns[memory.turns.length - 1];
    if (last?.role === "assistant") states.push(last.state);
  };
  const ask = (q: string, retryId?: number) =>
    askQuestion(calls, memory, q, { scope: null, about: null, language: "English" }, changed, retryId);
  const answer = () => memory.turns[memory.turns.length - 1] as AnswerTurnData;
  return { memory, calls, ask, answer, states };
}

describe("asking", () => {
  it("about_itself gives the self-description and never asks for a written answer", async () => {
    const t = setup([{ kind: "about_itself", sources: [], total: 0 }]);
    await t.ask("  who are you?  ");
    expect(t.memory.turns.map((x) => x.role)).toEqual(["user", "assistant"]);
    expect(t.memory.turns[0]).toMatchObject({ text: "who are you?" });
    expect(t.answer()).toMatchObject({ state: "done", text: SELF_DESCRIPTION });
    expect(t.calls.aiChat).not.toHaveBeenCalled();
    expect(t.calls.aiAskSources).toHaveBeenCalledWith("who are you?", null, null, true, [], null, null);
  });

  it.each([
    ["list, 3 of 40", { kind: "list", total: 40, sources: [src(1), src(2), src(3), src(4, true)] }, "The newest 3 of 40 emails", 3, 1],
    ["list, all shown", { kind: "list", total: 1, sources: [src(1)] }, "1 email", 1, 0],
    ["list, two shown, total absent", { kind: "list", sources: [src(1), src(2)] }, "2 emails", 2, 0],
    ["count with no main source", { kind: "count", total: 0, sources: [src(5, true)] }, "No emails match.", 0, 1],
  ] as const)("%s is answered at once", async (_name, found, text, keys, related) => {
    const t = setup([found as unknown as SourcesAnswer]);
    await t.ask("Find invoices from last month");
    expect(t.answer()).toMatchObject({ state: "done", text });
    expect(t.answer().key).toHaveLength(keys);
    expect(t.answer().related).toHaveLength(related);
    expect(t.calls.aiChat).not.toHaveBeenCalled();
  });

  it("a count without an answer says the total, with the main sources as cards and nothing cited", async () => {
    const t = setup([{ kind: "count", total: 12, words: ["lease"], sources: [src(1), src(2), src(3, true)] }], [{ answer: "", sources: [src(1)] }]);
    await t.ask("How many emails about the lease?");
    expect(t.states).toEqual(["looking", "reading", "done"]);
    expect(t.answer()).toMatchObject({ text: "12 emails", sources: [], points: [] });
    expect(t.answer().key.map((s) => s.id)).toEqual([1, 2]);
    expect(t.answer().related.map((s) => s.id)).toEqual([3]);
    expect(t.calls.aiChat).toHaveBeenCalledWith("How many emails about the lease?", [], [1, 2, 3], "English", [3], {
      words: ["lease"],
      kind: "count",
      total: 12,
    });
  });

  it("a written answer: reading the found count, points, key, cited, the first three found when none cited", async () => {
    const found = [src(1), src(2), src(3), src(4)];
    const t = setup(
      [{ kind: "search", total: 4, sources: found }, { kind: "search", total: 4, sources: found }],
      [
        { answer: "Anna wants to renew.", points: [{ text: "Renewal", ids: [2] }], key: [src(2)], sources: [src(2), src(1)] },
        { answer: "Nothing cited." },
      ],
    );
    await t.ask("What did Anna say about the lease?");
    expect(t.states).toEqual(["looking", "reading", "done"]);
    expect(t.answer()).toMatchObject({ text: "Anna wants to renew.", points: [{ text: "Renewal", ids: [2] }] });
    expect(t.answer().key.map((s) => s.id)).toEqual([2]);
    expect(t.answer().sources.map((s) => s.id)).toEqual([2, 1]);
    expect(t.answer().found).toHaveLength(4);
    await t.ask("more?");
    expect(t.answer().sources.map((s) => s.id)).toEqual([1, 2, 3]);
  });

  it("the follow-up sends the earlier questions, the finished answers and the latest plan", async () => {
    const t = setup(
      [
        { kind: "search", plan: { p: 1 }, sources: [src(1)] },
        new Error("offline"),
        { kind: "search", plan: null, sources: [src(1)] },
      ],
      [{ answer: "First." }, { answer: "Third." }],
    );
    await t.ask("What did Anna say about the lease?");
    await t.ask("broken");
    await t.ask("and last month?");
    const third = t.calls.aiAskSources.mock.calls[2] as unknown[];
    expect(third[4]).toEqual(["What did Anna say about the lease?", "broken"]);
    expect(third[6]).toEqual({ p: 1 });
    // The failed answer is left out of the history.
    expect((t.calls.aiChat.mock.calls[1] as unknown[])[1]).toEqual([
      { role: "user", text: "What did Anna say about the lease?" },
      { role: "assistant", text: "First." },
      { role: "user", text: "broken" },
    ]);
  });

  it("the notes come in order: others, related only, details left out", async () => {
    const t = setup(
      [{ kind: "search", others: [{ name: "Anna", other: "Anna Berg" }], sources: [src(1, true), src(2, true)] }],
      [{ answer: "Maybe.", sources: [src(1, true)], removed: ["a date"] }],
    );
    await t.ask("What did Anna say?");
    expect(t.answer().notes).toEqual([
      "Someone else is called Anna too: Anna Berg. Write their full name to see theirs.",
      "No email has these exact words, so this comes from related emails.",
      "Some details weren't in the emails, so they were left out.",
    ]);
  });

  it.each([
    ["removed and found", ["x"], "I found emails about this, but couldn't check the answer against them. They're below."],
    ["nothing removed", [], "I couldn't find that in your mail."],
  ])("not found, %s", async (_name, removed, text) => {
    const t = setup([{ kind: "search", sources: [src(1)] }], [{ answer: "", not_found: true, removed }]);
    await t.ask("When is the party?");
    expect(t.answer().text).toBe(text);
  });

  it("a failure fails the turn with its message; Try again reuses the turn", async () => {
    const t = setup([new Error("This is turned off in Settings › AI."), { kind: "list", sources: [src(1)] }]);
    await t.ask("What did Anna say?");
    const failed = t.answer();
    expect(failed).toMatchObject({ state: "failed", problem: "This is turned off in Settings › AI." });
    await t.ask("ignored", failed.id);
    expect(t.memory.turns).toHaveLength(2);
    expect(t.answer()).toMatchObject({ id: failed.id, state: "done", text: "1 email", problem: "" });
    expect((t.calls.aiAskSources.mock.calls[1] as unknown[])[0]).toBe("What did Anna say?");
  });

  it("refuses a blank question and asking while working", async () => {
    let release: (v: SourcesAnswer) => void = () => {};
    const t = setup([]);
    t.calls.aiAskSources.mockImplementationOnce(() => new Promise<SourcesAnswer>((r) => (release = r)));
    expect(await t.ask("   ")).toBe(false);
    const first = t.ask("one");
    expect(await t.ask("two")).toBe(false);
    release({ kind: "list", sources: [] });
    await first;
    expect(t.memory.turns).toHaveLength(2);
    expect(t.calls.aiAskSources).toHaveBeenCalledTimes(1);
  });

  it("a fact gives its sentence with the sources as cards", async () => {
    const t = setup([{ kind: "fact", fact: { kind: "parcel", carrier: "DHL", expected: "2026-03-07" }, sources: [src(9)] }]);
    await t.ask("When does my parcel come?");
    expect(t.answer()).toMatchObject({ state: "done", text: "Your DHL parcel is expected Sat, Mar 7." });
    expect(t.answer().key.map((s) => s.id)).toEqual([9]);
  });
});

describe("the chat's memory", () => {
  let memory: AskMemory;
  beforeEach(() => {
    memory = { turns: [{ id: 1, role: "user", text: "hi" }], scope: "all", aboutKey: "" };
  });

  it.each([
    [{ account_id: 2, thread_id: "T" }, null, "2:T"],
    [null, { account: 3 }, "search:3"],
    [null, { account: null }, "search:null"],
    [null, null, ""],
  ])("about key of %j / %j is %j", (about, search, key) => {
    expect(aboutKeyOf(about && { ...about, label: "x" }, search)).toBe(key);
  });

  it("re-entering keeps the chat; another conversation starts empty", () => {
    openMemory(memory, "");
    expect(memory.turns).toHaveLength(1);
    openMemory(memory, "2:T");
    expect(memory.turns).toEqual([]);
    expect(memory.aboutKey).toBe("2:T");
  });
});

describe("citations and copy", () => {
  it("a point citing five shows three numbers and +2", () => {
    const cited = [src(1), src(2), src(3), src(4), src(5)];
    const { shown, more } = citationsOf({ text: "p", ids: [3, 1, 5, 2, 4] }, cited);
    expect(shown.map((c) => c.n)).toEqual([3, 1, 5]);
    expect(more).toBe(2);
  });

  it("copies the text then a bullet line per point", () => {
    expect(copyText({ text: "Yes.", points: [{ text: "One", ids: [] }, { text: "Two", ids: [1] }] })).toBe("Yes.\n• One\n• Two");
  });
});

describe("the AI choice", () => {
  const status = { on_device: null, via: "", ending: null, service: "anthropic", services: [{ id: "anthropic", name: "Claude" }], ask_on_device: false };
  it.each([
    ["a plan in use", { via: "p1" }, [{ id: "p1", name: "Velmio AI" }], ["Velmio AI"], "main"],
    ["a key, known service", { ending: "abcd" }, [], ["Claude API key"], "main"],
    ["a key, unknown service", { ending: "abcd", service: "other" }, [], ["AI API key"], "main"],
    ["nothing", {}, [], [], "apple"],
    ["on-device not ready", { on_device: "downloading", ending: "x" }, [], ["Claude API key"], "main"],
    ["on-device ready and chosen", { on_device: "ready", ending: "x", ask_on_device: true }, [], ["Claude API key", "On-device AI"], "apple"],
  ] as const)("%s", (_name, patch, plans, labels, chosen) => {
    const got = aiChoices({ ...status, ...patch }, plans);
    expect(got.choices.map((c) => c.label)).toEqual(labels);
    expect(got.chosen).toBe(chosen);
  });
});

describe("fact sentences", () => {
  // TZ is UTC in the unit runs, so a Unix number and a written time read alike.
  it.each([
    ["flight, number", { kind: "flight", flight: "LH 12", place: "Lisbon", departs: 1_772_875_800, from: "FRA" }, "Your flight LH 12 to Lisbon leaves Sat, Mar 7, 09:30 AM from FRA."],
    ["flight, booking", { kind: "flight", flight: "LH 12", to: "LIS", departs: "2026-03-07T09:30", from: "FRA", booking: "X1" }, "Your flight LH 12 to LIS leaves Sat, Mar 7, 09:30 AM from FRA. Booking X1."],
    ["lodging, booking", { kind: "lodging", place: "Hotel Sol", checkin: "2026-03-07", booking: "B7" }, "You check in at Hotel Sol on Sat, Mar 7. Booking B7."],
    ["lodging, no booking", { kind: "lodging", name: "Casa", checkin: "next Friday" }, "You check in at Casa on next Friday."],
    ["invoice", { kind: "invoice", place: "Power Co", amount: "€40", due: "2026-03-07 09:30" }, "Power Co: €40, due Sat, Mar 7, 09:30 AM."],
    ["parcel", { kind: "parcel", carrier: "DHL", expected: "soon" }, "Your DHL parcel is expected soon."],
    ["order", { kind: "order", number: "42", place: "Shop", amount: "$5" }, "Order 42 from Shop: $5."],
    ["missing parts", { kind: "invoice" }, ": , due ."],
  ])("%s", (_name, fact, sentence) => {
    expect(factSentence(fact)).toBe(sentence);
  });

  it("an empty date is empty text", () => {
    expect([askDate(null), askDate(""), askDate(undefined)]).toEqual(["", "", ""]);
  });
});
