// The form that makes or changes one address-book entry.
import { useState } from "preact/hooks";
import { Spinner } from "../components";
import type { Person, PersonInput } from "../generated/records";
import { translate } from "../i18n";
import { messageOf, peopleApi } from "../lib";
import { splitEntries } from "./model";

export function ContactEditor({
  entry,
  onSaved,
  onCancel,
  onDeleted,
}: {
  /** A saved entry (with its id) or the fields a new one starts with (id null). */
  entry: PersonInput;
  onSaved: (person: Person) => void;
  onCancel: () => void;
  onDeleted: () => void;
}) {
  const [name, setName] = useState(entry.name);
  const [emails, setEmails] = useState(entry.emails.join("\n"));
  const [phones, setPhones] = useState(entry.phones.join("\n"));
  const [company, setCompany] = useState(entry.company);
  const [notes, setNotes] = useState(entry.notes);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const saved = entry.id !== null;

  const save = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const person = (await peopleApi.save({
        id: entry.id,
        name: name.trim(),
        emails: splitEntries(emails),
        phones: splitEntries(phones),
        company: company.trim(),
        notes,
      })) as Person;
      onSaved(person);
    } catch (failure) {
      setError(messageOf(failure));
      setBusy(false);
    }
  };

  const remove = async () => {
    if (entry.id === null) return;
    setBusy(true);
    setError(null);
    try {
      await peopleApi.remove(entry.id);
      onDeleted();
    } catch (failure) {
      setError(messageOf(failure));
      setBusy(false);
    }
  };

  const text = (set: (v: string) => void) => (e: Event) => set((e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value);
  return (
    <form class="contact-editor" onSubmit={(e) => void save(e)}>
      <h2 class="contact-editor-title">{saved ? translate("Edit contact") : translate("New contact")}</h2>
      <fieldset class="contact-editor-fields" disabled={busy}>
        <label class="field">
          <span>{translate("Name")}</span>
          <input class="input" value={name} autoFocus onInput={text(setName)} />
        </label>
        <label class="field">
          <span>{translate("Email addresses, one per line")}</span>
          <textarea rows={2} spellcheck={false} value={emails} onInput={text(setEmails)} />
        </label>
        <label class="field">
          <span>{translate("Phone numbers, one per line")}</span>
          <textarea rows={2} spellcheck={false} value={phones} onInput={text(setPhones)} />
        </label>
        <label class="field">
          <span>{translate("Company")}</span>
          <input class="input" value={company} onInput={text(setCompany)} />
        </label>
        <label class="field">
          <span>{translate("Notes")}</span>
          <textarea rows={4} value={notes} onInput={text(setNotes)} />
        </label>
      </fieldset>
      <Problem text={error} />
      <div class="contact-editor-actions">
        <button type="submit" class="btn btn-sm btn-primary" disabled={busy}>
          {busy && <Spinner size="xs" />}
          {translate("Save")}
        </button>
        <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={onCancel}>
          {translate("Cancel")}
        </button>
        {saved && (
          <button type="button" class="btn btn-sm btn-danger contact-editor-delete" disabled={busy} onClick={() => void remove()}>
            {translate("Delete")}
          </button>
        )}
      </div>
    </form>
  );
}

/** A failure of the screen's commands, read out when it appears. */
export function Problem({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p class="contacts-problem" role="alert">
      {text}
    </p>
  );
}
