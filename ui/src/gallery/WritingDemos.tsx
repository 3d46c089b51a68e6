// The writing controls load as a chunk of their own when the gallery draws: the release build,
// which leaves the gallery out, then carries none of the editing toolkit, whose modules would
// otherwise stay in the bundle for their top-level setup even unused.
import type { FunctionComponent } from "preact";
import { useEffect, useState } from "preact/hooks";

export function WritingDemos() {
  const [Demos, setDemos] = useState<FunctionComponent | null>(null);
  useEffect(() => {
    void import("./WritingSamples").then((m) => setDemos(() => m.WritingSamples));
  }, []);
  return Demos ? <Demos /> : null;
}
