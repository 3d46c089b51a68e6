// Quick replies under a conversation that needs the user: the reply the assistant wrote ahead
// ("Reply ready") and up to three short answers that each start a reply written from them. The
// engine keeps what it wrote, and these maps keep what this page was told, so a message is asked
// about once per page life; only a refusal that may change ("ai_blocked", "ai_off", "ai_key") is
// asked again on the next opening. Answers come from a model: only strings are shown, as text.
import { useEffect, useRef, useState } from "preact/hooks";
import { Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib";
import { toCommandError } from "../lib/errors";
import type { MessageDetail } from "./types";

/** What starts the reply: the text itself, or a note the assistant writes the reply from. */
export type QuickStart = { text: string } | { note: string };

export interface QuickReplySettings {
  /** "ai_replies" is "on". */
  replies: boolean;
  /** "ai_draft_ahead" is "on". */
  draftAhead: boolean;
}

/** The refusals that hide the short replies while this conversation is open, without storing. */
const HIDING = new Set(["ai_blocked", "ai_off", "ai_key"]);

// Page-wide: what each message was given, and the requests still running (so reopening a
// conversation while its request runs waits for that one instead of asking again).
const shortReplies = new Map<number, string[]>();
const readyReplies = new Map<number, string>();
const shortAsking = new Map<number, Promise<string[] | null>>();
const readyAsking = new Map<number, Promise<string | null>>();

/** Forgets everything this page was told (tests start each case afresh). */
export function forgetQuickReplies(): void {
  shortReplies.clear();
  readyReplies.clear();
  shortAsking.clear();
  readyAsking.clear();
}

function repliesOf(answer: unknown): string[] {
  const list = answer !== null && typeof answer === "object" ? (answer as { replies?: unknown }).replies : undefined;
  return Array.isArray(list) ? list.filter((r): r is string => typeof r === "string" && r !== "") : [];
}

/** The short replies of a message: stored, or asked once; null when hidden by a refusal. */
function askShort(id: number): Promise<string[] | null> {
  const known = shortReplies.get(id);
  if (known) return Promise.resolve(known);
  let asking = shortAsking.get(id);
  if (!asking) {
    asking = api.aiShortReplies(id).then(
      (answer: unknown) => {
        const replies = repliesOf(answer);
        shortReplies.set(id, replies);
        return replies;
      },
      (failure: unknown) => {
        if (HIDING.has(toCommandError(failure).code)) return null;
        shortReplies.set(id, []);
        return [];
      },
    );
    const running = asking;
    void running.finally(() => shortAsking.get(id) === running && shortAsking.delete(id));
    shortAsking.set(id, asking);
  }
  return asking;
}

/** The reply written ahead: stored, or asked once; failures give none and are not kept. */
function askReady(id: number): Promise<string | null> {
  const known = readyReplies.get(id);
  if (known !== undefined) return Promise.resolve(known);
  let asking = readyAsking.get(id);
  if (!asking) {
    asking = api.aiWriteReply(id, "").then(
      (answer: unknown) => {
        const reply = answer !== null && typeof answer === "object" ? (answer as { reply?: unknown }).reply : undefined;
        if (typeof reply !== "string" || reply.trim() === "") return null;
        readyReplies.set(id, reply);
        return reply;
      },
      () => null,
    );
    const running = asking;
    void running.finally(() => readyAsking.get(id) === running && readyAsking.delete(id));
    readyAsking.set(id, asking);
  }
  return asking;
}

export function QuickReplies({ message, settings, onUse }: { message: MessageDetail; settings: QuickReplySettings; onUse: (start: QuickStart) => void }) {
  const id = message.id;
  const on = settings.replies;
  const ahead = on && settings.draftAhead;
  // undefined: still asked for; null: hidden for as long as this conversation is open.
  const [replies, setReplies] = useState<string[] | null | undefined>(() => (on ? shortReplies.get(id) : null));
  const [ready, setReady] = useState<string | null>(() => (ahead ? (readyReplies.get(id) ?? null) : null));
  const [notThis, setNotThis] = useState(false);
  const gone = useRef(false);
  useEffect(() => () => void (gone.current = true), []);

  useEffect(() => {
    if (!on) return;
    void askShort(id).then((r) => !gone.current && setReplies(r));
  }, [id, on]);
  useEffect(() => {
    if (!ahead) return;
    void askReady(id).then((r) => !gone.current && setReady(r));
  }, [id, ahead]);

  if (!on) return null;
  return (
    <div class="quick-replies">
      {ready !== null && !notThis && (
        <div class="quick-ready" role="group" aria-label={translate("Reply ready")}>
          <span class="quick-label">{translate("Reply ready")}</span>
          <p class="quick-ready-text">{ready}</p>
          <div class="quick-ready-actions">
            <button type="button" class="btn btn-primary btn-sm" onClick={() => onUse({ text: ready })}>
              {translate("Use this")}
            </button>
            <button type="button" class="btn btn-secondary btn-sm" onClick={() => setNotThis(true)}>
              {translate("Not this")}
            </button>
          </div>
        </div>
      )}
      {replies === undefined && (
        <div class="quick-row quick-waiting" role="status">
          <span class="quick-label">{translate("Quick reply")}</span>
          <Spinner />
          <span>{translate("Writing quick replies")}</span>
          <span class="quick-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        </div>
      )}
      {replies && (
        <div class="quick-row">
          <span class="quick-label">{translate("Quick reply")}</span>
          {replies.length === 0 ? (
            <button type="button" class="btn btn-secondary btn-sm quick-chip" data-tip={translate("AI writes a reply to this email for you to check before sending")} onClick={() => onUse({ note: "" })}>
              {translate("Write a reply")}
            </button>
          ) : (
            replies.map((r, i) => (
              <button key={i} type="button" class="btn btn-secondary btn-sm quick-chip" data-tip={translate("AI writes a full reply that says this, for you to check before sending")} onClick={() => onUse({ note: r })}>
                {r}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}

/** Senders that are not people waiting for an answer: no quick replies for their mail. */
export const noReplyPattern = /no-?reply|do-?not-?reply|notifications?@|mailer-daemon|failed-payments|billing@|receipt/i;
