// The app lock in front of the main frame: the gate asks the lock state on opening and on every
// "lock-changed"; the lock screen asks the shell to unlock once on its own and on each press.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ProblemLine, ProviderLogo, Spinner } from "../components";
import { translate } from "../i18n";
import { type CommandError, isAppLocked, onShellEvent, unlockApp } from "../lib";

export function LockGate({ children }: { children?: ComponentChildren }) {
  const [locked, setLocked] = useState<boolean | null>(null);
  const asked = useRef(0);

  const ask = () => {
    const n = ++asked.current;
    void isAppLocked().then((l) => {
      // Only the latest question counts: answers can come back out of order.
      if (n === asked.current) setLocked(l);
    });
  };

  // Asked as the gate is first drawn, not a frame later: it draws nothing until the answer.
  useLayoutEffect(() => {
    ask();
    return onShellEvent("lock-changed", ask);
  }, []);

  if (locked === null) return null;
  if (locked) return <LockScreen unlocked={ask} />;
  return <>{children}</>;
}

export function LockScreen({ unlocked }: { unlocked: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const unlock = async () => {
    setBusy(true);
    setError("");
    try {
      if (await unlockApp("unlock Velmio")) unlocked();
    } catch (e) {
      setError((e as CommandError).message);
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void unlock();
  }, []);

  return (
    <div class="welcome lock-screen">
      <div class="welcome-drag" data-drag-region="" />
      <div class="welcome-card">
        <ProviderLogo />
        <h1 class="welcome-title">{translate("Velmio is locked")}</h1>
        <p class="welcome-intro">{translate("Use your login password to open your mail.")}</p>
        <ProblemLine text={error} />
        <button type="button" class="btn btn-primary btn-block" disabled={busy} onClick={() => void unlock()}>
          {busy && <Spinner />}
          {translate("Unlock")}
        </button>
      </div>
    </div>
  );
}
