// One team action at a time, for a page section or a dialog: busy while it runs (a second one
// meanwhile is dropped), its failure's message kept to show, nothing set once the view has gone.
import { useRef, useState } from "preact/hooks";
import { messageOf } from "../lib";
import { useAlive } from "../settings/useAlive";

export function useTeamAction() {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useAlive();
  const running = useRef(false);
  /** Runs `work`, then `after` on success or `failed` once the failure is shown; busy until both end. */
  const run = async (work: () => Promise<unknown>, after?: () => unknown, failed?: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setProblem(null);
    try {
      await work();
      if (alive.current) await after?.();
    } catch (e) {
      if (alive.current) {
        setProblem(messageOf(e));
        await failed?.();
      }
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };
  return { busy, problem, setProblem, run, alive };
}
