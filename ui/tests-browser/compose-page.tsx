// The page of the compose window tests: one ComposeWindow inside the settings it reads, drawn on
// request from the test, with every event it gives the host kept on the window for the test to
// read. The same page runs over a recording stand-in (chromium), against the real core (the
// end-to-end fixture's page) and inside the app's own page (the window tests).
import "./compose-page-bridge";
import { render } from "preact";
import { ComposeWindow } from "../src/compose";
import { SettingsProvider } from "../src/frame/SettingsContext";
import type { Account } from "../src/generated/records";
import "../src/styles/tokens.css";
import "../src/styles/components.css";

type ShowCompose = { draftId: number; accounts: Account[]; inline?: boolean; blank?: number[]; withSendDone?: boolean };

declare global {
  interface Window {
    showCompose(props: ShowCompose): void;
    clearCompose(): void;
    /** What the window told its host, in order: [event, value]. */
    composeEvents: [string, unknown][];
  }
}

// A layer of its own over whatever page it is put in (the app's page has its own root).
const root = document.body.appendChild(document.createElement("div"));
root.id = "compose-test";
root.setAttribute("style", "position: fixed; inset: 0; z-index: var(--z-composer); overflow: auto; background: var(--surface, #fff);");
window.composeEvents = [];

window.showCompose = ({ draftId, accounts, inline = false, blank = [], withSendDone = false }) => {
  render(null, root);
  const events: [string, unknown][] = (window.composeEvents = []);
  const note = (name: string) => (value?: unknown) => void events.push([name, value ?? null]);
  render(
    <SettingsProvider>
      <div style={{ width: "760px", padding: "12px" }}>
        <ComposeWindow
          draftId={draftId}
          accounts={accounts}
          inline={inline}
          blankDrafts={new Set(blank)}
          onClose={note("close")}
          onSent={note("sent")}
          onQueue={note("queue")}
          onOpenSettings={note("openSettings")}
          onLeft={note("left")}
          onInboxGone={note("inboxGone")}
          onSendDone={withSendDone ? note("sendDone") : undefined}
        />
      </div>
    </SettingsProvider>,
    root,
  );
};

window.clearCompose = () => render(null, root);
