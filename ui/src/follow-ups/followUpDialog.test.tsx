import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Sequence } from "../generated/records";
import { chooseLanguageForTesting } from "../i18n";
import { fixClock } from "../test-support/clock";
import { fakeHttp } from "../test-support/testkit";
import { FollowUpDialog } from "./FollowUpDialog";

fixClock("2026-03-10T10:07:45Z");

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  chooseLanguageForTesting("en");
});

const SAVED: Sequence = {
  id: 4,
  name: "Chase",
  steps: [
    { days: 2, body: "", ai: true },
    { days: 5, body: "Any news?", ai: true },
    { days: 9, body: "Last try", ai: false },
  ],
};

type Answer = (cmd: string, args: Record<string, unknown>) => Response;
const ok: Answer = (cmd) => Response.json(cmd === "sequences_list" ? [] : {});

/** The dialog over a fake core; `ai` says whether an AI back end answers (it does unless told). */
function open(answer: Answer = ok, ai = true) {
  const http = fakeHttp(({ cmd, args }) => answer(cmd, args as Record<string, unknown>));
  const started = vi.fn();
  const closed = vi.fn();
  render(<FollowUpDialog messageId={77} aiAvailable={ai} onClose={closed} onStarted={started} />);
  return { http, started, closed };
}

const waits = () => screen.queryAllByRole("textbox", { name: "Wait" }).map((f) => (f as HTMLInputElement).value);
const aiSwitches = () => screen.getAllByRole("switch", { name: "Let AI write it" }) as HTMLInputElement[];
const startButton = () => screen.getByRole("button", { name: /^Start / }) as HTMLButtonElement;
const count = () => screen.getByRole("spinbutton", { name: "Number of follow-ups, up to 10" });
const setCount = (n: number) => fireEvent.input(count(), { target: { value: String(n) } });

describe("the follow-up dialog's steps", () => {
  it("starts with three AI steps waiting 3, 4 and 7 days and loads the saved sequences", async () => {
    const { http } = open();
    expect(waits()).toEqual(["3", "4", "7"]);
    expect(aiSwitches().map((s) => s.checked)).toEqual([true, true, true]);
    expect(screen.getByText("The whole sequence stops as soon as anyone replies in this conversation.")).toBeTruthy();
    expect(startButton().textContent).toBe("Start 3 follow-ups");
    await waitFor(() => expect(http.sent.map((s) => s.cmd)).toEqual(["sequences_list"]));
    // Nothing saved yet: no "Use saved".
    expect(screen.queryByRole("combobox", { name: "Use saved" })).toBeNull();
  });

  it("without an AI back end starts every step, added ones too, with the user's own text", () => {
    open(ok, false);
    expect(aiSwitches().map((s) => s.checked)).toEqual([false, false, false]);
    expect((screen.getByRole("textbox", { name: "What follow-up 1 says" }) as HTMLTextAreaElement).value).toBe("Hi {first_name},\n\n");
    setCount(4);
    expect(aiSwitches().map((s) => s.checked)).toEqual([false, false, false, false]);
  });

  it("keeps edited steps when the number shrinks and adds default ones when it grows", () => {
    open();
    setCount(5);
    expect(waits()).toEqual(["3", "4", "7", "7", "7"]);
    const fields = screen.getAllByRole("textbox", { name: "Wait" });
    fireEvent.input(fields[0]!, { target: { value: "1x2" } });
    fireEvent.click(aiSwitches()[1]!);
    setCount(2);
    expect(waits()).toEqual(["12", "4"]);
    expect(aiSwitches().map((s) => s.checked)).toEqual([true, false]);
    fireEvent.click(screen.getByRole("button", { name: "1" }));
    expect(startButton().textContent).toBe("Start 1 follow-up");
  });

  it("takes a saved sequence's steps, with AI only where the saved step has AI and no body", async () => {
    open((cmd) => Response.json(cmd === "sequences_list" ? [SAVED] : {}));
    const pick = await screen.findByRole("combobox", { name: "Use saved" });
    fireEvent.change(pick, { target: { value: "4" } });
    expect(waits()).toEqual(["2", "5", "9"]);
    expect(aiSwitches().map((s) => s.checked)).toEqual([true, false, false]);
    expect((screen.getByRole("textbox", { name: "What follow-up 2 says" }) as HTMLTextAreaElement).value).toBe("Any news?");
  });

  it.each([
    ["a wait of 0 days", () => fireEvent.input(screen.getAllByRole("textbox", { name: "Wait" })[0]!, { target: { value: "0" } })],
    ["a wait of 91 days", () => fireEvent.input(screen.getAllByRole("textbox", { name: "Wait" })[2]!, { target: { value: "91" } })],
    ["an empty wait", () => fireEvent.input(screen.getAllByRole("textbox", { name: "Wait" })[1]!, { target: { value: "" } })],
    [
      "AI off with a blank body",
      () => {
        fireEvent.click(aiSwitches()[0]!);
        fireEvent.input(screen.getByRole("textbox", { name: "What follow-up 1 says" }), { target: { value: "  \n " } });
      },
    ],
    ["saving without a name", () => fireEvent.click(screen.getByRole("checkbox", { name: "Save for next time" }))],
  ])("disables the start button for %s", (_what, act) => {
    open();
    expect(startButton().disabled).toBe(false);
    act();
    expect(startButton().disabled).toBe(true);
  });

  it("shows the body with its token help once AI is off", () => {
    open();
    fireEvent.click(aiSwitches()[0]!);
    expect(screen.getByText("{first_name} becomes their first name.")).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "What follow-up 1 says" }) as HTMLTextAreaElement).value).toBe("Hi {first_name},\n\n");
  });
});

