// The messages of the conversation being read in the panel.
import { fullDate } from "../lib";
import type { PanelModel, Reading } from "./model";

interface Message {
  id?: number;
  from?: { name?: string; address?: string };
  date?: number;
  seen?: boolean;
  body?: { text?: string };
  [field: string]: unknown;
}

export function PanelMessages({ reading }: { model: PanelModel; reading: Reading }) {
  const messages = (reading.messages ?? []) as Message[];
  return (
    <>
      {messages.map((m, i) => (
        <article key={m.id ?? i} class="panel-message" data-seen={m.seen ? "" : undefined}>
          <header>
            <strong>{m.from?.name || m.from?.address}</strong> <span class="panel-message-date">{m.date ? fullDate(m.date) : ""}</span>
          </header>
          <pre class="selectable">{m.body?.text ?? ""}</pre>
        </article>
      ))}
    </>
  );
}
