// The Ask screen: a chat about the user's own mail. As a view of its own (optionally about one
// conversation) and, smaller, under search results that found nothing useful. The chat lives in
// `askMemory`, so leaving the view and coming back keeps it.
import { Menu } from "lucide-preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { IconButton, Spinner } from "../components";
import type { Account } from "../generated/records";
import { translate } from "../i18n";
import { accountName, aiLanguageName } from "../lib/format";
import { api } from "../lib/methods";
import { AnswerTurn } from "./AnswerTurn";
import {
  ASK_STARTERS,
  type AiChoice,
  type AiStatusLike,
  type AskAbout,
  type AskCalls,
  type AskMemory,
  type AskSource,
  aboutKeyOf,
  aiChoices,
  askMemory,
  askQuestion,
  isWorking,
  openMemory,
} from "./askState";
import "./ask.css";

export const INPUT_MAX_PX = 160;

/** What the view reads and stores besides asking: the AI choice. */
export interface AskChoiceCalls {
  aiStatus(): Promise<AiStatusLike>;
  aiPlans(): Promise<{ id: string; name: string }[]>;
  setSetting(key: string, value: string): Promise<unknown>;
}

const liveCalls: AskCalls & AskChoiceCalls = {
  aiAskSources: (...a) => api.aiAskSources(...a) as Promise<never>,
  aiChat: (...a) => api.aiChat(...a) as Promise<never>,
  aiStatus: () => api.aiStatus() as Promise<AiStatusLike>,
  aiPlans: () => api.aiPlans() as Promise<{ id: string; name: string }[]>,
  setSetting: (key, value) => api.setSetting(key, value),
};

export interface AskViewProps {
  accounts: readonly Account[];
  onOpen: (source: AskSource) => void;
  onOpenAiSettings: () => void;
  onPhoneNav?: () => void;
  about?: AskAbout | null;
  onClearAbout?: () => void;
  /** Shown under search results: the search's account (null for all). */
  search?: { account: number | null } | null;
  /** Tests hand in their own; the app talks to the core. */
  calls?: AskCalls & AskChoiceCalls;
  memory?: AskMemory;
}

