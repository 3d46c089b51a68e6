// Today's events above All Inbox in the full layout, with Join shortly before a video call.
import { Video } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import type { Occurrence } from "../generated/records";
import { Icon } from "../components";
import { translate } from "../i18n";
import { calendarApi } from "../lib";
import { DAY_SECONDS, joinLink, shownTitle, stripEvents, stripWhen } from "./calendarMath";
import "./calendar.css";

/** How often the strip asks again, and takes the time again. */
export const STRIP_REFRESH_MS = 60_000;

export function TodayStrip() {
  const [state, setState] = useState<{ list: Occurrence[]; now: number }>({ list: [], now: Date.now() / 1000 });
  useEffect(() => {
    let gone = false;
    const refresh = () => {
      const now = new Date();
      const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000;
      calendarApi.events(midnight, midnight + DAY_SECONDS).then(
        (answer) => gone || setState({ list: Array.isArray(answer) ? (answer as Occurrence[]) : [], now: now.getTime() / 1000 }),
        // A failure keeps the last list; the clock still moves on.
        () => gone || setState((s) => ({ list: s.list, now: now.getTime() / 1000 })),
      );
    };
    refresh();
    const timer = setInterval(refresh, STRIP_REFRESH_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);

  const shown = stripEvents(state.list, state.now);
  if (shown.length === 0) return null;
  return (
    <ul class="today-strip" aria-label={translate("Today's calendar")}>
      {shown.map((o) => {
        const running = !o.all_day && o.starts <= state.now && state.now < o.ends;
        const link = joinLink(o, state.now);
        return (
          <li key={`${o.event_id}:${o.starts}`} class="today-event" style={{ "--h": o.hue }} data-now={running ? "" : undefined}>
            <span class="today-event-when">{stripWhen(o, state.now)}</span>
            <span class="today-event-title" dir="auto">
              {o.title.trim() ? shownTitle(o.title) : translate("(no title)")}
            </span>
            {link && (
              <a class="btn btn-sm btn-primary today-join" href={link} target="_blank" rel="noopener noreferrer">
                <Icon icon={Video} size="s" />
                {translate("Join")}
              </a>
            )}
          </li>
        );
      })}
    </ul>
  );
}
