import type { ComponentChildren, JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { X } from "lucide-preact";
import { Avatar, Icon } from "../components";
import type { Addr, Contact } from "../generated/records";
import { translate } from "../i18n";
import { api } from "../lib";
import { endsInsideRecipient, isPlausibleAddress, looksLikeRecipients, recipientsIn, withNewRecipients } from "./recipients";
import "./compose.css";

/** Suggestions are asked for once typing pauses this long. */
const SUGGEST_AFTER_MS = 120;
/** Fewer characters than this match too many people to be worth asking. */
const SUGGEST_FROM = 2;
/** Leaving the input commits its text after this long, so a press on a suggestion comes first. */
const COMMIT_ON_LEAVE_MS = 150;

let fieldCount = 0;

/** Where the field hands its host the step that commits the text still being typed. */
export type CommitHandle = { current: (() => void) | null };

export function RecipientField({
  label,
  accountId,
  value,
  onChange,
  autoFocus = false,
  action,
  commit,
}: {
  label: string;
  accountId: number;
  value: Addr[];
  onChange: (list: Addr[]) => void;
  autoFocus?: boolean;
  action?: ComponentChildren;
  /** Filled with the commit of the typed text, which the host runs before it sends or closes:
   * an address typed without Enter is a recipient all the same. */
  commit?: CommitHandle;
}) {
  const [text, setText] = useState("");
  const [suggestions, setSuggestions] = useState<Contact[]>([]);
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const [listId] = useState(() => `recipient-suggestions-${++fieldCount}`);
  // What the callbacks that outlive a render (the answer, the leave timer) must read.
  const latest = useRef({ text, value, onChange });
  latest.current = { text, value, onChange };
  const round = useRef(0);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const mine = ++round.current;
    const query = text.trim();
    if (query.length < SUGGEST_FROM) {
      setSuggestions([]);
      return;
    }
    const timer = setTimeout(() => {
      api.contacts(accountId, query).then(
        (found: Contact[]) => {
          // An answer for text that has changed since is about someone else.
          if (mine !== round.current) return;
          const have = new Set(latest.current.value.map((r) => r.address.toLowerCase()));
          setSuggestions(found.filter((c) => !have.has(c.address.toLowerCase())));
          setHighlight(0);
        },
        // Suggestions are a help, not a step: without them typing goes on as before.
        () => undefined,
      );
    }, SUGGEST_AFTER_MS);
    return () => clearTimeout(timer);
  }, [text, accountId, value]);

  useEffect(() => {
    if (autoFocus) input.current?.focus();
    return () => {
      if (leaveTimer.current) clearTimeout(leaveTimer.current);
      if (commit) commit.current = null;
    };
  }, []);

  const add = (added: Addr[]) => {
    const { value: list, onChange: change } = latest.current;
    const next = withNewRecipients(list, added);
    // Read again by a commit in the same task, before the field has drawn its new value.
    latest.current = { ...latest.current, value: next, text: "" };
    if (input.current) input.current.value = "";
    if (next.length !== list.length) change(next);
    setText("");
    setSuggestions([]);
  };

  // The input itself holds what is typed: a send by keys may come before the field has drawn it.
  const commitTyped = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = null;
    const typed = input.current?.value ?? latest.current.text;
    if (typed.trim()) add(recipientsIn(typed));
  };
  if (commit) commit.current = commitTyped;

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    const shown = suggestions.length > 0;
    const { key } = event;
    if ((key === "ArrowDown" || key === "ArrowUp") && shown) {
      event.preventDefault();
      const step = key === "ArrowDown" ? 1 : -1;
      setHighlight((h) => (h + step + suggestions.length) % suggestions.length);
    } else if (key === "," && endsInsideRecipient(text.slice(0, event.currentTarget.selectionStart ?? text.length))) {
      // A comma inside a quoted name or an address in brackets is part of it: ordinary typing.
    } else if (key === "Enter" || key === "Tab" || key === ",") {
      if (shown && key !== ",") {
        event.preventDefault();
        add([suggestions[highlight] ?? suggestions[0]!]);
      } else if (text.trim()) {
        event.preventDefault();
        commitTyped();
      }
    } else if (key === "Backspace" && text === "" && value.length > 0) {
      onChange(value.slice(0, -1));
    } else if (key === "Escape" && shown) {
      // Only the suggestions close; the window around the field keeps its Escape.
      event.preventDefault();
      event.stopPropagation();
      setSuggestions([]);
    }
  };

  const onPaste = (event: JSX.TargetedClipboardEvent<HTMLInputElement>) => {
    const pasted = event.clipboardData?.getData("text/plain") ?? "";
    if (!looksLikeRecipients(pasted)) return;
    event.preventDefault();
    add(recipientsIn(text + pasted));
  };

  const listLabel = translate("{label} suggestions", { label });
  return (
    <div class="recipient-field">
      <span class="recipient-label">{label}</span>
      <div class="recipient-chips" onClick={() => input.current?.focus()}>
        {value.map((r) => (
          <span key={r.address} class={`chip${isPlausibleAddress(r) ? "" : " chip-bad"}`} data-tip={r.address}>
            <Avatar name={r.name || r.address} address={r.address} size="xs" />
            <span class="chip-label">{r.name || r.address}</span>
            <button
              type="button"
              class="chip-remove"
              aria-label={translate("Remove {address}", { address: r.address })}
              onClick={(event) => {
                event.stopPropagation();
                onChange(value.filter((other) => other !== r));
                input.current?.focus();
              }}
            >
              <Icon icon={X} size="xs" />
            </button>
          </span>
        ))}
        <input
          ref={input}
          type="text"
          class="recipient-input"
          aria-label={label}
          aria-autocomplete="list"
          aria-expanded={suggestions.length > 0}
          aria-controls={suggestions.length > 0 ? listId : undefined}
          autoComplete="off"
          spellcheck={false}
          value={text}
          onInput={(event) => setText(event.currentTarget.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onFocus={() => {
            if (leaveTimer.current) clearTimeout(leaveTimer.current);
            leaveTimer.current = null;
          }}
          onBlur={() => {
            leaveTimer.current = setTimeout(() => {
              leaveTimer.current = null;
              commitTyped();
            }, COMMIT_ON_LEAVE_MS);
          }}
        />
      </div>
      {action}
      {suggestions.length > 0 && (
        <div id={listId} class="recipient-suggestions" role="listbox" aria-label={listLabel}>
          {suggestions.map((c, i) => (
            <div
              key={c.address}
              role="option"
              aria-selected={i === highlight}
              class={`recipient-suggestion${i === highlight ? " recipient-suggestion-on" : ""}`}
              onMouseEnter={() => setHighlight(i)}
              onMouseDown={(event) => {
                // Picked without the input losing the focus, so typing goes straight on.
                event.preventDefault();
                add([c]);
              }}
            >
              <Avatar name={c.name || c.address} address={c.address} size="xs" />
              <span class="recipient-suggestion-text">
                <span class="recipient-suggestion-name">{c.name || c.address}</span>
                {c.name && <span class="recipient-suggestion-address">{c.address}</span>}
              </span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
