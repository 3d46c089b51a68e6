// One action at a time on a small card: while it runs its buttons are off, and a failure is kept
// for the card to show until the next action starts.
import { useState } from "preact/hooks";
import { messageOf } from "./errors";

export function useBusyRun(): {
  busy: boolean;
  problem: string | null;
  run: (work: () => Promise<void>) => Promise<void>;
} {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setProblem(null);
    try {
      await work();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, problem, run };
}
