// Plain-text mail: clickable links and the cut of quoted earlier mail.

const REPLY_HEADER = /^On [\s\S]{5,200} wrote:\s*$/;
const TRAILING = ".,;:!?']}>";

export interface TextPiece {
  text: string;
  /** Set for a link. */
  href?: string;
}

function count(text: string, ch: string): number {
  return text.split(ch).length - 1;
}

/** The text cut into plain runs and web links (a link's trailing punctuation stays text). */
export function plainTextPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const m of text.matchAll(/https?:\/\/[^\s<>"]+/g)) {
    let link = m[0];
    for (;;) {
      const last = link.at(-1)!;
      if (TRAILING.includes(last)) link = link.slice(0, -1);
      else if (last === ")" && count(link, ")") > count(link, "(")) link = link.slice(0, -1);
      else break;
    }
    if (link.length <= 8) continue;
    if (m.index! > at) pieces.push({ text: text.slice(at, m.index!) });
    pieces.push({ text: link, href: link });
    at = m.index! + link.length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at) });
  return pieces;
}

function isQuoted(line: string): boolean {
  return line.trim().startsWith(">");
}

function isSignatureMark(line: string): boolean {
  return line.replace(/\r$/, "") === "-- ";
}

/**
 * Whether nothing of the writer's own follows: only quoted and blank lines, then perhaps a
 * signature (a line that is exactly "-- " and whatever comes after it).
 */
function onlyQuoteToEnd(lines: string[]): boolean {
  for (const line of lines) {
    if (isSignatureMark(line)) return true;
    if (!isQuoted(line) && line.trim() !== "") return false;
  }
  return true;
}

/**
 * The text before the quoted earlier mail. The quote is cut only when it runs to the end: in a
 * bottom-posted or interleaved reply the writer's words come after a quote, and cutting there
 * would hide them, so such text is kept whole.
 */
export function cutQuotedText(text: string): string {
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    const next = lines[i + 1];
    const quoteStart = isQuoted(line) && (next === undefined || isQuoted(next) || next.trim() === "" || isSignatureMark(next));
    if (REPLY_HEADER.test(line) || quoteStart) {
      if (i === 0 || !onlyQuoteToEnd(lines.slice(i + 1))) return text;
      return lines.slice(0, i).join("\n").replace(/\s+$/, "");
    }
  }
  return text;
}

/** A plain-text body has a quoted part when cutting it changes it. */
export function plainHasQuotedPart(text: string): boolean {
  return cutQuotedText(text) !== text;
}

/** The first part of a long text: a screen and more, drawn in the same frame as its card. */
export const FIRST_PART_CHARS = 4_000;
/** Each later part: a few milliseconds of layout, drawn one per frame. */
export const PART_CHARS = 16_000;

/**
 * A long text in parts that each end just after a line break, the first of about `first`
 * characters and the rest of about `rest`; a line longer than that is a part of its own, so no
 * line (nor a link in it) is split. Joined, the parts are the text.
 */
export function textParts(text: string, first: number = FIRST_PART_CHARS, rest: number = PART_CHARS): string[] {
  const parts: string[] = [];
  let at = 0;
  for (let size = first; text.length - at > size; size = rest) {
    let end = text.lastIndexOf("\n", at + size - 1) + 1;
    if (end <= at) {
      const next = text.indexOf("\n", at + size);
      end = next < 0 ? text.length : next + 1;
    }
    parts.push(text.slice(at, end));
    at = end;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
