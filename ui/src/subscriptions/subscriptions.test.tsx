import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Subscription, Subscriptions } from "../generated/records";
import { fixClock } from "../test-support/clock";
import { makeAccount, makeSubscription as sub } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { SubscriptionsView } from "./SubscriptionsView";
import { SORT_KEY } from "./texts";

const at = (iso: string) => Date.parse(iso) / 1000;
const NOW = "2026-03-10T09:00:00Z";

const YEARLY = sub({ key: "y", name: "Cloud Drive", addresses: ["billing@drive.example"], amount: 120, currency: "USD", period: "year", next: at("2026-03-25T10:00:00Z") });
const TOMORROW = sub({ key: "t", name: "Streamly", addresses: ["no-reply@streamly.example"], amount: 9.99, currency: "USD", period: "month", next: at("2026-03-11T10:00:00Z") });
const EURO = sub({ key: "e", name: "Zeitung", addresses: ["abo@zeitung.example"], amount: 4, currency: "EUR", period: "month", next: at("2026-04-20T10:00:00Z") });
const UNSURE = sub({ key: "u", name: "Old Gym App", addresses: ["hi@gym.example"], amount: 5, currency: "USD", period: "month", status: "unsure", last_paid: at("2025-12-01T10:00:00Z") });
const MANUAL = sub({ key: "m", name: "Gym", amount: 30, currency: "USD", period: "month", manual: true });
const GONE = sub({ key: "c", name: "Old News", addresses: ["x@news.example"], status: "cancelled" });

/** A core holding a list that the commands change as the engine does. */
function core(items: Subscription[], hidden: Subscription[] = []) {
  const state: Subscriptions = { items, hidden };
  const c = fakeCore(bridge, {
    subscriptions: () => structuredClone(state),
    subscription_edit: (a: Record<string, unknown>) => {
      const edit = a["edit"] as Record<string, unknown>;
      const all = [...state.items, ...state.hidden];
      const s = all.find((x) => x.key === a["key"])!;
      Object.assign(s, Object.fromEntries(Object.entries(edit).filter(([k]) => k !== "hidden")));
      if (edit["hidden"] === true) state.items = state.items.filter((x) => x !== s), state.hidden.push(s);
      if (edit["hidden"] === false) state.hidden = state.hidden.filter((x) => x !== s), state.items.push(s);
      return structuredClone(state);
    },
    subscription_add: (a: Record<string, unknown>) => {
      state.items.push(sub({ key: "new", manual: true, ...(a as Partial<Subscription>) }));
      return structuredClone(state);
    },
    subscription_remove: (a: Record<string, unknown>) => {
      state.items = state.items.filter((x) => x.key !== a["key"]);
      return structuredClone(state);
    },
  });
  return c;
}

function show(props: Partial<Parameters<typeof SubscriptionsView>[0]> = {}) {
  const onEmails = vi.fn();
  const onNotice = vi.fn();
  const onReceipts = vi.fn();
  render(<SubscriptionsView accounts={[makeAccount({ id: 1, email: "me@home.example" })]} onEmails={onEmails} onNotice={onNotice} onReceipts={onReceipts} {...props} />);
  return { onEmails, onNotice, onReceipts };
}

