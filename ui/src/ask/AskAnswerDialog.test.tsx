import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import type { SearchFilters } from "../generated/records";
import { AskAnswerDialog, type QuickAnswer, type QuickAnswerCalls, type QuickSource } from "./AskAnswerDialog";
import { askingFor, openQuickRow } from "./quickAnswerFrame";

// 2026-03-10 12:00 UTC: sources of that day show their time, older ones month and day.
const NOW = Date.UTC(2026, 2, 10, 12, 0);
const EARLIER = Date.UTC(2026, 1, 2, 9, 0) / 1000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const src = (id: number, patch: Partial<QuickSource> = {}): QuickSource => ({
  id,
  account_id: 1,
  thread_id: `t${id}`,
  folder_id: 10,
  subject: `Flight ${id}`,
  from: `Air ${id}`,
  date: EARLIER,
  ...patch,
});

/** A promise the test settles when it wants. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeCalls() {
  const sources = later<{ sources?: QuickSource[] }>();
  const answer = later<QuickAnswer>();
  const calls = {
    aiAskSources: vi.fn<QuickAnswerCalls["aiAskSources"]>(() => sources.promise),
    aiAsk: vi.fn<QuickAnswerCalls["aiAsk"]>(() => answer.promise),
  };
  return { calls, sources, answer };
}

function open(filters: SearchFilters | null = null) {
  const fake = fakeCalls();
  const props = { close: vi.fn(), open: vi.fn() };
  const view = render(<AskAnswerDialog question="how much did I spend on flights?" filters={filters} calls={fake.calls} {...props} />);
  return { ...fake, ...props, view };
}

const settle = () => act(async () => {});
const status = () => screen.queryByRole("status")?.textContent ?? null;
const rowTexts = () => [...document.querySelectorAll(".quick-answer-row")].map((r) => r.textContent);

describe("AskAnswerDialog", () => {
  it("asks for the sources once with the question and the filters it was given, then for the answer", async () => {
    const filters = { words: ["flights"] } as unknown as SearchFilters;
    const t = open(filters);
    expect(screen.getByRole("dialog", { name: "Answer" })).toBeTruthy();
    expect(screen.getByText("how much did I spend on flights?")).toBeTruthy();
    expect(t.calls.aiAskSources.mock.calls).toEqual([["how much did I spend on flights?", filters, null, false, [], null, null]]);
    t.sources.resolve({ sources: [src(3), src(-7), src(5)] });
    await settle();
    expect(t.calls.aiAsk.mock.calls).toEqual([["how much did I spend on flights?", [3, -7, 5], "English"]]);
    t.view.rerender(<AskAnswerDialog question="how much did I spend on flights?" filters={filters} calls={t.calls} close={t.close} open={t.open} />);
    await settle();
    expect(t.calls.aiAskSources).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no source", [], "Reading 0 emails…"],
    ["one source", [src(1)], "Reading 1 email…"],
    ["three sources", [src(1), src(2), src(3)], "Reading 3 emails…"],
  ])("looking, then reading with %s, then the headline", async (_, sources, reading) => {
    const t = open();
    expect(status()).toBe("Looking through your email…");
    expect(document.querySelector(".quick-answer-status .spin")).toBeTruthy();
    t.sources.resolve({ sources });
    await settle();
    expect(status()).toBe(reading);
    t.answer.resolve({ headline: "You spent €1,240.", items: [] });
    await settle();
    expect(status()).toBeNull();
    expect(document.querySelector(".quick-answer-headline")?.textContent).toBe("You spent €1,240.");
  });

  it.each([
    ["the sources", 0],
    ["the answer", 1],
  ])("a failure of %s shows its message in the problem line", async (_, step) => {
    const t = open();
    const problem = { code: "signed_out", message: "You are signed out." };
    if (step === 0) t.sources.reject(problem);
    else {
      t.sources.resolve({ sources: [src(1)] });
      await settle();
      t.answer.reject(problem);
    }
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("You are signed out.");
    expect(status()).toBeNull();
    expect(rowTexts()).toEqual(step === 0 ? [] : ["Flight 1Air 1 · Feb 2"]);
  });

  it("lists the sources while waiting, then the answer's items with their titles and values", async () => {
    const t = open();
    t.sources.resolve({ sources: [src(1), src(2, { subject: "", date: NOW / 1000 - 3600 }), src(3, { from: "" })] });
    await settle();
    expect(rowTexts()).toEqual(["Flight 1Air 1 · Feb 2", `(no subject)Air 2 · ${new Date(NOW - 3_600_000).toLocaleTimeString([], { hour: "numeric", minute: "2-digit" })}`, "Flight 3Feb 2"]);
    expect(document.querySelectorAll(".quick-answer-value")).toHaveLength(0);
    t.answer.resolve({
      headline: "Two flights.",
      items: [
        { ...src(2), title: "Oslo", value: "€180" },
        { ...src(1), title: "", value: "" },
        { ...src(3, { subject: "" }), title: "", value: "€1,060" },
      ],
    });
    await settle();
    expect(rowTexts()).toEqual(["OsloAir 2 · Feb 2€180", "Flight 1Air 1 · Feb 2", "(no subject)Air 3 · Feb 2€1,060"]);
    expect([...document.querySelectorAll(".quick-answer-title")].map((e) => e.tagName)).toEqual(["STRONG", "STRONG", "STRONG"]);
  });

  it("choosing a row closes the dialog and opens its conversation", async () => {
    const t = open();
    t.sources.resolve({ sources: [src(1), src(2)] });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /Flight 2/ }));
    expect(t.close).toHaveBeenCalledTimes(1);
    expect(t.open.mock.calls).toEqual([[src(2)]]);
  });

  it("closing before the answer ignores it when it comes", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = open();
    t.sources.resolve({ sources: [src(1)] });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(t.close).toHaveBeenCalledTimes(1);
    t.view.unmount();
    t.answer.resolve({ headline: "Late.", items: [{ ...src(1), title: "x", value: "y" }] });
    await settle();
    expect(document.body.textContent).not.toContain("Late.");
    expect(t.open).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("puts the service's texts in as text, never as markup", async () => {
    const t = open();
    t.sources.resolve({ sources: [src(1)] });
    await settle();
    t.answer.resolve({ headline: "<img src=x onerror=alert(1)>", items: [{ ...src(1), title: "<b>x</b>", value: "<i>1</i>" }] });
    await settle();
    expect(document.querySelector(".quick-answer img, .quick-answer b, .quick-answer i")).toBeNull();
    expect(rowTexts()).toEqual(["<b>x</b>Air 1 · Feb 2<i>1</i>"]);
  });
});

describe("the frame's side", () => {
  const held = { words: ["flights"] } as unknown as SearchFilters;
  it.each([
    ["the search text itself", "flights", "flights", held],
    ["the search text with blanks around it", "flights", "  flights ", held],
    ["another text", "flights to Oslo", "flights", null],
    ["no search", "flights", "", null],
  ])("%s: filters %#", (_, question, searchText, filters) => {
    expect(askingFor(question, searchText, held)).toEqual({ question, filters });
  });

  it.each([
    ["an email from a folder view", { kind: "inbox" }, src(4), [{ kind: "folder", folderId: 10 }], true],
    ["an email from the search", { kind: "search" }, src(4), [], true],
    ["an email without a folder", { kind: "inbox" }, src(4, { folder_id: null }), [], true],
    ["an event", { kind: "inbox" }, src(-4, { thread_id: "", folder_id: null }), [{ kind: "calendar" }], false],
  ])("opens %s", (_, view, row, switched, opened) => {
    const frame = { view, switchView: vi.fn(), openConversation: vi.fn() };
    openQuickRow(frame as unknown as FrameApi, row);
    expect(frame.switchView.mock.calls.map((c) => c[0])).toEqual(switched);
    expect(frame.openConversation.mock.calls.map((c) => c[0].thread_id)).toEqual(opened ? ["t4"] : []);
  });
});
