// Purchases › Subscriptions: what the user pays for again and again, worked out by the engine from
// receipts and renewal emails, with the user's own corrections and hand-added entries; the
// totals, what renews this week, the list by status, and adding, editing and hiding entries.
import type { ComponentChildren } from "preact";
import { ArrowUpDown, Menu } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Avatar, DropdownMenu, Icon, IconButton, MenuItem, ProblemLine, Spinner } from "../components";
import type { Account, ChangeInput, Subscription, Subscriptions } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { SearchBox } from "../search/SearchViews";
import { PurchasesTabs } from "../thread-list/Tabs";
import { SubscriptionDialog } from "./SubscriptionDialog";
import { type RowActions, SubscriptionRow } from "./SubscriptionRow";
import { type SortName, SubscriptionSorts, cards, currencyTotals, matching, priceText, readSort, sections, sortSubscriptions, writeSort } from "./texts";
import "./subscriptions.css";

export interface SubscriptionsViewProps {
  accounts: readonly Account[];
  onReceipts: () => void;
  /** Shows the mail of the entry's senders, coming back here. */
  onEmails: (s: Subscription) => void;
  onNotice: (text: string) => void;
  /** Where the host's Ctrl+F finds the search field. */
  searchRef?: { current: HTMLInputElement | null };
  onPhoneNav?: () => void;
}

export function SubscriptionsView({ accounts, onReceipts, onEmails, onNotice, searchRef, onPhoneNav }: SubscriptionsViewProps) {
  const [answer, setAnswer] = useState<Subscriptions | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [editing, setEditing] = useState<Subscription | "new" | null>(null);
  const [hiddenOpen, setHiddenOpen] = useState(false);
  const [endedOpen, setEndedOpen] = useState(false);
  const [text, setText] = useState("");
  const [sort, setSort] = useState<SortName>(readSort);
  const alive = useRef(true);
  const field = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    alive.current = true;
    void run(() => api.subscriptions());
    return () => {
      alive.current = false;
    };
  }, []);

  /** Runs a command that answers the list, and shows what it answers; true when it worked. */
  async function run(command: () => Promise<unknown>): Promise<boolean> {
    try {
      const got = (await command()) as Subscriptions;
      if (!alive.current) return false;
      setAnswer(got);
      setProblem(null);
      return true;
    } catch (failure) {
      if (alive.current) setProblem(messageOf(failure));
      return false;
    }
  }

  const holdField = (el: HTMLInputElement | null) => {
    // The host's field is ours only while this view is drawn; another view's field may have
    // taken it meanwhile.
    if (searchRef) {
      if (el) searchRef.current = el;
      else if (searchRef.current === field.current) searchRef.current = null;
    }
    field.current = el;
  };

  const act: RowActions = {
    edit: (s) => setEditing(s),
    change: (s, edit: ChangeInput) => void run(() => api.subscriptionEdit(s.key, edit)),
    remove: (s) => void run(() => api.subscriptionRemove(s.key)),
    hide: (s) =>
      void run(() => api.subscriptionEdit(s.key, { hidden: true })).then((done) => {
        if (done) onNotice(translate("{name} won't show as a subscription.", { name: s.name }));
      }),
    emails: onEmails,
  };

  const chooseSort = (next: SortName) => {
    setSort(next);
    writeSort(next);
  };

  const items = answer?.items ?? [];
  const hidden = answer?.hidden ?? [];
  const now = Date.now();
  return (
    <div class="subs">
      <header class="list-header subs-head" data-drag-region="">
        {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={onPhoneNav} />}
        <h1 class="list-title">{translate("Purchases")}</h1>
        <div class="subs-search">
          <SearchBox
            value={text}
            busy={false}
            aiOn={false}
            focusOnShow={false}
            label={translate("Search subscriptions")}
            inputRef={holdField}
            onChange={setText}
            onSubmit={() => {}}
            onClear={() => setText("")}
          />
        </div>
        <DropdownMenu
          label={translate("Sort by")}
          align="end"
          trigger={(props) => (
            <button {...props} type="button" class="btn btn-sm btn-ghost" aria-label={translate("Sort by")}>
              <Icon icon={ArrowUpDown} size="s" />
              {translate(SubscriptionSorts.find((s) => s.value === sort)!.label)}
            </button>
          )}
        >
          {(close) =>
            SubscriptionSorts.map((s) => (
              <MenuItem
                key={s.value}
                label={translate(s.label)}
                trailing={s.value === sort ? <span class="subs-chosen" aria-hidden="true">✓</span> : undefined}
                action={() => {
                  close();
                  chooseSort(s.value);
                }}
              />
            ))
          }
        </DropdownMenu>
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => setEditing("new")}>
          {translate("Add")}
        </button>
      </header>
      <PurchasesTabs on="subscriptions" onReceipts={onReceipts} onSubscriptions={() => {}} />
      <ProblemLine text={problem} />
      <div class="subs-body">
        {answer === null ? (
          <div class="subs-loading" role="status" aria-label={translate("Loading")}>
            <Spinner />
          </div>
        ) : (
          <>
            {items.length === 0 ? (
              <Empty title={translate("No subscriptions found yet")} text={translate("They show here from your receipts and renewal emails. Add any that don't send emails.")} />
            ) : (
              <Cards items={items} now={now} />
            )}
            <List items={items} text={text} sort={sort} accounts={accounts} now={now} act={act} endedOpen={endedOpen} toggleEnded={() => setEndedOpen(!endedOpen)} />
            {hidden.length > 0 && (
              <Fold label={translate("Not subscriptions")} count={hidden.length} open={hiddenOpen} toggle={() => setHiddenOpen(!hiddenOpen)}>
                <ul class="subs-rows">
                  {hidden.map((s) => (
                    <li key={s.key} class="sub-row sub-row-hidden" data-key={s.key}>
                      <Avatar name={s.name} address={s.addresses[0]} size="m" />
                      <div class="sub-row-main">
                        <div class="sub-row-name">
                          <span>{s.name}</span>
                        </div>
                        <div class="sub-row-status">{priceText(s)}</div>
                      </div>
                      <button type="button" class="btn btn-sm btn-secondary" onClick={() => void run(() => api.subscriptionEdit(s.key, { hidden: false }))}>
                        {translate("It is one")}
                      </button>
                    </li>
                  ))}
                </ul>
              </Fold>
            )}
            {items.length > 0 && (
              <p class="subs-foot">{translate("Worked out from your receipts and renewal emails, on this computer. Prices and dates may be off, so check anything that matters.")}</p>
            )}
          </>
        )}
      </div>
      {editing !== null && (
        <SubscriptionDialog
          entry={editing === "new" ? null : editing}
          mainCurrency={currencyTotals(items)[0]?.currency ?? null}
          onClose={() => setEditing(null)}
          onSaved={(got) => {
            setAnswer(got);
            setProblem(null);
            setEditing(null);
          }}
        />
      )}
    </div>
  );
}

