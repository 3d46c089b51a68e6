// The picture senders: the lower-case addresses whose remote pictures always load. One list for
// the whole page, kept in step with the engine: a change shows at once and is sent after.
import { useEffect, useState } from "preact/hooks";
import { api } from "../lib";

let senders: readonly string[] = [];
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

export function pictureSenders(): readonly string[] {
  return senders;
}

/** Asks the engine for the list again; a failure keeps what the page has. */
export async function loadPictureSenders(): Promise<void> {
  try {
    senders = (await api.imageSenders()).map((a) => a.toLowerCase());
    changed();
  } catch {
    // The cached list stays; the next mount asks again.
  }
}

/** Trusts or stops trusting a sender: the list changes now, the engine hears after. */
export function setPictureSender(address: string, allowed: boolean): void {
  const a = address.toLowerCase();
  const had = senders.includes(a);
  if (allowed && !had) senders = [...senders, a];
  else if (!allowed && had) senders = senders.filter((s) => s !== a);
  changed();
  api.setSenderImages(a, allowed).catch(() => {
    // The page keeps its choice; the list is asked for again on the next mount.
  });
}

/** Empties the list (the main frame went away). */
export function clearPictureSenders(): void {
  senders = [];
  changed();
}

export function isPictureSender(address: string | undefined): boolean {
  return !!address && senders.includes(address.toLowerCase());
}

/** The list, redrawn on every change. */
export function usePictureSenders(): readonly string[] {
  const [list, setList] = useState(senders);
  useEffect(() => {
    const listener = () => setList(senders);
    listeners.add(listener);
    listener();
    return () => void listeners.delete(listener);
  }, []);
  return list;
}
