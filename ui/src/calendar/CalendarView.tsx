// The calendar: the month grid beside the chosen day, with the event dialog. Every calendar the
// core keeps shows here; the view only reads and writes through the calendar commands.
import { ChevronLeft, ChevronRight, Menu } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Calendar, CalendarList, CanConnect, Occurrence } from "../generated/records";
import { IconButton } from "../components";
import { translate } from "../i18n";
import { calendarApi, dateFormat, messageOf } from "../lib";
import { addMonths, byDay, dayKey, gridDays, gridRange, monthOf, newEventStart } from "./calendarMath";
import { DayColumn } from "./DayColumn";
import { EventEditor } from "./EventEditor";
import { MonthGrid } from "./MonthGrid";
import "./calendar.css";

interface Editing {
  occurrence: Occurrence | null;
  start: { starts: Date; ends: Date };
}

export function CalendarView({ notices, onPhoneNav }: { notices?: ComponentChildren; onPhoneNav?: () => void }) {
  const [month, setMonth] = useState(() => monthOf(new Date()));
  const [chosen, setChosen] = useState(() => dayKey(new Date()));
  const [calendars, setCalendars] = useState<Calendar[]>([]);
  const [connectable, setConnectable] = useState<CanConnect[]>([]);
  // The occurrences with the first day of the grid they were asked for: another month's answer
  // never fills this grid.
  const [shown, setShown] = useState<{ first: string; list: Occurrence[] }>({ first: "", list: [] });
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [connecting, setConnecting] = useState<number | null>(null);
  const [connectError, setConnectError] = useState<string | null>(null);
  // Each load takes a number; only the latest one's answer (or failure) is shown.
  const asked = useRef(0);

  const days = useMemo(() => gridDays(month), [month.getTime()]);
  const today = dayKey(new Date());

  const load = async () => {
    const mine = ++asked.current;
    const first = days[0] ?? "";
    const { from, to } = gridRange(days);
    try {
      const list = (await calendarApi.list()) as CalendarList;
      if (mine !== asked.current) return;
      setCalendars(list.calendars);
      setConnectable(list.can_connect);
      const events = (await calendarApi.events(from, to)) as Occurrence[];
      if (mine !== asked.current) return;
      setShown({ first, list: Array.isArray(events) ? events : [] });
      setError(null);
    } catch (failure) {
      if (mine === asked.current) setError(messageOf(failure));
    }
  };

  useEffect(() => {
    void load();
  }, [days]);
  // Answers that come after the view has gone are dropped.
  useEffect(() => () => void asked.current++, []);

  const buckets = useMemo(() => byDay(shown.first === days[0] ? shown.list : [], days), [shown, days]);

  const showMonth = (next: Date) => {
    const nextDays = gridDays(next);
    setMonth(next);
    // The chosen day stays while the grid shows it; otherwise the month's first day is chosen,
    // so the day column never lists a day whose events were not asked for.
    if (!nextDays.includes(chosen)) setChosen(dayKey(next));
  };
  const create = (day: string) => {
    setChosen(day);
    setEditing({ occurrence: null, start: newEventStart(day, new Date()) });
  };
  const connect = async (accountId: number) => {
    setConnecting(accountId);
    setConnectError(null);
    try {
      await calendarApi.connect(accountId);
    } catch (failure) {
      setConnectError(messageOf(failure));
    }
    setConnecting(null);
    void load();
  };

  const monthKey = dayKey(month).slice(0, 7);
  return (
    <div class="calendar">
      <div class="calendar-main">
        <header class="list-header calendar-head" data-drag-region="">
          {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={onPhoneNav} />}
          <h1 class="list-title calendar-title">{dateFormat("cal-month", { month: "long", year: "numeric" }).format(month)}</h1>
          <div class="calendar-head-actions">
            <IconButton icon={ChevronLeft} label={translate("Previous month")} action={() => showMonth(addMonths(month, -1))} />
            <IconButton icon={ChevronRight} label={translate("Next month")} action={() => showMonth(addMonths(month, 1))} />
            <button
              type="button"
              class="btn btn-sm btn-ghost"
              onClick={() => {
                setMonth(monthOf(new Date()));
                setChosen(dayKey(new Date()));
              }}
            >
              {translate("Today")}
            </button>
            <button type="button" class="btn btn-sm btn-primary" onClick={() => create(chosen)}>
              {translate("New event")}
            </button>
          </div>
        </header>
        {notices}
        <MonthGrid days={days} month={monthKey} today={today} chosen={chosen} byDay={buckets} choose={setChosen} create={create} />
      </div>
      <DayColumn
        day={chosen}
        today={today}
        events={buckets.get(chosen) ?? []}
        error={error}
        calendars={calendars}
        connectable={connectable}
        connecting={connecting}
        connectError={connectError}
        open={(o) => setEditing({ occurrence: o, start: { starts: new Date(o.starts * 1000), ends: new Date(o.ends * 1000) } })}
        create={() => create(chosen)}
        connect={(id) => void connect(id)}
      />
      {editing && (
        <EventEditor
          key={editing.occurrence ? `${editing.occurrence.event_id}:${editing.occurrence.starts}` : "new"}
          occurrence={editing.occurrence}
          start={editing.start}
          calendars={calendars}
          close={() => setEditing(null)}
          changed={() => void load()}
        />
      )}
    </div>
  );
}
