// The conversation lists the frame's list column has up, for the frame's other parts: the reader
// shows their cached messages, the actions and the mail drivers reload them. The frame makes one
// and hands it down through `ShownListsContext`, so each frame reaches only its own lists.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { useStore } from "../frame/useStore";
import type { ListState } from "./listState";

export class ShownLists {
  private lists: ListState | null = null;
  private listeners = new Set<() => void>();

  /** The lists of the mounted list column, or null while none is mounted. */
  get state(): ListState | null {
    return this.lists;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  show(lists: ListState): void {
    this.put(lists);
  }

  /** The column that showed `lists` went; a newer column's lists stay. */
  hide(lists: ListState): void {
    if (this.lists === lists) this.put(null);
  }

  private put(lists: ListState | null): void {
    this.lists = lists;
    for (const l of [...this.listeners]) l();
  }
}

export const ShownListsContext = createContext<ShownLists | null>(null);

/** The frame's shown lists; the caller draws again when they come or go. */
export function useShownLists(): ListState | null {
  return useStore(useContext(ShownListsContext)) ?? null;
}
