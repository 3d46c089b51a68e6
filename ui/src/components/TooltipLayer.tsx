import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createPortal } from "preact/compat";

// One tooltip for the whole page, driven by attributes: data-tip (the text), data-tip-key (a key
// chip), data-tip-now (no delay). Elements inside the sidebar while it is in rail mode (it carries
// data-rail then) get theirs at once, to the right of the element.

export const TIP_DELAY_MS = 420;
/** A tooltip hidden less than this long ago lets the next one show at once. */
export const TIP_WARM_MS = 500;
const GAP = 6;
const EDGE = 8;
const TOP_ZONE = 44;
const BOTTOM_ROOM = 60;

type Shown = { el: Element; text: string; key: string | null; rail: boolean; now: boolean };

export type TipPlacement = { left: number; top: number };

/** Where the tooltip goes for an element's box, the tooltip's size and the window's size. */
export function placeTooltip(
  target: { left: number; top: number; right: number; bottom: number; width: number; height: number },
  tip: { width: number; height: number },
  win: { width: number; height: number },
  rail: boolean,
): TipPlacement {
  if (rail) return { left: target.right + GAP, top: target.top + target.height / 2 - tip.height / 2 };
  const centred = target.left + target.width / 2 - tip.width / 2;
  const left = Math.max(EDGE, Math.min(centred, win.width - tip.width - EDGE));
  const below = target.top < TOP_ZONE || target.bottom < win.height - BOTTOM_ROOM;
  return { left, top: below ? target.bottom + GAP : target.top - GAP - tip.height };
}

export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const state = useRef({ timer: 0, pendingEl: null as Element | null, lastHidden: -Infinity, shownEl: null as Element | null });

  useEffect(() => {
    const s = state.current;
    const cancel = () => {
      window.clearTimeout(s.timer);
      s.pendingEl = null;
    };
    const hide = () => {
      cancel();
      if (s.shownEl) s.lastHidden = performance.now();
      s.shownEl = null;
      setShown(null);
    };
    const show = (el: Element, warm: boolean) => {
      const text = el.getAttribute("data-tip") ?? "";
      if (!text) return hide();
      const rail = el.closest("[data-rail]") !== null;
      s.shownEl = el;
      s.pendingEl = null;
      setShown({ el, text, key: el.getAttribute("data-tip-key"), rail, now: rail || warm || el.hasAttribute("data-tip-now") });
    };
    const over = (event: PointerEvent) => {
      const el = event.target instanceof Element ? event.target.closest("[data-tip]") : null;
      if (!el) return hide();
      if (el === s.shownEl || el === s.pendingEl) return;
      const warm = s.shownEl !== null || performance.now() - s.lastHidden < TIP_WARM_MS;
      const immediate = warm || el.hasAttribute("data-tip-now") || el.closest("[data-rail]") !== null;
      cancel();
      if (immediate) return show(el, warm);
      s.pendingEl = el;
      s.timer = window.setTimeout(() => show(el, false), TIP_DELAY_MS);
    };
    const out = (event: PointerEvent) => {
      if (event.relatedTarget === null) hide();
    };
    document.addEventListener("pointerover", over);
    document.addEventListener("pointerout", out);
    // Presses and keys hide it before the page acts on them.
    window.addEventListener("pointerdown", hide, true);
    window.addEventListener("keydown", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      cancel();
      document.removeEventListener("pointerover", over);
      document.removeEventListener("pointerout", out);
      window.removeEventListener("pointerdown", hide, true);
      window.removeEventListener("keydown", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, []);

  // While shown, a change of the element's tip text (or key) updates the tooltip.
  useEffect(() => {
    if (!shown) return;
    const observer = new MutationObserver(() => {
      const text = shown.el.getAttribute("data-tip");
      if (!text || !shown.el.isConnected) {
        state.current.shownEl = null;
        setShown(null);
        return;
      }
      setShown({ ...shown, text, key: shown.el.getAttribute("data-tip-key") });
    });
    observer.observe(shown.el, { attributes: true, attributeFilter: ["data-tip", "data-tip-key"] });
    return () => observer.disconnect();
  }, [shown]);

  useLayoutEffect(() => {
    const tip = tipRef.current;
    if (!shown || !tip) return;
    const box = shown.el.getBoundingClientRect();
    const at = placeTooltip(
      box,
      { width: tip.offsetWidth, height: tip.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      shown.rail,
    );
    tip.style.left = `${Math.round(at.left)}px`;
    tip.style.top = `${Math.round(at.top)}px`;
    tip.style.visibility = "visible";
  }, [shown]);

  if (!shown) return null;
  return createPortal(
    <div
      ref={tipRef}
      class={`tooltip${shown.now ? " tooltip-now" : ""}`}
      role="tooltip"
      style={{ left: "0px", top: "0px", visibility: "hidden" }}
    >
      <span>{shown.text}</span>
      {shown.key && <span class="kbd">{shown.key}</span>}
    </div>,
    document.body,
  );
}
