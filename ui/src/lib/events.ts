// Events from the shell and between the two windows ("main" and "panel"). In a browser no event
// ever arrives: subscriptions are empty and sends do nothing.
import { bridge } from "./bridge";

/**
 * Subscribes to an event from any source; answers the unsubscribe function. What the callback
 * answers goes back to the shell, which waits for a promise where it asks for that.
 */
export function onShellEvent(event: string, callback: (payload: unknown) => unknown): () => void {
  if (!bridge) return () => {};
  return bridge.listen(event, callback);
}

/** Sends an event to the main window only (app only; failures ignored). */
export function emitToMain(event: string, payload?: unknown): void {
  emitTo("main", event, payload);
}

/** Sends an event to the panel only (app only; failures ignored). */
export function emitToPanel(event: string, payload?: unknown): void {
  emitTo("panel", event, payload);
}

function emitTo(label: string, event: string, payload: unknown): void {
  if (!bridge) return;
  try {
    bridge.emitTo(label, event, payload).catch(() => {});
  } catch {
    // A window that is gone is no one's problem here.
  }
}

/**
 * Calls back with true or false when this window gains or loses focus: the shell's own focus
 * event in the app, the window's focus and blur events in a browser.
 */
export function onWindowFocus(callback: (focused: boolean) => void): () => void {
  if (bridge) return bridge.listen("window-focus", (payload) => callback(payload === true));
  const onFocus = () => callback(true);
  const onBlur = () => callback(false);
  window.addEventListener("focus", onFocus);
  window.addEventListener("blur", onBlur);
  return () => {
    window.removeEventListener("focus", onFocus);
    window.removeEventListener("blur", onBlur);
  };
}
