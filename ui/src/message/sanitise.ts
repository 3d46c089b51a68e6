// Mail HTML is hostile: it is parsed, stripped of everything active and of tracking pixels, its
// links cleaned, its remote pictures blocked by the frame's policy or sent through the app's
// picture scheme, and wrapped with our own styles. Nothing in the result can run or reach out.
import { bridge } from "../lib/bridge";
import { translate } from "../i18n";
import { isPlainDesign } from "./design";
import { eachOf, runInSlices, runNow, type Steps } from "./slices";
import { isTrackingUrl, stripTrackingParams, trackingPixelCompany } from "./trackers";

export const quotedPartSelector =
  ".gmail_signature, [data-smartmail='gmail_signature'], .moz-signature, #Signature, .gmail_quote, " +
  "blockquote[type='cite'], .yahoo_quoted, .moz-cite-prefix, #appendonsend ~ *, #divRplyFwdMsg, #divRplyFwdMsg ~ *";
export const hideQuotedRule = quotedPartSelector + " { display: none !important; }";

const REMOVED = "script, iframe, frame, frameset, object, embed, applet, meta, base, link, form";
/** "On <date>, <someone> wrote:" */
const REPLY_HEADER = /^On [\s\S]{5,200} wrote:\s*$/;
const SKIPPED_TEXT = new Set(["STYLE", "SCRIPT", "TITLE", "TEXTAREA"]);

// ---- settings the page sets once or as they change ----

let imageRewriter: ((address: string) => string) | null = bridge ? (address) => bridge!.schemeUrl(address) : null;

/** Installs (or with null removes) the turning of a picture address into the app's picture scheme. */
export function setImageRewriter(rewrite: ((address: string) => string) | null): void {
  imageRewriter = rewrite;
}

const ZOOM: Record<string, number> = { small: 0.92, normal: 1, large: 1.1, xlarge: 1.22 };
let readingSize = "normal";

export function setReadingSize(size: string): void {
  readingSize = size;
}

export function readingZoom(): number {
  return ZOOM[readingSize] ?? 1;
}

// ---- styles ----

const BASE_STYLE = `:root { color-scheme: light; overflow-y: hidden; }
html, body { margin: 0; height: auto !important; min-height: 0 !important; }
body { background: #fff; color: #18181b; padding: 14px 16px; font: 15px/1.55 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif; overflow-wrap: break-word; word-wrap: break-word; }
img { max-width: 100%; height: auto; }
table { max-width: 100%; }
pre { white-space: pre-wrap; }
mark.key-fact { background: transparent; color: inherit; text-decoration: underline 2px #e0a800; text-underline-offset: 3px; text-decoration-skip-ink: none; }`;

const DARK_STYLE = `:root { color-scheme: dark !important; }
body { background: transparent !important; color: #eeeef0 !important; }
body *:not(img) { color: inherit !important; background-color: transparent !important; border-color: rgba(255, 255, 255, 0.15) !important; }
a, a *:not(img) { color: #a3b8ff !important; }
blockquote, hr { border-color: rgba(255, 255, 255, 0.15) !important; }
img:not([style*="background"]) { background: #fff !important; border-radius: 4px !important; }
mark.key-fact { text-decoration-color: #f2c94c !important; }`;

// ---- policy ----

const POLICY_TAIL = "; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'";

/** The content-security policy of a message document. */
export function messageFramePolicy(showImages: boolean): string {
  let img = "img-src data:";
  if (showImages) img = imageRewriter ? "img-src data: zibboimage:" : "img-src data: https: http:";
  return "default-src 'none'; " + img + POLICY_TAIL;
}

// ---- parsing and shared helpers ----

/** Parses mail HTML as a whole document and marks "On … wrote:" replies as quoted parts. */
export function parseMessage(html: string): Document {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const quote of doc.querySelectorAll("blockquote")) {
    const header = quote.previousElementSibling;
    if (header && REPLY_HEADER.test((header.textContent ?? "").trim())) {
      quote.classList.add("gmail_quote");
      header.classList.add("gmail_quote");
    }
  }
  return doc;
}

const URL_IN_CSS = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi;

