// The "later" time choices offered wherever the user picks a time: snoozing, being reminded when
// nobody replies, sending later. All in local time, so 09:00 stays 09:00 across a clock change.
import { translate } from "../i18n";
import { dateFormat } from "../lib/format";

export type LaterChoice = {
  label: string;
  /** Unix seconds. */
  at: number;
  /** Short weekday, hour and two-digit minute in the user's locale. */
  hint: string;
};

/** A choice closer than this to now would come back before the user has looked away. */
const MIN_AHEAD_S = 60;
const LATER_TODAY_S = 10_800;

/** Local `hour`:00:00 `days` after the day of `base` (the Date constructor rolls months over). */
function localAt(base: Date, days: number, hour: number): number {
  return Math.floor(new Date(base.getFullYear(), base.getMonth(), base.getDate() + days, hour, 0, 0, 0).getTime() / 1000);
}

export function laterHint(at: number): string {
  return dateFormat("laterHint", { weekday: "short", hour: "numeric", minute: "2-digit" }).format(new Date(at * 1000));
}

export function laterChoices(now: Date = new Date()): LaterChoice[] {
  const nowS = Math.floor(now.getTime() / 1000);
  const hour = now.getHours();
  const weekday = now.getDay();
  const picks: [string, number][] = [];
  if (hour < 6) picks.push([translate("This morning"), localAt(now, 0, 9)]);
  else if (hour < 17) picks.push([translate("Later today"), nowS + LATER_TODAY_S]);
  picks.push([translate("This evening"), localAt(now, 0, 18)]);
  picks.push([translate("Tomorrow morning"), localAt(now, 1, 9)]);
  const toSaturday = (6 - weekday + 7) % 7;
  if (toSaturday > 1) picks.push([weekday === 0 ? translate("Next weekend") : translate("This weekend"), localAt(now, toSaturday, 9)]);
  const toMonday = (8 - weekday) % 7 || 7;
  if (toMonday > 1) picks.push([translate("Next week"), localAt(now, toMonday, 9)]);
  return picks
    .filter(([, at]) => at - nowS > MIN_AHEAD_S)
    .map(([label, at]) => ({ label, at, hint: laterHint(at) }));
}

/** The time the key H and "Snooze until tomorrow morning" use: always on the list, being hours away. */
export function tomorrowMorning(now: Date = new Date()): number {
  const label = translate("Tomorrow morning");
  return laterChoices(now).find((c) => c.label === label)?.at ?? localAt(now, 1, 9);
}
