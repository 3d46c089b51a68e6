// Settings › Follow-ups: every run still on its way, and the sequences saved for next time.
import { useState } from "preact/hooks";
import { ConfirmDialog, ProblemLine } from "../../components";
import type { Run, Sequence } from "../../generated/records";
import { translate } from "../../i18n";
import { api } from "../../lib";
import { useListPage } from "../useListPage";
import { SettingsEmpty, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { isRunning, nextDay, stepDays } from "../../follow-ups";

export function runHelp(run: Run): string {
  return run.next_at !== null
    ? translate("{0} of {1} sent, next on {2}", { 0: run.sent, 1: run.steps, 2: nextDay(run.next_at) })
    : translate("{0} of {1} sent", { 0: run.sent, 1: run.steps });
}

export function sequenceHelp(sequence: Sequence): string {
  const days = stepDays(
    sequence.steps.map((s) => s.days),
    (n) => translate("day {n}", { n }),
  );
  const n = sequence.steps.length;
  return n === 1 ? translate("1 follow-up, on {days}", { days }) : translate("{n} follow-ups, on {days}", { n, days });
}

export function FollowUpsPage() {
  const [runs, setRuns] = useState<Run[] | null>(null);
  const [saved, setSaved] = useState<Sequence[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Sequence | null>(null);
  const { act } = useListPage(async (shown) => {
    const [all, sequences] = await Promise.all([api.sequenceRuns(), api.sequencesList()]);
    if (!shown.current) return;
    setRuns(all.filter(isRunning));
    setSaved(sequences);
    setProblem(null);
  }, setProblem);

  return (
    <SettingsPage title={translate("Follow-ups")} intro={translate("Start them from a conversation you sent, with Follow up.")}>
      <ProblemLine text={problem} />
      {runs && saved && runs.length === 0 && saved.length === 0 && (
        <SettingsEmpty title={translate("No follow-ups on their way")} text={translate("Open an email you sent and choose Follow up.")} />
      )}
      {runs && runs.length > 0 && (
        <SettingsSection title={translate("On their way")}>
          {runs.map((r) => (
            <SettingsRow key={r.id} label={r.subject || translate("(no subject)")} help={runHelp(r)}>
              <button type="button" class="btn btn-secondary btn-sm" onClick={() => void act(() => api.sequenceStop(r.id))}>
                {translate("Stop")}
              </button>
            </SettingsRow>
          ))}
        </SettingsSection>
      )}
      {saved && saved.length > 0 && (
        <SettingsSection title={translate("Saved for next time")}>
          {saved.map((s) => (
            <SettingsRow key={s.id} label={s.name} help={sequenceHelp(s)}>
              <button type="button" class="btn btn-secondary btn-sm" aria-label={`${translate("Delete")} ${s.name}`} onClick={() => setDeleting(s)}>
                {translate("Delete")}
              </button>
            </SettingsRow>
          ))}
        </SettingsSection>
      )}
      {deleting && (
        <ConfirmDialog
          title={translate("Delete {0}?", { 0: deleting.name })}
          body={translate("Any of these still waiting to go are stopped. Emails already sent stay sent.")}
          confirmLabel={translate("Delete")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setDeleting(null)}
          confirm={() => {
            const id = deleting.id;
            setDeleting(null);
            void act(() => api.sequenceDelete(id));
          }}
        />
      )}
    </SettingsPage>
  );
}
