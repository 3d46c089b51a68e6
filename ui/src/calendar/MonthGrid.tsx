// The month as six weeks of day cells, each with up to three chips and the count of the rest.
import type { Occurrence } from "../generated/records";
import { translate } from "../i18n";
import { dateFormat } from "../lib";
import { cellChips, chipTime, dayOf, shownTitle } from "./calendarMath";

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

export function MonthGrid({
  days,
  month,
  today,
  chosen,
  byDay,
  choose,
  create,
}: {
  days: readonly string[];
  /** The shown month, as "YYYY-MM". */
  month: string;
  today: string;
  chosen: string;
  byDay: Map<string, Occurrence[]>;
  choose: (day: string) => void;
  create: (day: string) => void;
}) {
  const longDate = dateFormat("cal-long", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  const weeks = Array.from({ length: Math.ceil(days.length / 7) }, (_, w) => days.slice(w * 7, w * 7 + 7));
  return (
    <div class="calendar-grid" role="grid" aria-label={translate("Calendar")}>
      <div class="calendar-weekdays" role="row">
        {WEEKDAYS.map((d) => (
          <span key={d} role="columnheader" class="calendar-weekday">
            {translate(d)}
          </span>
        ))}
      </div>
      {weeks.map((week) => (
        <div class="calendar-week" role="row" key={week[0]}>
          {week.map((day, i) => {
            const { chips, more } = cellChips(byDay.get(day) ?? []);
            return (
              <button
                type="button"
                key={day}
                role="gridcell"
                class="calendar-cell"
                aria-label={longDate.format(dayOf(day))}
                aria-selected={day === chosen}
                data-other={day.slice(0, 7) !== month ? "" : undefined}
                data-today={day === today ? "" : undefined}
                data-weekend={i >= 5 ? "" : undefined}
                data-day={day}
                onClick={() => choose(day)}
                onDblClick={() => create(day)}
              >
                <span class="calendar-date">{Number(day.slice(8))}</span>
                <span class="calendar-chips">
                  {chips.map((o) => (
                    <span
                      key={`${o.event_id}:${o.starts}`}
                      class={o.all_day ? "event-chip event-chip-allday calendar-chip" : "event-chip calendar-chip"}
                      style={{ "--h": o.hue }}
                      dir="auto"
                    >
                      {o.all_day ? shownTitle(o.title) : `${chipTime(o.starts)} ${shownTitle(o.title)}`}
                    </span>
                  ))}
                  {more > 0 && <span class="calendar-more">{translate("{n} more", { n: more })}</span>}
                </span>
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}
