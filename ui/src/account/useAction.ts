// One action of a sign-in screen at a time: busy while it runs (a second press is dropped), its
// failure kept as the screen's problem until the next, and nothing set once the screen has gone.
import { useRef, useState } from "preact/hooks";
import type { CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";

export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const alive = useAlive();
  const run = async (work: (alive: { readonly current: boolean }) => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await work(alive);
    } catch (e) {
      if (alive.current) setError((e as CommandError).message);
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };
  return { busy, error, setError, run, alive };
}
