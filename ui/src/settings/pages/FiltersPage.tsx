// Settings › Filters: the user's mail rules with a switch each, the editor, and after saving a
// normal filter the offer to do the same to the mail already in the inbox. A saved rule takes
// effect on the next new mail.
import { useState } from "preact/hooks";
import { Plus } from "lucide-preact";
import { ConfirmDialog, Icon, ProblemLine } from "../../components";
import type { Account, Folder, Rule } from "../../generated/records";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { useListPage } from "../useListPage";
import { SettingsEmpty, SettingsPage, SettingsRow, SettingsSection, Switch } from "../blocks";
import { FilterEditor, describeRule, emptyRule } from "./FilterEditor";

/** The row's name: the AI description or the sentence, else the rule in plain words. */
export function ruleTitle(rule: Rule): string {
  const own = rule.ai !== null ? rule.ai.trim() : rule.sentence;
  return own !== "" ? own : describeRule(rule);
}

const emailsAlready = (n: number) =>
  n === 1 ? translate("Also do this to the 1 email already in your inbox?") : translate("Also do this to the {0} emails already in your inbox?", { 0: n });
const doneFor = (n: number) => (n === 1 ? translate("Done, for 1 email.") : translate("Done, for {0} emails.", { 0: n }));
const savedForNew = () => translate("Saved. It will apply to new mail from now on.");

export function FiltersPage({
  accounts,
  foldersByAccount,
}: {
  accounts: readonly Account[];
  foldersByAccount: Readonly<Record<number, readonly Folder[]>>;
}) {
  const [list, setList] = useState<Rule[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [editing, setEditing] = useState<Rule | null>(null);
  const [offer, setOffer] = useState<{ id: string; count: number } | null>(null);
  // A switch shows where it was flipped to while its save and the reload run.
  const [flipped, setFlipped] = useState<Record<string, boolean>>({});
  const { alive, load, act } = useListPage(
    async (shown) => {
      const rules = await api.rulesList();
      if (shown.current) setList(rules);
    },
    setProblem,
    () => setStatus(null),
  );

  const flip = async (rule: Rule, on: boolean) => {
    setFlipped((f) => ({ ...f, [rule.id]: on }));
    await act(() => api.ruleSave({ ...rule, enabled: on }));
    if (!alive.current) return;
    setFlipped((f) => {
      const { [rule.id]: _done, ...rest } = f;
      return rest;
    });
  };

  const saved = (rule: Rule, previewCount: number) => {
    setEditing(null);
    setProblem(null);
    void load();
    if (rule.ai === null && previewCount > 0) {
      setStatus(null);
      setOffer({ id: rule.id, count: previewCount });
    } else {
      setStatus(rule.ai !== null ? translate("Saved. AI will read each new email before it reaches your inbox.") : savedForNew());
    }
  };

  const applyNow = async (id: string) => {
    setOffer(null);
    try {
      const answer = await api.ruleApplyNow(id);
      if (alive.current) setStatus(doneFor(answer.done));
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
  };

  return (
    <SettingsPage
      title={translate("Filters")}
      intro={translate("Do something automatically when an email matches.")}
      action={
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => setEditing(emptyRule())}>
          <Icon icon={Plus} size="s" />
          {translate("New filter")}
        </button>
      }
    >
      {!editing && <ProblemLine text={problem} />}
      {status && (
        <p class="fine filters-status" role="status">
          {status}
        </p>
      )}
      {list && list.length > 0 && (
        <SettingsSection note={translate("They don't run in inboxes shared with a team.")}>
          {list.map((rule) => {
            const title = ruleTitle(rule);
            const help = rule.ai !== null || rule.sentence !== "" ? describeRule(rule) : undefined;
            return (
              <SettingsRow key={rule.id} label={title} help={help}>
                <div class="settings-buttons">
                  <Switch
                    on={flipped[rule.id] ?? rule.enabled}
                    label={translate("{0} on", { 0: title })}
                    change={(on) => void flip(rule, on)}
                  />
                  <button type="button" class="btn btn-sm btn-secondary" aria-label={translate("Edit filter: {0}", { 0: title })} onClick={() => setEditing(rule)}>
                    {translate("Edit")}
                  </button>
                  <button
                    type="button"
                    class="btn btn-sm btn-secondary"
                    aria-label={translate("Delete filter: {0}", { 0: title })}
                    onClick={() => void act(() => api.ruleDelete(rule.id))}
                  >
                    {translate("Delete")}
                  </button>
                </div>
              </SettingsRow>
            );
          })}
        </SettingsSection>
      )}
      {list && list.length === 0 && (
        <SettingsEmpty title={translate("No filters yet")} text={translate("Move, mark or star emails automatically, like moving anything about crypto to Spam.")} />
      )}
      {editing && (
        <FilterEditor rule={editing} accounts={accounts} foldersByAccount={foldersByAccount} close={() => setEditing(null)} saved={saved} />
      )}
      {offer && (
        <ConfirmDialog
          title={emailsAlready(offer.count)}
          body={translate("The filter is saved either way.")}
          confirmLabel={translate("Yes, do it now")}
          keepLabel={translate("Only new mail")}
          confirm={() => void applyNow(offer.id)}
          keep={() => {
            setOffer(null);
            setStatus(savedForNew());
          }}
        />
      )}
    </SettingsPage>
  );
}