/** Splits a srcset into its candidates (address and descriptor). */
function srcsetCandidates(srcset: string): string[] {
  return srcset.split(",").map((c) => c.trim()).filter((c) => c.length > 0);
}

/** Text nodes under root in document order, outside style, script, title and textarea. */
function textNodes(root: Node, skip: (el: Element) => boolean = () => false): Text[] {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const out: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement;
    if (!parent) continue;
    if (parent.closest("style, script, title, textarea")) continue;
    if (SKIPPED_TEXT.has(parent.tagName) || skip(parent)) continue;
    out.push(n as Text);
  }
  return out;
}

/** Wraps every match of pattern (global) in a text node with an element; answers the count. */
function wrapMatches(node: Text, pattern: RegExp, make: (match: string) => Element): number {
  const text = node.data;
  pattern.lastIndex = 0;
  const matches = [...text.matchAll(pattern)].filter((m) => m[0].length > 0);
  if (matches.length === 0) return 0;
  const doc = node.ownerDocument;
  const frag = doc.createDocumentFragment();
  let at = 0;
  for (const m of matches) {
    const start = m.index!;
    if (start > at) frag.append(text.slice(at, start));
    const el = make(m[0]);
    el.textContent = m[0];
    frag.append(el);
    at = start + m[0].length;
  }
  if (at < text.length) frag.append(text.slice(at));
  node.replaceWith(frag);
  return matches.length;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// ---- the steps ----

function* dropTrackingAddresses(doc: Document): Steps<void> {
  yield* eachOf(doc.querySelectorAll("img[srcset], source[srcset]"), (el) => {
    const kept = srcsetCandidates(el.getAttribute("srcset")!).filter((c) => !isTrackingUrl(c.split(/\s+/)[0] ?? ""));
    if (kept.length === 0) el.removeAttribute("srcset");
    else el.setAttribute("srcset", kept.join(", "));
  });
  for (const el of doc.querySelectorAll("source[src]")) {
    if (isTrackingUrl(el.getAttribute("src")!)) el.removeAttribute("src");
  }
  yield* eachOf(doc.querySelectorAll("[background]"), (el) => {
    if (isTrackingUrl(el.getAttribute("background")!)) el.removeAttribute("background");
  });
  const noTrackers = (css: string) => css.replace(URL_IN_CSS, (whole, _q, address: string) => (isTrackingUrl(address) ? "none" : whole));
  // Only a style with an address can change; writing every style back would make the browser
  // parse each one again.
  yield* eachOf(doc.querySelectorAll("[style]"), (el) => {
    const style = el.getAttribute("style")!;
    if (!style.includes("url(")) return;
    const clean = noTrackers(style);
    if (clean !== style) el.setAttribute("style", clean);
  });
  for (const el of doc.querySelectorAll("style")) el.textContent = noTrackers(el.textContent ?? "");
}

function highlightText(doc: Document, highlight: string): void {
  const needle = highlight.trim().toLowerCase();
  if (!needle || !doc.body) return;
  const pattern = new RegExp(escapeRegExp(needle), "gi");
  for (const node of textNodes(doc.body)) wrapMatches(node, pattern, () => doc.createElement("mark"));
}

function* keepLightDesign(doc: Document): Steps<void> {
  for (const el of doc.querySelectorAll("style")) {
    el.textContent = (el.textContent ?? "").replace(/prefers-color-scheme\s*:\s*dark/gi, "prefers-color-scheme: never");
  }
  const body = doc.body;
  if (body) {
    const bg = body.getAttribute("bgcolor");
    if (bg) body.style.backgroundColor = bg;
    const text = body.getAttribute("text");
    if (text) body.style.color = text;
  }
  yield* eachOf(doc.querySelectorAll("img"), (img) => {
    const w = parseInt(img.getAttribute("width") ?? "", 10);
    const h = parseInt(img.getAttribute("height") ?? "", 10);
    if (w > 0 && h > 0 && !img.style.height) img.style.aspectRatio = `${w} / ${h}`;
  });
}

const WEB = /^https?:/i;

/** Points remote pictures at the app's picture scheme. Protocol-relative ones stay (and stay blocked). */
export function rewriteRemoteImages(doc: Document, rewrite: (address: string) => string): void {
  for (const el of doc.querySelectorAll("img[srcset], source[srcset]")) el.removeAttribute("srcset");
  for (const img of doc.querySelectorAll("img[src]")) {
    const src = img.getAttribute("src")!;
    if (WEB.test(src)) img.setAttribute("src", rewrite(src));
  }
  for (const el of doc.querySelectorAll("[background]")) {
    const bg = el.getAttribute("background")!;
    if (WEB.test(bg)) el.setAttribute("background", rewrite(bg));
  }
  const inCss = (css: string) =>
    css.replace(URL_IN_CSS, (whole, _q, address: string) => (WEB.test(address.trim()) ? `url("${rewrite(address.trim())}")` : whole));
  for (const el of doc.querySelectorAll("[style]")) {
    const style = el.getAttribute("style")!;
    if (style.includes("url(")) el.setAttribute("style", inCss(style));
  }
  for (const el of doc.querySelectorAll("style")) el.textContent = inCss(el.textContent ?? "");
}

const MONTH = "(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\\.?\\s+\\d{1,2}";
const WEEKDAY = "(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday)";
const KEY_FACT = new RegExp(
  "[$€£] ?\\d[\\d,]*(?:\\.\\d+)?" +
    `|\\b(?:by|before|until|due)\\s+(?:today|tomorrow|tonight|${WEEKDAY}|next week|end of (?:the )?(?:day|week|month)|${MONTH})\\b` +
    "|[^.!?\\n\\r]{6,160}\\?",
  "gi",
);
const KEY_FACT_LIMIT = 12;

/** Underlines amounts, deadlines and questions: about 12, whole text nodes at a time. */
export function markKeyFacts(doc: Document): number {
  if (!doc.body) return 0;
  const nodes = textNodes(doc.body, (el) => el.closest("a") !== null || el.closest(quotedPartSelector) !== null);
  const question = translate("A question for you");
  const notice = translate("Worth noticing");
  let marks = 0;
  for (const node of nodes) {
    if (marks >= KEY_FACT_LIMIT) break;
    marks += wrapMatches(node, KEY_FACT, (match) => {
      const mark = doc.createElement("mark");
      mark.className = "key-fact";
      mark.title = match.trim().endsWith("?") ? question : notice;
      return mark;
    });
  }
  return marks;
}

function* removeHandlers(doc: Document): Steps<void> {
  yield* eachOf(doc.querySelectorAll("*"), (el) => {
    for (const name of el.getAttributeNames()) if (/^on/i.test(name)) el.removeAttribute(name);
  });
}

// Where a link keeps its address: SVG links may use the older xlink:href as well as href.
const LINK_ADDRESSES = ["href", "xlink:href"] as const;

/** Web and mail links are cleaned and open outside; any other address is taken away. */
function* cleanLinks(doc: Document): Steps<number> {
  let cleaned = 0;
  yield* eachOf(doc.querySelectorAll("a, area"), (link) => {
    let kept = false;
    let had = false;
    for (const name of LINK_ADDRESSES) {
      const value = link.getAttribute(name);
      if (value === null) continue;
      had = true;
      if (/^(?:https?|mailto):/i.test(value.trim())) {
        const { address, removed } = stripTrackingParams(value.trim());
        if (removed > 0) cleaned++;
        link.setAttribute(name, address);
        kept = true;
      } else {
        link.removeAttribute(name);
      }
    }
    if (!had) return;
    if (kept) {
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener noreferrer");
    } else {
      link.removeAttribute("target");
    }
  });
  return cleaned;
}

export interface SanitiseOptions {
  showImages?: boolean;
  hideQuoted?: boolean;
  highlight?: string;
  keyFacts?: boolean;
  dark?: boolean;
}

export interface SanitisedMessage {
  html: string;
  dark: boolean;
}

/** The sanitiser's steps, yielding between them and inside the ones that visit every element. */
function* sanitiseSteps(html: string, options: SanitiseOptions): Steps<SanitisedMessage> {
  const doc = parseMessage(html);
  yield;
  for (const el of doc.querySelectorAll(REMOVED)) el.remove();
  yield* eachOf(doc.querySelectorAll("img"), (img) => {
    if (trackingPixelCompany(img) !== null) img.remove();
  });
  yield* dropTrackingAddresses(doc);
  const dark = options.dark === true && isPlainDesign(doc);
  yield;
  if (options.highlight) highlightText(doc, options.highlight);
  yield* keepLightDesign(doc);
  if (options.showImages && imageRewriter) rewriteRemoteImages(doc, imageRewriter);
  yield;
  if (options.keyFacts) markKeyFacts(doc);
  yield* removeHandlers(doc);
  yield* cleanLinks(doc);

  const head = doc.head;
  const charset = doc.createElement("meta");
  charset.setAttribute("charset", "utf-8");
  const policy = doc.createElement("meta");
  policy.setAttribute("http-equiv", "Content-Security-Policy");
  policy.setAttribute("content", messageFramePolicy(options.showImages === true));
  const style = doc.createElement("style");
  let css = BASE_STYLE + "\nhtml { zoom: " + readingZoom() + "; }";
  if (dark) css += "\n" + DARK_STYLE;
  if (options.hideQuoted) css += "\n" + hideQuotedRule;
  style.textContent = css;
  head.prepend(charset, policy, style);
  yield;
  return { html: "<!doctype html>" + doc.documentElement.outerHTML, dark };
}

/** The message as a standalone, inert document for a sandboxed frame, and whether dark applied. */
export function sanitiseMessage(html: string, options: SanitiseOptions = {}): SanitisedMessage {
  return runNow(sanitiseSteps(html, options));
}

/** As sanitiseMessage, in slices that leave the page answering; stops when the signal aborts. */
export function sanitiseMessageInSlices(html: string, options: SanitiseOptions, signal?: AbortSignal): Promise<SanitisedMessage> {
  return runInSlices(sanitiseSteps(html, options), signal);
}

// ---- facts for the message card ----

/** Quoted earlier mail is present and something else is left once it is taken away. */
export function hasQuotedPartIn(doc: Document): boolean {
  if (!doc.querySelector(quotedPartSelector)) return false;
  const copy = doc.cloneNode(true) as Document;
  for (const el of copy.querySelectorAll(quotedPartSelector)) el.remove();
  for (const el of copy.querySelectorAll("style, script, title")) el.remove();
  const body = copy.body;
  if (!body) return false;
  return (body.textContent ?? "").trim().length >= 10 || body.querySelector("img") !== null;
}

export interface MessageFacts {
  hasRemoteImages: boolean;
  hasQuotedPart: boolean;
  /** Distinct tracker companies in document order. */
  trackers: string[];
  /** Links and image-map areas that lost at least one tracking parameter. */
  linksCleaned: number;
}

function* factSteps(html: string): Steps<MessageFacts> {
  const doc = parseMessage(html);
  yield;
  const images = [...doc.querySelectorAll("img")];
  const trackers: string[] = [];
  const seen = new Set<string>();
  yield* eachOf(images, (img) => {
    const company = trackingPixelCompany(img);
    if (company !== null && !seen.has(company)) {
      seen.add(company);
      trackers.push(company);
    }
  });
  let linksCleaned = 0;
  yield* eachOf(doc.querySelectorAll("a[href], area[href]"), (link) => {
    const href = link.getAttribute("href")!.trim();
    if (/^https?:/i.test(href) && stripTrackingParams(href).removed > 0) linksCleaned++;
  });
  const hasRemoteImages = images.some((img) => /^(?:https?:|\/\/)/i.test(img.getAttribute("src") ?? ""));
  yield;
  return { hasRemoteImages, hasQuotedPart: hasQuotedPartIn(doc), trackers, linksCleaned };
}

/** What the message card shows and reports about a body's raw HTML. */
export function messageFacts(html: string): MessageFacts {
  return runNow(factSteps(html));
}

/** As messageFacts, in slices that leave the page answering; stops when the signal aborts. */
export function messageFactsInSlices(html: string, signal?: AbortSignal): Promise<MessageFacts> {
  return runInSlices(factSteps(html), signal);
}
