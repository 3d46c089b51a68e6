// The load-and-act shape of the settings pages that list what the user keeps (filters, follow-ups,
// templates): the list is read when the page opens, and every change shows its failure on the
// page's problem line and reads the list again. Nothing is set once the page has gone.
import { useEffect, useRef } from "preact/hooks";
import { messageOf } from "../lib";

export interface ListPage {
  /** Whether the page is still shown: answers that arrive later set nothing. */
  readonly alive: { readonly current: boolean };
  /** Reads the list again; a failure goes to the problem line. */
  load(): Promise<void>;
  /** Runs a change, then reads the list again; a failure goes to the problem line. */
  act(call: () => Promise<unknown>): Promise<void>;
}

/** `read` fetches the list and sets it when `alive.current` still holds; `clear` runs before each
 * change with the problem line cleared (a page's status line, say). */
export function useListPage(
  read: (alive: { readonly current: boolean }) => Promise<void>,
  setProblem: (text: string | null) => void,
  clear?: () => void,
): ListPage {
  const alive = useRef(true);
  const load = async () => {
    try {
      await read(alive);
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
  };
  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);
  const act = async (call: () => Promise<unknown>) => {
    setProblem(null);
    clear?.();
    try {
      await call();
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
    await load();
  };
  return { alive, load, act };
}
