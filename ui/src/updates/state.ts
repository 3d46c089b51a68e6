// The update state of this window: what the update bar, the sidebar note and the settings show,
// the checks (by hand and automatic) and the restart that drains both windows first.
import { bridge } from "../lib/bridge";
import { askPanelToDrain, type DrainResult, drainPendingWork } from "../lib/pending";

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface UpdateState {
  version: string | null;
  checking: boolean;
  ready: UpdateInfo | null;
  restarting: boolean;
  said: string | null;
  failed: string | null;
  /** A check said this build has no update feed: there is nothing to check, by hand or by itself. */
  noFeed: boolean;
}

export const CHECK_DELAY_MS = 20_000;
export const CHECK_EVERY_MS = 3_600_000;
export const RECHECK_AFTER_MS = 900_000;
export const DRAIN_LIMIT_MS = 100_000;

export const NEWEST = "You have the newest version.";
export const CHECK_FAILED = "Couldn't check for updates. Try again later.";
export const STILL_SENDING = "A message is still sending, so Velmio didn't restart. Try again in a moment.";
export const DRAIN_TIMEOUT = "Couldn't finish what was going on. Try again in a moment.";
export const NOT_PUT_IN_PLACE = "The update couldn't be put in place. Your current version still works.";
/** The shell's answer to a check in a build made without a feed (compared with its English text). */
export const NO_FEED = "This build has no update feed, so it doesn't check for updates.";
// The shell's refusals that are information, not a failure: compared with its English text.
const SAID_REFUSALS = new Set([
  "There's no update ready yet.",
  "That update was for the other channel, so it wasn't put in place. Check for updates to get this one's.",
]);

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
let invoke: Invoke | null = bridge ? (cmd, args) => bridge!.invoke(cmd, args) : null;

let state: UpdateState = { version: null, checking: false, ready: null, restarting: false, said: null, failed: null, noFeed: false };
let lastCheck = 0;
const listeners = new Set<(s: UpdateState) => void>();

function set(change: Partial<UpdateState>): void {
  state = { ...state, ...change };
  for (const l of listeners) l(state);
}

export function updateState(): UpdateState {
  return state;
}

export function subscribeUpdates(listener: (s: UpdateState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function lastCheckTime(): number {
  return lastCheck;
}

function readInfo(answer: unknown): UpdateInfo | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { version?: unknown; notes?: unknown };
  if (typeof a.version !== "string") return null;
  return { version: a.version, notes: typeof a.notes === "string" ? a.notes : null };
}

/** Asks the shell for the running version once, when the page loads in the app. */
export async function loadVersion(): Promise<void> {
  if (!invoke) return;
  try {
    const v = await invoke("app_version");
    if (typeof v === "string") set({ version: v });
  } catch {
    // The version line stays empty.
  }
}

export async function checkForUpdate(channel: string, byUser: boolean): Promise<void> {
  if (!invoke || state.checking || state.restarting || state.noFeed) return;
  lastCheck = Date.now();
  set(byUser ? { checking: true, said: null } : { checking: true });
  try {
    const ready = readInfo(await invoke("update_check", { channel }));
    const change: Partial<UpdateState> = { ready };
    if (byUser) change.said = ready ? null : NEWEST;
    if (ready) change.failed = null;
    set(change);
  } catch (failure) {
    if (failure === NO_FEED) set({ noFeed: true, said: null });
    else if (byUser) set({ said: typeof failure === "string" ? failure : CHECK_FAILED });
  }
  set({ checking: false });
}

function within(work: Promise<DrainResult[]>, limitMs: number): Promise<DrainResult[] | "timeout"> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve("timeout"), limitMs);
    work.then(
      (results) => {
        clearTimeout(timer);
        resolve(results);
      },
      () => {
        clearTimeout(timer);
        resolve("timeout");
      },
    );
  });
}

export async function restartToUpdate(channel: string): Promise<void> {
  if (state.restarting) return;
  set({ restarting: true, said: null, failed: null });
  const drained = await within(Promise.all([drainPendingWork(), askPanelToDrain()]), DRAIN_LIMIT_MS);
  if (drained !== "timeout" && drained.includes("sending")) {
    set({ restarting: false, failed: STILL_SENDING });
    return;
  }
  if (drained === "timeout" || drained.includes("timeout")) {
    set({ restarting: false, failed: DRAIN_TIMEOUT });
    return;
  }
  if (!invoke) {
    set({ restarting: false, failed: NOT_PUT_IN_PLACE });
    return;
  }
  try {
    await invoke("update_install", { channel });
    // The shell restarts into the new version; this page ends with the old process.
  } catch (failure) {
    const text = typeof failure === "string" ? failure : NOT_PUT_IN_PLACE;
    if (SAID_REFUSALS.has(text)) set({ restarting: false, said: text, ready: null });
    else set({ restarting: false, failed: text });
  }
}

export interface AutoSettings {
  channel: string;
  auto: boolean;
}

/**
 * The automatic checks of the main frame: 20 s after a start or a change, then hourly, and on
 * focus or visibility once 15 minutes have passed. A channel change forgets the other channel's
 * download. Answers a function taking the next settings, and one that stops everything.
 */
export function startAutomaticChecks(first: AutoSettings): { change: (next: AutoSettings) => void; stop: () => void } {
  let settings = first;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let hourly: ReturnType<typeof setInterval> | null = null;
  const clear = () => {
    if (timer) clearTimeout(timer);
    if (hourly) clearInterval(hourly);
    timer = null;
    hourly = null;
  };
  const schedule = () => {
    clear();
    if (!settings.auto) return;
    timer = setTimeout(() => {
      void checkForUpdate(settings.channel, false);
      hourly = setInterval(() => void checkForUpdate(settings.channel, false), CHECK_EVERY_MS);
    }, CHECK_DELAY_MS);
  };
  const onWake = () => {
    if (!settings.auto || document.visibilityState !== "visible") return;
    if (Date.now() - lastCheck > RECHECK_AFTER_MS) void checkForUpdate(settings.channel, false);
  };
  window.addEventListener("focus", onWake);
  document.addEventListener("visibilitychange", onWake);
  schedule();
  return {
    change(next) {
      const channelChanged = next.channel !== settings.channel;
      const changed = channelChanged || next.auto !== settings.auto;
      settings = next;
      if (channelChanged) {
        set({ ready: null, failed: null });
        invoke?.("update_forget").catch(() => {});
      }
      if (changed) schedule();
    },
    stop() {
      clear();
      window.removeEventListener("focus", onWake);
      document.removeEventListener("visibilitychange", onWake);
    },
  };
}

/** Tests only: a fake shell, and the state back to its start. */
export function resetUpdatesForTesting(fake: Invoke | null): void {
  invoke = fake;
  lastCheck = 0;
  listeners.clear();
  state = { version: null, checking: false, ready: null, restarting: false, said: null, failed: null, noFeed: false };
}