describe("a dated step", () => {
  it("opens one hour ahead, hides saving, and goes out with days 0 and its time", async () => {
    const { http, started, closed } = open();
    setCount(1);
    fireEvent.click(screen.getByRole("checkbox", { name: "Save for next time" }));
    fireEvent.click(screen.getByRole("button", { name: "On a date" }));
    const when = screen.getByLabelText("Date and time") as HTMLInputElement;
    expect([when.value, when.min]).toEqual(["2026-03-10T11:07", "2026-03-10T11:07"]);
    expect(screen.queryByRole("checkbox", { name: "Save for next time" })).toBeNull();
    // The ticked box no longer counts: no name is asked for while a step is dated.
    expect(startButton().disabled).toBe(false);
    fireEvent.click(startButton());
    await waitFor(() => expect(closed).toHaveBeenCalled());
    expect(http.sent.filter((s) => s.cmd !== "sequences_list")).toEqual([
      { cmd: "sequence_start", args: { message_id: 77, steps: [{ days: 0, body: "", ai: true, at: Date.UTC(2026, 2, 10, 11, 7) / 1000 }] } },
    ]);
    expect(started).toHaveBeenCalled();
  });
});

describe("starting", () => {
  it("saves the named sequence before starting it", async () => {
    const { http, started, closed } = open();
    setCount(2);
    fireEvent.click(aiSwitches()[1]!);
    fireEvent.input(screen.getByRole("textbox", { name: "What follow-up 2 says" }), { target: { value: "Hi {first_name}, any news?" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Save for next time" }));
    fireEvent.input(screen.getByPlaceholderText("Chase a proposal"), { target: { value: " Chase " } });
    fireEvent.click(startButton());
    await waitFor(() => expect(closed).toHaveBeenCalled());
    const steps = [
      { days: 3, body: "", ai: true },
      { days: 4, body: "Hi {first_name}, any news?", ai: false },
    ];
    expect(http.sent.filter((s) => s.cmd !== "sequences_list")).toEqual([
      { cmd: "sequence_save", args: { sequence: { id: 0, name: "Chase", steps } } },
      { cmd: "sequence_start", args: { message_id: 77, steps } },
    ]);
    expect(started).toHaveBeenCalledTimes(1);
  });

  it("saves over its own copy when a refused start is tried again", async () => {
    const refusal = "This conversation already has follow-ups on the way.";
    let starts = 0;
    const { http, closed } = open((cmd) => {
      if (cmd === "sequences_list") return Response.json([]);
      if (cmd === "sequence_save") return Response.json({ id: 12, name: "Chase", steps: [] });
      starts++;
      return starts === 1 ? Response.json({ code: "invalid", message: refusal }, { status: 400 }) : Response.json({});
    });
    setCount(1);
    fireEvent.click(screen.getByRole("checkbox", { name: "Save for next time" }));
    fireEvent.input(screen.getByPlaceholderText("Chase a proposal"), { target: { value: "Chase" } });
    fireEvent.click(startButton());
    expect(await screen.findByText(refusal)).toBeTruthy();
    fireEvent.click(startButton());
    await waitFor(() => expect(closed).toHaveBeenCalled());
    const saves = http.sent.filter((s) => s.cmd === "sequence_save").map((s) => (s.args as { sequence: { id: number } }).sequence.id);
    expect(saves).toEqual([0, 12]);
  });

  it("keeps the dialog open with the engine's refusal", async () => {
    const refusal = "This conversation already has follow-ups on the way.";
    const { started, closed } = open((cmd) =>
      cmd === "sequences_list" ? Response.json([]) : Response.json({ code: "invalid", message: refusal }, { status: 400 }),
    );
    fireEvent.click(startButton());
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(closed).not.toHaveBeenCalled();
    expect(started).not.toHaveBeenCalled();
    expect(startButton().disabled).toBe(false);
  });
});
