// Reading a store (a class with `state` and `subscribe`) from a component: the component draws
// again whenever the store says it changed.
import { useLayoutEffect, useReducer } from "preact/hooks";

export interface Store<S> {
  readonly state: S;
  subscribe(listener: () => void): () => void;
}

/** The store's state now; null without a store. */
export function useStore<S>(store: Store<S> | null): S | null {
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  const drawn = store ? store.state : null;
  // A layout effect, so the subscription is in place before the passive effects of this commit
  // run; a change made between this draw and the subscription (a child's layout effect) draws
  // again at once.
  useLayoutEffect(() => {
    if (!store) return;
    const stop = store.subscribe(() => redraw(0));
    if (store.state !== drawn) redraw(0);
    return stop;
  }, [store]);
  return drawn;
}

/**
 * One part of the store's state (`part` picks it, and must answer the same value while that part
 * is unchanged): the component draws again only when that part changes, not at every change.
 */
export function useStorePart<S, P>(store: Store<S>, part: (state: S) => P): P {
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  const drawn = part(store.state);
  useLayoutEffect(() => {
    let last = drawn;
    const check = () => {
      const now = part(store.state);
      if (!Object.is(now, last)) {
        last = now;
        redraw(0);
      }
    };
    const stop = store.subscribe(check);
    check();
    return stop;
  }, [store]);
  return drawn;
}
