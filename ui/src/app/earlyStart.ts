// The main window's first questions, asked as its script starts (askEarly): who is signed in,
// the settings, the lock, the accounts, and, once the settings say which tab opens, All Inbox's
// first page. Asked level by level as the page drew them, each waited for the answer above it and
// for that level's drawing: in the real window the first list went out about 0.4 s after the page
// had loaded. The parts of the page that ask later take these answers.
import { startTab } from "../frame/frameState";
import { api, askEarly, isAppLocked } from "../lib";
import { tabOf } from "../lists/keys";
import { PAGE } from "../lists/listState";

/** The tab All Inbox opens on with these settings, as the list asks for it (null: all). */
export function firstListTab(settings: Record<string, string>): string | null {
  return tabOf({ teamInbox: false, teamTab: "team_open", smartTabs: settings["smart_tabs"] === "on", smartTab: startTab(settings) });
}

export function askStartEarly(): void {
  askEarly(() => api.authStatus());
  askEarly(() => api.listAccounts());
  askEarly(() => isAppLocked());
  askEarly(() =>
    api.appSettings().then((answer) => {
      const settings: Record<string, string> = {};
      for (const [k, v] of Object.entries(answer ?? {})) settings[k] = typeof v === "string" ? v : String(v);
      askEarly(() => api.listAll("inbox", firstListTab(settings) ?? undefined, PAGE, false));
    }),
  );
}
