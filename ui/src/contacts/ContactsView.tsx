// Contacts: everyone in the address book and everyone the user exchanges mail with, searchable,
// with the chosen person's card (or the editor) beside the list, and vCard files in and out.
import { Menu } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Avatar, IconButton, Spinner } from "../components";
import type { PeopleExported, PeopleRow, Person, VcardImported } from "../generated/records";
import { translate } from "../i18n";
import { formatNumber, messageOf, peopleApi } from "../lib";
import { ContactCard } from "./ContactCard";
import { ContactEditor, Problem } from "./ContactEditor";
import { contactsCache, firstAddress } from "./model";
import "./contacts.css";

/** How long the search waits after the last change of its text. */
export const SEARCH_DELAY_MS = 150;

const NEW_ENTRY = { id: null, name: "", emails: [], phones: [], company: "", notes: "" };

export function ContactsView({
  onWrite,
  onEmailsWith,
  onPhoneNav,
}: {
  onWrite: (address: string) => void;
  onEmailsWith: (addresses: string[], name: string) => void;
  onPhoneNav?: () => void;
}) {
  const [query, setQuery] = useState("");
  const [rows, setRows] = useState<PeopleRow[] | null>(() => contactsCache.get());
  const [chosen, setChosen] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const queryRef = useRef("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Only the answer to the latest request is shown: an earlier search must not overwrite it.
  const asked = useRef(0);
  const chooser = useRef<HTMLInputElement>(null);

  const load = (text: string) => {
    const mine = ++asked.current;
    peopleApi.list(text).then(
      (answer) => {
        if (mine !== asked.current) return;
        const list = (Array.isArray(answer) ? answer : []) as PeopleRow[];
        setRows(list);
        setError(null);
        if (text === "") contactsCache.set(list);
      },
      (failure) => mine === asked.current && setError(messageOf(failure)),
    );
  };
  const reload = () => load(queryRef.current);

  useEffect(() => {
    reload();
    return () => {
      asked.current++;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const search = (text: string) => {
    setQuery(text);
    queryRef.current = text;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => load(text), SEARCH_DELAY_MS);
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Cleared so that choosing the same file again is a change too.
    input.value = "";
    if (!file) return;
    setNote(null);
    try {
      const counts = (await peopleApi.importVcard(await file.text())) as VcardImported;
      setError(null);
      setNote(translate("Added {added}, updated {updated}.", { added: formatNumber(counts.added), updated: formatNumber(counts.updated) }));
      reload();
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  const exportFile = async () => {
    setNote(null);
    try {
      const saved = (await peopleApi.exportFile()) as PeopleExported;
      setError(null);
      setNote(translate("Saved to Downloads as {name}.", { name: saved.name }));
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  const choose = (address: string) => {
    setChosen(address);
    setCreating(false);
  };
  const created = (person: Person) => {
    setCreating(false);
    reload();
    setChosen(person.emails[0] ?? null);
  };

  const chosenRow = chosen === null ? undefined : rows?.find((r) => firstAddress(r) === chosen);
  return (
    <div class="contacts">
      <div class="contacts-side">
        <header class="list-header contacts-head" data-drag-region="">
          {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={onPhoneNav} />}
          <h1 class="list-title">{translate("Contacts")}</h1>
          <div class="contacts-head-actions">
            <button type="button" class="btn btn-sm btn-ghost" onClick={() => chooser.current?.click()}>
              {translate("Import")}
            </button>
            <input
              ref={chooser}
              type="file"
              accept=".vcf,text/vcard"
              aria-label={translate("Import contacts")}
              hidden
              onChange={(e) => void importFile(e.currentTarget)}
            />
            <button type="button" class="btn btn-sm btn-ghost" onClick={() => void exportFile()}>
              {translate("Export")}
            </button>
            <button
              type="button"
              class="btn btn-sm btn-secondary"
              onClick={() => {
                setCreating(true);
                setChosen(null);
              }}
            >
              {translate("New contact")}
            </button>
          </div>
        </header>
        <div class="contacts-search">
          <input
            class="input"
            type="search"
            aria-label={translate("Search contacts")}
            placeholder={translate("Search by name, email or company")}
            value={query}
            onInput={(e) => search(e.currentTarget.value)}
          />
        </div>
        <Problem text={error} />
        {note && (
          <p class="contacts-note" role="status">
            {note}
          </p>
        )}
        <PeopleList rows={rows} chosen={chosen} choose={choose} />
      </div>
      <aside class="contacts-detail" aria-label={translate("Contact")}>
        {creating ? (
          <ContactEditor entry={NEW_ENTRY} onSaved={created} onCancel={() => setCreating(false)} onDeleted={() => setCreating(false)} />
        ) : chosenRow ? (
          <ContactCard key={chosen} row={chosenRow} onWrite={onWrite} onEmailsWith={onEmailsWith} onChanged={reload} />
        ) : (
          <p class="contacts-pick">{translate("Pick someone to see their details.")}</p>
        )}
      </aside>
    </div>
  );
}

function PeopleList({ rows, chosen, choose }: { rows: PeopleRow[] | null; chosen: string | null; choose: (address: string) => void }) {
  if (rows === null) {
    return (
      <div class="contacts-loading">
        <Spinner />
      </div>
    );
  }
  if (rows.length === 0) return <p class="contacts-empty">{translate("No one matches.")}</p>;
  return (
    <div class="contacts-list">
      <div class="contacts-columns" aria-hidden="true">
        <span>{translate("Name")}</span>
        <span>{translate("Emails")}</span>
      </div>
      <ul class="contacts-rows">
        {rows.map((row) => {
          const address = firstAddress(row);
          const label = row.name.trim() || address;
          const count = Number(row.count) || 0;
          return (
            <li key={address}>
              <button type="button" class="contacts-row" aria-current={address === chosen ? "true" : undefined} onClick={() => choose(address)}>
                <Avatar size="s" name={label} address={address} />
                <span class="contacts-row-text">
                  <span class="contacts-row-name">{label}</span>
                  <span class="contacts-row-line">{[row.company.trim(), address].filter((part) => part !== "").join(" · ")}</span>
                </span>
                {!row.saved && <span class="pill contacts-row-pill">{translate("From your mail")}</span>}
                {count > 0 && (
                  <span class="contacts-row-count" aria-label={translate("{n} emails", { n: formatNumber(count) })}>
                    {formatNumber(count)}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
