// What is known about one person of the list: the saved entry or what the mail says, how much
// mail is shared, and the ways to write to them, see that mail, or save and edit the entry.
import { useEffect, useState } from "preact/hooks";
import { Avatar } from "../components";
import type { PeopleRow, Person, PersonCard, PersonInput } from "../generated/records";
import { translate } from "../i18n";
import { messageOf, peopleApi } from "../lib";
import { ContactEditor, Problem } from "./ContactEditor";
import { firstAddress, shownName, togetherLine } from "./model";

export function ContactCard({
  row,
  onWrite,
  onEmailsWith,
  onChanged,
}: {
  row: PeopleRow;
  onWrite: (address: string) => void;
  onEmailsWith: (addresses: string[], name: string) => void;
  /** An entry was saved or deleted: the list loads again. */
  onChanged: () => void;
}) {
  const address = firstAddress(row);
  const [card, setCard] = useState<PersonCard | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let live = true;
    setError(null);
    peopleApi.get(address).then(
      (answer) => live && setCard(answer as PersonCard),
      (failure) => live && setError(messageOf(failure)),
    );
    return () => {
      live = false;
    };
  }, [address, round]);
  useEffect(() => setEditing(false), [address]);

  const person: Person | null = card?.person ?? null;
  const name = shownName(card, row);
  if (editing) {
    const entry: PersonInput = person
      ? { id: person.id, name: person.name, emails: person.emails, phones: person.phones, company: person.company, notes: person.notes }
      : { id: null, name, emails: row.emails, phones: [], company: row.company, notes: "" };
    const done = () => {
      setEditing(false);
      setRound((r) => r + 1);
      onChanged();
    };
    return <ContactEditor entry={entry} onSaved={done} onCancel={() => setEditing(false)} onDeleted={done} />;
  }

  const addresses = person ? person.emails : row.emails;
  const line = card ? togetherLine(card) : null;
  return (
    <article class="contact-card">
      <header class="contact-card-head">
        <Avatar size="m" name={name} address={address} />
        <div class="contact-card-names">
          <h2 class="contact-card-name">{name}</h2>
          {person?.company && <p class="contact-card-company">{person.company}</p>}
        </div>
      </header>
      <Problem text={error} />
      <div class="contact-card-actions">
        <button type="button" class="btn btn-sm btn-primary" onClick={() => onWrite(address)}>
          {translate("Write")}
        </button>
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => onEmailsWith(person ? person.emails : [address], name)}>
          {translate("Emails with them")}
        </button>
        <button type="button" class="btn btn-sm btn-secondary" disabled={card === null} onClick={() => setEditing(true)}>
          {person ? translate("Edit") : translate("Save as contact")}
        </button>
      </div>
      <ul class="contact-card-details">
        {addresses.map((a) => (
          <li key={`e:${a}`} class="contact-card-detail">
            {a}
          </li>
        ))}
        {(person?.phones ?? []).map((p) => (
          <li key={`p:${p}`} class="contact-card-detail">
            {p}
          </li>
        ))}
      </ul>
      {person?.notes && <p class="contact-card-notes">{person.notes}</p>}
      {line && <p class="contact-card-together">{line}</p>}
    </article>
  );
}
