// One message body on screen: HTML in a sandboxed frame that sizes itself to its content, or plain
// text with its links. The frame never runs script; its content's policy blocks remote loads.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { translate } from "../i18n";
import { decideDark } from "./design";
import { cacheHeight, cachedHeight, documentKey } from "./heights";
import { cutQuotedText, plainTextPieces, textParts } from "./plain";
import { hideQuotedRule, readingZoom, sanitiseMessage, sanitiseMessageInSlices, setReadingSize, type SanitiseOptions } from "./sanitise";
import { AT_ONCE_CHARS } from "./size";

const POLL_MS = 16;
const POLL_CHECKS = 300;
const START_HEIGHT = 120;
const UNWRAP_LIMIT = 4000;

/** A data attribute of the root element (the settings layer keeps theme and reading size there), followed live. */
function useRootData(name: string): string | undefined {
  const [value, setValue] = useState(() => document.documentElement.dataset[name]);
  useEffect(() => {
    const root = document.documentElement;
    const read = () => setValue(root.dataset[name]);
    read();
    const observer = new MutationObserver(read);
    observer.observe(root, { attributes: true, attributeFilter: ["data-" + name] });
    return () => observer.disconnect();
  }, [name]);
  return value;
}

function useSystemDark(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  const [dark, setDark] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const changed = () => setDark(query.matches);
    changed();
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return dark;
}

/** The dark decision: the theme setting, else the system's preference, followed live. */
export function useDarkDecision(): boolean {
  return decideDark(useRootData("theme"), useSystemDark());
}

/**
 * The content height of a loaded message frame. Wide content is unwrapped, then zoomed down to
 * fit (never below half the reading zoom). The frame's own height is left as it was.
 */
export function measureFrame(frame: HTMLIFrameElement): number {
  const doc = frame.contentDocument!;
  const body = doc.body;
  const root = doc.documentElement;
  const view = frame.contentWindow ?? window;
  // A message that is only a quote shows its quote.
  // innerText leaves out what the hide rule hides; textContent would count the quote itself.
  // Only asked when quotes are hidden: innerText lays out the whole document and copies its text.
  const hiding = [...doc.querySelectorAll("style")].filter((style) => (style.textContent ?? "").includes(hideQuotedRule));
  if (hiding.length > 0) {
    const visible = typeof body.innerText === "string" ? body.innerText : (body.textContent ?? "");
    if (visible.trim().length < 10 && !body.querySelector("img")) {
      for (const style of hiding) style.textContent = (style.textContent ?? "").replace(hideQuotedRule, "");
    }
  }
  const before = frame.style.height;
  frame.style.height = "1px";
  const zoom = readingZoom();
  root.style.setProperty("zoom", String(zoom));
  const tooWide = () => root.scrollWidth > frame.clientWidth + 1;
  if (tooWide()) {
    // All styles are read before any is written: a read after a write makes the browser work out
    // the styles of the whole document again, once per element.
    const all = body.getElementsByTagName("*");
    const n = Math.min(all.length, UNWRAP_LIMIT);
    const changes: [HTMLElement, string][] = [];
    for (let i = 0; i < n; i++) {
      const el = all[i] as HTMLElement;
      if (el.tagName === "TABLE" || (el.textContent ?? "").length < 40) continue;
      const ws = view.getComputedStyle(el).whiteSpace;
      if (ws === "nowrap") changes.push([el, "normal"]);
      else if (ws === "pre") changes.push([el, "pre-wrap"]);
    }
    for (const [el, ws] of changes) el.style.whiteSpace = ws;
  }
  let current = zoom;
  for (let pass = 0; pass < 4 && tooWide(); pass++) {
    current = Math.max((current * frame.clientWidth) / root.scrollWidth, zoom / 2);
    root.style.setProperty("zoom", String(current));
  }
  const height = Math.ceil(root.scrollHeight);
  frame.style.height = before;
  return height;
}

/**
 * Hands the keys pressed inside a message's frame (a click in its text puts the focus there) to
 * the page, as if pressed on the frame element itself: the page's listeners then see them with the
 * focus "in a message frame" and apply their own rules. A key the page takes has its default
 * prevented inside the frame too. Answers the step that stops it.
 */
