// The page of the Filters browser tests: the settings page over the recording stand-in for the
// engine (its answers set by the test before drawing).
import "./compose-page-bridge";
import { render } from "preact";
import type { Account, Folder } from "../src/generated/records";
import { FiltersPage } from "../src/settings/pages/FiltersPage";
import "../src/styles/tokens.css";
import "../src/styles/components.css";
import "../src/app/app.css";

declare global {
  interface Window {
    showFilters(accounts: Account[], folders: Record<number, Folder[]>): void;
  }
}

const root = document.getElementById("root")!;
root.setAttribute("style", "height: 100vh; background: var(--canvas); color: var(--ink);");

window.showFilters = (accounts, folders) => {
  render(null, root);
  render(<FiltersPage accounts={accounts} foldersByAccount={folders} />, root);
};
