// Follow-up runs as the reader and the settings page show them.
import { useCallback, useEffect, useState } from "preact/hooks";
import type { Run } from "../generated/records";
import { currentLocale } from "../i18n";
import { api, dateFormat } from "../lib";

/** A run's next time as short month and day. */
export function nextDay(seconds: number): string {
  return dateFormat("day", { month: "short", day: "numeric" }).format(new Date(seconds * 1000));
}

/** The run the reader's bar is about: the first one still going or stuck on a failure. */
export function barRun(runs: readonly Run[]): Run | null {
  return runs.find((r) => r.state === "running" || r.state === "failed") ?? null;
}

export const isRunning = (r: Run) => r.state === "running";

/** "day 3, day 7 and day 14": each step's day counted from the first email, as the locale lists units. */
export function stepDays(waits: readonly number[], dayWord: (n: number) => string): string {
  let sum = 0;
  const days = waits.map((w) => dayWord((sum += w)));
  return new Intl.ListFormat(currentLocale(), { style: "short", type: "unit" }).format(days);
}

/** The runs of one conversation, and a way to ask for them again. */
export interface SequenceRunsWatch {
  runs: Run[];
  reload: () => void;
}

/**
 * Asks for a conversation's runs whenever the conversation or its counter changes, and on reload.
 * A failure keeps what was shown: the bar is a view of the core's state, never a place for errors.
 */
export function useSequenceRunsWatch(accountId: number | null, threadId: string | null, counter: unknown): SequenceRunsWatch {
  const [runs, setRuns] = useState<Run[]>([]);
  const [reloads, setReloads] = useState(0);
  useEffect(() => {
    setRuns([]);
  }, [accountId, threadId]);
  useEffect(() => {
    if (accountId === null || threadId === null) return;
    let live = true;
    api.sequenceRuns(accountId, threadId).then(
      // Anything but a list (an older core, a stand-in host) shows as no runs.
      (list) => live && setRuns(Array.isArray(list) ? list : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [accountId, threadId, counter, reloads]);
  const reload = useCallback(() => setReloads((n) => n + 1), []);
  return { runs, reload };
}
