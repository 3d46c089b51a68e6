// Avatar colours and initials, and the page-wide cache of sender pictures.

/** A hue 0-359 from a text: hue = (hue * 31 + UTF-16 unit) mod 360 over its characters. */
export function avatarHue(text: string): number {
  let hue = 0;
  // for...of walks code points; a character outside the basic plane counts by its first unit.
  for (const ch of text) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  return hue;
}

/** One or two upper-case letters for a name or address; "?" when nothing is left. Each initial is
 * the first letter of its word: brackets, digits and other marks never stand as one. */
export function avatarInitials(nameOrAddress: string): string {
  let text = nameOrAddress;
  const open = text.indexOf("<");
  const close = text.lastIndexOf(">");
  if (open >= 0 && close > open) text = text.slice(0, open) + text.slice(close + 1);
  text = text.replace(/["']/g, "").trim();
  const letters = text
    .split(/[\s._@-]+/)
    .map((part) => /\p{L}/u.exec(part)?.[0])
    .filter((letter): letter is string => letter !== undefined);
  const first = letters[0];
  if (first === undefined) return "?";
  const last = letters[letters.length - 1] ?? first;
  if (text.includes("@") || letters.length === 1) return first.toUpperCase();
  return first.toUpperCase() + last.toUpperCase();
}

/** An account's hue: its chosen colour, else the hue of its lower-case address. */
export function accountHue(account: { email: string; prefs?: { color?: number | null } | null }): number {
  const chosen = account.prefs?.color;
  return typeof chosen === "number" ? chosen : avatarHue(account.email.toLowerCase());
}

export type SenderPicture = { picture: string | null; kind: "person" | "logo" };
/** The core's answer as it comes: a kind other than "logo" reads as "person". */
export type SenderPictureSource = (address: string) => Promise<{ picture: string | null; kind?: string }>;

const NO_PICTURE: SenderPicture = { picture: null, kind: "person" };

// Until the client puts a source in, every request fails and initials show.
let source: SenderPictureSource = () => Promise.reject(new Error("sender pictures are not available"));
const pictures = new Map<string, Promise<SenderPicture>>();
const clearedListeners = new Set<() => void>();

/** Where pictures come from: the `avatar` command, put in by the client at start (main.tsx). */
export function setSenderPictureSource(next: SenderPictureSource): void {
  source = next;
}

/** The picture for an address, asked once per address until the cache is cleared. A failed
 * request is kept as an answer without a picture. */
export function senderPicture(address: string): Promise<SenderPicture> {
  const key = address.toLowerCase();
  let pending = pictures.get(key);
  if (!pending) {
    pending = source(key).then(
      (answer) => ({ picture: answer?.picture ?? null, kind: answer?.kind === "logo" ? "logo" : "person" }),
      () => NO_PICTURE,
    );
    pictures.set(key, pending);
  }
  return pending;
}

/** Empties the cache (after the sender-pictures setting changes); avatars on screen ask again. */
export function clearSenderPictures(): void {
  pictures.clear();
  for (const listener of [...clearedListeners]) listener();
}

export function onSenderPicturesCleared(listener: () => void): () => void {
  clearedListeners.add(listener);
  return () => clearedListeners.delete(listener);
}