export function AskView({ accounts, onOpen, onOpenAiSettings, onPhoneNav, about, onClearAbout, search, calls = liveCalls, memory = askMemory }: AskViewProps) {
  const inSearch = !!search;
  const [, redraw] = useState(0);
  const changed = () => redraw((n) => n + 1);
  // Opening about something else starts an empty chat; done before the first draw.
  const key = aboutKeyOf(about, search);
  if (memory.aboutKey !== key) openMemory(memory, key);

  const [text, setText] = useState("");
  const [choices, setChoices] = useState<AiChoice[]>([]);
  const [chosen, setChosen] = useState<"apple" | "main">("main");
  const [storing, setStoring] = useState(false);
  const [onDeviceNote, setOnDeviceNote] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const turnsEnd = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const readChoices = async () => {
    try {
      const [status, plans] = await Promise.all([calls.aiStatus(), calls.aiPlans()]);
      if (!alive.current) return;
      const got = aiChoices(status, plans);
      setChoices(got.choices);
      setChosen(got.chosen);
    } catch {
      if (alive.current) setChoices([]);
    }
  };
  useEffect(() => {
    void readChoices();
    if (!inSearch) input.current?.focus();
  }, []);

  const turns = memory.turns;
  const working = isWorking(turns);
  useEffect(() => {
    turnsEnd.current?.scrollIntoView?.({ block: "end" });
  }, [turns]);

  // The input grows with its text up to its limit, then scrolls.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, INPUT_MAX_PX)}px`;
    el.style.overflowY = el.scrollHeight > INPUT_MAX_PX ? "auto" : "hidden";
  }, [text]);

  const scopeValue = inSearch ? (search.account === null ? "all" : String(search.account)) : memory.scope;
  const ask = (question: string, retryId?: number) => {
    if (question.trim() === "" && retryId === undefined) return;
    if (working) return;
    if (retryId === undefined) setText("");
    void askQuestion(
      calls,
      memory,
      question,
      { scope: scopeValue === "all" ? null : Number(scopeValue), about: about ?? null, language: aiLanguageName() },
      () => {
        if (alive.current) changed();
      },
      retryId,
    );
  };

  const choose = async (value: "apple" | "main") => {
    setStoring(true);
    try {
      await calls.setSetting("ask_ai_apple", value === "apple" ? "on" : "off");
    } catch {
      // A refused store changes nothing: the choices read again show what holds.
    }
    await readChoices();
    if (!alive.current) return;
    setStoring(false);
    if (value === "apple") setOnDeviceNote(true);
  };

  const newChat = () => {
    memory.turns = [];
    changed();
    input.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    ask(text);
  };

  return (
    <div class={inSearch ? "ask ask-in-search" : "ask"}>
      {!inSearch && (
        <header class="list-header ask-head" data-drag-region="">
          {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={onPhoneNav} />}
          <h1 class="list-title">
            {translate("Ask AI")} <span class="pill ask-beta">{translate("Beta")}</span>
          </h1>
          {accounts.length > 1 && (
            <label class="ask-pick">
              <span>{translate("Look in")}</span>
              <select
                value={memory.scope}
                onChange={(e) => {
                  memory.scope = (e.currentTarget as HTMLSelectElement).value;
                  changed();
                }}
              >
                <option value="all">{translate("All inboxes")}</option>
                {accounts.map((a) => (
                  <option key={a.id} value={String(a.id)}>
                    {accountName(a)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {choices.length > 0 && (
            <label class="ask-pick">
              <span>{translate("AI")}</span>
              <select value={chosen} disabled={storing} onChange={(e) => void choose((e.currentTarget as HTMLSelectElement).value as "apple" | "main")}>
                {choices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
              {storing && <Spinner />}
            </label>
          )}
          <button type="button" class="btn btn-sm btn-ghost" onClick={onOpenAiSettings}>
            {translate("AI settings")}
          </button>
          {turns.length > 0 && (
            <button type="button" class="btn btn-sm" disabled={working} onClick={newChat}>
              {translate("New chat")}
            </button>
          )}
        </header>
      )}
      {onDeviceNote && (
        <div class="ask-device-note" role="note">
          <p>{translate("On-device AI is a small AI on this computer.")}</p>
          <p>{translate("It remembers less of a long chat and can miss details. For big questions, use Claude or ChatGPT.")}</p>
          <button type="button" class="btn btn-sm" onClick={() => setOnDeviceNote(false)}>
            {translate("Close")}
          </button>
        </div>
      )}
      <div class="ask-turns">
        {turns.length === 0 &&
          (inSearch ? (
            <div class="ask-empty">
              <h2>{translate("Didn't find what you're looking for?")}</h2>
              <p>{translate("Ask AI to look through all your mail.")}</p>
            </div>
          ) : (
            <div class="ask-empty">
              <h2>{translate("Ask anything about your email")}</h2>
              <p>{translate("Velmio finds the emails and answers from them, with a link to each one.")}</p>
              <div class="ask-starters">
                {ASK_STARTERS.map((s) => (
                  <button key={s} type="button" class="btn btn-sm" onClick={() => ask(translate(s))}>
                    {translate(s)}
                  </button>
                ))}
              </div>
            </div>
          ))}
        {turns.map((t) =>
          t.role === "user" ? (
            <div key={t.id} class="ask-bubble">
              {t.text}
            </div>
          ) : (
            <AnswerTurn key={t.id} turn={t} onOpen={onOpen} onOpenAiSettings={onOpenAiSettings} onRetry={() => ask(t.question, t.id)} />
          ),
        )}
        <div ref={turnsEnd} />
      </div>
      <div class="ask-compose">
        {about && (
          <div class="ask-about">
            <span>{translate("About {name}", { name: about.label.trim() !== "" ? about.label : translate("(no subject)") })}</span>
            <button type="button" class="link-btn" onClick={onClearAbout}>
              {translate("Ask about everything")}
            </button>
          </div>
        )}
        <div class="ask-input-row">
          <textarea
            ref={input}
            rows={1}
            class="ask-input"
            aria-label={translate("Ask about your email")}
            placeholder={turns.length > 0 ? translate("Ask a follow-up…") : translate("Ask about your email…")}
            value={text}
            onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" class="btn btn-primary btn-sm" disabled={text.trim() === "" || working} onClick={() => ask(text)}>
            {translate("Send")}
          </button>
        </div>
        <p class="ask-fine">{translate("Answers come from your saved email. Check anything important in the email itself.")}</p>
      </div>
    </div>
  );
}
