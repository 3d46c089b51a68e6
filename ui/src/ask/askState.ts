// Asking about the user's mail: the chat's memory for the page's life, the steps of one question
// (the sources first, lists and counts answered at once, else a written answer over the sources),
// the AI choice and the sentences of stored facts. Free of screen code: the view hands in the core
// calls and redraws on every change, so the rules run alone with a fake transport.
import { translate } from "../i18n";
import { dateFormat } from "../lib/format";
import { messageOf } from "../lib/errors";

/** A found email or calendar event, as the core sends it. */
export interface AskSource {
  id: number;
  account_id: number;
  thread_id: string;
  folder_id: number | null;
  from: string;
  subject: string;
  date: number;
  source_type: "email" | "event";
  related?: boolean;
}

export interface UserTurn {
  id: number;
  role: "user";
  text: string;
}

export type AnswerState = "looking" | "reading" | "done" | "failed";

export interface AnswerPoint {
  text: string;
  ids: number[];
}

export interface AnswerTurnData {
  id: number;
  role: "assistant";
  question: string;
  state: AnswerState;
  found: AskSource[];
  text: string;
  notes: string[];
  points: AnswerPoint[];
  key: AskSource[];
  related: AskSource[];
  sources: AskSource[];
  plan: unknown;
  problem: string;
}

export type Turn = UserTurn | AnswerTurnData;

/** One conversation the chat is about. */
export interface AskAbout {
  account_id: number;
  thread_id: string;
  label: string;
}

/** What the first step answers. */
export interface SourcesAnswer {
  plan?: unknown;
  kind?: string;
  fact?: Record<string, unknown> | null;
  sources?: AskSource[];
  total?: number;
  others?: { name: string; other: string }[];
  words?: string[];
}

/** What the written answer brings. */
export interface ChatAnswer {
  answer?: string;
  points?: AnswerPoint[];
  key?: AskSource[];
  sources?: AskSource[];
  not_found?: boolean;
  removed?: unknown[];
  about_itself?: boolean;
}

export interface ChatHistoryTurn {
  role: "user" | "assistant";
  text: string;
}

export interface AskCalls {
  aiAskSources(
    question: string,
    filters: null,
    scope: number | null,
    quick: boolean,
    previous: string[],
    about: { account_id: number; thread_id: string } | null,
    previousPlan: unknown,
  ): Promise<SourcesAnswer>;
  aiChat(
    question: string,
    history: ChatHistoryTurn[],
    ids: number[],
    language: string,
    related: number[],
    plan: { words: string[]; kind: string; total: number },
  ): Promise<ChatAnswer>;
}

export const SELF_DESCRIPTION = "I help with what's in your email, like who said what, dates, amounts and files.";
export const ASK_STARTERS = [
  "What needs my reply this week?",
  "Find invoices and receipts from last month",
  "Any bookings or meetings coming up?",
  "Summarise what happened in my inbox today",
] as const;
export const MAX_CITATIONS = 3;

/** The chat as the page keeps it while the user is elsewhere: lost on reload. */
export interface AskMemory {
  turns: Turn[];
  /** "all" or an account id as text; kept only outside the search variant. */
  scope: string;
  aboutKey: string;
}

export const askMemory: AskMemory = { turns: [], scope: "all", aboutKey: "" };

// One counter for the whole page: turn ids stay unique across chats, so keyed lists never reuse
// a node of an emptied chat for a new turn.
let lastTurnId = 0;
export function nextTurnId(): number {
  lastTurnId += 1;
  return lastTurnId;
}

/** The key of what the chat is about: a conversation, the results of a search, or nothing. */
export function aboutKeyOf(about: AskAbout | null | undefined, search: { account: number | null } | null | undefined): string {
  if (about) return `${about.account_id}:${about.thread_id}`;
  if (search) return `search:${search.account === null ? "null" : String(search.account)}`;
  return "";
}

/** Opening the view: a chat about something else starts empty. */
export function openMemory(memory: AskMemory, key: string): void {
  if (memory.aboutKey === key) return;
  memory.aboutKey = key;
  memory.turns = [];
}

/** True while a question is being worked on. */
export function isWorking(turns: readonly Turn[]): boolean {
  return turns.some((t) => t.role === "assistant" && (t.state === "looking" || t.state === "reading"));
}

/** The earlier turns as the model reads them: questions and finished answers only. */
export function historyOf(turns: readonly Turn[]): ChatHistoryTurn[] {
  const out: ChatHistoryTurn[] = [];
  for (const t of turns) {
    if (t.role === "user") out.push({ role: "user", text: t.text });
    else if (t.state === "done") out.push({ role: "assistant", text: t.text });
  }
  return out;
}

/** An answer not yet worked on: looking, with nothing found. */
export function blankAnswer(id: number, question: string): AnswerTurnData {
  return {
    id,
    role: "assistant",
    question,
    state: "looking",
    found: [],
    text: "",
    notes: [],
    points: [],
    key: [],
    related: [],
    sources: [],
    plan: null,
    problem: "",
  };
}

