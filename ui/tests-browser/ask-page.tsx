// The page of the Ask screen's browser tests: the answer in each of its states and the empty
// screen, drawn with the page's own styles, the engine being the recording stand-in.
import "./compose-page-bridge";
import { render } from "preact";
import { AnswerTurn, AskView } from "../src/ask";
import { blankAnswer } from "../src/ask/askState";
import type { AnswerTurnData, AskSource } from "../src/ask/askState";
import { currentLanguage, loadLanguage } from "../src/i18n";
import "../src/styles/tokens.css";
import "../src/styles/components.css";

declare global {
  interface Window {
    showAsk(which: "looking" | "reading" | "failed" | "done" | "empty"): void;
  }
}

const root = document.getElementById("root")!;
root.setAttribute("style", "height: 100vh; background: var(--canvas); color: var(--ink);");
await loadLanguage(currentLanguage());

const source = (id: number, subject: string): AskSource => ({
  id, account_id: 1, thread_id: `t${id}`, folder_id: 1, from: "Anna Berg", subject, date: 1_772_000_000, source_type: "email",
});

function turnOf(which: "looking" | "reading" | "failed" | "done"): AnswerTurnData {
  const base = blankAnswer(1, "What did Anna say about the lease?");
  if (which === "looking") return base;
  if (which === "reading") return { ...base, state: "reading", found: [source(1, "The lease"), source(2, "Lease keys")] };
  if (which === "failed") return { ...base, state: "failed", problem: "This is turned off in Settings › AI." };
  const cited = [source(1, "The lease"), source(2, "Lease keys"), source(3, ""), source(4, "Deposit"), source(5, "Move-in")];
  return {
    ...base,
    state: "done",
    text: "Anna wants to renew the lease for another year.",
    notes: ["Some details weren't in the emails, so they were left out."],
    points: [{ text: "She will renew.", ids: [1, 2, 3, 4, 5] }],
    key: [cited[0]!],
    related: [source(6, "Old flat")],
    sources: cited,
  };
}

window.showAsk = (which) => {
  render(null, root);
  const nothing = () => {};
  render(
    which === "empty" ? (
      <AskView accounts={[]} onOpen={nothing} onOpenAiSettings={nothing} />
    ) : (
      <div class="ask">
        <div class="ask-turns">
          <AnswerTurn turn={turnOf(which)} onOpen={nothing} onOpenAiSettings={nothing} onRetry={nothing} />
        </div>
      </div>
    ),
    root,
  );
};
