// How the user arranged the sidebar: per group (the views, or one account's folders) the order
// they dragged items into and the items they hid. Kept in local storage, per device; folders are
// keyed by path and accounts by address so an arrangement survives reconnecting an account.

export interface GroupArrangement {
  order: string[];
  hidden: string[];
}

export type SidebarArrangement = Record<string, GroupArrangement>;

export const ARRANGEMENT_KEY = "sidebar-arrangement";
export const MORE_KEY = "sidebar-more";
export const VIEWS_GROUP = "views";

export function foldersGroup(email: string): string {
  return `folders:${email}`;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function readArrangement(storage: Storage | null = safeStorage()): SidebarArrangement {
  try {
    const raw = storage?.getItem(ARRANGEMENT_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: SidebarArrangement = {};
    for (const [key, group] of Object.entries(parsed as Record<string, unknown>)) {
      const g = group as Partial<GroupArrangement> | null;
      out[key] = { order: strings(g?.order), hidden: strings(g?.hidden) };
    }
    return out;
  } catch {
    return {};
  }
}

export function writeArrangement(arrangement: SidebarArrangement, storage: Storage | null = safeStorage()): void {
  try {
    storage?.setItem(ARRANGEMENT_KEY, JSON.stringify(arrangement));
  } catch {
    // Private mode or full storage: the arrangement lasts for this session only.
  }
}

export function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function groupOf(arrangement: SidebarArrangement, key: string): GroupArrangement {
  return arrangement[key] ?? { order: [], hidden: [] };
}

/** Items sorted by the stored order (never-arranged ones after, as given), then split by hidden. */
export function arrange<T>(items: readonly T[], idOf: (item: T) => string, group: GroupArrangement): { shown: T[]; hidden: T[] } {
  const rank = new Map(group.order.map((id, i) => [id, i]));
  const sorted = items
    .map((item, i) => ({ item, i, r: rank.get(idOf(item)) }))
    .sort((a, b) => {
      if (a.r !== undefined && b.r !== undefined) return a.r - b.r;
      if (a.r !== undefined) return -1;
      if (b.r !== undefined) return 1;
      return a.i - b.i;
    })
    .map((x) => x.item);
  const hidden = new Set(group.hidden);
  return { shown: sorted.filter((x) => !hidden.has(idOf(x))), hidden: sorted.filter((x) => hidden.has(idOf(x))) };
}

/** The stored order after a move: the new order of the dragged list, then the old ids it lacks. */
export function mergeOrder(newOrder: readonly string[], oldOrder: readonly string[]): string[] {
  const inNew = new Set(newOrder);
  return [...newOrder, ...oldOrder.filter((id) => !inNew.has(id))];
}

/** `ids` with the item at `from` moved to `to`. */
export function moved<T>(ids: readonly T[], from: number, to: number): T[] {
  const out = [...ids];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item as T);
  return out;
}

export function withMove(arrangement: SidebarArrangement, key: string, shownIds: readonly string[], from: number, to: number): SidebarArrangement {
  const group = groupOf(arrangement, key);
  return { ...arrangement, [key]: { ...group, order: mergeOrder(moved(shownIds, from, to), group.order) } };
}

export function withHidden(arrangement: SidebarArrangement, key: string, id: string, hide: boolean): SidebarArrangement {
  const group = groupOf(arrangement, key);
  const hidden = group.hidden.filter((h) => h !== id);
  if (hide) hidden.push(id);
  return { ...arrangement, [key]: { ...group, hidden } };
}
