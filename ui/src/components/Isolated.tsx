import { Fragment } from "preact";

/**
 * Texts that come from mail (names, addresses) laid out one by one, each on its own: a direction
 * override inside one name then reorders only that name, never the separators or the names after it.
 */
export function IsolatedList({ items, separator = ", " }: { items: readonly string[]; separator?: string }) {
  return (
    <>
      {items.map((text, i) => (
        <Fragment key={i}>
          {i > 0 && separator}
          <bdi>{text}</bdi>
        </Fragment>
      ))}
    </>
  );
}

// The characters that change the direction of the text around them: marks, embeddings,
// overrides and isolates.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** A file name as shown: without direction controls, so "report<RLO>txt.exe" reads as the
 * ".exe" it is rather than posing as ".txt". */
export function shownFileName(name: string): string {
  return name.replace(BIDI_CONTROLS, "");
}
