// The page of the subscriptions screen's browser tests: the screen over the recording stand-in for
// the engine (its answers set by the test before drawing), with what it tells its host kept on the
// window for the test to read.
import "./compose-page-bridge";
import { render } from "preact";
import type { Account } from "../src/generated/records";
import { currentLanguage, loadLanguage } from "../src/i18n";
import { SubscriptionsView } from "../src/subscriptions";
import "../src/styles/tokens.css";
import "../src/styles/components.css";

declare global {
  interface Window {
    showSubscriptions(accounts: Account[]): void;
    /** What the screen told its host, in order: [event, value]. */
    subscriptionEvents: [string, unknown][];
  }
}

const root = document.getElementById("root")!;
root.setAttribute("style", "height: 100vh; background: var(--canvas); color: var(--ink);");
window.subscriptionEvents = [];
// As the app's page does, the chosen language's texts are in place before anything is drawn.
await loadLanguage(currentLanguage());

window.showSubscriptions = (accounts) => {
  const note = (name: string) => (value?: unknown) => void window.subscriptionEvents.push([name, value ?? null]);
  render(null, root);
  render(
    <SubscriptionsView
      accounts={accounts}
      onReceipts={note("receipts")}
      onEmails={(s) => note("emails")(s.key)}
      onNotice={note("notice")}
    />,
    root,
  );
};
