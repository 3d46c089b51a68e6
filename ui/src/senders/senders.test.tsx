import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SenderRow } from "../generated/records";
import { listDate } from "../lib/format";
import { fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { ScreenerView, heldLine } from "./ScreenerView";
import { SendersView } from "./SendersView";

afterEach(cleanup);

const sender = (fields: Partial<SenderRow>): SenderRow => ({
  address: "ann@x.example",
  name: "Ann",
  threads: 1,
  unread: 1,
  last_date: 1_700_000_000,
  subject: "Hello",
  account_id: 1,
  folder_id: 10,
  ...fields,
});
const rows = () => [...document.querySelectorAll<HTMLElement>("[data-sender]")].map((r) => r.dataset["sender"]);

describe("the held senders' line", () => {
  it.each([
    [1, "Hello"],
    [2, "2 emails · Hello"],
    [3, "3 emails · Hello"],
  ])("%i conversations: %s", (threads, want) => {
    expect(heldLine(sender({ threads }))).toBe(want);
  });
});

describe("ScreenerView", () => {
  it("lists the waiting senders by name, else address, and opens one", async () => {
    fakeCore(bridge, { screener_list: [sender({}), sender({ address: "bob@x.example", name: " ", threads: 3, subject: "Deal" })] });
    const open = vi.fn();
    render(<ScreenerView changed={() => undefined} open={open} />);
    await waitFor(() => expect(rows()).toEqual(["ann@x.example", "bob@x.example"]));
    expect(screen.getByText("People emailing you for the first time wait here. Nothing is deleted. Let them in once and they stay in.")).toBeTruthy();
    expect(screen.getByText("bob@x.example")).toBeTruthy();
    expect(screen.getByText("3 emails · Deal")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Block bob@x.example" })).toBeTruthy();
    fireEvent.click(screen.getByText("Ann"));
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ address: "ann@x.example", folder_id: 10 }));
  });

  it("says when nobody is waiting", async () => {
    fakeCore(bridge, { screener_list: [] });
    render(<ScreenerView changed={() => undefined} open={() => undefined} />);
    await screen.findByText("Nobody's waiting");
  });

  it.each([
    ["Let in", true],
    ["Block ann@x.example", false],
  ])("%s: the row goes at once, the decision is sent, the list asked again and the frame told", async (label, allow) => {
    const answer = held<unknown>();
    let waiting = [sender({}), sender({ address: "bob@x.example", name: "Bob" })];
    const core = fakeCore(bridge, {
      screener_list: () => waiting,
      screener_decide: () => answer.promise,
    });
    const changed = vi.fn();
    render(<ScreenerView changed={changed} open={() => undefined} />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const first = document.querySelector("[data-sender='ann@x.example']")!;
    fireEvent.click(label === "Let in" ? first.querySelector("button.btn")! : screen.getByRole("button", { name: label }));
    expect(rows()).toEqual(["bob@x.example"]);
    expect(core.calls("screener_decide").map((c) => c.args)).toEqual([{ address: "ann@x.example", allow }]);
    waiting = [waiting[1]!];
    answer.resolve({ allowed: allow });
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(core.calls("screener_list")).toHaveLength(2);
    expect(rows()).toEqual(["bob@x.example"]);
    expect(document.querySelector("[role=alert]")).toBeNull();
  });

  it("a failed decision shows its message and the next list brings the row back", async () => {
    const core = fakeCore(bridge, {
      screener_list: [sender({})],
      screener_decide: () => {
        throw { code: "network", message: "Could not reach the mail server." };
      },
    });
    const changed = vi.fn();
    render(<ScreenerView changed={changed} open={() => undefined} />);
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Block ann@x.example" }));
    expect(rows()).toEqual([]);
    await waitFor(() => expect(changed).toHaveBeenCalled());
    expect(screen.getByRole("alert").textContent).toContain("Could not reach the mail server.");
    expect(rows()).toEqual(["ann@x.example"]);
    expect(core.calls("screener_list")).toHaveLength(2);
  });
});

describe("SendersView", () => {
  it("draws each sender with date, subject, count and unread badge, opens one and goes back", () => {
    const open = vi.fn();
    const back = vi.fn();
    const senders = [sender({ unread: 2, threads: 4 }), sender({ address: "bob@x.example", name: "", unread: 0, last_date: 1_600_000_000 })];
    render(<SendersView title="All Inbox" senders={senders} open={open} back={back} />);
    expect(screen.getByRole("heading").textContent).toBe("All Inbox");
    expect(screen.getByText("by sender")).toBeTruthy();
    const [ann, bob] = [...document.querySelectorAll<HTMLElement>("[data-sender]")];
    expect(ann!.querySelector(".thread-time")!.textContent).toBe(listDate(1_700_000_000));
    expect(ann!.querySelector(".sender-count")!.textContent).toBe("4");
    expect(ann!.querySelector(".unread-badge")!.textContent).toBe("2");
    expect(bob!.querySelector(".thread-from")!.textContent).toBe("bob@x.example");
    expect(bob!.querySelector(".unread-badge")).toBeNull();
    fireEvent.click(bob!);
    expect(open).toHaveBeenCalledWith(senders[1]);
    fireEvent.click(screen.getByRole("button", { name: "Back to emails" }));
    expect(back).toHaveBeenCalled();
  });
});
