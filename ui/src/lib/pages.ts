// Opening a web page a sender gave (a mailing list's unsubscribe page) in a new browser window
// that can't reach back into this page: no opener, and no referrer telling the sender where the
// user reads mail. Only an https address that parses as one is opened.

/** The address as the browser would load it, or null when it is not a plain https address. */
export function httpsPage(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "https:" || parsed.hostname === "" || parsed.username !== "" || parsed.password !== "") return null;
  return parsed.href;
}

/** "opened", "blocked" (the browser refused a new window) or "refused" (not an https address). */
export type PageOpening = "opened" | "blocked" | "refused";

/**
 * Opens the page in a new window. A window opened with "noopener" can't be told apart from a
 * blocked one (both answer null), so an empty window is opened first, cut from this page, and
 * sent on by a link inside it that carries no referrer.
 */
export function openOutsidePage(url: string, win: Window = window): PageOpening {
  const href = httpsPage(url);
  if (href === null) return "refused";
  let opened: Window | null = null;
  try {
    opened = win.open("about:blank", "_blank");
  } catch {
    opened = null;
  }
  if (!opened) return "blocked";
  try {
    opened.opener = null;
    const doc = opened.document;
    const link = doc.createElement("a");
    link.href = href;
    link.rel = "noopener noreferrer";
    (doc.body ?? doc.documentElement).appendChild(link);
    link.click();
  } catch {
    // The empty window is not ours to script (it always should be): sent on from here it would
    // carry this page's address, so it is closed and the page counts as not opened.
    opened.close();
    return "blocked";
  }
  return "opened";
}
