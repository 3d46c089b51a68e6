// The page of the search views' browser tests: the search box, the note under it, the foot of the
// results and the command bar, drawn on request from the test with the given state. Every event
// they give the host is kept on the window for the test to read.
import { render } from "preact";
import { CommandBar } from "../src/search/CommandBar";
import { SearchBox, SearchFoot, SearchNote } from "../src/search/SearchViews";
import "../src/styles/tokens.css";
import "../src/styles/components.css";

interface ShowSearch {
  text: string;
  busy?: boolean;
  aiOn?: boolean;
  summary?: string | null;
  aiThinking?: boolean;
  problem?: string | null;
  checking?: boolean;
  unreached?: string[];
  inBin?: number;
  byMeaning?: number;
  /** The command bar over the views, with these command labels. */
  bar?: string[];
}

declare global {
  interface Window {
    showSearch(state: ShowSearch): void;
    searchEvents: [string, unknown][];
  }
}

const root = document.getElementById("root")!;
root.setAttribute("style", "width: 420px; min-height: 100vh; background: var(--canvas); color: var(--ink);");
window.searchEvents = [];

window.showSearch = (s) => {
  const note = (name: string) => (value?: unknown) => void window.searchEvents.push([name, value ?? null]);
  render(
    <>
      <SearchBox value={s.text} busy={s.busy ?? false} aiOn={s.aiOn ?? false} focusOnShow={false} onChange={note("change")} onSubmit={note("submit")} onClear={note("clear")} />
      <SearchNote summary={s.summary ?? null} aiThinking={s.aiThinking ?? false} problem={s.problem ?? null} onExactWords={note("exactWords")} />
      <SearchFoot checking={s.checking ?? false} unreached={s.unreached ?? []} inBin={s.inBin ?? 0} byMeaning={s.byMeaning ?? 0} onShowBin={note("showBin")} />
      {s.bar && (
        <CommandBar
          commands={s.bar.map((label, i) => ({ id: String(i), label, section: "go", run: () => note("run")(label) }))}
          onSearch={note("search")}
          onClose={note("close")}
        />
      )}
    </>,
    root,
  );
};
