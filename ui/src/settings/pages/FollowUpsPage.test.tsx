import { cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Run, Sequence } from "../../generated/records";
import { chooseLanguageForTesting } from "../../i18n";
import { fixClock } from "../../test-support/clock";
import { fakeHttp } from "../../test-support/testkit";
import { FollowUpsPage, sequenceHelp } from "./FollowUpsPage";

fixClock("2026-03-10T10:00:00Z");

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  chooseLanguageForTesting("en");
});

const MAR_14 = Date.UTC(2026, 2, 14, 9) / 1000;

function run(id: number, extra: Partial<Run> = {}): Run {
  return {
    id,
    sequence_id: null,
    sequence_name: "Chase",
    account_id: 1,
    thread_id: `t${id}`,
    message_id: id,
    sent: 0,
    steps: 2,
    next_at: MAR_14,
    state: "running",
    problem: null,
    subject: `Subject ${id}`,
    ...extra,
  };
}

const seq = (id: number, name: string, waits: number[]): Sequence => ({ id, name, steps: waits.map((days) => ({ days, body: "", ai: true })) });

describe("saved sequence help", () => {
  it.each([
    ["en", [5], "1 follow-up, on day 5"],
    ["en", [3, 4, 7], "3 follow-ups, on day 3, day 7, day 14"],
    ["de", [3, 4, 7], "3 Nachfassungen, an Tag 3, Tag 7 und Tag 14"],
  ])("in %s, waits %j read %j", (lang, waits, text) => {
    chooseLanguageForTesting(lang);
    expect(sequenceHelp(seq(1, "x", waits))).toBe(text);
  });
});

describe("the follow-ups page", () => {
  function open(runs: Run[], saved: Sequence[], extra: (cmd: string) => Response | null = () => null) {
    return fakeHttp(({ cmd }) => {
      const own = extra(cmd);
      if (own) return own;
      if (cmd === "sequence_runs") return Response.json(runs);
      if (cmd === "sequences_list") return Response.json(saved);
      return Response.json({ deleted: true });
    });
  }
  const rows = (section: string) =>
    within(screen.getByRole("heading", { name: section }).closest("section")!)
      .queryAllByText(/./, { selector: ".settings-row-label, .settings-row-help" })
      .map((e) => e.textContent);

  it("lists only running runs and the saved sequences, asked together", async () => {
    const http = open(
      [run(1), run(2, { state: "finished" }), run(3, { state: "stopped" }), run(4, { next_at: null, sent: 1, subject: null }), run(5, { state: "replied" })],
      [seq(7, "Chase", [3, 4, 7])],
    );
    render(<FollowUpsPage />);
    await screen.findByRole("heading", { name: "On their way" });
    expect(http.sent).toEqual([
      { cmd: "sequence_runs", args: {} },
      { cmd: "sequences_list", args: {} },
    ]);
    expect(rows("On their way")).toEqual(["Subject 1", "0 of 2 sent, next on Mar 14", "(no subject)", "1 of 2 sent"]);
    expect(rows("Saved for next time")).toEqual(["Chase", "3 follow-ups, on day 3, day 7, day 14"]);
    expect(screen.queryByText("No follow-ups on their way")).toBeNull();
  });

  it("stops a run and reloads", async () => {
    let runs = [run(1)];
    const http = open([], [], (cmd) => {
      if (cmd === "sequence_runs") return Response.json(runs);
      if (cmd === "sequence_stop") {
        runs = [run(1, { state: "stopped" })];
        return Response.json(runs[0]);
      }
      return null;
    });
    render(<FollowUpsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    expect(await screen.findByText("No follow-ups on their way")).toBeTruthy();
    expect(screen.getByText("Open an email you sent and choose Follow up.")).toBeTruthy();
    expect(http.sent.find((s) => s.cmd === "sequence_stop")!.args).toEqual({ id: 1 });
  });

  it("deletes a saved sequence only once confirmed", async () => {
    let saved = [seq(7, "Chase", [5])];
    const http = open([], [], (cmd) => {
      if (cmd === "sequences_list") return Response.json(saved);
      if (cmd === "sequence_delete") saved = [];
      return null;
    });
    render(<FollowUpsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Chase" }));
    const dialog = screen.getByRole("dialog", { name: "Delete Chase?" });
    expect(within(dialog).getByText("Any of these still waiting to go are stopped. Emails already sent stay sent.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Keep" }));
    expect(http.sent.some((s) => s.cmd === "sequence_delete")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete Chase" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("No follow-ups on their way")).toBeTruthy();
    expect(http.sent.find((s) => s.cmd === "sequence_delete")!.args).toEqual({ id: 7 });
  });

  it("shows a failure to load and no empty state", async () => {
    open([], [], (cmd) => (cmd === "sequences_list" ? Response.json({ code: "failed", message: "The store is busy." }, { status: 500 }) : null));
    render(<FollowUpsPage />);
    expect(await screen.findByText("The store is busy.")).toBeTruthy();
    expect(screen.queryByText("No follow-ups on their way")).toBeNull();
  });
});
