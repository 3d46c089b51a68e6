// The first device of a new account: the engine makes the vault, and the recovery key it
// answers is shown once before the frame opens.
import { useEffect, useRef, useState } from "preact/hooks";
import { ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";
import { SaveRecoveryKeyScreen } from "./SaveRecoveryKeyScreen";
import { WelcomeCard } from "./WelcomeCard";

export function FinishSetup({ changed }: { changed: () => void }) {
  const [key, setKey] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(true);
  const alive = useAlive();
  const started = useRef(false);

  const finish = async () => {
    setBusy(true);
    setError("");
    try {
      const answer = (await api.finishSetup()) as { recovery_key?: unknown } | null;
      if (!alive.current) return;
      if (typeof answer?.recovery_key === "string" && answer.recovery_key !== "") setKey(answer.recovery_key);
      else changed();
    } catch (e) {
      if (alive.current) setError((e as CommandError).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void finish();
  }, []);

  if (key !== null) return <SaveRecoveryKeyScreen recoveryKey={key} done={changed} />;
  return (
    <WelcomeCard>
      {busy ? (
        <p class="welcome-intro busy-line">
          <Spinner />
          {translate("Setting up your account…")}
        </p>
      ) : (
        <>
          <ProblemLine text={error} />
          <button type="button" class="btn btn-primary btn-block" onClick={() => void finish()}>
            {translate("Try again")}
          </button>
        </>
      )}
    </WelcomeCard>
  );
}
