// Thin wrappers of the shell's own commands. In a browser each does nothing or falls back to the
// browser's own facility.
import { bridge } from "./bridge";
import { callCore } from "./core";
import { CommandError } from "./errors";

/** Shell commands sent without waiting for an answer; their failures are of no use to the page. */
export type FireAndForget =
  | "set_window_theme"
  | "set_dock_badge"
  | "show_main_window"
  | "hide_this_window"
  | "set_menu_bar_icon"
  | "set_open_at_login"
  | "set_dock_icon";

/** Sends a shell command with a copy of the arguments (app only); any failure is swallowed. */
export function runShell(command: FireAndForget, args: Record<string, unknown> = {}): void {
  if (!bridge) return;
  try {
    bridge.invoke(command, structuredClone(args)).catch(() => {});
  } catch {
    // The shell refused at once: nothing for the page to do.
  }
}

/** Puts text on the clipboard; fails with "Couldn't copy that." when it could not. */
export async function copyText(text: string): Promise<void> {
  let copied: unknown;
  try {
    if (!bridge) {
      await navigator.clipboard.writeText(text);
      return;
    }
    copied = await bridge.invoke("copy_text", { text });
  } catch {
    copied = false;
  }
  if (copied !== true) throw new CommandError("unknown", "Couldn't copy that.");
}

/** The summary of the conversation behind the notification the user last clicked, or null. */
export async function clickedBanner(): Promise<unknown> {
  if (!bridge) return null;
  const pair = await bridge.invoke("clicked_banner");
  if (!Array.isArray(pair) || pair.length !== 2) return null;
  return callCore("thread_summary", { account_id: pair[0], thread_id: pair[1] });
}

/** Prints the page: the shell's print in the app (failure ignored), the browser's otherwise. */
export function printPage(): void {
  if (!bridge) {
    window.print();
    return;
  }
  bridge.invoke("print_page").catch(() => {});
}

const LOCK_ONLY_IN_APP = "Locking only works in the desktop app.";

async function lockCommand(command: "prove_its_me" | "unlock_app", reason: string): Promise<boolean> {
  if (!bridge) throw new CommandError("unsupported", LOCK_ONLY_IN_APP);
  try {
    return (await bridge.invoke(command, { reason })) === true;
  } catch (failure) {
    throw new CommandError("unsupported", typeof failure === "string" ? failure : String(failure));
  }
}

/** Asks the user to prove it is them (the system's password check); true when they did. */
export function proveItsMe(reason: string): Promise<boolean> {
  return lockCommand("prove_its_me", reason);
}

/** Asks the user to unlock the app; true when unlocked (the shell then sends "lock-changed"). */
export function unlockApp(reason: string): Promise<boolean> {
  return lockCommand("unlock_app", reason);
}

/** Whether the app is locked: never in a browser; a failed question counts as locked. */
export async function isAppLocked(): Promise<boolean> {
  if (!bridge) return false;
  try {
    const state = await callCore("app_lock_state");
    return state?.locked === true;
  } catch {
    return true;
  }
}