function Empty({ title, text }: { title: string; text: string }) {
  return (
    <div class="subs-empty">
      <p class="subs-empty-title">{title}</p>
      <p>{text}</p>
    </div>
  );
}

function Cards({ items, now }: { items: readonly Subscription[]; now: number }) {
  const c = cards(items, now);
  const card = (label: string, value: string, line: string | null) => (
    <div class="subs-card" role="group" aria-label={label}>
      <span class="subs-card-label">{label}</span>
      <span class="subs-card-value">{value}</span>
      {line !== null && <span class="subs-card-line">{line}</span>}
    </div>
  );
  return (
    <div class="subs-cards">
      {card(translate("Per month"), c.month, c.monthMore)}
      {card(translate("Per year"), c.year, null)}
      {card(translate("Paying for"), String(c.payingFor), translate("subscriptions"))}
      {card(translate("Next 7 days"), c.week, c.weekLine)}
    </div>
  );
}

function List({
  items,
  text,
  sort,
  accounts,
  now,
  act,
  endedOpen,
  toggleEnded,
}: {
  items: readonly Subscription[];
  text: string;
  sort: SortName;
  accounts: readonly Account[];
  now: number;
  act: RowActions;
  endedOpen: boolean;
  toggleEnded: () => void;
}) {
  if (items.length === 0) return null;
  const shown = sortSubscriptions(matching(items, text), sort);
  if (shown.length === 0) return <Empty title={translate("No subscriptions match")} text={translate("Try another name, or clear the search.")} />;
  const { needs, renewing, ending, ended } = sections(shown);
  const rows = (list: Subscription[]) => (
    <ul class="subs-rows">
      {list.map((s) => (
        <SubscriptionRow key={s.key} s={s} accounts={accounts} now={now} act={act} />
      ))}
    </ul>
  );
  const section = (title: string, list: Subscription[]) =>
    list.length > 0 && (
      <section class="subs-section" aria-label={title}>
        <h2 class="subs-section-title">{title}</h2>
        {rows(list)}
      </section>
    );
  return (
    <>
      {section(translate("Needs a look"), needs)}
      {section(translate("Renewing"), renewing)}
      {section(translate("Ending"), ending)}
      {ended.length > 0 && (
        <Fold label={translate("Cancelled")} count={ended.length} open={endedOpen} toggle={toggleEnded}>
          {rows(ended)}
        </Fold>
      )}
    </>
  );
}

function Fold({ label, count, open, toggle, children }: { label: string; count: number; open: boolean; toggle: () => void; children: ComponentChildren }) {
  return (
    <section class="subs-section subs-fold">
      <button type="button" class="subs-fold-button" aria-expanded={open} onClick={toggle}>
        {`${label} · ${count}`}
      </button>
      {open && children}
    </section>
  );
}
