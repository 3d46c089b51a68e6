// The steps of a follow-up sequence as the dialog edits them, and what goes to the core.
import type { Sequence, StepInput } from "../generated/records";

export const MAX_STEPS = 10;
export const MAX_DAYS = 90;
export const FIRST_NAME_TOKEN = "{first_name}";

/** One step while edited: the wait is kept as typed (digits only) so a cleared field stays empty. */
export interface DraftStep {
  dated: boolean;
  wait: string;
  /** The local date-and-time field's value; only read while `dated`. */
  at: string;
  ai: boolean;
  body: string;
}

const DEFAULT_WAITS = [3, 4, 7];

/** The step for place `i` (from 0): waits 3, 4 and 7 days, then 7 for every later one. The AI
 * writes it only when an AI back end answers; otherwise the user's own text goes, which they can
 * read before starting. */
export function defaultStep(i: number, ai: boolean): DraftStep {
  return { dated: false, wait: String(DEFAULT_WAITS[i] ?? 7), at: "", ai, body: `Hi ${FIRST_NAME_TOKEN},\n\n` };
}

/** `count` steps: the existing ones kept in place, those beyond dropped, defaults added. */
export function resize(steps: readonly DraftStep[], count: number, ai: boolean): DraftStep[] {
  const n = Math.min(MAX_STEPS, Math.max(1, Math.floor(count)));
  return Array.from({ length: n }, (_, i) => steps[i] ?? defaultStep(i, ai));
}

/** A saved sequence's steps to edit. AI stays on only where the saved step has no body of its own. */
export function fromSaved(sequence: Sequence): DraftStep[] {
  return sequence.steps.slice(0, MAX_STEPS).map((s) => ({
    dated: false,
    wait: String(s.days),
    at: "",
    ai: s.ai && s.body.trim() === "",
    body: s.body,
  }));
}

export const digitsOnly = (text: string) => text.replace(/\D/g, "");

/** Unix seconds of a dated step, or null while its field is empty or unreadable. */
export type ReadTime = (value: string) => number | null;

function stepValid(s: DraftStep, readTime: ReadTime): boolean {
  const timed = s.dated ? readTime(s.at) !== null : /^\d+$/.test(s.wait) && Number(s.wait) >= 1 && Number(s.wait) <= MAX_DAYS;
  return timed && (s.ai || s.body.trim() !== "");
}

export function stepsValid(steps: readonly DraftStep[], readTime: ReadTime): boolean {
  return steps.length > 0 && steps.every((s) => stepValid(s, readTime));
}

/** The steps as the core takes them: a dated step waits 0 days and carries its time; AI sends no body. */
export function toInput(steps: readonly DraftStep[], readTime: ReadTime): StepInput[] {
  return steps.map((s) => {
    const out: StepInput = { days: s.dated ? 0 : Number(s.wait), body: s.ai ? "" : s.body, ai: s.ai };
    if (s.dated) out.at = readTime(s.at);
    return out;
  });
}
