// The update bar at the top of the list column: a ready update, or why it didn't install.
import { useEffect, useState } from "preact/hooks";
import { Spinner } from "../components";
import { translate } from "../i18n";
import { loadVersion, restartToUpdate, startAutomaticChecks, subscribeUpdates, type UpdateState, updateState } from "./state";
import "./updates.css";

export const LATER_KEY = "velmio-update-later";
const LATER_MS = 86_400_000;

/** The update state for screens, redrawn on every change. */
export function useUpdateState(): UpdateState {
  const [state, setState] = useState(updateState());
  useEffect(() => {
    setState(updateState());
    return subscribeUpdates(setState);
  }, []);
  return state;
}

/** Whether "Later" holds this version now; a record that does not read counts as none. */
export function snoozed(version: string, now: number): boolean {
  try {
    const held = JSON.parse(localStorage.getItem(LATER_KEY) ?? "null") as { version?: unknown; until?: unknown } | null;
    return !!held && held.version === version && typeof held.until === "number" && now < held.until;
  } catch {
    return false;
  }
}

export function UpdateBar({ channel }: { channel: string }) {
  const state = useUpdateState();
  const [, redraw] = useState(0);
  const ready = state.ready;
  if (!ready) return null;
  if (!state.failed && snoozed(ready.version, Date.now())) return null;
  const notes = ready.notes?.trim();
  const text = state.failed ?? (notes ? notes : translate("Restart takes a few seconds. Your drafts are kept."));
  return (
    <div class="update-bar" role="status" data-failed={state.failed ? "" : undefined}>
      <strong>{state.failed ? translate("Update didn't install") : translate("Velmio {0} is ready", { 0: ready.version })}</strong>
      <span class="update-bar-text">{state.failed ? translate(state.failed) : text}</span>
      {!state.restarting && !state.failed ? (
        <button
          type="button"
          class="btn btn-sm btn-secondary"
          onClick={() => {
            localStorage.setItem(LATER_KEY, JSON.stringify({ version: ready.version, until: Date.now() + LATER_MS }));
            redraw((n) => n + 1);
          }}
        >
          {translate("Later")}
        </button>
      ) : null}
      <button
        type="button"
        class="btn btn-sm btn-primary"
        title={translate("Your drafts are kept.")}
        disabled={state.restarting}
        aria-busy={state.restarting ? "true" : undefined}
        onClick={() => void restartToUpdate(channel)}
      >
        {state.restarting ? <Spinner /> : null}
        {state.failed ? translate("Try again") : translate("Restart")}
      </button>
    </div>
  );
}

/** The main frame's automatic checks for the settings' channel, and the version asked once. */
export function useAutomaticChecks(channel: string, auto: boolean): void {
  const [checks, setChecks] = useState<ReturnType<typeof startAutomaticChecks> | null>(null);
  useEffect(() => {
    void loadVersion();
    const started = startAutomaticChecks({ channel, auto });
    setChecks(started);
    return started.stop;
    // Started once with the frame; later settings reach it through change().
  }, []);
  useEffect(() => {
    checks?.change({ channel, auto });
  }, [checks, channel, auto]);
}