const card = (label: string) => screen.getByRole("group", { name: label }).textContent;
const row = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
const section = (name: string) => screen.getByRole("region", { name });

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("the list and its cards", () => {
  fixClock(NOW);

  it("shows a yearly price with its monthly share, sums a month in the main currency and the other after a plus", async () => {
    core([YEARLY, TOMORROW, EURO]);
    show();
    await screen.findByText("Cloud Drive");
    expect(within(row("Cloud Drive")).getByText("$120.00 a year")).toBeTruthy();
    expect(within(row("Cloud Drive")).getByText("$10.00 a month")).toBeTruthy();
    // A monthly price has no monthly line of its own.
    expect(within(row("Streamly")).queryByText(/a month$/)?.textContent).toBe("$9.99 a month");
    expect(card("Per month")).toBe("Per month$19.99+ €4.00");
    expect(card("Per year")).toBe("Per year$240");
    expect(card("Paying for")).toBe("Paying for3subscriptions");
    expect(card("Next 7 days")).toBe("Next 7 days$9.99" + "1 renewing");
  });

  it("puts a pill on what renews tomorrow and none on what renews in 15 days, whose line gives the date", async () => {
    core([YEARLY, TOMORROW]);
    show();
    await screen.findByText("Streamly");
    expect(row("Streamly").querySelector(".sub-row-pill")?.textContent).toBe("Tomorrow");
    expect(row("Cloud Drive").querySelector(".sub-row-pill")).toBeNull();
    expect(within(row("Cloud Drive")).getByText("Renews Mar 25")).toBeTruthy();
  });

  it("sorts by the stored choice, keeps a new choice, and reads an unknown one as the next renewal", async () => {
    localStorage.setItem(SORT_KEY, "price_high");
    const noPrice = sub({ key: "n", name: "Aaa Free", addresses: ["a@free.example"], next: at("2026-03-12T10:00:00Z") });
    core([TOMORROW, noPrice, YEARLY]);
    show();
    await screen.findByText("Streamly");
    const order = () => [...section("Renewing").querySelectorAll(".sub-row-name")].map((n) => n.textContent);
    expect(order()).toEqual(["Cloud Drive", "Streamly", "Aaa Free"]);
    fireEvent.click(screen.getByRole("button", { name: "Sort by" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Name" }));
    expect(order()).toEqual(["Aaa Free", "Cloud Drive", "Streamly"]);
    expect(localStorage.getItem(SORT_KEY)).toBe("name");
    cleanup();
    localStorage.setItem(SORT_KEY, "by-colour");
    show();
    await screen.findByText("Streamly");
    expect(order()).toEqual(["Streamly", "Aaa Free", "Cloud Drive"]);
    expect(screen.getByRole("button", { name: "Sort by" }).textContent).toBe("Next renewal");
  });

  it("lays the entries out by status, folds the ended ones, and says when nothing was found or matches", async () => {
    core([TOMORROW, UNSURE, GONE, sub({ key: "f", name: "Failing", status: "failed" }), sub({ key: "x", name: "Ending One", status: "ending" })]);
    show();
    await screen.findByText("Streamly");
    const names = (title: string) => [...section(title).querySelectorAll(".sub-row-name")].map((n) => n.textContent);
    expect(names("Needs a look")).toEqual(["Failing", "Old Gym App"]);
    expect(names("Ending")).toEqual(["Ending One"]);
    expect(screen.queryByText("Old News")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancelled · 1" }));
    expect(screen.getByText("Old News")).toBeTruthy();
    const search = screen.getByRole("searchbox", { name: "Search subscriptions" });
    fireEvent.input(search, { target: { value: "STREAMLY.example" } });
    expect(screen.queryByText("Failing")).toBeNull();
    expect(screen.getByText("Streamly")).toBeTruthy();
    fireEvent.input(search, { target: { value: "nothing like it" } });
    expect(screen.getByText("No subscriptions match")).toBeTruthy();
    // Escape clears the text first and goes no further.
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    fireEvent.keyDown(search, { key: "Escape" });
    window.removeEventListener("keydown", outer);
    expect((search as HTMLInputElement).value).toBe("");
    expect(outer).not.toHaveBeenCalled();
    expect(screen.getByText("Ctrl+F")).toBeTruthy();
    cleanup();
    core([]);
    show();
    expect(await screen.findByText("No subscriptions found yet")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Per month" })).toBeNull();
  });
});

describe("acting on an entry", () => {
  fixClock(NOW);

  it("opens the emails from the line but not from its buttons and menu, and answers the question", async () => {
    const c = core([TOMORROW, UNSURE, MANUAL]);
    const { onEmails } = show({ accounts: [makeAccount({ id: 1, email: "me@home.example" }), makeAccount({ id: 2, email: "work@job.example" })] });
    await screen.findByText("Streamly");
    expect(row("Streamly").querySelector(".account-dot")).toBeTruthy();
    fireEvent.click(within(row("Streamly")).getByText("Renews Mar 11"));
    expect(onEmails).toHaveBeenCalledWith(expect.objectContaining({ key: "t" }));
    // A hand-added entry has no emails to open.
    fireEvent.click(screen.getByText("Gym"));
    fireEvent.click(within(row("Gym")).getByRole("button", { name: "More for Gym" }));
    expect(screen.queryByRole("menuitem", { name: "Show its emails" })).toBeNull();
    expect(screen.getByRole("menuitem", { name: "Remove" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onEmails).toHaveBeenCalledTimes(1);
    const ask = within(row("Old Gym App")).getByRole("group", { name: "Still paying for Old Gym App?" });
    fireEvent.click(within(ask).getByRole("button", { name: "No, cancelled" }));
    await waitFor(() => expect(c.calls("subscription_edit").at(-1)!.args).toEqual({ key: "u", edit: { status: "cancelled" } }));
    expect(onEmails).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.getByRole("button", { name: "Cancelled · 1" })).toBeTruthy());
  });

  it("hides one as not a subscription with a notice, and brings it back with It is one", async () => {
    const c = core([TOMORROW, YEARLY]);
    const { onNotice, onEmails } = show();
    await screen.findByText("Streamly");
    fireEvent.click(within(row("Streamly")).getByRole("button", { name: "More for Streamly" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Not a subscription" }));
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith("Streamly won't show as a subscription."));
    expect(c.calls("subscription_edit")[0]!.args).toEqual({ key: "t", edit: { hidden: true } });
    expect(onEmails).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Not subscriptions · 1" }));
    fireEvent.click(screen.getByRole("button", { name: "It is one" }));
    await waitFor(() => expect(section("Renewing").textContent).toContain("Streamly"));
    expect(c.calls("subscription_edit")[1]!.args).toEqual({ key: "t", edit: { hidden: false } });
  });

  it("shows a failing command's message in the problem line", async () => {
    const c = core([MANUAL]);
    c.answers["subscription_remove"] = () => {
      throw { code: "not_found", message: "That subscription is gone." };
    };
    show();
    await screen.findByText("Gym");
    fireEvent.click(screen.getByRole("button", { name: "More for Gym" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
    expect((await screen.findByRole("alert")).textContent).toBe("That subscription is gone.");
    expect(screen.getByText("Gym")).toBeTruthy();
  });
});

describe("the entry dialog", () => {
  fixClock(NOW);

  it("adds with a decimal comma, refuses a blank name and a price of 0, and starts in the main currency", async () => {
    const c = core([EURO, sub({ key: "e2", name: "Musik", amount: 10, currency: "EUR", period: "month" })]);
    show();
    await screen.findByText("Zeitung");
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    const dialog = screen.getByRole("dialog", { name: "Add a subscription" });
    expect(within(dialog).getByText("For one that sends no emails, like a gym.")).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByPlaceholderText("Netflix"));
    expect((within(dialog).getByRole("combobox", { name: "Currency" }) as HTMLSelectElement).value).toBe("EUR");
    const save = () => fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    save();
    expect(within(dialog).getByRole("alert").textContent).toBe("Add a name.");
    fireEvent.input(within(dialog).getByPlaceholderText("Netflix"), { target: { value: "  Gym " } });
    fireEvent.input(within(dialog).getByPlaceholderText("12.99"), { target: { value: "0,00" } });
    save();
    expect(within(dialog).getByRole("alert").textContent).toBe("Add a price, such as 12.99.");
    fireEvent.input(within(dialog).getByPlaceholderText("12.99"), { target: { value: "12,99" } });
    save();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(c.calls("subscription_add")).toEqual([{ cmd: "subscription_add", args: { name: "Gym", amount: 12.99, currency: "EUR", period: "month", next: null } }]);
    expect(within(row("Gym")).getByText("€12.99 a month")).toBeTruthy();
  });

  it("sends only what an edit changed, the date only when it changed, and keeps a failure in the dialog", async () => {
    const c = core([YEARLY]);
    show();
    await screen.findByText("Cloud Drive");
    const edit = async () => {
      fireEvent.click(screen.getByRole("button", { name: /^More for Cloud Drive/ }));
      fireEvent.click(screen.getByRole("menuitem", { name: "Edit" }));
      return screen.getByRole("dialog", { name: "Edit subscription" });
    };
    let dialog = await edit();
    expect((within(dialog).getByLabelText("Next payment (optional)") as HTMLInputElement).value).toBe("2026-03-25");
    fireEvent.input(within(dialog).getByPlaceholderText("Netflix"), { target: { value: "Cloud Drive Plus " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(c.calls("subscription_edit").at(-1)!.args).toEqual({ key: "y", edit: { name: "Cloud Drive Plus" } });

    c.answers["subscription_edit"] = () => {
      throw { code: "invalid", message: "That date can't be read." };
    };
    dialog = await edit();
    fireEvent.input(within(dialog).getByLabelText("Next payment (optional)"), { target: { value: "2026-04-02" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("That date can't be read.");
    expect(c.calls("subscription_edit").at(-1)!.args).toEqual({ key: "y", edit: { next: at("2026-04-02T12:00:00Z") } });
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
