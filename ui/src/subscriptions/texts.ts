// The words and sums of the subscriptions screen, as pure functions of the engine's records and
// the clock, so every figure the screen shows can be checked alone.
import type { Subscription } from "../generated/records";
import { currentLocale, translate } from "../i18n";
import { dateFormat } from "../lib";

export type Period = NonNullable<Subscription["period"]>;
export type Status = Subscription["status"];

/** How often one pays: the choice's label, its "every" text and the factor to a monthly amount. */
export const Periods: readonly { value: Period; label: string; every: string; factor: number }[] = [
  { value: "week", label: "Weekly", every: "a week", factor: 52 / 12 },
  { value: "month", label: "Monthly", every: "a month", factor: 1 },
  { value: "quarter", label: "Every 3 months", every: "every 3 months", factor: 1 / 3 },
  { value: "half_year", label: "Every 6 months", every: "every 6 months", factor: 1 / 6 },
  { value: "year", label: "Yearly", every: "a year", factor: 1 / 12 },
];

export const CurrencyChoices = ["USD", "EUR", "GBP", "CAD", "AUD", "INR", "BDT", "PKR", "JPY", "SGD", "AED", "CHF", "BRL"] as const;

export type SortName = "renewal" | "price_high" | "price_low" | "name";

export const SubscriptionSorts: readonly { value: SortName; label: string }[] = [
  { value: "renewal", label: "Next renewal" },
  { value: "price_high", label: "Price: high to low" },
  { value: "price_low", label: "Price: low to high" },
  { value: "name", label: "Name" },
];

/** Where the chosen sort is kept on this device. */
export const SORT_KEY = "subscriptions-sort";

/** A week in seconds: what renews "in the next 7 days". */
export const WEEK = 604_800;

function periodOf(period: Subscription["period"]) {
  return Periods.find((p) => p.value === (period ?? "month")) ?? Periods[1]!;
}

/** An amount in the user's locale as that currency, at most two decimals (none when `whole`);
 * a currency the locale can't format shows as its code, a space and the plain amount. */
export function money(amount: number, currency: string, whole = false): string {
  try {
    const base = new Intl.NumberFormat(currentLocale(), { style: "currency", currency });
    const least = Math.min(base.resolvedOptions().minimumFractionDigits ?? 2, 2);
    return new Intl.NumberFormat(currentLocale(), {
      style: "currency",
      currency,
      minimumFractionDigits: whole ? 0 : least,
      maximumFractionDigits: whole ? 0 : 2,
    }).format(amount);
  } catch {
    return `${currency} ${amount.toFixed(whole ? 0 : 2)}`;
  }
}

/** What one pays a month (a missing period counts as monthly); null without an amount. */
export function monthlyAmount(s: Subscription): number | null {
  if (s.amount === null) return null;
  return s.amount * periodOf(s.period).factor;
}

/** Whether the user still pays for it. */
export function paying(s: Subscription): boolean {
  return s.status === "active" || s.status === "failed";
}

/** The local midnight of a moment. */
function midnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Month and day, with the year when it is not this year's. */
export function shortDate(t: number, now = Date.now()): string {
  const when = new Date(t * 1000);
  if (when.getFullYear() === new Date(now).getFullYear()) return dateFormat("day", { month: "short", day: "numeric" }).format(when);
  return dateFormat("date", { month: "short", day: "numeric", year: "numeric" }).format(when);
}

/** When a date comes, counted in the local calendar days between today and it. */
export function renewsIn(t: number, now = Date.now()): string {
  // Rounded: a day with a clock change is 23 or 25 hours long.
  const days = Math.round((midnight(t * 1000) - midnight(now)) / 86_400_000);
  if (days === 0) return translate("Today");
  if (days === 1) return translate("Tomorrow");
  if (days >= 2 && days <= 14) return translate("In {days} days", { days });
  return shortDate(t, now);
}

/** The price and how often, or "Price not found". */
export function priceText(s: Subscription): string {
  if (s.amount === null || s.currency === null) return translate("Price not found");
  const shown = money(s.amount, s.currency);
  return s.period === null ? shown : `${shown} ${translate(periodOf(s.period).every)}`;
}

/** The status line of an entry. */
export function statusText(s: Subscription, now = Date.now()): string {
  const date = (t: number) => shortDate(t, now);
  switch (s.status) {
    case "failed":
      return translate("Payment failed. Update your card or let it end.");
    case "ending":
      return s.ends !== null ? translate("Cancelled. Paid until {date}", { date: date(s.ends) }) : translate("Cancelled");
    case "cancelled":
      return translate("Cancelled");
    case "stopped":
      return s.last_paid !== null ? translate("Stopped. Last paid {date}", { date: date(s.last_paid) }) : translate("Stopped");
    case "unsure":
      return s.last_paid !== null ? translate("No payment since {date}", { date: date(s.last_paid) }) : translate("No recent payment");
    default:
      if (s.next !== null) {
        return s.next_sure ? translate("Renews {date}", { date: date(s.next) }) : translate("Next payment around {date}", { date: date(s.next) });
      }
      return s.last_paid !== null ? translate("Last paid {date}", { date: date(s.last_paid) }) : translate("Renewal date not known");
  }
}

const two = (n: number) => String(n).padStart(2, "0");

