// Whether a component is still shown, for answers that arrive after it went: they set nothing.
import { useEffect, useRef } from "preact/hooks";

export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