export function forwardFrameKeys(frame: HTMLIFrameElement, doc: Document): () => void {
  const forward = (e: KeyboardEvent) => {
    const { key, code, ctrlKey, metaKey, altKey, shiftKey, repeat } = e;
    const copy = new KeyboardEvent("keydown", { key, code, ctrlKey, metaKey, altKey, shiftKey, repeat, bubbles: true, cancelable: true });
    frame.dispatchEvent(copy);
    if (copy.defaultPrevented) e.preventDefault();
  };
  doc.addEventListener("keydown", forward);
  return () => doc.removeEventListener("keydown", forward);
}

export interface MessageFrameProps {
  html?: string | null;
  text?: string | null;
  showImages?: boolean;
  hideQuoted?: boolean;
  highlight?: string;
  keyFacts?: boolean;
}

export function MessageFrame({ html, text, showImages = false, hideQuoted = false, highlight = "", keyFacts = false }: MessageFrameProps) {
  if (html) return <HtmlFrame html={html} showImages={showImages} hideQuoted={hideQuoted} highlight={highlight} keyFacts={keyFacts} />;
  return <PlainText text={text ?? ""} hideQuoted={hideQuoted} highlight={highlight} />;
}

interface FrameDocument {
  html: string;
  dark: boolean;
  /** documentKey of html, worked out once. */
  key: string;
}

function withKey(doc: { html: string; dark: boolean }): FrameDocument {
  return { ...doc, key: documentKey(doc.html) };
}

/**
 * The sanitised document: at once for a small body, else in slices after the card has drawn
 * (null until then; the previous document stays while a new one is made). A slicing that is no
 * longer wanted (the card closed, the conversation changed, the options changed) is cancelled.
 */
function useSanitised(html: string, options: Required<Omit<SanitiseOptions, "dark">> & { dark: boolean }, reading: string): FrameDocument | null {
  const { showImages, hideQuoted, highlight, keyFacts, dark } = options;
  const deps = [html, showImages, hideQuoted, highlight, keyFacts, dark, reading];
  const atOnce = html.length <= AT_ONCE_CHARS;
  const now = useMemo(() => {
    if (!atOnce) return null;
    setReadingSize(reading);
    return withKey(sanitiseMessage(html, options));
  }, deps);
  const [sliced, setSliced] = useState<FrameDocument | null>(null);
  useEffect(() => {
    if (atOnce) return;
    const cancel = new AbortController();
    setReadingSize(reading);
    sanitiseMessageInSlices(html, options, cancel.signal).then(
      (doc) => setSliced(withKey(doc)),
      () => {},
    );
    return () => cancel.abort();
  }, deps);
  return atOnce ? now : sliced;
}

