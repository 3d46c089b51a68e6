// The inbox tab bars: the smart tabs with their unread counts, and a shared team inbox's tabs.
import { useEffect, useRef } from "preact/hooks";
import { translate } from "../i18n";
import { compactCount } from "./labels";

export type SmartTabName = "all" | "needs_you" | "good_to_know" | "rest";
export type TeamTabName = "team_open" | "team_mine" | "team_unassigned" | "team_done";

function TabBar<T extends string>({ label, tab, tabs, counts, onPick }: { label: string; tab: T; tabs: [T, string][]; counts?: Record<string, number> | null; onPick: (tab: T) => void }) {
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const chosen = bar.current?.querySelector<HTMLElement>("[aria-selected='true']");
    chosen?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [tab]);
  return (
    <div class="tab-bar" role="tablist" aria-label={label} ref={bar}>
      {tabs.map(([id, text]) => {
        const n = Number(counts?.[id] ?? 0);
        const count = n > 0 ? compactCount(n) : null;
        return (
          <button key={id} type="button" role="tab" class="tab" aria-selected={tab === id} data-tab={id} onClick={() => onPick(id)}>
            <span>{text}</span>
            {count && (
              <span class="tab-count" data-tip={count.tip ?? undefined}>
                {count.text}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

export function SmartTabsBar({ tab, counts, onPick }: { tab: SmartTabName; counts?: Record<string, number> | null; onPick: (tab: SmartTabName) => void }) {
  return (
    <TabBar
      label={translate("Sort inbox")}
      tab={tab}
      counts={counts}
      onPick={onPick}
      tabs={[
        ["all", translate("All")],
        ["needs_you", translate("Needs you")],
        ["good_to_know", translate("Good to know")],
        ["rest", translate("The rest")],
      ]}
    />
  );
}

export function TeamTabsBar({ tab, onPick }: { tab: TeamTabName; onPick: (tab: TeamTabName) => void }) {
  return (
    <TabBar
      label={translate("Team view")}
      tab={tab}
      onPick={onPick}
      tabs={[
        ["team_open", translate("Open")],
        ["team_mine", translate("Mine")],
        ["team_unassigned", translate("Unassigned")],
        ["team_done", translate("Done")],
      ]}
    />
  );
}

/** The purchases pair: the receipts list and the recurring payments worked out from it. */
export function PurchasesTabs({ on, onReceipts, onSubscriptions }: { on: "receipts" | "subscriptions"; onReceipts: () => void; onSubscriptions: () => void }) {
  return (
    <TabBar
      label={translate("Purchases")}
      tab={on}
      onPick={(tab) => (tab === "receipts" ? onReceipts() : onSubscriptions())}
      tabs={[
        ["receipts", translate("Receipts")],
        ["subscriptions", translate("Subscriptions")],
      ]}
    />
  );
}
