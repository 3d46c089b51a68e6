// The three small views of the search: the box above the list, the note under it (what the AI
// understood, or why it did not help) and the foot of the results (servers, meaning matches,
// matches in the bin). Their logic is the frame's search state; these only show it.
import type { Ref } from "preact";
import { Search, Sparkles, X } from "lucide-preact";
import { useEffect } from "preact/hooks";
import { Icon, Spinner } from "../components/Icon";
import { translate } from "../i18n";
import "./search.css";
import { shortcutText } from "../i18n/shortcuts";

export interface SearchBoxProps {
  value: string;
  busy: boolean;
  aiOn: boolean;
  focusOnShow: boolean;
  inputRef?: Ref<HTMLInputElement>;
  onChange(text: string): void;
  onSubmit(text: string): void;
  onClear(): void;
  /** The field's name and placeholder, for a box that searches something other than mail. */
  label?: string;
  /** A placeholder other than the name. */
  placeholder?: string;
}

export function SearchBox(p: SearchBoxProps) {
  const label = p.label ?? translate("Search all email");
  let field: HTMLInputElement | null = null;
  const hold = (el: HTMLInputElement | null) => {
    field = el;
    if (typeof p.inputRef === "function") p.inputRef(el);
    else if (p.inputRef) p.inputRef.current = el;
  };
  useEffect(() => {
    if (p.focusOnShow) field?.focus();
    // Only when the box appears: later texts keep whatever focus the user chose.
  }, []);
  return (
    <form
      class="search-box"
      role="search"
      onSubmit={(e) => {
        e.preventDefault();
        p.onSubmit(p.value);
      }}
    >
      <Icon icon={Search} size="s" />
      <input
        ref={hold}
        class="search-box-input"
        type="search"
        value={p.value}
        aria-label={label}
        placeholder={p.aiOn ? translate("Search, or describe the email") : (p.placeholder ?? label)}
        autoComplete="off"
        autoCapitalize="off"
        autoCorrect="off"
        spellcheck={false}
        onInput={(e) => p.onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Escape" || p.value === "") return;
          // Clearing the text is all Escape does here: the frame's Escape must not run as well.
          e.preventDefault();
          e.stopPropagation();
          p.onClear();
        }}
      />
      {p.busy && <Spinner />}
      {p.value !== "" ? (
        <button type="button" class="search-box-clear" aria-label={translate("Clear search")} onClick={p.onClear}>
          <Icon icon={X} size="s" />
        </button>
      ) : (
        <kbd class="search-box-hint">{shortcutText("mod+f")}</kbd>
      )}
    </form>
  );
}

export interface SearchNoteProps {
  summary: string | null;
  aiThinking: boolean;
  problem: string | null;
  onExactWords(): void;
}

/** Empty but present when nothing applies, so what it says later is announced. */
export function SearchNote(p: SearchNoteProps) {
  return (
    <div class="search-note" aria-live="polite">
      {p.aiThinking && (
        <p class="search-note-line">
          <Spinner /> {translate("Understanding your search…")}
        </p>
      )}
      {!p.aiThinking && p.summary && (
        <p class="search-note-line">
          <Icon icon={Sparkles} size="s" /> <span>{p.summary}</span>{" "}
          <button type="button" class="btn btn-sm btn-ghost" onClick={p.onExactWords}>
            {translate("Use my exact words")}
          </button>
        </p>
      )}
      {p.problem && <p class="search-note-problem">{`${translate("The AI didn't help this time:")} ${p.problem}`}</p>}
    </div>
  );
}

export interface SearchFootProps {
  checking: boolean;
  unreached: readonly string[];
  inBin: number;
  byMeaning: number;
  onShowBin(): void;
}

export function SearchFoot(p: SearchFootProps) {
  return (
    <div class="search-foot" aria-live="polite">
      {p.byMeaning > 0 && (
        <p>{p.byMeaning === 1 ? translate("Includes 1 about the same thing.") : translate("Includes {n} about the same thing.", { n: p.byMeaning })}</p>
      )}
      {p.checking && (
        <p>
          <Spinner /> {translate("Checking your mail servers…")}
        </p>
      )}
      {p.unreached.length > 0 && <p>{`${translate("Couldn't check older email in")} ${p.unreached.join(", ")}.`}</p>}
      {p.inBin > 0 && (
        <p>
          {`${p.inBin} ${translate("more in Trash or Spam")}`}{" "}
          <button type="button" class="btn btn-sm btn-ghost" onClick={p.onShowBin}>
            {translate("Show them")}
          </button>
        </p>
      )}
    </div>
  );
}