/** A date field's value for a moment: its local date as year-month-day, "" without one. */
export function dateFieldValue(t: number | null): string {
  if (t === null) return "";
  const d = new Date(t * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** A date field's value read back: noon local time of that day, null when a part is missing. */
export function readDateField(value: string): number | null {
  const m = /^(\d{4,})-(\d{1,2})-(\d{1,2})$/.exec(value.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0);
  return Number.isNaN(d.getTime()) ? null : Math.floor(d.getTime() / 1000);
}

/** A typed price: the first comma is a decimal point; NaN when it is no number. */
export function readPrice(text: string): number {
  const t = text.trim().replace(",", ".");
  return t === "" ? Number.NaN : Number(t);
}

export interface CurrencyTotal {
  currency: string;
  sum: number;
  count: number;
}

/** The monthly sums of what the user pays for, per currency: most entries first, then the largest
 * sum. The first is the main currency. */
export function currencyTotals(list: readonly Subscription[]): CurrencyTotal[] {
  const by = new Map<string, CurrencyTotal>();
  for (const s of list) {
    const monthly = monthlyAmount(s);
    if (!paying(s) || monthly === null || s.currency === null) continue;
    const t = by.get(s.currency) ?? { currency: s.currency, sum: 0, count: 0 };
    t.sum += monthly;
    t.count += 1;
    by.set(s.currency, t);
  }
  return [...by.values()].sort((a, b) => b.count - a.count || b.sum - a.sum);
}

/** Whether an active entry renews within the next seven days. A date before today is past, not
 * coming: the engine moves a next date on only when it works the list out again. */
export function renewsThisWeek(s: Subscription, nowSeconds: number): boolean {
  return s.status === "active" && s.next !== null && s.next - nowSeconds < WEEK && s.next * 1000 >= midnight(nowSeconds * 1000);
}

/** The four cards over the list. */
export interface Cards {
  month: string;
  monthMore: string | null;
  year: string;
  payingFor: number;
  week: string;
  weekLine: string;
}

export function cards(list: readonly Subscription[], now = Date.now()): Cards {
  const totals = currencyTotals(list);
  const main = totals[0];
  const others = totals.slice(1);
  const nowSeconds = Math.floor(now / 1000);
  const renewing = list.filter((s) => renewsThisWeek(s, nowSeconds));
  const weekSum = main ? renewing.filter((s) => s.currency === main.currency).reduce((sum, s) => sum + (s.amount ?? 0), 0) : 0;
  return {
    month: main ? money(main.sum, main.currency) : "–",
    monthMore: others.length > 0 ? `+ ${others.map((t) => money(t.sum, t.currency)).join(" + ")}` : null,
    year: main ? money(main.sum * 12, main.currency, true) : "–",
    payingFor: list.filter(paying).length,
    week: main && weekSum > 0 ? money(weekSum, main.currency) : String(renewing.length),
    weekLine: renewing.length === 0 ? translate("Nothing renews") : translate("{count} renewing", { count: renewing.length }),
  };
}

/** The stored sort; anything unknown (or storage refused) reads as "renewal". */
export function readSort(): SortName {
  try {
    const stored = window.localStorage.getItem(SORT_KEY);
    return SubscriptionSorts.some((s) => s.value === stored) ? (stored as SortName) : "renewal";
  } catch {
    return "renewal";
  }
}

export function writeSort(sort: SortName): void {
  try {
    window.localStorage.setItem(SORT_KEY, sort);
  } catch {
    // Storage refused: the choice holds for this page only.
  }
}

/** The entries in the chosen order; ties, and entries without the figure, by name. */
export function sortSubscriptions(list: readonly Subscription[], sort: SortName): Subscription[] {
  const collator = new Intl.Collator(currentLocale(), { sensitivity: "base" });
  const byName = (a: Subscription, b: Subscription) => collator.compare(a.name, b.name);
  const lastWhenNull = (x: number | null, y: number | null, order: (x: number, y: number) => number) => {
    if (x === null && y === null) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    return order(x, y);
  };
  const compare = (a: Subscription, b: Subscription): number => {
    switch (sort) {
      case "name":
        return byName(a, b);
      case "price_high":
        return lastWhenNull(monthlyAmount(a), monthlyAmount(b), (x, y) => y - x) || byName(a, b);
      case "price_low":
        return lastWhenNull(monthlyAmount(a), monthlyAmount(b), (x, y) => x - y) || byName(a, b);
      default:
        return lastWhenNull(a.next ?? a.ends, b.next ?? b.ends, (x, y) => x - y) || byName(a, b);
    }
  };
  return [...list].sort(compare);
}

/** The entries whose name, addresses and price text contain the search, case-blind. */
export function matching(list: readonly Subscription[], text: string): Subscription[] {
  const wanted = text.trim().toLocaleLowerCase();
  if (wanted === "") return [...list];
  return list.filter((s) => [s.name, ...s.addresses, priceText(s)].join(" ").toLocaleLowerCase().includes(wanted));
}

/** The sections of the list, in order: what needs a look, what renews, what ends, what ended. */
export function sections(list: readonly Subscription[]) {
  const of = (...statuses: Status[]) => list.filter((s) => statuses.includes(s.status));
  return { needs: of("failed", "unsure"), renewing: of("active"), ending: of("ending"), ended: of("cancelled", "stopped") };
}
