// The dialog that writes one mail rule: a normal filter built from condition and action rows, or
// a filter by AI described in a sentence. Every edit turns the rows back into a rule at once, so
// what the preview, the description and the save see is always what is on screen.
import { useEffect, useRef, useState } from "preact/hooks";
import { Plus, X } from "lucide-preact";
import { Dialog, Icon, IconButton, ProblemLine } from "../../components";
import type { Account, Folder, Rule, RulePreview, RuleSample, RuleThen, RuleWhen } from "../../generated/records";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { ChoiceMenu, type Choice } from "../blocks";
import { DialogButtons } from "./DialogButtons";
import "./FiltersPage.css";

export type ConditionKind = "from" | "words" | "subject" | "to" | "not_from" | "not_words" | "has_attachment";
export type ActionKind = "mark_read" | "spam" | "folder" | "archive" | "trash" | "star" | "mute" | "tab";
export interface ConditionRow {
  kind: ConditionKind;
  text: string;
}
export interface ActionRow {
  kind: ActionKind;
  /** The folder name of a folder row, the tab id of a tab row, else empty. */
  value: string;
}

type ListKind = Exclude<ConditionKind, "has_attachment">;
const LIST_KINDS: readonly ListKind[] = ["from", "words", "subject", "to", "not_from", "not_words"];
export const CONDITION_KINDS: readonly ConditionKind[] = [...LIST_KINDS, "has_attachment"];
export const ACTION_KINDS: readonly ActionKind[] = ["mark_read", "spam", "folder", "archive", "trash", "star", "mute", "tab"];
/** The actions that take the email somewhere: a rule holds at most one. */
const MOVING: ReadonlySet<ActionKind> = new Set(["spam", "folder", "archive", "trash"]);
type FlagKind = "mark_read" | "spam" | "archive" | "trash" | "star" | "mute";

function conditionText(kind: ConditionKind): { menu: string; field: string; placeholder: string } {
  switch (kind) {
    case "from":
      return { menu: translate("is from"), field: translate("Rule from"), placeholder: "anna@example.com, Acme" };
    case "words":
      return { menu: translate("mentions"), field: translate("Rule mentioning"), placeholder: translate("crypto, lottery") };
    case "subject":
      return { menu: translate("has in the subject"), field: translate("Rule subject"), placeholder: translate("invoice, receipt") };
    case "to":
      return { menu: translate("is sent to"), field: translate("Rule to"), placeholder: "sales@example.com" };
    case "not_from":
      return { menu: translate("isn't from"), field: translate("Rule not from"), placeholder: "boss@example.com" };
    case "not_words":
      return { menu: translate("doesn't mention"), field: translate("Rule not mentioning"), placeholder: translate("urgent, invoice") };
    case "has_attachment":
      return { menu: translate("has an attachment"), field: "", placeholder: "" };
  }
}

function actionLabel(kind: ActionKind): string {
  switch (kind) {
    case "mark_read":
      return translate("Mark as read");
    case "spam":
      return translate("Move to Spam");
    case "folder":
      return translate("Move to folder");
    case "archive":
      return translate("Archive");
    case "trash":
      return translate("Delete");
    case "star":
      return translate("Star");
    case "mute":
      return translate("Mute the conversation");
    case "tab":
      return translate("Put on tab");
  }
}

const tabChoices = (): Choice[] => [
  { value: "general", label: translate("Good to know") },
  { value: "newsletters", label: translate("The rest") },
];

/** The rule "New filter" starts from. */
export function emptyRule(): Rule {
  return {
    id: "",
    sentence: "",
    enabled: true,
    inbox: null,
    ai: null,
    when: { from: [], to: [], subject: [], words: [], has_attachment: false, not_from: [], not_words: [] },
    then: { move_to: null, spam: false, archive: false, trash: false, mark_read: false, star: false, tab: null, mute: false },
  };
}

