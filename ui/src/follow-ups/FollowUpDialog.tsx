// "Follow up automatically": the steps that go out one after another until someone replies.
import { useEffect, useRef, useState } from "preact/hooks";
import { Dialog, ProblemLine } from "../components";
import type { Sequence } from "../generated/records";
import { translate } from "../i18n";
import { fieldSeconds, localFieldValue } from "../later/DateTimeDialog";
import { api, messageOf } from "../lib";
import {
  type DraftStep,
  FIRST_NAME_TOKEN,
  MAX_STEPS,
  defaultStep,
  digitsOnly,
  fromSaved,
  resize,
  stepsValid,
  toInput,
} from "./steps";
import "./followUps.css";

/** The earliest value a dated step may take: one hour from now, to the minute. */
const earliestAt = () => localFieldValue(Math.floor(Date.now() / 1000) + 3600);

export function FollowUpDialog({
  messageId,
  aiAvailable = false,
  onClose,
  onStarted,
}: {
  messageId: number;
  /** An AI back end answers: new steps start with "Let AI write it" on. */
  aiAvailable?: boolean;
  onClose: () => void;
  onStarted: () => void;
}) {
  const [steps, setSteps] = useState<DraftStep[]>(() => [0, 1, 2].map((i) => defaultStep(i, aiAvailable)));
  const [saved, setSaved] = useState<Sequence[]>([]);
  const [save, setSave] = useState(false);
  const [name, setName] = useState("");
  const [starting, setStarting] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  // The copy saved by an earlier try whose start was refused: a retry saves over it, not beside it.
  const savedId = useRef(0);

  useEffect(() => {
    let live = true;
    // Without the saved list the dialog still works; only "Use saved" stays away.
    api.sequencesList().then(
      (list) => live && setSaved(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const anyDated = steps.some((s) => s.dated);
  const valid = stepsValid(steps, fieldSeconds);
  const saving = save && !anyDated;
  const disabled = !valid || starting || (saving && name.trim() === "");
  const edit = (i: number, change: Partial<DraftStep>) =>
    setSteps((all) => all.map((s, j) => (j === i ? { ...s, ...change } : s)));

  const start = async () => {
    if (disabled) return;
    setStarting(true);
    setProblem(null);
    try {
      const input = toInput(steps, fieldSeconds);
      if (saving) savedId.current = (await api.sequenceSave({ id: savedId.current, name: name.trim(), steps: input })).id;
      await api.sequenceStartSteps(messageId, input);
      onStarted();
      onClose();
    } catch (e) {
      setProblem(messageOf(e));
      setStarting(false);
    }
  };

  return (
    <Dialog
      title={translate("Follow up automatically")}
      class="follow-up-dialog"
      close={onClose}
      submit={() => void start()}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={onClose}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="btn btn-primary" disabled={disabled}>
            {steps.length === 1 ? translate("Start 1 follow-up") : translate("Start {n} follow-ups", { n: steps.length })}
          </button>
        </>
      }
    >
      <p class="fine-print">{translate("The whole sequence stops as soon as anyone replies in this conversation.")}</p>
      <fieldset class="field follow-count">
        <legend class="field-label">{translate("How many follow-ups until they reply?")}</legend>
        {[1, 3, 5].map((n) => (
          <button
            key={n}
            type="button"
            class="btn btn-secondary"
            aria-pressed={steps.length === n}
            onClick={() => setSteps((all) => resize(all, n, aiAvailable))}
          >
            {n}
          </button>
        ))}
        <input
          class="input"
          type="number"
          min={1}
          max={MAX_STEPS}
          aria-label={translate("Number of follow-ups, up to {n}", { n: MAX_STEPS })}
          value={steps.length}
          onInput={(e) => {
            const n = Number((e.target as HTMLInputElement).value);
            if (Number.isFinite(n) && n >= 1) setSteps((all) => resize(all, n, aiAvailable));
          }}
        />
        {saved.length > 0 && (
          <select
            class="input"
            aria-label={translate("Use saved")}
            value=""
            onChange={(e) => {
              const chosen = saved.find((s) => String(s.id) === (e.target as HTMLSelectElement).value);
              if (chosen && chosen.steps.length > 0) setSteps(fromSaved(chosen));
            }}
          >
            <option value="">{translate("Use saved")}</option>
            {saved.map((s) => (
              <option key={s.id} value={String(s.id)}>
                {s.name}
              </option>
            ))}
          </select>
        )}
      </fieldset>
      {steps.map((s, i) => (
        <StepFields key={i} index={i} step={s} edit={(change) => edit(i, change)} />
      ))}
      {!anyDated && (
        <div class="field">
          <label class="follow-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave((e.target as HTMLInputElement).checked)} />
            {translate("Save for next time")}
          </label>
          {save && (
            <input
              class="input"
              aria-label={translate("Name")}
              placeholder={translate("Chase a proposal")}
              value={name}
              onInput={(e) => setName((e.target as HTMLInputElement).value)}
            />
          )}
        </div>
      )}
      <ProblemLine text={problem} />
    </Dialog>
  );
}

function StepFields({ index, step, edit }: { index: number; step: DraftStep; edit: (change: Partial<DraftStep>) => void }) {
  const n = index + 1;
  const earliest = earliestAt();
  return (
    <fieldset class="follow-step">
      <legend>{translate("Follow-up {n}", { n })}</legend>
      <div class="segmented" role="group">
        <button type="button" class="btn btn-secondary" aria-pressed={!step.dated} onClick={() => edit({ dated: false })}>
          {translate("After days")}
        </button>
        <button
          type="button"
          class="btn btn-secondary"
          aria-pressed={step.dated}
          onClick={() => edit({ dated: true, at: step.at || earliest })}
        >
          {translate("On a date")}
        </button>
      </div>
      {step.dated ? (
        <input
          class="input"
          type="datetime-local"
          aria-label={translate("Date and time")}
          min={earliest}
          value={step.at}
          onInput={(e) => edit({ at: (e.target as HTMLInputElement).value })}
        />
      ) : (
        <label class="field follow-wait">
          <span>{translate("Wait")}</span>
          <input
            class="input"
            inputMode="numeric"
            aria-label={translate("Wait")}
            value={step.wait}
            onInput={(e) => {
              const field = e.target as HTMLInputElement;
              const digits = digitsOnly(field.value);
              // Put the cleaned text back at once, else a typed letter would linger on screen.
              field.value = digits;
              edit({ wait: digits });
            }}
          />
          <span>{index === 0 ? translate("days after your email") : translate("days after the one before")}</span>
        </label>
      )}
      <label class="follow-check">
        <input
          type="checkbox"
          role="switch"
          class="toggle"
          aria-checked={step.ai}
          checked={step.ai}
          onChange={(e) => edit({ ai: (e.target as HTMLInputElement).checked })}
        />
        {translate("Let AI write it")}
      </label>
      <p class="fine-print">
        {step.ai
          ? translate("Written from the conversation just before it goes.")
          : translate("{token} becomes their first name.", { token: FIRST_NAME_TOKEN })}
      </p>
      {!step.ai && (
        <textarea
          class="input"
          rows={3}
          aria-label={translate("What follow-up {0} says", { 0: n })}
          value={step.body}
          onInput={(e) => edit({ body: (e.target as HTMLTextAreaElement).value })}
        />
      )}
    </fieldset>
  );
}
