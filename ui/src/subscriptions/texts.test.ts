import { afterEach, describe, expect, it } from "vitest";
import { chooseLanguageForTesting } from "../i18n";
import { fixClock } from "../test-support/clock";
import { makeSubscription as sub } from "../test-support/records";
import {
  SORT_KEY,
  cards,
  currencyTotals,
  dateFieldValue,
  matching,
  money,
  monthlyAmount,
  priceText,
  readDateField,
  readPrice,
  readSort,
  renewsIn,
  sortSubscriptions,
  statusText,
} from "./texts";

const at = (iso: string) => Date.parse(iso) / 1000;

afterEach(() => chooseLanguageForTesting("en"));

describe("money", () => {
  it.each([
    ["en", 12.5, "EUR", false, "€12.50"],
    ["en", 1234.567, "USD", false, "$1,234.57"],
    ["en", 587.64, "EUR", true, "€588"],
    ["en", 1500, "JPY", false, "¥1,500"],
    ["de", 12.5, "EUR", false, "12,50 €"],
    ["de", 587.64, "EUR", true, "588 €"],
    // A code the locale can't format: the code, a space and two decimals (none when whole).
    ["en", 9.5, "EURO", false, "EURO 9.50"],
    ["en", 9.5, "EURO", true, "EURO 10"],
  ])("%s: %d %s whole=%s -> %s", (lang, amount, currency, whole, shown) => {
    chooseLanguageForTesting(lang);
    expect(money(amount, currency, whole).replace(/\u00a0/g, " ")).toBe(shown);
  });
});

describe("prices and periods", () => {
  it.each([
    [sub({ key: "y", amount: 120, currency: "USD", period: "year" }), 10, "$120.00 a year"],
    [sub({ key: "w", amount: 3, currency: "USD", period: "week" }), 13, "$3.00 a week"],
    [sub({ key: "q", amount: 30, currency: "USD", period: "quarter" }), 10, "$30.00 every 3 months"],
    [sub({ key: "h", amount: 60, currency: "USD", period: "half_year" }), 10, "$60.00 every 6 months"],
    [sub({ key: "n", amount: 7, currency: "USD", period: null }), 7, "$7.00"],
    [sub({ key: "none", amount: null, currency: "USD", period: "month" }), null, "Price not found"],
    [sub({ key: "nocur", amount: 5, currency: null, period: "month" }), 5, "Price not found"],
  ])("%#: monthly %s, shown %s", (s, monthly, shown) => {
    expect(monthlyAmount(s)).toBe(monthly);
    expect(priceText(s)).toBe(shown);
  });

  it("reads a typed price with its first comma as the decimal point", () => {
    expect(readPrice("12,99")).toBe(12.99);
    expect(readPrice(" 7 ")).toBe(7);
    expect(readPrice("1,2,3")).toBeNaN();
    expect(readPrice("")).toBeNaN();
  });
});

describe("days and dates", () => {
  fixClock("2026-03-10T09:00:00Z", "Europe/Berlin");

  it.each([
    ["2026-03-10T22:30:00Z", "Today"],
    ["2026-03-10T23:30:00Z", "Tomorrow"],
    ["2026-03-12T08:00:00Z", "In 2 days"],
    ["2026-03-24T10:00:00Z", "In 14 days"],
    ["2026-03-25T10:00:00Z", "Mar 25"],
    ["2026-04-01T10:00:00Z", "Apr 1"],
    ["2027-01-05T10:00:00Z", "Jan 5, 2027"],
    ["2026-03-01T10:00:00Z", "Mar 1"],
  ])("renewsIn(%s) -> %s", (iso, shown) => {
    expect(renewsIn(at(iso))).toBe(shown);
  });

  it("writes a moment as its local day and reads a day back as local noon", () => {
    expect(dateFieldValue(at("2026-03-10T23:30:00Z"))).toBe("2026-03-11");
    expect(dateFieldValue(null)).toBe("");
    expect(readDateField("2026-03-11")).toBe(at("2026-03-11T11:00:00Z"));
    expect(readDateField("2026-07-01")).toBe(at("2026-07-01T10:00:00Z"));
    expect(readDateField("2026-03")).toBeNull();
    expect(readDateField("")).toBeNull();
  });

  it.each([
    [{ status: "failed" as const }, "Payment failed. Update your card or let it end."],
    [{ status: "ending" as const, ends: at("2026-04-02T10:00:00Z") }, "Cancelled. Paid until Apr 2"],
    [{ status: "ending" as const }, "Cancelled"],
    [{ status: "cancelled" as const }, "Cancelled"],
    [{ status: "stopped" as const, last_paid: at("2025-12-20T10:00:00Z") }, "Stopped. Last paid Dec 20, 2025"],
    [{ status: "stopped" as const }, "Stopped"],
    [{ status: "unsure" as const, last_paid: at("2026-01-04T10:00:00Z") }, "No payment since Jan 4"],
    [{ status: "unsure" as const }, "No recent payment"],
    [{ next: at("2026-03-25T10:00:00Z") }, "Renews Mar 25"],
    [{ next: at("2026-03-25T10:00:00Z"), next_sure: false }, "Next payment around Mar 25"],
    [{ last_paid: at("2026-02-25T10:00:00Z") }, "Last paid Feb 25"],
    [{}, "Renewal date not known"],
  ])("%#: status line %s", (fields, shown) => {
    expect(statusText(sub({ key: "s", ...fields }))).toBe(shown);
  });
});

