// The card inside an expanded message that asks for something by a day: when it is due, a way
// to have the conversation come back the morning before, and a way to put the day in a calendar.
import { useEffect, useState } from "preact/hooks";
import { CalendarClock } from "lucide-preact";
import { Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { api, calendarApi } from "../lib";
import { useBusyRun } from "../lib/useBusyRun";
import { dateFormat } from "../lib/format";
import type { MessageDetail } from "../generated/records";

const DAY_S = 86_400;

/** Whether the card shows: a due time no more than a day in the past. */
export function dueCardShown(dueAt: number | null | undefined, now: number = Date.now() / 1000): dueAt is number {
  return typeof dueAt === "number" && now - dueAt <= DAY_S;
}

/** The due day: the UTC calendar date of `due_at`, as a local date (midnight). */
export function dueDay(dueAt: number): Date {
  const d = new Date(dueAt * 1000);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

/** "Remind me the day before": 09:00 local on the day before, but never sooner than an hour from now. */
export function dayBeforeAt(dueAt: number, nowMs: number = Date.now()): number {
  const day = dueDay(dueAt);
  const morningBefore = new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1, 9).getTime() / 1000;
  return Math.max(morningBefore, Math.round(nowMs / 1000) + 3600);
}

type Calendar = { id: number | string; problem?: string | null };

/** The first calendar without a problem; none when the list cannot be had. */
async function calendarTarget(): Promise<Calendar | null> {
  try {
    const list = (await calendarApi.list()) as unknown;
    const calendars = Array.isArray(list) ? (list as Calendar[]) : ((list as { calendars?: Calendar[] } | null)?.calendars ?? []);
    return calendars.find((c) => !c.problem) ?? null;
  } catch {
    return null;
  }
}

export function DueDateCard({ message, snoozed }: { message: MessageDetail; snoozed?: () => void }) {
  const dueAt = message.due_at;
  const [calendar, setCalendar] = useState<Calendar | null>(null);
  const { busy, problem, run: runBusy } = useBusyRun();
  const [done, setDone] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void calendarTarget().then((c) => live && setCalendar(c));
    return () => {
      live = false;
    };
  }, []);
  if (!dueCardShown(dueAt)) return null;
  const day = dueDay(dueAt);

  const run = (work: () => Promise<string>) => runBusy(async () => setDone(await work()));
  const remind = () =>
    run(async () => {
      await api.threadSnooze(message.account_id, message.thread_id, dayBeforeAt(dueAt));
      snoozed?.();
      return translate("Snoozed: it leaves your inbox now and comes back the morning before.");
    });
  const addToCalendar = (target: Calendar) =>
    run(async () => {
      const starts = day.getTime() / 1000;
      const who = message.from.name || message.from.address;
      await calendarApi.save({
        calendar_id: target.id,
        title: message.subject || translate("From an email"),
        location: "",
        notes: translate("From an email from {0}", { 0: who }),
        starts,
        ends: starts + DAY_S,
        all_day: true,
      });
      return translate("Added to your calendar.");
    });

  return (
    <div class="due-card" data-note="due">
      <Icon icon={CalendarClock} size="s" />
      <div class="due-card-main">
        <div>
          {translate("Asks for this by")} <strong>{dateFormat("dueDay", { weekday: "long", day: "numeric", month: "long" }).format(day)}</strong>
        </div>
        {done ? (
          <p class="due-card-done" role="status">
            {done}
          </p>
        ) : (
          <div class="due-card-actions">
            <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => void remind()}>
              {translate("Remind me the day before")}
            </button>
            {calendar && (
              <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => void addToCalendar(calendar)}>
                {translate("Add to calendar")}
              </button>
            )}
            {busy && <Spinner />}
          </div>
        )}
        {problem && (
          <p class="due-card-problem" role="alert">
            {problem}
          </p>
        )}
      </div>
    </div>
  );
}
