// Turning typed or pasted text into recipients, and the loose address test the compose window
// applies before sending.
import type { Addr } from "../generated/records";

const QUOTES = ["'", '"'];
const NAME_AND_ADDRESS = /^([\s\S]*)<([^<>]*)>$/;
// A name in double quotes before an angle-bracketed address: its quotes belong to the name.
const QUOTED_NAME_AND_ADDRESS = /^"[^"]*"\s*<[^<>]*>$/;

/** A recipient from one piece of text ("Name <address>" or a bare address), or null when blank. */
export function parseRecipient(text: string): Addr | null {
  let t = text.trim();
  if (!QUOTED_NAME_AND_ADDRESS.test(t)) {
    // Addresses copied out of other programs often arrive wrapped in one pair of quotes.
    if (QUOTES.includes(t.charAt(0))) t = t.slice(1);
    if (QUOTES.includes(t.charAt(t.length - 1))) t = t.slice(0, -1);
    t = t.trim();
  }
  if (!t) return null;
  const named = NAME_AND_ADDRESS.exec(t);
  if (named) {
    const name = named[1]!.trim().replace(/^"/, "").replace(/"$/, "").trim();
    return { name, address: named[2]!.trim() };
  }
  return { name: "", address: t };
}

const SEPARATOR = /[,;\r\n]/;

/**
 * The pieces of typed or pasted text, split at commas, semicolons and line breaks that stand
 * outside double quotes and angle brackets ("Doe, Jane" <jane@example.com> stays one piece). When
 * the double quotes do not pair up there is no telling what they enclose, so every separator splits.
 */
export function splitRecipientText(text: string): string[] {
  const quotes = text.split('"').length - 1;
  if (quotes % 2 === 1) return text.split(SEPARATOR);
  return scanRecipients(text).pieces;
}

/**
 * Whether the end of the text stands inside a double-quoted name or an angle-bracketed address,
 * where a comma belongs to the recipient being typed ("Doe, Jane") rather than ending it.
 */
export function endsInsideRecipient(text: string): boolean {
  return scanRecipients(text).inside;
}

/** The text cut at separators outside double quotes and angle brackets, and whether it ends inside either. */
function scanRecipients(text: string): { pieces: string[]; inside: boolean } {
  const pieces: string[] = [];
  let piece = "";
  let quoted = false;
  let depth = 0;
  for (const ch of text) {
    if (ch === '"' && depth === 0) quoted = !quoted;
    else if (!quoted && ch === "<") depth += 1;
    else if (!quoted && ch === ">" && depth > 0) depth -= 1;
    else if (!quoted && depth === 0 && SEPARATOR.test(ch)) {
      pieces.push(piece);
      piece = "";
      continue;
    }
    piece += ch;
  }
  pieces.push(piece);
  return { pieces, inside: quoted || depth > 0 };
}

/** Every recipient the text holds, in order (blank pieces give none). */
export function recipientsIn(text: string): Addr[] {
  return splitRecipientText(text).flatMap((piece) => parseRecipient(piece) ?? []);
}

/** Whether a pasted text is a list of recipients rather than ordinary typing. */
export function looksLikeRecipients(text: string): boolean {
  return /[,;\r\n@]/.test(text);
}

/**
 * A loose test, not a validation: something, "@", something, a dot, something, without blanks or
 * a second "@". It catches the slips people make while typing, nothing more.
 */
export function isPlausibleAddress(recipient: Pick<Addr, "address">): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(recipient.address);
}

/** The recipients of `added` whose address (without case) is neither in `list` nor earlier in `added`. */
export function withNewRecipients(list: readonly Addr[], added: readonly Addr[]): Addr[] {
  const seen = new Set(list.map((r) => r.address.toLowerCase()));
  const out = [...list];
  for (const r of added) {
    const key = r.address.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(r);
  }
  return out;
}
