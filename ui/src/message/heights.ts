// Measured heights of finished message documents, so a message opened again shows at once at its
// final height. Keyed by a hash of the document text and bounded: the page lives for days and
// documents can be megabytes long.

const LIMIT = 300;
const heights = new Map<string, number>();

/** Two independent 32-bit FNV-1a style hashes and the length: collisions are not a practical worry. */
export function documentKey(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995) ^ (b >>> 15);
  }
  return (a >>> 0).toString(36) + "." + (b >>> 0).toString(36) + "." + text.length.toString(36);
}

/** The height last measured for the document of this key (documentKey: hashing a document is linear, so once). */
export function cachedHeight(key: string): number | undefined {
  const h = heights.get(key);
  if (h !== undefined) {
    // Most recently used goes last, so the oldest is the first to leave.
    heights.delete(key);
    heights.set(key, h);
  }
  return h;
}

export function cacheHeight(key: string, height: number): void {
  heights.delete(key);
  heights.set(key, height);
  while (heights.size > LIMIT) heights.delete(heights.keys().next().value!);
}

export function cachedCount(): number {
  return heights.size;
}
