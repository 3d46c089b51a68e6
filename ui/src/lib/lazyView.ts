// Views the first screen does not draw (the reader, the connect screen, the composer, the settings,
// the menu-bar panel) live in script chunks of their own, so the script that must be read before
// the first rows show is smaller. A lazy view draws nothing until its chunk has come, then the view
// itself; `load` fetches the chunk ahead, once the first screen is up.
import { type ComponentType, type FunctionComponent, h } from "preact";
import { useEffect, useReducer } from "preact/hooks";

export interface LazyView<P> {
  View: FunctionComponent<P>;
  /** Fetches the chunk now (once); a failure is left for the view's own draw to ask again. */
  load: () => Promise<void>;
}

export function lazyView<P extends object>(importView: () => Promise<ComponentType<P>>): LazyView<P> {
  let view: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  // Starts loading the chunk, once.
  const load = () =>
    (loading ??= importView().then(
      (v) => (view = v),
      (e: unknown) => {
        // A chunk that did not come is asked for again by the next view drawn.
        loading = null;
        throw e;
      },
    ));

  function View(props: P) {
    const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
    // The chunk is asked for as the view is first drawn, not a frame later in the effect.
    const coming = view ? null : load();
    useEffect(() => {
      if (!coming) return;
      let gone = false;
      coming.then(
        () => gone || redraw(0),
        () => {},
      );
      return () => {
        gone = true;
      };
    }, []);
    return view ? h(view as ComponentType<P>, props) : null;
  }
  return { View, load: () => load().then(() => undefined, () => undefined) };
}
