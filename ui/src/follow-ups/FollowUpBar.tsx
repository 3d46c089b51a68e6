// The line in the reader about the conversation's follow-ups, with a way to stop them.
import { useState } from "preact/hooks";
import { ProblemLine } from "../components";
import type { Run } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { nextDay } from "./runs";
import "./followUps.css";

function barText(run: Run): string {
  if (run.state === "failed") return run.sequence_name + translate(" stopped: ") + (run.problem || translate("it couldn't send"));
  return run.next_at !== null
    ? translate("{0}: {1} of {2} sent, next on {3}. Stops if they reply.", { 0: run.sequence_name, 1: run.sent, 2: run.steps, 3: nextDay(run.next_at) })
    : translate("{0}: {1} of {2} sent. Stops if they reply.", { 0: run.sequence_name, 1: run.sent, 2: run.steps });
}

export function FollowUpBar({ run, reload }: { run: Run; reload: () => void }) {
  const [stopping, setStopping] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const stop = async () => {
    setStopping(true);
    setProblem(null);
    try {
      await api.sequenceStop(run.id);
      reload();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setStopping(false);
    }
  };
  return (
    <>
      <div class="follow-bar" role="status">
        <span>{barText(run)}</span>
        {run.state === "running" && (
          <button type="button" class="btn btn-secondary btn-sm" disabled={stopping} onClick={() => void stop()}>
            {translate("Stop")}
          </button>
        )}
      </div>
      <ProblemLine text={problem} />
    </>
  );
}
