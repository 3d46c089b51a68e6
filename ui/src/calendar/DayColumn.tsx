// The chosen day beside the grid: its date, the load problems, its events (all day first, then
// the schedule) and the accounts whose calendars can be connected.
import { CalendarDays } from "lucide-preact";
import type { Calendar, CanConnect, Occurrence } from "../generated/records";
import { Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { dateFormat } from "../lib";
import { dayOf } from "./calendarMath";
import { EventCard } from "./EventCard";

export function DayColumn({
  day,
  today,
  events,
  error,
  calendars,
  connectable,
  connecting,
  connectError,
  open,
  create,
  connect,
}: {
  day: string;
  today: string;
  events: readonly Occurrence[];
  error: string | null;
  calendars: readonly Calendar[];
  connectable: readonly CanConnect[];
  /** The account whose calendar is being connected. */
  connecting: number | null;
  connectError: string | null;
  open: (o: Occurrence) => void;
  create: () => void;
  connect: (accountId: number) => void;
}) {
  const date = dayOf(day);
  const allDay = events.filter((o) => o.all_day);
  const timed = events.filter((o) => !o.all_day);
  const cards = (list: readonly Occurrence[]) => (
    <div class="calendar-cards">
      {list.map((o) => (
        <EventCard key={`${o.event_id}:${o.starts}`} occurrence={o} open={open} />
      ))}
    </div>
  );
  return (
    <aside class="calendar-day" aria-label={translate("Selected day")}>
      <header class="calendar-day-head">
        <span class="calendar-day-weekday">{day === today ? translate("Today") : dateFormat("cal-weekday", { weekday: "long" }).format(date)}</span>
        <span class="calendar-day-date">{dateFormat("cal-date", { day: "numeric", month: "long", year: "numeric" }).format(date)}</span>
      </header>
      {error && (
        <p class="calendar-problem" role="alert">
          {error}
        </p>
      )}
      {calendars
        .filter((c) => c.problem)
        .map((c) => (
          <p key={c.id} class="calendar-problem">
            {translate("{0} couldn't refresh: {1}", { 0: c.name, 1: c.problem ?? "" })}
          </p>
        ))}
      {events.length === 0 ? (
        <div class="calendar-nothing">
          <p>{translate("Nothing planned")}</p>
          <button type="button" class="btn btn-sm btn-secondary" onClick={create}>
            {translate("Add an event")}
          </button>
        </div>
      ) : (
        <>
          {allDay.length > 0 && <h3 class="calendar-day-label">{translate("All day")}</h3>}
          {allDay.length > 0 && cards(allDay)}
          {allDay.length > 0 && timed.length > 0 && <h3 class="calendar-day-label">{translate("Schedule")}</h3>}
          {timed.length > 0 && cards(timed)}
        </>
      )}
      {connectable.length > 0 && (
        <section class="calendar-connect">
          <h3 class="calendar-day-label">{translate("Connect a calendar")}</h3>
          <p class="calendar-connect-intro">{translate("See events from your inboxes here.")}</p>
          {connectable.map((a) => (
            <div key={a.account_id} class="calendar-connect-row">
              <Icon icon={CalendarDays} size="s" />
              <span class="calendar-connect-address">{a.email}</span>
              <button type="button" class="btn btn-sm btn-secondary" disabled={connecting !== null} onClick={() => connect(a.account_id)}>
                {connecting !== null ? <Spinner /> : null}
                {translate("Connect")}
              </button>
            </div>
          ))}
          {connectError && (
            <p class="calendar-problem" role="alert">
              {connectError}
            </p>
          )}
        </section>
      )}
    </aside>
  );
}
