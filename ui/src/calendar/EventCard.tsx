// One occurrence in the day column: a bar in its calendar's colour, the title, when and where,
// and the user's answer when they declined or said maybe.
import type { Occurrence } from "../generated/records";
import { translate } from "../i18n";
import { shortTime, shownTitle } from "./calendarMath";

/** The meta line: the times joined by " – " (or "All day"), then " · " and the place. */
export function eventMeta(o: Occurrence): string {
  const when = o.all_day ? translate("All day") : `${shortTime(o.starts)} – ${shortTime(o.ends)}`;
  const where = shownTitle(o.location.trim());
  return where ? `${when} · ${where}` : when;
}

export function EventCard({ occurrence: o, open }: { occurrence: Occurrence; open: (o: Occurrence) => void }) {
  const status = o.my_status.toUpperCase();
  const declined = status === "DECLINED";
  return (
    <button type="button" class="event-card" style={{ "--h": o.hue }} data-declined={declined ? "" : undefined} onClick={() => open(o)}>
      <span class="event-card-title" dir="auto">
        {shownTitle(o.title)}
      </span>
      <span class="event-card-meta" dir="auto">
        {eventMeta(o)}
      </span>
      {declined ? (
        <span class="pill event-card-pill">{translate("Declined")}</span>
      ) : status === "TENTATIVE" ? (
        <span class="pill event-card-pill">{translate("Maybe")}</span>
      ) : null}
    </button>
  );
}
