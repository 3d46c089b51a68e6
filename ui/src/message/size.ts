// How much of a message body the reader draws. A body can be megabytes (a generated report with
// tens of thousands of table rows); drawing all of it would hold the page's main thread for
// seconds to minutes, and the frame's layout cannot be sliced. Such a body is shown as a cut, with
// the whole original one click away.

/**
 * Bodies (HTML or text) longer than this many characters are not drawn in full. In chromium a
 * 1 MB table-heavy body takes about 1.5 s to sanitise and 0.7 s more to lay out in its frame; the
 * size grows both linearly, so above this no slicing keeps the window answering. Mail people
 * read (newsletters included) stays in the tens to a few hundred KB.
 */
export const FULL_BODY_LIMIT = 1_000_000;

/** How much of an over-large body is drawn: about a fifth of the limit, a couple of hundred screens. */
export const CUT_CHARS = 200_000;

/**
 * Below this many characters of HTML the sanitiser runs at once, so the frame is drawn in the
 * same paint as its card (no flash of an empty frame); it takes a few milliseconds there.
 */
export const AT_ONCE_CHARS = 50_000;

export interface ShownBody {
  /** The HTML to draw, or null to draw the text. */
  html: string | null;
  text: string;
  /** Only a cut of the body is shown. */
  cut: boolean;
}

/** The start of a text, ending at a line break when one is in the second half of the cut. */
export function cutText(text: string, chars: number = CUT_CHARS): string {
  if (text.length <= chars) return text;
  let end = text.lastIndexOf("\n", chars);
  if (end < chars / 2) end = chars;
  // Never split a surrogate pair.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end);
}

/**
 * The start of an HTML document, ending before a tag so no tag or attribute is cut in two; the
 * parser closes what is left open. The cut goes through the sanitiser like any other body.
 */
export function cutHtml(html: string, chars: number = CUT_CHARS): string {
  if (html.length <= chars) return html;
  const end = html.lastIndexOf("<", chars);
  return html.slice(0, end > 0 ? end : chars);
}

/**
 * What to draw of a body: all of it up to the limit; above it the text part cut, or, for mail
 * without a text part, the start of its HTML.
 */
export function shownBody(html: string | null | undefined, text: string | null | undefined): ShownBody {
  const t = text ?? "";
  if (html) {
    if (html.length <= FULL_BODY_LIMIT) return { html, text: t, cut: false };
    if (t.trim() !== "") return { html: null, text: cutText(t), cut: true };
    return { html: cutHtml(html), text: t, cut: true };
  }
  if (t.length <= FULL_BODY_LIMIT) return { html: null, text: t, cut: false };
  return { html: null, text: cutText(t), cut: true };
}
