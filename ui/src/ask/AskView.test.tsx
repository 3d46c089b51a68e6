import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AnswerTurn } from "./AnswerTurn";
import { AskView, type AskViewProps } from "./AskView";
import { type AiStatusLike, type AnswerTurnData, type AskMemory, type AskSource, blankAnswer } from "./askState";

afterEach(cleanup);

const src = (id: number, subject = `Subject ${id}`): AskSource => ({
  id,
  account_id: 1,
  thread_id: `t${id}`,
  folder_id: 10,
  from: `Sender ${id}`,
  subject,
  date: 1_700_000_000,
  source_type: "email",
});

const turn = (patch: Partial<AnswerTurnData>): AnswerTurnData => ({ ...blankAnswer(1, "q"), state: "done", ...patch });

describe("AnswerTurn", () => {
  const props = () => ({ onOpen: vi.fn(), onOpenAiSettings: vi.fn(), onRetry: vi.fn() });

  it.each([
    [{ state: "looking" }, "Looking through your email…"],
    [{ state: "reading", found: [src(1)] }, "Reading 1 email…"],
    [{ state: "reading", found: [src(1), src(2)] }, "Reading 2 emails…"],
  ] as const)("%j says %j as a live status", (patch, text) => {
    render(<AnswerTurn turn={turn(patch as Partial<AnswerTurnData>)} {...props()} />);
    expect(screen.getByRole("status").textContent).toContain(text);
  });

  it("failed: Open AI settings only for a problem naming Settings › AI, and Try again", () => {
    const p = props();
    render(<AnswerTurn turn={turn({ state: "failed", problem: "This is turned off in Settings › AI." })} {...p} />);
    fireEvent.click(screen.getByRole("button", { name: "Open AI settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect([p.onOpenAiSettings.mock.calls.length, p.onRetry.mock.calls.length]).toEqual([1, 1]);
    cleanup();
    render(<AnswerTurn turn={turn({ state: "failed", problem: "The connection dropped." })} {...props()} />);
    expect(screen.queryByRole("button", { name: "Open AI settings" })).toBeNull();
  });

  it("done: three citations and +2, the tooltip, a click opens, the folds, markup kept as text", () => {
    const p = props();
    const cited = [src(1), src(2, ""), src(3), src(4), src(5)];
    const { container } = render(
      <AnswerTurn
        turn={turn({
          text: '<img src=x onerror="window.hacked=1">',
          points: [{ text: "Five", ids: [2, 1, 3, 4, 5] }],
          key: [src(7)],
          related: [src(8)],
          sources: cited,
        })}
        {...p}
      />,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByText('<img src=x onerror="window.hacked=1">')).toBeTruthy();
    const cites = container.querySelectorAll(".ask-cite");
    expect([...cites].map((c) => c.textContent)).toEqual(["2", "1", "3"]);
    expect(cites[0]?.getAttribute("title")).toBe("Sender 2 · (no subject)");
    expect(screen.getByText("+2")).toBeTruthy();
    fireEvent.click(cites[0] as Element);
    expect(p.onOpen).toHaveBeenCalledWith(cited[1]);
    expect(screen.getByText("Worth opening")).toBeTruthy();
    const folds = container.querySelectorAll("details");
    expect([...folds].map((d) => [d.querySelector("summary")?.textContent, d.open])).toEqual([
      ["1 more that may be related", false],
      ["5 sources", false],
    ]);
  });

  it("Copy copies the text and the points, then says Copied for a moment", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    render(<AnswerTurn turn={turn({ text: "Yes.", points: [{ text: "One", ids: [] }] })} {...props()} />);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenCalledWith("Yes.\n• One");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1500));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    vi.useRealTimers();
  });
});

