// The reader's assistant: the summary and the explanation of the open conversation and the
// translation of its newest message. Opening a conversation (and every new newest message) asks
// quietly for what the engine already keeps; the menu entries ask for a new answer, one request
// at a time. Answers come from a model, so only fields of the expected kind are shown, and every
// text goes in as text.
import { useEffect, useRef, useState } from "preact/hooks";
import { Sparkles, X } from "lucide-preact";
import { DropdownMenu, IconButton, MenuItem, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib";
import { toCommandError } from "../lib/errors";
import type { MessageDetail } from "./types";

/** What the assistant may do here, given only while a model can answer. */
export interface ReaderAi {
  /** "ai_summaries" is on: summaries and explanations. */
  summaries: boolean;
  /** "ai_translate" is on. */
  translate: boolean;
  /** The English name of the user's language, sent with every request. */
  language: string;
}

/** A summary as the reader shows it: the fields of the kind it expects, the rest left out. */
export interface ShownSummary {
  summary?: string;
  points: string[];
  next?: string;
  needsReply: boolean;
}

export interface ShownExplanation {
  meaning?: string;
  wants?: string;
  tone?: string;
  watchOut?: string;
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

/** The summary in an answer; null for an answer that is not an object. */
export function summaryOf(answer: unknown): ShownSummary | null {
  const o = objectOf(answer);
  if (!o) return null;
  const points = Array.isArray(o["points"]) ? o["points"].filter((p): p is string => typeof p === "string" && p !== "") : [];
  return { summary: text(o["summary"]), points, next: text(o["next"]), needsReply: o["needs_reply"] === true };
}

/** The explanation in an answer; null for an answer that is not an object. */
export function explanationOf(answer: unknown): ShownExplanation | null {
  const o = objectOf(answer);
  if (!o) return null;
  return { meaning: text(o["meaning"]), wants: text(o["wants"]), tone: text(o["tone"]), watchOut: text(o["watch_out"]) };
}

export interface Translation {
  messageId: number;
  text: string;
}

type Kind = "summary" | "explanation" | "translation";

export interface Assistant {
  summary: ShownSummary | null;
  explanation: ShownExplanation | null;
  translation: Translation | null;
  busy: boolean;
  problem: string | null;
  summarize(): void;
  explain(): void;
  translateNewest(): void;
  closeSummary(): void;
  closeExplanation(): void;
}

/** The assistant's state for one open conversation (the reader is made anew for each). */
export function useAssistant(newest: MessageDetail | null, ai: ReaderAi | undefined): Assistant {
  const [summary, setSummary] = useState<ShownSummary | null>(null);
  const [explanation, setExplanation] = useState<ShownExplanation | null>(null);
  const [translation, setTranslation] = useState<Translation | null>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  // Each kind's latest request: an answer that arrives after a later request of its kind is dropped.
  const asked = useRef<Record<Kind, number>>({ summary: 0, explanation: 0, translation: 0 });
  const running = useRef(false);
  const gone = useRef(false);
  useEffect(() => () => void (gone.current = true), []);

  const summaries = !!ai?.summaries;
  const language = ai?.language ?? "English";
  const newestId = newest?.id;
  useEffect(() => {
    if (!summaries || !newest) return;
    const ask = (kind: "summary" | "explanation") => {
      const mine = ++asked.current[kind];
      const call = kind === "summary" ? api.aiSummarize : api.aiExplain;
      call(newest.account_id, newest.thread_id, language, true).then(
        (answer: unknown) => {
          if (gone.current || asked.current[kind] !== mine) return;
          if (kind === "summary") setSummary(summaryOf(answer));
          else setExplanation(explanationOf(answer));
        },
        () => {},
      );
    };
    ask("summary");
    ask("explanation");
  }, [newestId, summaries]);

  const run = (kind: Kind) => {
    if (running.current || !newest || !ai) return;
    running.current = true;
    const mine = ++asked.current[kind];
    setBusy(true);
    setProblem(null);
    const request: Promise<unknown> =
      kind === "summary"
        ? api.aiSummarize(newest.account_id, newest.thread_id, language, false)
        : kind === "explanation"
          ? api.aiExplain(newest.account_id, newest.thread_id, language, false)
          : api.aiTranslate(newest.id, language);
    const id = newest.id;
    request
      .then(
        (answer) => {
          if (gone.current || asked.current[kind] !== mine) return;
          if (kind === "summary") setSummary(summaryOf(answer));
          else if (kind === "explanation") setExplanation(explanationOf(answer));
          else {
            const shown = objectOf(answer)?.["text"];
            setTranslation(typeof shown === "string" ? { messageId: id, text: shown } : null);
          }
        },
        (failure: unknown) => {
          if (!gone.current) setProblem(toCommandError(failure).message);
        },
      )
      .finally(() => {
        running.current = false;
        if (!gone.current) setBusy(false);
      });
  };

  return {
    summary,
    explanation,
    translation,
    busy,
    problem,
    summarize: () => run("summary"),
    explain: () => run("explanation"),
    translateNewest: () => run("translation"),
    closeSummary: () => setSummary(null),
    closeExplanation: () => setExplanation(null),
  };
}

/** One request entry of a menu: closes the menu, then asks; disabled while a request runs. */
function AskItem({ label, busy, close, ask }: { label: string; busy: boolean; close: () => void; ask: () => void }) {
  return (
    <MenuItem
      label={label}
      disabled={busy}
      action={() => {
        close();
        ask();
      }}
    />
  );
}

/** The assistant's entries of "More actions": the two asks while summaries are on, the translation while it is. */
export function AssistantMenuItems({ ai, assistant, close, onAskAbout }: { ai: ReaderAi; assistant: Assistant; close: () => void; onAskAbout?: () => void }) {
  const { busy } = assistant;
  return (
    <>
      {onAskAbout && <AskItem label={translate("Ask about this conversation")} busy={false} close={close} ask={onAskAbout} />}
      {ai.summaries && (
        <>
          <AskItem label={translate("Summarize")} busy={busy} close={close} ask={assistant.summarize} />
          <AskItem label={translate("Explain this email")} busy={busy} close={close} ask={assistant.explain} />
        </>
      )}
      {ai.translate && <AskItem label={`${translate("Translate into")} ${ai.language}`} busy={busy} close={close} ask={assistant.translateNewest} />}
    </>
  );
}

/** The subject line's "AI" menu, while a summary or an explanation is still missing. */
export function AssistantSubjectMenu({ ai, assistant, onAskAbout }: { ai: ReaderAi; assistant: Assistant; onAskAbout?: () => void }) {
  const missingSummary = ai.summaries && assistant.summary === null;
  const missingExplanation = ai.summaries && assistant.explanation === null;
  if (!onAskAbout && !missingSummary && !missingExplanation) return null;
  return (
    <DropdownMenu
      label={translate("AI")}
      align="end"
      trigger={(t) => (
        <button type="button" class="btn btn-secondary btn-sm reader-ai" data-tip={translate("Summarize or explain")} {...t}>
          {assistant.busy ? <Spinner /> : <Sparkles size={15} aria-hidden="true" />}
          {translate("AI")}
        </button>
      )}
    >
      {(close) => (
        <>
          {missingSummary && <AskItem label={translate("Summarize")} busy={assistant.busy} close={close} ask={assistant.summarize} />}
          {missingExplanation && <AskItem label={translate("Explain this email")} busy={assistant.busy} close={close} ask={assistant.explain} />}
          {onAskAbout && <AskItem label={translate("Ask about this conversation")} busy={false} close={close} ask={onAskAbout} />}
        </>
      )}
    </DropdownMenu>
  );
}

/** "Reading…", the problem text and the two cards, above the messages. */
export function AssistantCards({ assistant }: { assistant: Assistant }) {
  const { summary, explanation } = assistant;
  return (
    <>
      {assistant.busy && (
        <p class="reader-ai-reading" role="status">
          <Spinner /> {translate("Reading…")}
        </p>
      )}
      <ProblemLine text={assistant.problem} />
      {summary && (
        <section class="reader-ai-card" aria-label={translate("Summary")}>
          <header class="reader-ai-card-head">
            <strong>{translate("Summary")}</strong>
            {summary.needsReply && <span class="pill pill-new">{translate("Waiting on you")}</span>}
            <IconButton small icon={X} label={translate("Close summary")} class="reader-ai-close" action={assistant.closeSummary} />
          </header>
          {summary.summary && <p class="selectable">{summary.summary}</p>}
          {summary.points.length > 0 && (
            <ul class="selectable">
              {summary.points.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          )}
          {summary.next && <p class="reader-ai-next selectable">{summary.next}</p>}
        </section>
      )}
      {explanation && (
        <section class="reader-ai-card" aria-label={translate("What this means")}>
          <header class="reader-ai-card-head">
            <strong>{translate("What this means")}</strong>
            {explanation.tone && <span class="pill">{explanation.tone}</span>}
            <IconButton small icon={X} label={translate("Close explanation")} class="reader-ai-close" action={assistant.closeExplanation} />
          </header>
          {explanation.meaning && <p class="selectable">{explanation.meaning}</p>}
          {explanation.wants && <p class="selectable">{explanation.wants}</p>}
          {explanation.watchOut && <p class="reader-ai-watch selectable">{explanation.watchOut}</p>}
        </section>
      )}
    </>
  );
}
