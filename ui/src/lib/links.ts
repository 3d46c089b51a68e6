// In the app, a link meant for a new window opens outside the app (the user's browser or mail
// app) instead of replacing the page inside the web view.
import { bridge } from "./bridge";

const OUTSIDE = /^(https?|mailto):/i;

function onClick(event: MouseEvent): void {
  if (!bridge || event.defaultPrevented || event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  const anchor = target.closest("a[href]");
  if (!(anchor instanceof HTMLAnchorElement) || anchor.target !== "_blank") return;
  const url = anchor.getAttribute("href") ?? "";
  if (!OUTSIDE.test(url)) return;
  event.preventDefault();
  bridge.invoke("open_link", { url }).catch(() => {});
}

/** Installs the one capture-phase click listener (app only); answers its removal. */
export function interceptLinks(doc: Document = document): () => void {
  if (!bridge) return () => {};
  doc.addEventListener("click", onClick, true);
  return () => doc.removeEventListener("click", onClick, true);
}
