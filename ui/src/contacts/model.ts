// The contacts screen's rules kept apart from its drawing: the typed lists of the editor, the
// name a card shows, the line about the mail shared, and the page-wide copy of the full list.
import type { PeopleRow, PersonCard } from "../generated/records";
import { translate } from "../i18n";
import { formatNumber } from "../lib";
import { dateFormat } from "../lib/format";

/** The addresses or phone numbers typed into a box: one per line or separated by commas. */
export function splitEntries(text: string): string[] {
  return text
    .split(/[\r\n,]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** A row's key and the address its card is about. */
export function firstAddress(row: Pick<PeopleRow, "emails">): string {
  return row.emails[0] ?? "";
}

/** The name a card shows: the saved one, else the one used most in mail, else the row's, else the address. */
export function shownName(card: PersonCard | null, row: PeopleRow): string {
  const saved = card?.person?.name.trim() ?? "";
  if (saved) return saved;
  const fromMail = card?.name_from_mail.trim() ?? "";
  if (fromMail) return fromMail;
  return row.name.trim() || firstAddress(row);
}

function day(seconds: number): string {
  return dateFormat("contact-day", { day: "numeric", month: "long", year: "numeric" }).format(new Date(seconds * 1000));
}

/** The fine line about the mail exchanged, or null when there is none. */
export function togetherLine(card: Pick<PersonCard, "count" | "first_at" | "last_at">): string | null {
  const count = Number(card.count) || 0;
  if (count <= 0 || card.last_at === null) return null;
  const last = day(card.last_at);
  if (count === 1) return translate("1 email together, on {day}.", { day: last });
  const first = day(card.first_at ?? card.last_at);
  const n = formatNumber(count);
  return first === last ? translate("{n} emails together, on {day}.", { n, day: last }) : translate("{n} emails together, from {first} to {last}.", { n, first, last });
}

// The full list as last loaded, shown at once when Contacts opens again while it reloads. It
// lives as long as the main window's frame.
let fullList: PeopleRow[] | null = null;

export const contactsCache = {
  get: (): PeopleRow[] | null => fullList,
  set: (rows: PeopleRow[]): void => {
    fullList = rows;
  },
  /** The frame was torn down (sign-out, a restart of the frame): another user's list must not show. */
  clear: (): void => {
    fullList = null;
  },
};
