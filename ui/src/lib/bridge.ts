// The page's way out: the desktop shell's page-side bridge object, when the page runs in the app.
// The mode is fixed once, when the script loads, and never looked at again.

/** What the shell puts on the window before the page's script runs. */
export interface Bridge {
  /** "main" or "panel". */
  readonly label: string;
  /** Runs a shell command; rejects with the command's failure value (an object or a text). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a shell or window event; answers the unsubscribe function. */
  listen(event: string, cb: (payload: unknown) => unknown): () => void;
  /** Sends an event to the window with that label only. */
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  /** The address of a remote picture through the shell's image scheme. */
  schemeUrl(address: string): string;
}

declare global {
  interface Window {
    __VELMIO__?: Bridge;
  }
}

/** The shell's bridge, or null in a plain browser. */
export const bridge: Bridge | null = typeof window !== "undefined" && window.__VELMIO__ ? window.__VELMIO__ : null;

/** True inside the desktop app, false when the page is served over HTTP. */
export const inApp: boolean = bridge !== null;

/** Page moves go through here so tests can see them (jsdom cannot navigate). */
export const navigation = {
  go(address: string): void {
    window.location.assign(address);
  },
};
