import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Run } from "../generated/records";
import { chooseLanguageForTesting } from "../i18n";
import { ConversationReader } from "../reader/ConversationReader";
import { fixClock } from "../test-support/clock";
import { makeBody, makeMessage } from "../test-support/records";
import { fakeHttp } from "../test-support/testkit";
import { FollowUpBar } from "./FollowUpBar";

fixClock("2026-03-10T10:00:00Z");

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  chooseLanguageForTesting("en");
});

const MAR_14 = Date.UTC(2026, 2, 14, 9) / 1000;

function run(extra: Partial<Run> = {}): Run {
  return {
    id: 8,
    sequence_id: 4,
    sequence_name: "Chase",
    account_id: 1,
    thread_id: "t",
    message_id: 2,
    sent: 1,
    steps: 3,
    next_at: MAR_14,
    state: "running",
    problem: null,
    subject: "Plans",
    ...extra,
  };
}

describe("the follow-up bar", () => {
  it.each([
    [run(), "Chase: 1 of 3 sent, next on Mar 14. Stops if they reply.", true],
    [run({ next_at: null }), "Chase: 1 of 3 sent. Stops if they reply.", true],
    [run({ state: "failed", problem: "The server refused the sender." }), "Chase stopped: The server refused the sender.", false],
    [run({ state: "failed" }), "Chase stopped: it couldn't send", false],
  ])("reads case %# as its text", (r, text, stoppable) => {
    render(<FollowUpBar run={r} reload={() => {}} />);
    const bar = screen.getByRole("status");
    expect(bar.classList.contains("follow-bar")).toBe(true);
    expect(bar.textContent).toBe(text + (stoppable ? "Stop" : ""));
    expect(!!screen.queryByRole("button", { name: "Stop" })).toBe(stoppable);
  });

  it("stops the run and reloads; a refusal shows under the bar", async () => {
    const http = fakeHttp(() => Response.json(run({ state: "stopped" })));
    const reload = vi.fn();
    render(<FollowUpBar run={run()} reload={reload} />);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(http.sent).toEqual([{ cmd: "sequence_stop", args: { id: 8 } }]);

    vi.unstubAllGlobals();
    fakeHttp(() => Response.json({ code: "invalid", message: "That follow-up has already finished." }, { status: 400 }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(await screen.findByText("That follow-up has already finished.")).toBeTruthy();
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("follow-ups in the reader", () => {
  const nothing = () => {};
  const messages = [
    makeMessage({ id: 1, account_id: 1, thread_id: "t", subject: "Plans", body: makeBody({ text: "one" }) }),
    makeMessage({ id: 2, account_id: 1, thread_id: "t", subject: "Plans", body: makeBody({ text: "two" }) }),
  ];
  const draw = (runs: Run[] | Error, canFollowUp: boolean) => {
    const http = fakeHttp(({ cmd }) => {
      if (cmd === "sequence_runs") return runs instanceof Error ? Response.json({ code: "failed", message: runs.message }, { status: 500 }) : Response.json(runs);
      return Response.json(cmd === "sequences_list" ? [] : {});
    });
    render(
      <ConversationReader
        messages={messages}
        loading={false}
        folder={{ id: 10, name: "Sent", role: "sent" }}
        folders={[]}
        starred={false}
        unread={false}
        tags={[{ tag_id: 1 }]}
        onTags={nothing}
        canFollowUp={canFollowUp}
        onArchive={nothing}
        onDelete={nothing}
        onDeleteForever={nothing}
        onMove={nothing}
        onMarkRead={nothing}
        onMarkUnread={nothing}
        onStar={nothing}
        onPhoneBack={nothing}
      />,
    );
    return http;
  };
  const offered = () => {
    const button = !!screen.queryByRole("button", { name: "Follow up" });
    fireEvent.click(screen.getByRole("button", { name: "More actions" }));
    const item = !!screen.queryByRole("menuitem", { name: "Follow up automatically…" });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    return [button, item];
  };

  it.each([
    ["own newest, nothing running", [], true, [true, true], null],
    ["own newest, a failed run", [run({ state: "failed" })], true, [true, true], "Chase stopped: it couldn't send"],
    ["own newest, a run on its way", [run({ state: "finished" }), run({ id: 9 })], true, [false, false], "Chase: 1 of 3 sent, next on Mar 14. Stops if they reply.Stop"],
    ["someone else's newest", [], false, [false, false], null],
  ])("%s", async (_what, runs, canFollowUp, entries, bar) => {
    const http = draw(runs, canFollowUp);
    await waitFor(() => expect(http.sent.some((s) => s.cmd === "sequence_runs")).toBe(true));
    expect(http.sent.find((s) => s.cmd === "sequence_runs")!.args).toEqual({ account_id: 1, thread_id: "t" });
    if (bar) await waitFor(() => expect(screen.getByRole("status").textContent).toBe(bar));
    else expect(document.querySelector(".follow-bar")).toBeNull();
    expect(offered()).toEqual(entries);
    if (bar) {
      // Under the tag pills, above the cards.
      const order = [...document.querySelectorAll(".reader-tags, .follow-bar, .reader-cards")].map((e) => e.className.split(" ")[0]);
      expect(order).toEqual(["reader-tags", "follow-bar", "reader-cards"]);
    }
  });

  it("ignores a failure to list the runs", async () => {
    const http = draw(new Error("The store is busy."), true);
    await waitFor(() => expect(http.sent.some((s) => s.cmd === "sequence_runs")).toBe(true));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(offered()).toEqual([true, true]);
  });

  it("opens the dialog from the subject line and asks for the runs again once started", async () => {
    const http = draw([], true);
    fireEvent.click(screen.getByRole("button", { name: "Follow up" }));
    fireEvent.click(screen.getByRole("button", { name: "Start 3 follow-ups" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const runsAndStarts = () => http.sent.map((s) => s.cmd).filter((c) => c === "sequence_runs" || c === "sequence_start");
    await waitFor(() => expect(runsAndStarts()).toEqual(["sequence_runs", "sequence_start", "sequence_runs"]));
    expect(http.sent.find((s) => s.cmd === "sequence_start")!.args).toMatchObject({ message_id: 2 });
  });
});
