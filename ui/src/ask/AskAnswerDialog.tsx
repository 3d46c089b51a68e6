// The quick answer: a question from the command bar answered in a dialog by the cloud AI
// service. The emails found for it show at once while the service reads them, then its short
// answer rows (a title, the sender and date, a value) replace them under one headline. Each row
// opens its conversation. Nothing is kept: closing drops the answer, and one that comes after
// closing changes nothing.
import { useEffect, useState } from "preact/hooks";
import { Dialog, ProblemLine, Spinner } from "../components";
import type { SearchFilters } from "../generated/records";
import { translate } from "../i18n";
import { messageOf } from "../lib/errors";
import { aiLanguageName, listDate } from "../lib/format";
import { api } from "../lib/methods";
import "./ask.css";

/** A found email as the sources step sends it (events carry a negative id and no conversation). */
export interface QuickSource {
  id: number;
  account_id: number;
  thread_id: string;
  folder_id: number | null;
  subject: string;
  from: string;
  date: number;
}

/** One answer row: its email's source item with the service's title and value. */
export interface QuickItem extends QuickSource {
  title: string;
  value: string;
}

export interface QuickAnswer {
  headline: string;
  items: QuickItem[];
}

export interface QuickAnswerCalls {
  aiAskSources(
    question: string,
    filters: SearchFilters | null,
    scope: number | null,
    quick: boolean,
    previous: string[],
    about: null,
    previousPlan: null,
  ): Promise<{ sources?: QuickSource[] }>;
  aiAsk(question: string, ids: number[], language: string): Promise<QuickAnswer>;
}

const liveCalls: QuickAnswerCalls = {
  aiAskSources: (...a) => api.aiAskSources(...a) as Promise<never>,
  aiAsk: (...a) => api.aiAsk(...a) as Promise<never>,
};

export interface AskAnswerDialogProps {
  question: string;
  /** The search's filters, given only when the question is the current search text. */
  filters: SearchFilters | null;
  close(): void;
  /** Opens the row's conversation. */
  open(row: QuickSource): void;
  /** Tests hand in their own; the app talks to the core. */
  calls?: QuickAnswerCalls;
}

type Step =
  | { state: "looking" }
  | { state: "reading"; sources: QuickSource[] }
  | { state: "done"; sources: QuickSource[]; answer: QuickAnswer }
  | { state: "failed"; sources: QuickSource[]; problem: string };

/** The waiting line while an answer is on its way. */
export function readingText(count: number): string {
  return count === 1 ? translate("Reading 1 email…") : translate("Reading {n} emails…", { n: count });
}

/** A row's bold line: the item's title, else the email's subject. */
export function rowTitle(row: QuickSource & { title?: string }): string {
  return row.title || row.subject || translate("(no subject)");
}

export function AskAnswerDialog({ question, filters, close, open, calls = liveCalls }: AskAnswerDialogProps) {
  const [step, setStep] = useState<Step>({ state: "looking" });

  // Once per opening; a closed dialog hears nothing more.
  useEffect(() => {
    let shown = true;
    let sources: QuickSource[] = [];
    void (async () => {
      try {
        const found = await calls.aiAskSources(question, filters, null, false, [], null, null);
        if (!shown) return;
        sources = found.sources ?? [];
        setStep({ state: "reading", sources });
        const answer = await calls.aiAsk(
          question,
          sources.map((s) => s.id),
          aiLanguageName(),
        );
        if (shown) setStep({ state: "done", sources, answer });
      } catch (e) {
        if (shown) setStep({ state: "failed", sources, problem: messageOf(e) });
      }
    })();
    return () => void (shown = false);
  }, []);

  const rows: (QuickSource & { title?: string; value?: string })[] =
    step.state === "done" ? step.answer.items : step.state === "looking" ? [] : step.sources;
  const choose = (row: QuickSource) => {
    close();
    open(row);
  };

  return (
    <Dialog label={translate("Answer")} title={question} width="m" class="quick-answer" close={close}>
      {step.state === "looking" && (
        <p class="quick-answer-status" role="status">
          <Spinner />
          <span>{translate("Looking through your email…")}</span>
        </p>
      )}
      {step.state === "reading" && (
        <p class="quick-answer-status" role="status">
          <Spinner />
          <span>{readingText(step.sources.length)}</span>
        </p>
      )}
      {step.state === "done" && <p class="quick-answer-headline">{step.answer.headline}</p>}
      {step.state === "failed" && <ProblemLine text={step.problem} />}
      {rows.length > 0 && (
        <ul class="quick-answer-rows">
          {rows.map((row) => (
            <li key={row.id}>
              <button type="button" class="quick-answer-row" onClick={() => choose(row)}>
                <span class="quick-answer-text">
                  <strong class="quick-answer-title">{rowTitle(row)}</strong>
                  <span class="quick-answer-meta">{[row.from, listDate(row.date)].filter(Boolean).join(" · ")}</span>
                </span>
                {row.value && <span class="quick-answer-value">{row.value}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
