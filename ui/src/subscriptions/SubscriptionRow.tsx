// One subscription in the list: who it is, how it stands, what it costs, and its menu. Names and
// addresses come from mail and are only ever shown as text.
import { Ellipsis, TriangleAlert } from "lucide-preact";
import { AccountDot, Avatar, DropdownMenu, Icon, MenuItem, accountHue } from "../components";
import type { Account, ChangeInput, Subscription } from "../generated/records";
import { translate } from "../i18n";
import { money, monthlyAmount, priceText, renewsIn, renewsThisWeek, statusText } from "./texts";

/** What a line asks the view to do. */
export interface RowActions {
  edit: (s: Subscription) => void;
  change: (s: Subscription, edit: ChangeInput) => void;
  remove: (s: Subscription) => void;
  /** Hidden as "Not a subscription", with the notice. */
  hide: (s: Subscription) => void;
  emails: (s: Subscription) => void;
}

/** Whether the line opens the emails behind it. */
export function opensEmails(s: Subscription): boolean {
  return !s.manual && s.addresses.length > 0;
}

/** Whether the entry ended, so its menu offers to take it back. */
const ENDED = new Set<Subscription["status"]>(["cancelled", "ending", "stopped"]);

export function SubscriptionRow({ s, accounts, now, act }: { s: Subscription; accounts: readonly Account[]; now: number; act: RowActions }) {
  const opens = opensEmails(s);
  const account = accounts.length > 1 ? accounts.find((a) => a.id === s.account_id) : undefined;
  const monthly = monthlyAmount(s);
  const failed = s.status === "failed";
  const pill = renewsThisWeek(s, Math.floor(now / 1000)) && s.next !== null;
  // Buttons inside the line act for themselves only.
  const own = (run: () => void) => (e: Event) => {
    e.stopPropagation();
    run();
  };
  return (
    <li
      class="sub-row"
      data-key={s.key}
      data-opens={opens ? "" : undefined}
      tabIndex={opens ? 0 : undefined}
      onClick={opens ? () => act.emails(s) : undefined}
      onKeyDown={(e) => {
        if (opens && e.target === e.currentTarget && e.key === "Enter") act.emails(s);
      }}
    >
      <Avatar name={s.name} address={s.addresses[0]} size="m" />
      <div class="sub-row-main">
        <div class="sub-row-name">
          {account && <AccountDot address={account.email} hue={accountHue(account)} />}
          <span>{s.name}</span>
        </div>
        <div class={`sub-row-status${failed ? " sub-row-warn" : ""}`}>
          {failed && <Icon icon={TriangleAlert} size="s" />}
          <span>{statusText(s, now)}</span>
        </div>
        {s.status === "unsure" && (
          <div class="sub-row-ask" role="group" aria-label={translate("Still paying for {name}?", { name: s.name })}>
            <span>{translate("Still paying for it?")}</span>
            <button type="button" class="btn btn-sm btn-secondary" onClick={own(() => act.change(s, { status: "active" }))}>
              {translate("Yes")}
            </button>
            <button type="button" class="btn btn-sm btn-ghost" onClick={own(() => act.change(s, { status: "cancelled" }))}>
              {translate("No, cancelled")}
            </button>
          </div>
        )}
      </div>
      {pill && <span class="pill sub-row-pill">{renewsIn(s.next!, now)}</span>}
      <div class="sub-row-price">
        <span>{priceText(s)}</span>
        {s.period !== null && s.period !== "month" && monthly !== null && s.currency !== null && (
          <span class="sub-row-monthly">{translate("{amount} a month", { amount: money(monthly, s.currency) })}</span>
        )}
      </div>
      <span class="sub-row-menu" onClick={(e) => e.stopPropagation()}>
        <DropdownMenu
          label={translate("More for {name}", { name: s.name })}
          align="end"
          trigger={(props) => (
            <button {...props} type="button" class="icon-btn icon-btn-sm" aria-label={translate("More for {name}", { name: s.name })} data-tip={translate("More")}>
              <Icon icon={Ellipsis} size="s" />
            </button>
          )}
        >
          {(close) => {
            const item = (label: string, run: () => void, danger = false) => (
              <MenuItem
                label={label}
                danger={danger}
                action={() => {
                  close();
                  run();
                }}
              />
            );
            return (
              <>
                {item(translate("Edit"), () => act.edit(s))}
                {opens && item(translate("Show its emails"), () => act.emails(s))}
                {ENDED.has(s.status)
                  ? item(translate("Still paying for it"), () => act.change(s, { status: "active" }))
                  : item(translate("Mark as cancelled"), () => act.change(s, { status: "cancelled" }))}
                {s.manual ? item(translate("Remove"), () => act.remove(s), true) : item(translate("Not a subscription"), () => act.hide(s))}
              </>
            );
          }}
        </DropdownMenu>
      </span>
    </li>
  );
}
