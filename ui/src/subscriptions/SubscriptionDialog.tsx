// Adding a subscription by hand (one that sends no emails) or correcting one the mail gave.
import { useRef, useState } from "preact/hooks";
import { Dialog, ProblemLine, Spinner } from "../components";
import type { ChangeInput, Subscription, Subscriptions } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { CurrencyChoices, type Period, Periods, dateFieldValue, readDateField, readPrice } from "./texts";

export function SubscriptionDialog({
  entry,
  mainCurrency,
  onSaved,
  onClose,
}: {
  /** The entry edited, or null for a new one. */
  entry: Subscription | null;
  /** The currency a new entry starts with; "USD" when there is none. */
  mainCurrency: string | null;
  onSaved: (answer: Subscriptions) => void;
  onClose: () => void;
}) {
  const startDate = dateFieldValue(entry?.next ?? null);
  const [name, setName] = useState(entry?.name ?? "");
  const [price, setPrice] = useState(entry?.amount === null || entry?.amount === undefined ? "" : String(entry.amount));
  const [currency, setCurrency] = useState(entry?.currency ?? mainCurrency ?? "USD");
  const [period, setPeriod] = useState<Period>(entry?.period ?? "month");
  const [next, setNext] = useState(startDate);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);

  // The entry's own currency is offered first when it is not among the usual ones.
  const own = entry?.currency ?? null;
  const currencies: string[] = own !== null && !(CurrencyChoices as readonly string[]).includes(own) ? [own, ...CurrencyChoices] : [...CurrencyChoices];

  const save = async () => {
    if (busy) return;
    const trimmed = name.trim();
    const amount = readPrice(price);
    if (trimmed === "") return setProblem(translate("Add a name."));
    if (!(amount > 0) || !Number.isFinite(amount)) return setProblem(translate("Add a price, such as 12.99."));
    setProblem(null);
    setBusy(true);
    try {
      let answer: Subscriptions;
      if (entry === null) {
        answer = (await api.subscriptionAdd(trimmed, amount, currency, period, readDateField(next))) as Subscriptions;
      } else {
        answer = (await api.subscriptionEdit(entry.key, changedFields(entry, { name: trimmed, amount, currency, period }, next !== startDate ? readDateField(next) : null))) as Subscriptions;
      }
      onSaved(answer);
    } catch (failure) {
      setProblem(messageOf(failure));
      setBusy(false);
    }
  };

  const adding = entry === null;
  return (
    <Dialog
      class="subscription-dialog"
      title={adding ? translate("Add a subscription") : translate("Edit subscription")}
      subtitle={adding ? translate("For one that sends no emails, like a gym.") : undefined}
      close={onClose}
      submit={() => void save()}
      initialFocus={nameField}
      footer={
        <>
          <button type="button" class="btn btn-sm btn-secondary" onClick={onClose}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="btn btn-sm btn-primary" disabled={busy}>
            {busy && <Spinner size="xs" />}
            {adding ? translate("Add") : translate("Save")}
          </button>
        </>
      }
    >
      <div class="subscription-fields">
        <label class="field">
          <span>{translate("Name")}</span>
          <input ref={nameField} class="input" value={name} placeholder="Netflix" onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{translate("Price")}</span>
          <input class="input" inputMode="decimal" value={price} placeholder="12.99" onInput={(e) => setPrice(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{translate("Currency")}</span>
          <select class="input" value={currency} onChange={(e) => setCurrency(e.currentTarget.value)}>
            {currencies.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span>{translate("How often")}</span>
          <select class="input" value={period} onChange={(e) => setPeriod(e.currentTarget.value as Period)}>
            {Periods.map((p) => (
              <option key={p.value} value={p.value}>
                {translate(p.label)}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span>
            {translate("Next payment")} <span class="field-optional">{translate("(optional)")}</span>
          </span>
          <input class="input" type="date" value={next} onInput={(e) => setNext(e.currentTarget.value)} />
        </label>
      </div>
      <ProblemLine text={problem} />
    </Dialog>
  );
}

/** The fields of an edit that differ from the entry; the next date only when its field changed and
 * reads as a date (`next` null otherwise). */
export function changedFields(entry: Subscription, typed: { name: string; amount: number; currency: string; period: Period }, next: number | null): ChangeInput {
  const edit: ChangeInput = {};
  if (typed.name !== entry.name) edit.name = typed.name;
  if (typed.amount !== entry.amount) edit.amount = typed.amount;
  if (typed.currency !== entry.currency) edit.currency = typed.currency;
  if (typed.period !== entry.period) edit.period = typed.period;
  if (next !== null) edit.next = next;
  return edit;
}
