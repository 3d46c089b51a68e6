// The event dialog: a new event, or an opened occurrence to change or delete. Start and end are
// kept as local date and time texts; save turns them into Unix seconds.
import { useRef, useState } from "preact/hooks";
import type { Calendar, EventInputInput, Occurrence } from "../generated/records";
import { ConfirmDialog, Dialog } from "../components";
import { translate } from "../i18n";
import { calendarApi, messageOf } from "../lib";
import { ChoiceMenu, Switch } from "../settings/blocks";
import { type EditorTimes, lengthText, moveStart, rangeWrong, savedTimes, timesFrom, timesOf } from "./calendarMath";

/** The repeat choices, as sent and as shown. */
export const REPEATS = [
  { value: "none", label: "Doesn't repeat" },
  { value: "daily", label: "Every day" },
  { value: "weekly", label: "Every week" },
  { value: "monthly", label: "Every month" },
  { value: "yearly", label: "Every year" },
] as const;

export function EventEditor({
  occurrence: o,
  start,
  calendars,
  close,
  changed,
}: {
  /** The opened occurrence, or null for a new event. */
  occurrence: Occurrence | null;
  /** A new event's start and end. */
  start: { starts: Date; ends: Date };
  calendars: readonly Calendar[];
  close: () => void;
  /** Saved or deleted: the view reloads. */
  changed: () => void;
}) {
  const [title, setTitle] = useState(o?.title ?? "");
  const [location, setLocation] = useState(o?.location ?? "");
  const [notes, setNotes] = useState(o?.notes ?? "");
  const [times, setTimes] = useState<EditorTimes>(() => (o ? timesOf(o) : timesFrom(start.starts, start.ends)));
  const [repeat, setRepeat] = useState("none");
  const [calendarId, setCalendarId] = useState<number | null>(o?.calendar_id ?? calendars[0]?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

  const readOnly = o?.is_override === true;
  const wrong = rangeWrong(times);
  const length = lengthText(times);
  const calendar = calendars.find((c) => c.id === calendarId);
  const canSave = !busy && !readOnly && calendar !== undefined && title.trim() !== "" && !wrong;

  const save = async () => {
    if (!canSave || !calendar) return;
    const { starts, ends } = savedTimes(times);
    const event: EventInputInput = {
      id: o ? o.event_id : null,
      calendar_id: calendar.id,
      title,
      location,
      notes,
      all_day: times.allDay,
      starts,
      ends,
      ...(o ? {} : { repeat }),
      // A repeating event is changed from the time that was opened: the core moves every time by as much.
      ...(o?.repeats ? { occurrence: o.starts } : {}),
    };
    setBusy(true);
    setProblem(null);
    try {
      await calendarApi.save(event);
      close();
      changed();
    } catch (failure) {
      setProblem(messageOf(failure));
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!o) return;
    setAsking(false);
    setBusy(true);
    setProblem(null);
    try {
      await calendarApi.remove(o.event_id);
      close();
      changed();
    } catch (failure) {
      setProblem(messageOf(failure));
      setBusy(false);
    }
  };

  const people = o ? o.attendees.map((a) => a.name.trim() || a.address).join(", ") : "";
  const showPeople = o !== null && ((o.organizer ?? "").trim() !== "" || o.attendees.length > 0);
  const field = (label: string, control: preact.ComponentChildren) => (
    <label class="event-row">
      <span class="event-row-label">{label}</span>
      {control}
    </label>
  );

  return (
    <>
      <Dialog
        title={o ? translate("Event") : translate("New event")}
        class="event-dialog"
        close={close}
        submit={() => void save()}
        initialFocus={o ? undefined : titleRef}
        footer={
          <>
            {o && !readOnly && (
              <button type="button" class="btn btn-ghost event-delete" disabled={busy} onClick={() => setAsking(true)}>
                {translate("Delete")}
              </button>
            )}
            <button type="submit" class="btn btn-primary" disabled={!canSave}>
              {o ? translate("Save") : translate("Add event")}
            </button>
          </>
        }
      >
        <fieldset class="event-fields" disabled={readOnly}>
          {field(
            translate("Event name"),
            <input ref={titleRef} class="input" dir="auto" placeholder={translate("Add a title")} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />,
          )}
          <div class="event-row">
            <span class="event-row-label">{translate("Starts")}</span>
            <input
              type="date"
              class="input"
              aria-label={translate("Starts")}
              value={times.startDate}
              onInput={(e) => setTimes(moveStart(times, e.currentTarget.value, times.startTime))}
            />
            {!times.allDay && (
              <input
                type="time"
                class="input"
                aria-label={translate("Start time")}
                value={times.startTime}
                onInput={(e) => setTimes(moveStart(times, times.startDate, e.currentTarget.value))}
              />
            )}
          </div>
          <div class="event-row">
            <span class="event-row-label">{translate("Ends")}</span>
            <input type="date" class="input" aria-label={translate("Ends")} value={times.endDate} onInput={(e) => setTimes({ ...times, endDate: e.currentTarget.value })} />
            {!times.allDay && (
              <input
                type="time"
                class="input"
                aria-label={translate("End time")}
                value={times.endTime}
                onInput={(e) => setTimes({ ...times, endTime: e.currentTarget.value })}
              />
            )}
          </div>
          {length && <p class="event-length">{length}</p>}
          {wrong && (
            <p class="event-warning" role="alert">
              {translate("It ends before it starts.")}
            </p>
          )}
          <div class="event-row">
            <span class="event-row-label">{translate("All day")}</span>
            <Switch on={times.allDay} label={translate("All day")} disabled={readOnly} change={(allDay) => setTimes({ ...times, allDay })} />
          </div>
          {!o ? (
            <div class="event-row">
              <span class="event-row-label">{translate("Repeats")}</span>
              <ChoiceMenu label={translate("Repeats")} options={REPEATS.map((r) => ({ value: r.value, label: translate(r.label) }))} value={repeat} choose={setRepeat} />
            </div>
          ) : o.repeats ? (
            <p class="event-note">{translate("Repeats. Changes apply to every time.")}</p>
          ) : null}
          <div class="event-row">
            <span class="event-row-label">{translate("Calendar")}</span>
            <span class="event-swatch" style={{ "--h": calendar?.hue ?? 0 }} aria-hidden="true" />
            {!o && calendars.length > 1 ? (
              <ChoiceMenu
                label={translate("Calendar")}
                options={calendars.map((c) => ({ value: String(c.id), label: c.name }))}
                value={String(calendarId)}
                choose={(v) => setCalendarId(Number(v))}
              />
            ) : (
              <span class="event-calendar-name">{calendar?.name ?? ""}</span>
            )}
          </div>
          {field(
            translate("Where"),
            <input class="input" dir="auto" placeholder={translate("Add a place")} value={location} onInput={(e) => setLocation(e.currentTarget.value)} />,
          )}
          {showPeople && (
            <div class="event-row event-people">
              <span class="event-row-label">{translate("Organised by")}</span>
              <span dir="auto">{o?.organizer ?? ""}</span>
              {people && (
                <span class="event-attendees" dir="auto">
                  {people}
                </span>
              )}
            </div>
          )}
          {field(
            translate("Notes"),
            <textarea class="input" dir="auto" rows={3} placeholder={translate("Add notes")} value={notes} onInput={(e) => setNotes(e.currentTarget.value)} />,
          )}
        </fieldset>
        {readOnly && <p class="event-note">{translate("This is one changed time of a repeating event. Change it in the calendar it came from.")}</p>}
        {problem && (
          <p class="event-problem" role="alert">
            {problem}
          </p>
        )}
      </Dialog>
      {asking && o && (
        <ConfirmDialog
          danger
          title={translate("Delete {0}?", { 0: o.title })}
          body={o.repeats ? translate("Every time it repeats will go too.") : translate("This can't be undone.")}
          keepLabel={translate("Keep")}
          confirmLabel={translate("Yes, delete")}
          keep={() => setAsking(false)}
          confirm={() => void remove()}
        />
      )}
    </>
  );
}
