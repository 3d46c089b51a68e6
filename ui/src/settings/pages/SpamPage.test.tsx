import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../../frame/SettingsContext";
import { SpamPage } from "./SpamPage";

afterEach(() => cleanup());

const lists = { blocked: [], trusted: [], sorted: {} };
const report = (extra: Record<string, unknown> = {}) => ({ mode: "trial", would_move: [], examples: { spam: 40, good: 40, needed: 20 }, ai_problem: null, ...extra });
const offer = {
  account_id: 1,
  thread_id: "t9",
  folder_id: 10,
  subject: "",
  from_name: "",
  from_address: "win@prize.test",
  reasons: ["The sender's name and address don't match.", "<b>Links</b> hide where they go."],
};

function drawPage(answers: Record<string, unknown>) {
  const filtersChanged = vi.fn();
  const core = fakeCore(bridge, { spam_report: report(), spam_lists: lists, set_setting: {}, ...answers });
  render(
    <SettingsProvider>
      <SpamPage filtersChanged={filtersChanged} />
    </SettingsProvider>,
  );
  return { core, filtersChanged };
}

const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section")!;

describe("the Spam and sorting page", () => {
  it("shows neither Nothing nor None until the report and lists come, then Nothing and None", async () => {
    const answer = held<unknown>();
    const listed = held<unknown>();
    drawPage({ spam_report: () => answer.promise, spam_lists: () => listed.promise });
    await screen.findByText("What it would move");
    expect(screen.queryByText("Nothing")).toBeNull();
    expect(screen.queryByText("None")).toBeNull();
    expect(screen.queryByText("Trial mode: nothing moved yet. Check the list, then turn on moving.")).not.toBeNull();
    answer.resolve(report());
    await screen.findByText("Nothing");
    expect(screen.queryByText("None")).toBeNull();
    listed.resolve(lists);
    await waitFor(() => expect(screen.getAllByText("None")).toHaveLength(3));
  });

  it("an older lists answer arriving after Not spam's reload does not replace the newer one", async () => {
    const first = held<unknown>();
    let asked = 0;
    drawPage({
      spam_report: () => report({ would_move: asked === 0 ? [offer] : [] }),
      spam_lists: () => (++asked === 1 ? first.promise : { ...lists, trusted: ["win@prize.test"] }),
      spam_clear: { done: 1 },
    });
    const row = (await screen.findByText("(no subject)")).closest<HTMLElement>("[data-would-move]")!;
    fireEvent.click(within(row).getByRole("button", { name: "Not spam" }));
    await waitFor(() => expect(within(section("Trusted senders")).getByText("win@prize.test")).toBeTruthy());
    first.resolve(lists);
    await first.promise;
    await new Promise((r) => setTimeout(r, 0));
    expect(within(section("Trusted senders")).getByText("win@prize.test")).toBeTruthy();
  });

  it("lists what it would move with its reasons as text; Not spam clears it, reloads both and tells the frame", async () => {
    let reports = 0;
    const { core, filtersChanged } = drawPage({
      spam_report: () => (++reports === 1 ? report({ would_move: [offer] }) : report()),
      spam_clear: { done: 1 },
    });
    const row = (await screen.findByText("(no subject)")).closest<HTMLElement>("[data-would-move]")!;
    expect(row.dataset["wouldMove"]).toBe("");
    expect(within(row).getByText("win@prize.test")).toBeTruthy();
    expect(within(row).getByText("<b>Links</b> hide where they go.")).toBeTruthy();
    expect(row.querySelector("b")).toBeNull();
    fireEvent.click(within(row).getByRole("button", { name: "Not spam" }));
    await screen.findByText("Nothing");
    expect(core.calls("spam_clear").map((c) => c.args)).toEqual([{ threads: [{ account_id: 1, thread_id: "t9", folder_id: 10 }] }]);
    expect(core.calls("spam_lists")).toHaveLength(2);
    expect(filtersChanged).toHaveBeenCalledTimes(1);
  });

  it("switching to Move to Spam stores the mode, renames the section, keeps its rows and runs filters changed once saved", async () => {
    const saved = held<unknown>();
    const { core, filtersChanged } = drawPage({ spam_report: report({ would_move: [{ ...offer, subject: "You won" }] }), set_setting: () => saved.promise });
    await screen.findByText("You won");
    fireEvent.click(screen.getByRole("radio", { name: "Move to Spam" }));
    await screen.findByText("Waiting to move");
    expect(screen.getByText('Spam moves to your Spam folder, and each email says why. "Not spam" brings it back.')).toBeTruthy();
    expect(core.calls("set_setting").map((c) => c.args)).toEqual([{ key: "spam_mode", value: "move" }]);
    expect(filtersChanged).not.toHaveBeenCalled();
    saved.resolve({});
    await waitFor(() => expect(filtersChanged).toHaveBeenCalledTimes(1));
    expect(within(section("Waiting to move")).getByText("You won")).toBeTruthy();
    expect(core.calls("spam_report")).toHaveLength(1);
  });

  it.each([
    [{ spam: 3, good: 50, needed: 20 }, "The learning part starts once it has 20 of each."],
    [{ spam: 50, good: 19, needed: 20 }, "The learning part starts once it has 20 of each."],
    [{ spam: 20, good: 20, needed: 20 }, "It learns from your Spam folder"],
  ])("with examples %j the learned help starts %s", async (examples, start) => {
    drawPage({ spam_report: report({ examples }) });
    const label = await screen.findByText(`${examples.spam} spam and ${examples.good} good examples`);
    expect(label.closest(".settings-row")!.querySelector(".settings-row-help")!.textContent!.startsWith(start)).toBe(true);
  });

  it("lists the senders with their tabs; Unblock shows the lists answered and runs filters changed", async () => {
    const { core, filtersChanged } = drawPage({
      spam_lists: { blocked: ["bad@spam.test"], trusted: ["friend@home.test"], sorted: { "deals@shop.test": "promotions", "news@paper.test": "general", "x@y.test": "travel" } },
      spam_unlist: { blocked: [], trusted: ["friend@home.test"], sorted: {} },
    });
    const tab = async (address: string) => (await screen.findByText(address)).closest(".settings-row")!.querySelector(".settings-row-help")?.textContent;
    expect(await tab("deals@shop.test")).toBe("The rest");
    expect(await tab("news@paper.test")).toBe("Good to know");
    expect(await tab("x@y.test")).toBe("travel");
    fireEvent.click(within(section("Blocked senders")).getByRole("button", { name: "Unblock" }));
    await waitFor(() => expect(within(section("Blocked senders")).queryByText("None")).not.toBeNull());
    expect(core.calls("spam_unlist").map((c) => c.args)).toEqual([{ address: "bad@spam.test", kind: "blocked" }]);
    expect(within(section("Always on a tab")).getByText("None")).toBeTruthy();
    expect(within(section("Trusted senders")).getByText("friend@home.test")).toBeTruthy();
    expect(filtersChanged).toHaveBeenCalledTimes(1);
  });

  it("the problem line shows the AI's last problem, and a failure of the page before it", async () => {
    drawPage({ spam_report: report({ ai_problem: "The model timed out." }) });
    expect((await screen.findByRole("alert")).textContent).toBe("The AI didn't help this time: The model timed out.");
    cleanup();
    drawPage({
      spam_report: report({ ai_problem: "The model timed out." }),
      spam_lists: () => {
        throw { code: "store", message: "The store is locked." };
      },
    });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The store is locked."));
  });
});
