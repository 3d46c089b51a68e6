// Settings › AI: which inboxes the AI may read. A team-shared inbox has a switch of its own for the
// user's AI (shared_ai_allowed), apart from the team's; every other inbox its ai_allowed.
import { useState } from "preact/hooks";
import { ProblemLine } from "../../components";
import type { Account } from "../../generated/records";
import { translate } from "../../i18n";
import { accountName, api, messageOf } from "../../lib";
import { SettingsRow, SettingsSection, Switch } from "../blocks";

export function AiReadAccessSection({ accounts, accountsChanged }: { accounts: readonly Account[]; accountsChanged(): void }) {
  // A change shows at once and stays shown until the reloaded accounts carry it.
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const [problem, setProblem] = useState<string | null>(null);

  async function change(account: Account, on: boolean) {
    const field = account.prefs.team_shared === true ? "shared_ai_allowed" : "ai_allowed";
    setShown((s) => ({ ...s, [account.id]: on }));
    setProblem(null);
    try {
      await api.updateAccountPrefs(account.id, { ...account.prefs, [field]: on });
      accountsChanged();
    } catch (e) {
      setShown((s) => {
        const next = { ...s };
        delete next[account.id];
        return next;
      });
      setProblem(messageOf(e));
    }
  }

  if (accounts.length === 0) return null;
  return (
    <SettingsSection title={translate("What AI may read")} note={translate("Never spam, trash, drafts or suspicious email. Shared inboxes start off.")}>
      {accounts.map((account) => {
        const shared = account.prefs.team_shared === true;
        const stored = (shared ? account.prefs.shared_ai_allowed : account.prefs.ai_allowed) === true;
        return (
          <SettingsRow
            key={account.id}
            label={accountName(account)}
            help={shared ? translate("Shared with your team. Only affects your own AI.") : undefined}
          >
            <Switch on={shown[account.id] ?? stored} label={translate("AI may read {0}", { 0: account.email })} change={(on) => void change(account, on)} />
          </SettingsRow>
        );
      })}
      {problem && (
        <div class="settings-row">
          <ProblemLine text={problem} />
        </div>
      )}
    </SettingsSection>
  );
}
