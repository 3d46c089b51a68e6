// One answer of the chat: looking, reading, failed with a way on, or done with its text, notes,
// points with numbered citations, the sources worth opening, the related ones and every cited one.
// Everything the AI wrote is put in as text, never as markup.
import { useEffect, useRef, useState } from "preact/hooks";
import { Avatar, ProblemLine } from "../components";
import { translate } from "../i18n";
import { listDate } from "../lib/format";
import { type AnswerTurnData, type AskSource, citationsOf, copyText } from "./askState";

export const COPIED_MS = 1500;

function subjectOf(s: AskSource): string {
  return s.subject.trim() !== "" ? s.subject : translate("(no subject)");
}

/** A source worth opening: who, what, when. */
export function SourceCard({ source, onOpen }: { source: AskSource; onOpen: (s: AskSource) => void }) {
  return (
    <button type="button" class="ask-card" onClick={() => onOpen(source)}>
      <Avatar name={source.from} size="s" />
      <span class="ask-card-text">
        <span class="ask-card-subject">{subjectOf(source)}</span>
        <span class="ask-card-from">{source.from}</span>
      </span>
      <span class="ask-card-date">{listDate(source.date)}</span>
    </button>
  );
}

export interface AnswerTurnProps {
  turn: AnswerTurnData;
  onOpen: (s: AskSource) => void;
  onOpenAiSettings: () => void;
  onRetry: () => void;
}

export function AnswerTurn({ turn, onOpen, onOpenAiSettings, onRetry }: AnswerTurnProps) {
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
  }, []);

  if (turn.state === "looking" || turn.state === "reading") {
    const n = turn.found.length;
    const text =
      turn.state === "looking"
        ? translate("Looking through your email…")
        : n === 1
          ? translate("Reading 1 email…")
          : translate("Reading {n} emails…", { n });
    return (
      <div class="ask-answer ask-working" role="status" aria-live="polite">
        {turn.state === "looking" && (
          <span class="ask-dots" aria-hidden="true">
            <span />
            <span />
            <span />
          </span>
        )}
        <span>{text}</span>
      </div>
    );
  }

  if (turn.state === "failed") {
    return (
      <div class="ask-answer ask-failed" aria-live="polite">
        <ProblemLine text={turn.problem} />
        <div class="ask-actions">
          {turn.problem.includes("Settings › AI") && (
            <button type="button" class="btn btn-sm" onClick={onOpenAiSettings}>
              {translate("Open AI settings")}
            </button>
          )}
          <button type="button" class="btn btn-sm" onClick={onRetry}>
            {translate("Try again")}
          </button>
        </div>
      </div>
    );
  }

  const copy = () => {
    void navigator.clipboard?.writeText(copyText(turn)).catch(() => {});
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const relatedLabel =
    turn.related.length === 1 ? translate("1 more that may be related") : translate("{n} more that may be related", { n: turn.related.length });
  const sourcesLabel = turn.sources.length === 1 ? translate("1 source") : translate("{n} sources", { n: turn.sources.length });

  return (
    <div class="ask-answer ask-done" aria-live="polite">
      <p class="ask-text">{turn.text}</p>
      {turn.notes.map((note, i) => (
        <p key={i} class="ask-note">
          {note}
        </p>
      ))}
      {turn.points.length > 0 && (
        <ul class="ask-points">
          {turn.points.map((point, i) => {
            const { shown, more } = citationsOf(point, turn.sources);
            return (
              <li key={i}>
                {point.text}
                {shown.map(({ n, source }) => (
                  <button
                    key={n}
                    type="button"
                    class="ask-cite"
                    title={`${source.from} · ${subjectOf(source)}`}
                    aria-label={`${n}: ${source.from} · ${subjectOf(source)}`}
                    onClick={() => onOpen(source)}
                  >
                    {n}
                  </button>
                ))}
                {more > 0 && <span class="ask-cite-more">+{more}</span>}
              </li>
            );
          })}
        </ul>
      )}
      {turn.key.length > 0 && (
        <section class="ask-key">
          <h3 class="ask-small-title">{translate("Worth opening")}</h3>
          {turn.key.map((s) => (
            <SourceCard key={s.id} source={s} onOpen={onOpen} />
          ))}
        </section>
      )}
      {turn.related.length > 0 && (
        <details class="ask-fold" open={turn.key.length === 0}>
          <summary>{relatedLabel}</summary>
          {turn.related.map((s) => (
            <SourceCard key={s.id} source={s} onOpen={onOpen} />
          ))}
        </details>
      )}
      {turn.sources.length > 0 && (
        <details class="ask-fold">
          <summary>{sourcesLabel}</summary>
          <ol class="ask-sources">
            {turn.sources.map((s) => (
              <li key={s.id}>
                <button type="button" class="ask-source-row" onClick={() => onOpen(s)}>
                  <span class="ask-card-subject">{subjectOf(s)}</span>
                  <span class="ask-card-from">{s.from}</span>
                  <span class="ask-card-date">{listDate(s.date)}</span>
                </button>
              </li>
            ))}
          </ol>
        </details>
      )}
      <div class="ask-actions">
        <button type="button" class="btn btn-sm btn-ghost" onClick={copy}>
          {copied ? translate("Copied") : translate("Copy")}
        </button>
      </div>
    </div>
  );
}
