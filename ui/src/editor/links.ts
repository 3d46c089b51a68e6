// The addresses a link in a message may carry. Links reach the body three ways (the link row,
// typing and pasting); all three admit the same short list so that no script or inline-data
// address can be sent to someone inside a harmless-looking word.

const ALLOWED = /^(?:https?|mailto):/i;
// Browsers ignore blanks and control characters inside a scheme ("java\tscript:"), so they are
// dropped before the scheme is read.
const IGNORED = /[\u0000-\u0020\u007f-\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000\ufeff]/g;

export function isAllowedLink(href: string): boolean {
  return ALLOWED.test(href.replace(IGNORED, ""));
}

/**
 * The address the link row sets for what the user typed: null (remove the link) when blank; kept
 * when it already names an allowed scheme; a mail link when it holds "@"; otherwise a secure web
 * address.
 */
export function linkAddressFor(typed: string): string | null {
  const text = typed.trim();
  if (!text) return null;
  if (ALLOWED.test(text)) return text;
  if (text.includes("@")) return `mailto:${text}`;
  return `https://${text}`;
}
