// The page of the editor browser tests: one RichTextEditor or one RecipientField, drawn on request
// from the test, with what they report kept on the window for the test to read.
import "./editor-page-bridge";
import { render } from "preact";
import { useState } from "preact/hooks";
import { RecipientField } from "../src/compose";
import { type Handle, type LiveTyper, RichTextEditor, type RichTextEditorProps } from "../src/editor";
import type { Addr } from "../src/generated/records";
import "../src/styles/tokens.css";
import "../src/styles/components.css";

type Shown = {
  changes: { html: string; text: string }[];
  problems: string[];
  drops: string[][];
  recipients: Addr[];
  insert: Handle<(text: string) => void>;
  replace: Handle<(html: string) => void>;
  typer: Handle<() => LiveTyper>;
  liveTyper: LiveTyper | null;
};

declare global {
  interface Window {
    showEditor(props?: Partial<RichTextEditorProps>): void;
    showRecipients(initial?: Addr[]): void;
    clearPage(): void;
    shown: Shown;
  }
}

const root = document.getElementById("root")!;

function fresh(): Shown {
  return {
    changes: [],
    problems: [],
    drops: [],
    recipients: [],
    insert: { current: null },
    replace: { current: null },
    typer: { current: null },
    liveTyper: null,
  };
}
window.shown = fresh();

window.showEditor = (props = {}) => {
  render(null, root);
  const s = (window.shown = fresh());
  render(
    <div style={{ width: "640px", padding: "12px" }}>
      <RichTextEditor
        initial=""
        onChange={(html, text) => s.changes.push({ html, text })}
        onProblem={(text) => s.problems.push(text)}
        onDropFiles={(files) => s.drops.push(files.map((f) => f.name))}
        insert={s.insert}
        replace={s.replace}
        typer={s.typer}
        {...props}
      />
    </div>,
    root,
  );
};

function Recipients({ initial }: { initial: Addr[] }) {
  const [value, setValue] = useState(initial);
  window.shown.recipients = value;
  return (
    <div style={{ width: "520px", padding: "12px" }}>
      <RecipientField label="To" accountId={1} value={value} onChange={setValue} autoFocus />
    </div>
  );
}

window.showRecipients = (initial = []) => {
  render(null, root);
  window.shown = fresh();
  render(<Recipients initial={initial} />, root);
};

window.clearPage = () => render(null, root);