function HtmlFrame({ html, showImages, hideQuoted, highlight, keyFacts }: Required<Omit<MessageFrameProps, "text">> & { html: string }) {
  const dark = useDarkDecision();
  const reading = useRootData("reading") ?? "normal";
  const doc = useSanitised(html, { showImages, hideQuoted, highlight, keyFacts, dark }, reading);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(() => (doc && cachedHeight(doc.key)) ?? START_HEIGHT);
  const [measured, setMeasured] = useState(() => !!doc && cachedHeight(doc.key) !== undefined);

  useEffect(() => {
    if (!doc) return;
    const cached = cachedHeight(doc.key);
    setHeight(cached ?? START_HEIGHT);
    setMeasured(cached !== undefined);
    const frame = frameRef.current;
    if (!frame) return;
    let seen: HTMLElement | null = null;
    let observer: ResizeObserver | null = null;
    let stopKeys = () => {};
    let checks = 0;
    const measure = () => {
      if (!frame.contentDocument?.body) return;
      const h = measureFrame(frame);
      frame.style.height = h + "px";
      cacheHeight(doc.key, h);
      setHeight(h);
      setMeasured(true);
    };
    const check = () => {
      const d = frame.contentDocument;
      if (!d || d.URL === "about:blank" || !d.body) return;
      if (d.readyState !== "complete" && !d.body.hasChildNodes()) return;
      if (d.body === seen) return;
      seen = d.body;
      stopKeys();
      stopKeys = forwardFrameKeys(frame, d);
      measure();
      observer?.disconnect();
      if (typeof ResizeObserver === "function") {
        observer = new ResizeObserver(() => measure());
        observer.observe(d.body);
      }
    };
    const timer = setInterval(() => {
      if (++checks >= POLL_CHECKS) clearInterval(timer);
      check();
    }, POLL_MS);
    frame.addEventListener("load", check);
    return () => {
      clearInterval(timer);
      frame.removeEventListener("load", check);
      observer?.disconnect();
      stopKeys();
    };
  }, [doc?.key]);

  if (!doc) {
    return (
      <p class="list-loading mail-frame-pending" role="status" style={{ minHeight: START_HEIGHT + "px" }}>
        {translate("Loading")}
      </p>
    );
  }
  let cls = "mail-frame";
  if (doc.dark) cls += " mail-frame-dark";
  if (!measured) cls += " mail-frame-waiting";
  // A new document gets a new frame: the old one would still show (and be measured as) the
  // previous document until the new one has loaded.
  return (
    <iframe
      key={doc.key}
      ref={frameRef}
      class={cls}
      title={translate("Email content")}
      sandbox="allow-same-origin allow-popups"
      srcdoc={doc.html}
      style={{ height: height + "px" }}
    />
  );
}

function Highlighted({ text, find }: { text: string; find: string }) {
  const needle = find.trim().toLowerCase();
  if (!needle) return <>{text}</>;
  const out = [];
  const lower = text.toLowerCase();
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, i + needle.length)) {
    if (i > at) out.push(text.slice(at, i));
    out.push(<mark>{text.slice(i, i + needle.length)}</mark>);
    at = i + needle.length;
  }
  out.push(text.slice(at));
  return <>{out}</>;
}

// The window's text is not selectable by default; mail text is. Its wrapping and inset are in the stylesheet.
const TEXT_CLASS = "mail-text selectable";

function TextPieces({ text, highlight }: { text: string; highlight: string }) {
  const pieces = useMemo(() => plainTextPieces(text), [text]);
  return (
    <>
      {pieces.map((piece) =>
        piece.href ? (
          <a href={piece.href} target="_blank" rel="noreferrer noopener">
            <Highlighted text={piece.text} find={highlight} />
          </a>
        ) : (
          <Highlighted text={piece.text} find={highlight} />
        ),
      )}
    </>
  );
}

/** The next frame, or the next task where there are no frames. */
function nextFrame(fn: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 0);
  return () => clearTimeout(id);
}

/**
 * Plain text. A long one (a report's text part is hundreds of KB even cut) is drawn a part at a
 * time: the first screen with its card, then one part per frame, each a block of its own so that
 * adding it lays out only its own lines. Between two parts the page handles input and paints.
 */
function PlainText({ text, hideQuoted, highlight }: { text: string; hideQuoted: boolean; highlight: string }) {
  const shown = hideQuoted ? cutQuotedText(text) : text;
  const parts = useMemo(() => textParts(shown), [shown]);
  const [drawn, setDrawn] = useState({ parts, count: 1 });
  const count = drawn.parts === parts ? drawn.count : 1;
  useEffect(() => {
    if (count >= parts.length) return undefined;
    return nextFrame(() => setDrawn({ parts, count: count + 1 }));
  }, [parts, count]);
  if (!shown) return <pre class={TEXT_CLASS}>{translate("(This message has no text.)")}</pre>;
  if (parts.length === 1) {
    return (
      <pre class={TEXT_CLASS}>
        <TextPieces text={shown} highlight={highlight} />
      </pre>
    );
  }
  return (
    <pre class={TEXT_CLASS}>
      {parts.slice(0, count).map((part, i) => (
        <span key={i} class="mail-text-part">
          <TextPieces text={part} highlight={highlight} />
        </span>
      ))}
    </pre>
  );
}
