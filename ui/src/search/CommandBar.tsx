// The command bar: a keyboard palette over the main window. It filters the frame's commands by
// the typed words, adds a row to search the mail (and one to ask the assistant, when given), and
// runs the chosen row after closing.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { translate } from "../i18n";
import "./search.css";

/** A command the bar offers; the main frame makes its list. */
export interface Command {
  /** Unique within one list. */
  id: string;
  label: string;
  /** The key hint shown at the right, already written for this keyboard. */
  keys?: string;
  /** A group word; the bar shows every section in one list. */
  section: string;
  run(): void;
}

export interface CommandBarProps {
  commands: readonly Command[];
  onSearch(text: string): void;
  onAsk?: (text: string) => void;
  onClose(): void;
}

interface BarRow {
  id: string;
  label: string;
  keys?: string;
  run(): void;
}

/** The commands whose lower-cased label holds every blank-separated word of the trimmed text. */
export function matchCommands(commands: readonly Command[], text: string): Command[] {
  const words = text.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...commands];
  return commands.filter((c) => {
    const label = c.label.toLowerCase();
    return words.every((w) => label.includes(w));
  });
}

export function CommandBar(p: CommandBarProps) {
  const [text, setText] = useState("");
  const [at, setAt] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  const rows = useMemo<BarRow[]>(() => {
    const out: BarRow[] = matchCommands(p.commands, text);
    const typed = text.trim();
    if (typed !== "") {
      out.push({ id: "search", label: translate("Search email for “{0}”", { 0: typed }), run: () => p.onSearch(typed) });
      const ask = p.onAsk;
      if (ask) out.push({ id: "ask", label: translate("Ask AI: {0}", { 0: typed }), run: () => ask(typed) });
    }
    return out;
  }, [p.commands, p.onSearch, p.onAsk, text]);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${at}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [at]);

  const choose = (row: BarRow | undefined) => {
    if (!row) return;
    p.onClose();
    row.run();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setAt((i) => Math.min(i + 1, Math.max(rows.length - 1, 0)));
    else if (e.key === "ArrowUp") setAt((i) => Math.max(i - 1, 0));
    else if (e.key === "Enter") choose(rows[at]);
    else if (e.key === "Escape") p.onClose();
    else return;
    // Handled here: the frame's own Escape (clearing a selection, closing the reader) must not run.
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      class="command-bar-backdrop scrim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) p.onClose();
      }}
    >
      <div class="command-bar" role="dialog" aria-modal="true" aria-label={translate("Command bar")}>
        <input
          ref={input}
          class="command-bar-input"
          type="text"
          value={text}
          aria-label={translate("Type a command")}
          placeholder={translate("Type a command or search")}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellcheck={false}
          aria-controls="command-bar-rows"
          aria-activedescendant={rows[at] ? `command-bar-row-${at}` : undefined}
          onInput={(e) => {
            setText(e.currentTarget.value);
            setAt(0);
          }}
          onKeyDown={onKeyDown}
        />
        <ul ref={list} id="command-bar-rows" class="command-bar-rows" role="listbox" aria-label={translate("Command bar")}>
          {rows.length === 0 && <li class="command-bar-empty">{translate("Nothing matches")}</li>}
          {rows.map((row, i) => (
            <li
              key={row.id}
              id={`command-bar-row-${i}`}
              data-index={i}
              role="option"
              aria-selected={i === at}
              class={i === at ? "command-bar-row is-active" : "command-bar-row"}
              onPointerMove={() => setAt(i)}
              onClick={() => choose(row)}
            >
              <span class="command-bar-label">{row.label}</span>
              {row.keys && <kbd class="command-bar-keys">{row.keys}</kbd>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
