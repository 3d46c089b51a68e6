// How the drivers reload the conversation list: the list column registers its loader while it
// is shown; without one a reload is a no-op.
type Loader = () => Promise<void>;

let loader: Loader | null = null;

export function registerListLoader(fn: Loader): () => void {
  loader = fn;
  return () => {
    if (loader === fn) loader = null;
  };
}

export function reloadList(): Promise<void> {
  return loader ? loader() : Promise.resolve();
}