function emails(n: number): string {
  return n === 1 ? translate("1 email") : translate("{n} emails", { n });
}

export interface AskOptions {
  /** null for all inboxes. */
  scope: number | null;
  about: AskAbout | null;
  language: string;
}

/**
 * Asks one question, or again the failed turn `retryId`. Every change of the turns goes through
 * `memory.turns` (a new array each time) and `changed`. Answers false when refused.
 */
export async function askQuestion(
  calls: AskCalls,
  memory: AskMemory,
  question: string,
  options: AskOptions,
  changed: () => void,
  retryId?: number,
): Promise<boolean> {
  if (isWorking(memory.turns)) return false;
  const failed = retryId === undefined ? undefined : memory.turns.find((t) => t.id === retryId);
  // "Try again" asks the failed turn's own question, whatever the input holds now.
  const q = failed?.role === "assistant" ? failed.question : question.trim();
  if (q === "") return false;

  let turnId: number;
  let before: Turn[];
  if (retryId !== undefined) {
    const at = memory.turns.findIndex((t) => t.id === retryId && t.role === "assistant" && t.state === "failed");
    if (at < 0) return false;
    // The failed turn's own question stands right before it; the history is what came before that.
    before = memory.turns.slice(0, Math.max(0, at - 1));
    turnId = retryId;
    const again: AnswerTurnData = { ...(memory.turns[at] as AnswerTurnData), state: "looking", problem: "", found: [], plan: null };
    memory.turns = memory.turns.map((t) => (t.id === retryId ? again : t));
  } else {
    before = memory.turns;
    const answer = blankAnswer(nextTurnId(), q);
    turnId = answer.id;
    memory.turns = [...memory.turns, { id: nextTurnId(), role: "user", text: q }, answer];
  }
  changed();

  const update = (patch: Partial<AnswerTurnData>) => {
    memory.turns = memory.turns.map((t) => (t.id === turnId && t.role === "assistant" ? { ...t, ...patch } : t));
    changed();
  };

  const history = historyOf(before);
  const previous = before.filter((t): t is UserTurn => t.role === "user").map((t) => t.text);
  let previousPlan: unknown = null;
  for (const t of before) {
    if (t.role === "assistant" && t.plan !== null && t.plan !== undefined) previousPlan = t.plan;
  }

  try {
    const about = options.about ? { account_id: options.about.account_id, thread_id: options.about.thread_id } : null;
    const found = await calls.aiAskSources(q, null, options.scope, true, previous, about, previousPlan);
    const plan = found.plan ?? null;
    const sources = found.sources ?? [];

    if (found.kind === "about_itself") {
      update({ plan, state: "done", text: translate(SELF_DESCRIPTION) });
      return true;
    }
    if (found.kind === "fact" && found.fact) {
      update({ plan, state: "done", text: factSentence(found.fact), key: sources });
      return true;
    }

    const main = sources.filter((s) => !s.related);
    const related = sources.filter((s) => s.related);
    const total = Math.max(found.total ?? 0, main.length);
    const notes = (found.others ?? []).map((o) =>
      translate("Someone else is called {name} too: {other}. Write their full name to see theirs.", { name: o.name, other: o.other }),
    );
    const kind = found.kind ?? "";

    if (kind === "list" || (kind === "count" && main.length === 0)) {
      let text: string;
      if (main.length === 0) text = translate("No emails match.");
      else if (total > main.length) text = translate("The newest {n} of {total} emails", { n: main.length, total });
      else text = emails(main.length);
      update({ plan, state: "done", text, notes, key: main, related });
      return true;
    }

    update({ plan, state: "reading", found: sources });
    const relatedIds = related.map((s) => s.id);
    const reply = await calls.aiChat(
      q,
      history,
      sources.map((s) => s.id),
      options.language,
      relatedIds,
      { words: found.words ?? [], kind, total },
    );

    const cited = reply.sources ?? [];
    const removed = reply.removed ?? [];
    if (cited.length > 0 && cited.every((s) => s.related || relatedIds.includes(s.id))) {
      notes.push(translate("No email has these exact words, so this comes from related emails."));
    }
    if (removed.length > 0) notes.push(translate("Some details weren't in the emails, so they were left out."));

    const answer = (reply.answer ?? "").trim();
    let text: string;
    if (reply.about_itself) text = translate(SELF_DESCRIPTION);
    else if (reply.not_found && answer === "") {
      text =
        removed.length > 0 && sources.length > 0
          ? translate("I found emails about this, but couldn't check the answer against them. They're below.")
          : translate("I couldn't find that in your mail.");
    } else if (answer === "" && kind === "count") text = emails(total);
    else text = answer;

    if (kind === "count") {
      update({ state: "done", text, notes, points: [], key: main, related, sources: [] });
    } else {
      update({
        state: "done",
        text,
        notes,
        points: reply.points ?? [],
        key: reply.key ?? [],
        related: [],
        sources: cited.length > 0 ? cited : sources.slice(0, 3),
      });
    }
    return true;
  } catch (e) {
    update({ state: "failed", problem: messageOf(e) });
    return true;
  }
}

