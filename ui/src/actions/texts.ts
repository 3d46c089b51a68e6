// The toast texts and the one-time-code rule. Whole sentences with a count placeholder, so each
// language can put the number where its grammar wants it.
import { translate } from "../i18n";

const ONE: Record<string, string> = {
  archive: "Conversation archived.",
  trash: "Conversation moved to Trash.",
  inbox: "Conversation moved to Inbox.",
};
const MANY: Record<string, string> = {
  archive: "{n} conversations archived.",
  trash: "{n} conversations moved to Trash.",
  inbox: "{n} conversations moved to Inbox.",
};

/** The undo toast of a waiting move: the note (when any) then what happened. */
export function moveToastText(count: number, to: string, note: string | null): string {
  const body = count === 1 ? translate(ONE[to] ?? "Conversation moved.") : translate(MANY[to] ?? "{n} conversations moved.", { n: count });
  return note ? `${translate(note)} ${body}` : body;
}

export function markReadToastText(count: number): string {
  return count === 1 ? translate("1 conversation marked as read.") : translate("{n} conversations marked as read.", { n: count });
}

export const OTP_NOTE = "OTP copied.";

export type CodeCopyStep = { kind: "move"; to: "trash" | "archive"; note: string } | { kind: "mark"; action: "seen" } | null;

/** What copying a one-time code does to its conversation (setting after_code_copy). */
export function afterCodeCopy(setting: string | undefined): CodeCopyStep {
  switch (setting ?? "trash") {
    case "archive":
      return { kind: "move", to: "archive", note: OTP_NOTE };
    case "read":
      return { kind: "mark", action: "seen" };
    case "keep":
      return null;
    default:
      return { kind: "move", to: "trash", note: OTP_NOTE };
  }
}

/** The status line after unsubscribing from the reader: by the engine's answer, and for a page
 * left to this page to open, by whether it opened. */
export function unsubscribedText(kind: string, opening?: "opened" | "blocked" | "refused"): string {
  if (kind === "open") {
    if (opening === "opened") return translate("Their unsubscribe page opened in a new tab.");
    if (opening === "blocked") return translate("Your browser blocked their unsubscribe page. Allow pop-ups for Velmio and try again.");
    return translate("This sender doesn't offer a safe way to unsubscribe.");
  }
  if (kind === "opened") return translate("Their unsubscribe page opened in your browser.");
  return translate("You're unsubscribed. It can take a few days to stop.");
}