describe("totals and cards", () => {
  fixClock("2026-03-10T09:00:00Z");
  const now = at("2026-03-10T09:00:00Z") * 1000;

  it("orders currencies by count then sum, counting only what is paid for", () => {
    const list = [
      sub({ key: "a", amount: 10, currency: "USD", period: "month" }),
      sub({ key: "b", amount: 50, currency: "GBP", period: "month", status: "failed" }),
      sub({ key: "c", amount: 5, currency: "EUR", period: "month" }),
      sub({ key: "d", amount: 6, currency: "EUR", period: "month" }),
      sub({ key: "e", amount: 999, currency: "CHF", period: "month", status: "cancelled" }),
      sub({ key: "f", amount: null, currency: "CHF", period: "month" }),
    ];
    expect(currencyTotals(list)).toEqual([
      { currency: "EUR", sum: 11, count: 2 },
      { currency: "GBP", sum: 50, count: 1 },
      { currency: "USD", sum: 10, count: 1 },
    ]);
    expect(currencyTotals([])).toEqual([]);
  });

  it("shows the main currency, the others after a plus, the year whole and what renews in seven days", () => {
    const soon = at("2026-03-11T09:00:00Z");
    const list = [
      sub({ key: "a", amount: 120, currency: "USD", period: "year", next: at("2026-05-01T00:00:00Z") }),
      sub({ key: "b", amount: 9.99, currency: "USD", period: "month", next: soon }),
      sub({ key: "c", amount: 4, currency: "EUR", period: "month", next: soon }),
      sub({ key: "d", amount: 3, currency: "GBP", period: "month", status: "unsure", next: soon }),
      // A renewal date already gone by is not one of the coming week's.
      sub({ key: "e", amount: 20, currency: "USD", period: "month", status: "cancelled", next: at("2026-03-09T09:00:00Z") }),
      sub({ key: "f", amount: 1, currency: "USD", period: "month", next: at("2026-03-09T09:00:00Z") }),
    ];
    expect(cards(list, now)).toEqual({
      month: "$20.99",
      monthMore: "+ €4.00",
      year: "$252",
      payingFor: 4,
      week: "$9.99",
      weekLine: "2 renewing",
    });
  });

  it("counts what renews when nothing of it is in the main currency, and shows dashes without one", () => {
    const list = [
      sub({ key: "a", amount: 5, currency: "USD", period: "month" }),
      sub({ key: "b", amount: 6, currency: "USD", period: "month" }),
      sub({ key: "c", amount: null, currency: null, next: at("2026-03-12T09:00:00Z") }),
    ];
    expect(cards(list, now)).toMatchObject({ week: "1", weekLine: "1 renewing", monthMore: null });
    expect(cards([], now)).toEqual({ month: "–", monthMore: null, year: "–", payingFor: 0, week: "0", weekLine: "Nothing renews" });
  });
});

describe("sorting and search", () => {
  const list = [
    sub({ key: "1", name: "zebra", amount: 5, currency: "USD", period: "month", next: 300 }),
    sub({ key: "2", name: "Éclair", amount: null, next: 100 }),
    sub({ key: "3", name: "apple", amount: 120, currency: "USD", period: "year", ends: 200 }),
    sub({ key: "4", name: "Banana", amount: 60, currency: "USD", period: "year" }),
    sub({ key: "5", name: "cherry", amount: null }),
  ];
  const names = (sort: Parameters<typeof sortSubscriptions>[1]) => sortSubscriptions(list, sort).map((s) => s.name);

  it.each([
    ["name", ["apple", "Banana", "cherry", "Éclair", "zebra"]],
    // Monthly amounts: zebra 5, apple 10, Banana 5; ties by name, no price last.
    ["price_high", ["apple", "Banana", "zebra", "cherry", "Éclair"]],
    ["price_low", ["Banana", "zebra", "apple", "cherry", "Éclair"]],
    ["renewal", ["Éclair", "apple", "zebra", "Banana", "cherry"]],
  ] as const)("%s", (sort, shown) => {
    expect(names(sort)).toEqual(shown);
  });

  it("falls back to the next renewal for a stored sort it doesn't know", () => {
    localStorage.setItem(SORT_KEY, "cheapest");
    expect(readSort()).toBe("renewal");
    localStorage.setItem(SORT_KEY, "price_low");
    expect(readSort()).toBe("price_low");
    localStorage.removeItem(SORT_KEY);
    expect(readSort()).toBe("renewal");
  });

  it("finds by name, sender address and price text, case-blind", () => {
    const withSender = [...list, sub({ key: "6", name: "Stream", addresses: ["Billing@StreamCo.example"], amount: 8, currency: "EUR", period: "month" })];
    expect(matching(withSender, "BANANA").map((s) => s.key)).toEqual(["4"]);
    expect(matching(withSender, "streamco").map((s) => s.key)).toEqual(["6"]);
    expect(matching(withSender, "a year").map((s) => s.key)).toEqual(["3", "4"]);
    expect(matching(withSender, "  ")).toHaveLength(6);
  });
});