export function rowsFromRule(rule: Rule): { conditions: ConditionRow[]; actions: ActionRow[] } {
  const conditions: ConditionRow[] = [];
  for (const kind of LIST_KINDS) {
    if (rule.when[kind].length > 0) conditions.push({ kind, text: rule.when[kind].join(", ") });
  }
  if (rule.when.has_attachment) conditions.push({ kind: "has_attachment", text: "" });
  if (conditions.length === 0) conditions.push({ kind: "from", text: "" });
  const t = rule.then;
  const actions: ActionRow[] = [];
  for (const kind of ACTION_KINDS) {
    if (kind === "folder") {
      if (t.move_to !== null) actions.push({ kind, value: t.move_to });
    } else if (kind === "tab") {
      if (t.tab !== null) actions.push({ kind, value: t.tab });
    } else if (t[kind]) {
      actions.push({ kind, value: "" });
    }
  }
  if (actions.length === 0) actions.push({ kind: "mark_read", value: "" });
  return { conditions, actions };
}

/** A row's text as a list: split at commas, each piece trimmed, empty pieces dropped. */
export function splitList(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function ruleFromRows(rule: Rule, conditions: readonly ConditionRow[], actions: readonly ActionRow[]): Rule {
  const list = (kind: ListKind) => splitList(conditions.find((r) => r.kind === kind)?.text ?? "");
  const when: RuleWhen = {
    from: list("from"),
    to: list("to"),
    subject: list("subject"),
    words: list("words"),
    has_attachment: conditions.some((r) => r.kind === "has_attachment"),
    not_from: list("not_from"),
    not_words: list("not_words"),
  };
  const value = (kind: ActionKind) => {
    const v = actions.find((r) => r.kind === kind)?.value ?? "";
    return v === "" ? null : v;
  };
  const flag = (kind: FlagKind) => actions.some((r) => r.kind === kind);
  const then: RuleThen = {
    move_to: value("folder"),
    spam: flag("spam"),
    archive: flag("archive"),
    trash: flag("trash"),
    mark_read: flag("mark_read"),
    star: flag("star"),
    tab: value("tab"),
    mute: flag("mute"),
  };
  return { ...rule, when, then };
}

/** Whether the rule says which emails it is for; only-"isn't" conditions don't. */
export function hasCondition(rule: Rule): boolean {
  if (rule.ai !== null) return rule.ai.trim() !== "";
  const w = rule.when;
  return w.from.length > 0 || w.to.length > 0 || w.subject.length > 0 || w.words.length > 0 || w.has_attachment;
}

export function hasAction(then: RuleThen): boolean {
  return then.move_to !== null || then.tab !== null || then.spam || then.archive || then.trash || then.mark_read || then.star || then.mute;
}

export const ruleComplete = (rule: Rule): boolean => hasCondition(rule) && hasAction(rule.then);

const quoted = (text: string) => `“${text}”`;

function actionWords(then: RuleThen): string[] {
  const out: string[] = [];
  if (then.spam) out.push(translate("move to Spam"));
  if (then.move_to !== null) out.push(translate("move to {0}", { 0: then.move_to }));
  if (then.archive) out.push(translate("archive"));
  if (then.trash) out.push(translate("delete"));
  if (then.mark_read) out.push(translate("mark as read"));
  if (then.star) out.push(translate("star"));
  if (then.tab !== null) out.push(translate("put on {0}", { 0: then.tab }));
  if (then.mute) out.push(translate("mute"));
  return out;
}

/** The rule in plain words, as the list and the editor show it. */
export function describeRule(rule: Rule): string {
  const actions = actionWords(rule.then);
  const todo = actions.length > 0 ? actions.join(", ") : translate("(say what to do)");
  if (rule.ai !== null) return translate("AI picks the emails, then: {0}.", { 0: todo });
  const or = ` ${translate("or")} `;
  const w = rule.when;
  const parts: string[] = [];
  if (w.from.length > 0) parts.push(translate("from {0}", { 0: w.from.join(or) }));
  if (w.to.length > 0) parts.push(translate("to {0}", { 0: w.to.join(or) }));
  if (w.subject.length > 0) parts.push(translate("with “{0}” in the subject", { 0: w.subject.join(`”${or}“`) }));
  if (w.words.length > 0) parts.push(translate("containing {0}", { 0: w.words.map(quoted).join(or) }));
  if (w.has_attachment) parts.push(translate("with files attached"));
  if (w.not_from.length > 0) parts.push(translate("not from {0}", { 0: w.not_from.join(or) }));
  if (w.not_words.length > 0) parts.push(translate("without {0}", { 0: w.not_words.map(quoted).join(or) }));
  const which = parts.length > 0 ? parts.join(", ") : translate("(say which)");
  return translate("Emails {0}: {1}.", { 0: which, 1: todo });
}

/** Up to three subjects, each in curly quotes. */
export const sampleSubjects = (samples: readonly RuleSample[]): string =>
  samples
    .slice(0, 3)
    .map((s) => quoted(s.subject))
    .join(", ");

export function previewText(preview: RulePreview): string {
  if (preview.count === 0) return translate("Nothing in your inbox matches right now.");
  const such = sampleSubjects(preview.samples);
  return preview.count === 1
    ? translate("Matches 1 email in your inbox now, such as {2}", { 2: such })
    : translate("Matches {0} emails in your inbox now, such as {2}", { 0: preview.count, 2: such });
}

/** The user's own folders a rule can move to: of the rule's inbox, or of every inbox. A folder
 * row's name that no longer exists stays offered, so opening an old rule changes nothing. */
export function folderNames(
  rule: Rule,
  accounts: readonly Account[],
  foldersByAccount: Readonly<Record<number, readonly Folder[]>>,
  current: string,
): string[] {
  const names = new Set<string>();
  for (const account of accounts) {
    if (rule.inbox !== null && account.sync_id !== rule.inbox) continue;
    for (const f of foldersByAccount[account.id] ?? []) if (f.role === "folder") names.add(f.name);
  }
  if (current !== "") names.add(current);
  return [...names].sort((a, b) => a.localeCompare(b));
}

/** The kinds a condition row's menu offers: its own and those no other row uses. */
export function conditionChoices(rows: readonly ConditionRow[], at: number): ConditionKind[] {
  return CONDITION_KINDS.filter((k) => k === rows[at]?.kind || !rows.some((r, i) => i !== at && r.kind === k));
}

/** The kinds an action row's menu offers: its own and the unused ones, where another row's moving
 * action keeps the other moving kinds off this one. */
export function actionChoices(rows: readonly ActionRow[], at: number): ActionKind[] {
  const movingElsewhere = rows.some((r, i) => i !== at && MOVING.has(r.kind));
  return ACTION_KINDS.filter((k) => k === rows[at]?.kind || (!rows.some((r) => r.kind === k) && !(movingElsewhere && MOVING.has(k))));
}

/** What "Add another action" adds, or null when nothing can be added. */
export function nextAction(rows: readonly ActionRow[]): ActionKind | null {
  const moving = rows.some((r) => MOVING.has(r.kind));
  return ACTION_KINDS.find((k) => !rows.some((r) => r.kind === k) && !(moving && MOVING.has(k))) ?? null;
}

export const nextCondition = (rows: readonly ConditionRow[]): ConditionKind | null =>
  CONDITION_KINDS.find((k) => !rows.some((r) => r.kind === k)) ?? null;

/** A row's value once its kind changes. */
export function freshValue(kind: ActionKind, folders: readonly string[]): string {
  if (kind === "tab") return "newsletters";
  if (kind === "folder") return folders[0] ?? "";
  return "";
}

/** The rule after the kind switch: its actions kept when it has any, else the default one. */
export function switchKind(rule: Rule, ai: boolean): Rule {
  const switched: Rule = { ...rule, ai: ai ? "" : null };
  return hasAction(rule.then) ? switched : { ...switched, then: { ...emptyRule().then, mark_read: true } };
}

const AI_LIMIT = 500;

type Tried = { text: string } | { problem: string };

export function FilterEditor({
  rule: start,
  accounts,
  foldersByAccount,
  close,
  saved,
}: {
  rule: Rule;
  accounts: readonly Account[];
  foldersByAccount: Readonly<Record<number, readonly Folder[]>>;
  close: () => void;
  /** The saved rule, with the count of the last preview (0 for a filter by AI). */
  saved: (rule: Rule, previewCount: number) => void;
}) {
  const [rule, setRule] = useState(start);
  const [rows, setRows] = useState(() => rowsFromRule(start));
  const [preview, setPreview] = useState<RulePreview | null>(null);
  const [tried, setTried] = useState<Tried | null>(null);
  const [trying, setTrying] = useState(false);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const aiField = useRef<HTMLTextAreaElement>(null);
  // Every edit counts, so an answer about an older rule is dropped.
  const edits = useRef(0);
  const lastCount = useRef(0);
  const isAi = rule.ai !== null;

  const edit = (next: Rule, nextRows = rows) => {
    edits.current++;
    setRule(next);
    setRows(nextRows);
    setTried(null);
    setTrying(false);
  };
  const editRows = (conditions: ConditionRow[], actions: ActionRow[]) => edit(ruleFromRows(rule, conditions, actions), { conditions, actions });

  const askPreview = !isAi && hasCondition(rule);
  const ruleKey = JSON.stringify(rule);
  useEffect(() => {
    if (!askPreview) return;
    const asked = edits.current;
    api
      .rulePreview(rule)
      .then((answer) => {
        if (asked !== edits.current) return;
        lastCount.current = answer.count;
        setPreview(answer);
      })
      .catch(() => {});
  }, [ruleKey, askPreview]);

  const switchTo = (ai: boolean) => {
    const next = switchKind(rule, ai);
    edit(next, rowsFromRule(next));
  };
  // The description box takes the keys as soon as it shows.
  useEffect(() => {
    if (isAi) aiField.current?.focus();
  }, [isAi]);

  const tryAi = async () => {
    const asked = edits.current;
    setTrying(true);
    setTried(null);
    try {
      const answer = await api.ruleTryAi(rule);
      if (asked !== edits.current) return;
      setTried({
        text:
          answer.count === 0
            ? translate("None of your latest {0} emails fit.", { 0: answer.looked })
            : translate("Picks {0} of your latest {1} emails, such as {2}", { 0: answer.count, 1: answer.looked, 2: sampleSubjects(answer.samples) }),
      });
    } catch (e) {
      if (asked === edits.current) setTried({ problem: messageOf(e) });
    }
    if (asked === edits.current) setTrying(false);
  };

  const submit = async () => {
    if (busy || !ruleComplete(rule)) return;
    setBusy(true);
    setProblem(null);
    try {
      const answer = await api.ruleSave(rule);
      saved(answer, isAi ? 0 : lastCount.current);
    } catch (e) {
      setProblem(messageOf(e));
      setBusy(false);
    }
  };

  const { conditions, actions } = rows;
  const folderRow = actions.find((r) => r.kind === "folder");
  const folders = folderNames(rule, accounts, foldersByAccount, folderRow?.value ?? "");
  const addCondition = nextCondition(conditions);
  const addAction = nextAction(actions);
  const complete = ruleComplete(rule);

  return (
    <Dialog
      title={translate(rule.id !== "" ? "Edit filter" : "New filter")}
      width="m"
      class="filter-editor"
      close={close}
      submit={() => void submit()}
      initialFocus={isAi ? aiField : undefined}
      footer={<DialogButtons cancel={close} label={translate("Save filter")} disabled={!complete} busy={busy} />}
    >
      <div class="segmented kind-switch" role="radiogroup" aria-label={translate("Kind of filter")} data-on={isAi ? "ai" : "normal"}>
        {[false, true].map((ai) => (
          <button type="button" role="radio" key={String(ai)} aria-checked={ai === isAi} onClick={() => ai !== isAi && switchTo(ai)}>
            {translate(ai ? "Filter by AI" : "Normal filter")}
          </button>
        ))}
      </div>

      {isAi ? (
        <section class="filter-part">
          <h3 class="filter-title">{translate("If an email is")}</h3>
          <textarea
            ref={aiField}
            class="input"
            rows={3}
            maxLength={AI_LIMIT}
            aria-label={translate("Which emails, in your words")}
            placeholder={translate("Cold sales pitches from people I've never emailed")}
            value={rule.ai ?? ""}
            onInput={(e) => edit({ ...rule, ai: (e.currentTarget as HTMLTextAreaElement).value })}
          />
          <p class="fine">{translate("Say it as you would to a person. AI reads every new email before it reaches your inbox, in a second or two.")}</p>
        </section>
      ) : (
        <section class="filter-part">
          <h3 class="filter-title">{translate("If an email")}</h3>
          {conditions.map((row, i) => {
            const words = conditionText(row.kind);
            const change = (next: ConditionRow) => editRows(conditions.map((r, j) => (j === i ? next : r)), actions);
            return (
              <div class="filter-line" key={i}>
                <ChoiceMenu
                  label={translate("Condition {0}", { 0: i + 1 })}
                  value={row.kind}
                  options={conditionChoices(conditions, i).map((k) => ({ value: k, label: conditionText(k).menu }))}
                  choose={(k) => change({ kind: k as ConditionKind, text: row.text })}
                />
                {row.kind !== "has_attachment" && (
                  <input
                    class="input"
                    aria-label={words.field}
                    placeholder={words.placeholder}
                    value={row.text}
                    onInput={(e) => change({ kind: row.kind, text: (e.currentTarget as HTMLInputElement).value })}
                  />
                )}
                <IconButton
                  small
                  icon={X}
                  label={translate("Remove this condition")}
                  disabled={conditions.length === 1}
                  action={() => editRows(conditions.filter((_, j) => j !== i), actions)}
                />
              </div>
            );
          })}
          {addCondition && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={() => editRows([...conditions, { kind: addCondition, text: "" }], actions)}>
              <Icon icon={Plus} size="s" />
              {translate("Add another condition")}
            </button>
          )}
          <p class="fine">{translate("Put commas between several, like “anna@example.com, Acme”. An email must match every line.")}</p>
        </section>
      )}

      <section class="filter-part">
        <h3 class="filter-title">{translate("Then")}</h3>
        {actions.map((row, i) => {
          const change = (next: ActionRow) => editRows(conditions, actions.map((r, j) => (j === i ? next : r)));
          return (
            <div class="filter-line" key={i}>
              <ChoiceMenu
                label={translate("Action {0}", { 0: i + 1 })}
                value={row.kind}
                options={actionChoices(actions, i).map((k) => ({ value: k, label: actionLabel(k) }))}
                choose={(k) => change({ kind: k as ActionKind, value: freshValue(k as ActionKind, folders) })}
              />
              {row.kind === "folder" &&
                (folders.length > 0 ? (
                  <ChoiceMenu
                    label={translate("Rule folder")}
                    value={row.value}
                    options={folders.map((f) => ({ value: f, label: f }))}
                    choose={(f) => change({ kind: "folder", value: f })}
                  />
                ) : (
                  <span class="fine">{translate("Make a folder first, with the + in the sidebar.")}</span>
                ))}
              {row.kind === "tab" && (
                <ChoiceMenu label={translate("Rule tab")} value={row.value} options={tabChoices()} choose={(t) => change({ kind: "tab", value: t })} />
              )}
              <IconButton
                small
                icon={X}
                label={translate("Remove this action")}
                disabled={actions.length === 1}
                action={() => editRows(conditions, actions.filter((_, j) => j !== i))}
              />
            </div>
          );
        })}
        {addAction && (
          <button
            type="button"
            class="btn btn-sm btn-ghost"
            onClick={() => editRows(conditions, [...actions, { kind: addAction, value: freshValue(addAction, folders) }])}
          >
            <Icon icon={Plus} size="s" />
            {translate("Add another action")}
          </button>
        )}
      </section>

      {accounts.length > 1 && (
        <div class="filter-line">
          <span class="filter-title">{translate("In")}</span>
          <ChoiceMenu
            label={translate("Rule inbox")}
            value={rule.inbox ?? ""}
            options={[
              { value: "", label: translate("All inboxes") },
              ...accounts.map((a) => ({ value: a.sync_id, label: a.prefs.label !== "" ? a.prefs.label : a.email })),
            ]}
            choose={(v) => edit({ ...rule, inbox: v === "" ? null : v })}
          />
        </div>
      )}

      {isAi ? (
        <div class="filter-result">
          <button type="button" class="link-btn" disabled={trying || (rule.ai ?? "").trim() === ""} onClick={() => void tryAi()}>
            {translate("Try it on your latest emails")}
          </button>
          {tried && "text" in tried && <p class="fine">{tried.text}</p>}
          {tried && "problem" in tried && <ProblemLine text={tried.problem} />}
        </div>
      ) : (
        hasCondition(rule) && (
          <div class="filter-result">
            {hasAction(rule.then) && <p class="filter-description">{describeRule(rule)}</p>}
            {preview && <p class="fine filter-preview">{previewText(preview)}</p>}
          </div>
        )
      )}
      <ProblemLine text={problem} />
    </Dialog>
  );
}