describe("AskView", () => {
  function view(props: Partial<AskViewProps> = {}, memory: AskMemory = { turns: [], scope: "all", aboutKey: "" }) {
    const calls = {
      aiAskSources: vi.fn(async () => ({ kind: "list", total: 1, sources: [src(1)] })),
      aiChat: vi.fn(async () => ({})),
      aiStatus: vi.fn(async (): Promise<AiStatusLike> => ({ on_device: null, via: "", ending: "abcd", service: "anthropic", services: [{ id: "anthropic", name: "Claude" }], ask_on_device: false })),
      aiPlans: vi.fn(async () => []),
      setSetting: vi.fn(async () => ({})),
    };
    render(<AskView accounts={[]} onOpen={vi.fn()} onOpenAiSettings={vi.fn()} calls={calls as never} memory={memory} {...props} />);
    const input = screen.getByRole("textbox", { name: "Ask about your email" }) as HTMLTextAreaElement;
    return { calls, input, memory };
  }

  it("Enter sends and empties; Shift+Enter and Enter while composing do not", async () => {
    const { calls, input } = view();
    expect(document.activeElement).toBe(input);
    fireEvent.input(input, { target: { value: "invoices" } });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(calls.aiAskSources).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("1 email")).toBeTruthy());
    expect(calls.aiAskSources).toHaveBeenCalledTimes(1);
    expect(input.value).toBe("");
    expect(input.placeholder).toBe("Ask a follow-up…");
  });

  it("shows the AI chooser from a stored key and the empty screen's starters", async () => {
    view();
    await waitFor(() => expect(screen.getByRole("option", { name: "Claude API key" })).toBeTruthy());
    expect(screen.getByRole("button", { name: "What needs my reply this week?" })).toBeTruthy();
  });

  it("about a conversation: the line and the way out; under search results: the offer and no starters", async () => {
    const onClearAbout = vi.fn();
    view({ about: { account_id: 1, thread_id: "T", label: "" }, onClearAbout });
    expect(screen.getByText("About (no subject)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ask about everything" }));
    expect(onClearAbout).toHaveBeenCalled();
    cleanup();
    const { input } = view({ search: { account: 2 } });
    expect(document.activeElement).not.toBe(input);
    expect(screen.getByText("Didn't find what you're looking for?")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "What needs my reply this week?" })).toBeNull();
  });

  it("choosing the on-device model stores it with a spinner, reads the choices again and explains it; a refused store is ignored", async () => {
    const { calls } = view();
    calls.aiStatus.mockResolvedValue({ on_device: "ready", via: "", ending: "abcd", service: "anthropic", services: [{ id: "anthropic", name: "Claude" }], ask_on_device: false });
    cleanup();
    render(<AskView accounts={[]} onOpen={vi.fn()} onOpenAiSettings={vi.fn()} calls={calls as never} memory={{ turns: [], scope: "all", aboutKey: "" }} />);
    const chooser = (await screen.findByRole("combobox", { name: "AI" })) as HTMLSelectElement;
    await waitFor(() => expect(chooser.options).toHaveLength(2));
    calls.setSetting.mockRejectedValueOnce(new Error("refused"));
    const reads = calls.aiStatus.mock.calls.length;
    fireEvent.change(chooser, { target: { value: "apple" } });
    await screen.findByText("On-device AI is a small AI on this computer.");
    expect(calls.setSetting).toHaveBeenCalledWith("ask_ai_apple", "on");
    expect(calls.aiStatus.mock.calls.length).toBe(reads + 1);
  });

  it("a failed read of the choices shows no chooser; Look in lists the inboxes", async () => {
    const calls = {
      aiAskSources: vi.fn(),
      aiChat: vi.fn(),
      aiStatus: vi.fn(async () => Promise.reject(new Error("down"))),
      aiPlans: vi.fn(async () => []),
      setSetting: vi.fn(),
    };
    const accounts = [
      { id: 1, email: "a@x.example", prefs: { label: "Work" } },
      { id: 2, email: "b@x.example", prefs: {} },
    ];
    render(<AskView accounts={accounts as never} onOpen={vi.fn()} onOpenAiSettings={vi.fn()} calls={calls as never} memory={{ turns: [], scope: "all", aboutKey: "" }} />);
    await waitFor(() => expect(calls.aiStatus).toHaveBeenCalled());
    expect(screen.queryByRole("combobox", { name: "AI" })).toBeNull();
    const lookIn = screen.getByRole("combobox", { name: "Look in" }) as HTMLSelectElement;
    expect([...lookIn.options].map((o) => o.textContent)).toEqual(["All inboxes", "Work", "b@x.example"]);
  });

  it("asking under search results looks in the search's account only", async () => {
    const { calls, input } = view({ search: { account: 2 } });
    fireEvent.input(input, { target: { value: "the lease" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(calls.aiAskSources).toHaveBeenCalled());
    expect((calls.aiAskSources.mock.calls[0] as unknown[])[2]).toBe(2);
  });
});
