// The sheet printed for a conversation: it replaces the page while printing (the root element's
// "printing" class hides the rest), prints 400 ms after it shows and goes 500 ms after printing.
import { createPortal } from "preact/compat";
import { useEffect } from "preact/hooks";
import { translate } from "../i18n";
import { fullDate, printPage } from "../lib";
import type { PrintMessage } from "../frame/slots";

export const PRINT_DELAY_MS = 400;
export const CLOSE_DELAY_MS = 500;

function sender(m: PrintMessage): string {
  if (m.from_name && m.from_address) return `${m.from_name} <${m.from_address}>`;
  return m.from_address ?? m.from_name ?? "";
}

export function PrintSheet({ subject, messages, close }: { subject?: string; messages: PrintMessage[]; close: () => void }) {
  useEffect(() => {
    const root = document.documentElement;
    root.classList.add("printing");
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const printTimer = setTimeout(() => {
      printPage();
      closeTimer = setTimeout(close, CLOSE_DELAY_MS);
    }, PRINT_DELAY_MS);
    return () => {
      clearTimeout(printTimer);
      clearTimeout(closeTimer);
      root.classList.remove("printing");
    };
  }, []);

  return createPortal(
    <div class="print-sheet">
      <h1>{subject || translate("(no subject)")}</h1>
      {messages.map((m, i) => (
        <article key={i}>
          <div class="print-head">
            <strong>{sender(m)}</strong>
            {m.date !== undefined && <span>{fullDate(m.date)}</span>}
          </div>
          {m.to && m.to.length > 0 && (
            <div class="print-to">
              {translate("To")}: {m.to.map((r) => r.name || r.address || "").join(", ")}
            </div>
          )}
          <div class="print-body">{m.body ?? m.text}</div>
        </article>
      ))}
    </div>,
    document.body,
  );
}
