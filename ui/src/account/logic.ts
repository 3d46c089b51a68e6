// The sign-in screens' small rules, kept apart so they are tested without a screen.
import { dateFormat } from "../lib/format";
import { translate } from "../i18n";

/** Two addresses name the same inbox: trimmed and compared without case. */
export function sameAddress(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

/** The link status while linking, with the numbers a missing field stands for. */
export interface LinkState {
  number: string | null;
  otherDevices: number;
  freshAfter: number;
}

export function linkStateOf(answer: { number?: unknown; other_devices?: unknown; fresh_after?: unknown }): LinkState {
  const number = answer.number === null || answer.number === undefined || answer.number === "" ? null : String(answer.number);
  return {
    number,
    otherDevices: typeof answer.other_devices === "number" ? answer.other_devices : 1,
    freshAfter: typeof answer.fresh_after === "number" ? answer.fresh_after : 0,
  };
}

/** Start fresh is open once its time (Unix seconds) is not after now. */
export function freshOpen(freshAfter: number, nowMs: number): boolean {
  return freshAfter * 1000 <= nowMs;
}

/** The day start fresh opens: the day number and the month's full name. */
export function freshDate(freshAfter: number): string {
  return dateFormat("day-month", { day: "numeric", month: "long" }).format(new Date(freshAfter * 1000));
}

const HOUR_MS = 3_600_000;

/** The booked screen's text for a start-fresh answer. */
export function bookedText(state: string, dueAt: number | null | undefined, nowMs: number): string {
  if (state === "fresh_waiting" && typeof dueAt === "number") {
    const hours = Math.max(1, Math.ceil((dueAt * 1000 - nowMs) / HOUR_MS));
    return translate(
      "To keep your account safe, it happens in about {hours} hours unless you stop it from the email we sent. Come back then and tap Start fresh again.",
      { hours },
    );
  }
  if (state === "fresh_waiting") {
    return translate(
      "To keep your account safe, it happens 48 hours after you first asked, unless you stop it from the email we sent. Come back then and tap Start fresh again.",
    );
  }
  return translate("To keep your account safe, it happens in 48 hours unless you stop it from the email we sent. Come back then and tap Start fresh again.");
}