/** The citation numbers of a point: positions among the cited sources, at most three, and the rest's count. */
export function citationsOf(point: AnswerPoint, cited: readonly AskSource[]): { shown: { n: number; source: AskSource }[]; more: number } {
  const shown: { n: number; source: AskSource }[] = [];
  for (const id of point.ids.slice(0, MAX_CITATIONS)) {
    const at = cited.findIndex((s) => s.id === id);
    if (at >= 0) shown.push({ n: at + 1, source: cited[at] as AskSource });
  }
  return { shown, more: Math.max(0, point.ids.length - MAX_CITATIONS) };
}

/** What "Copy" puts on the clipboard: the answer, then each point as a bullet line. */
export function copyText(turn: Pick<AnswerTurnData, "text" | "points">): string {
  return [turn.text, ...turn.points.map((p) => `• ${p.text}`)].join("\n");
}

// ---- The AI choice ----

export interface AiStatusLike {
  on_device: string | null;
  via: string;
  ending: string | null;
  service: string;
  services: { id: string; name: string }[];
  ask_on_device: boolean;
}

export interface AiChoice {
  value: "apple" | "main";
  label: string;
}

/** The choices of model for asking, and the one in use. The on-device choice only when it is ready. */
export function aiChoices(status: AiStatusLike, plans: readonly { id: string; name: string }[]): { choices: AiChoice[]; chosen: "apple" | "main" } {
  const choices: AiChoice[] = [];
  const plan = plans.find((p) => p.id === status.via);
  let main: AiChoice | null = null;
  if (plan) main = { value: "main", label: plan.name };
  else if (status.ending) {
    const service = status.services.find((s) => s.id === status.service)?.name ?? "AI";
    main = { value: "main", label: translate("{0} API key", { 0: service }) };
  }
  if (main) choices.push(main);
  if (status.on_device === "ready") choices.push({ value: "apple", label: translate("On-device AI") });
  const chosen = status.ask_on_device || !main ? "apple" : "main";
  return { choices, chosen };
}

// ---- Fact sentences ----

const DAY_PATTERN = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/;

/** A fact's date: Unix seconds in local time, a written date (and time) as UTC, anything else as it is. */
export function askDate(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  if (typeof value === "number") {
    return dateFormat("ask-when", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(
      new Date(value * 1000),
    );
  }
  const text = String(value);
  const m = DAY_PATTERN.exec(text);
  if (!m) return text;
  const [, y, mo, d, h, mi] = m;
  if (h !== undefined && mi !== undefined) {
    const when = new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi)));
    return dateFormat("ask-when-utc", {
      weekday: "short",
      day: "numeric",
      month: "short",
      hour: "2-digit",
      minute: "2-digit",
      timeZone: "UTC",
    }).format(when);
  }
  const day = new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d)));
  return dateFormat("ask-day-utc", { weekday: "short", day: "numeric", month: "short", timeZone: "UTC" }).format(day);
}

function part(fact: Record<string, unknown>, name: string, fallback?: string): string {
  const v = fact[name];
  if (typeof v === "string" && v.trim() !== "") return v;
  if (typeof v === "number") return String(v);
  if (fallback !== undefined) {
    const f = fact[fallback];
    if (typeof f === "string") return f;
  }
  return "";
}

/** A stored fact as one sentence. */
export function factSentence(fact: Record<string, unknown>): string {
  const booking = () => {
    const code = part(fact, "booking");
    return code ? " " + translate("Booking {code}.", { code }) : "";
  };
  switch (fact["kind"]) {
    case "flight":
      return (
        translate("Your flight {flight} to {to} leaves {when} from {from}.", {
          flight: part(fact, "flight"),
          to: part(fact, "to", "place"),
          when: askDate(fact["departs"]),
          from: part(fact, "from"),
        }) + booking()
      );
    case "lodging":
      return translate("You check in at {name} on {when}.", { name: part(fact, "name", "place"), when: askDate(fact["checkin"]) }) + booking();
    case "invoice":
      return translate("{provider}: {amount}, due {when}.", {
        provider: part(fact, "provider", "place"),
        amount: part(fact, "amount"),
        when: askDate(fact["due"]),
      });
    case "parcel":
      return translate("Your {carrier} parcel is expected {when}.", { carrier: part(fact, "carrier", "place"), when: askDate(fact["expected"]) });
    default:
      return translate("Order {number} from {seller}: {amount}.", {
        number: part(fact, "number"),
        seller: part(fact, "seller", "place"),
        amount: part(fact, "amount"),
      });
  }
}

