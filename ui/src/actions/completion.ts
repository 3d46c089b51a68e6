// What the main frame does when a move's commit has finished.
import type { Folder } from "../generated/records";
import { threadKey } from "../frame/frameState";
import type { Row } from "../lists/keys";

export interface CompletionHost {
  lists: Map<string, Row[]>;
  bumpGeneration(): void;
  folders(): Record<number, Folder[]>;
  setNotice(text: string): void;
  loadList(): void;
  refreshFolders(accountId: number): void;
  sync(accountId: number): void;
}

/**
 * A problem goes to the notice and the caches stay as they are (the reload corrects them).
 * Otherwise the moved rows leave every cached list and join, newest first, the cached lists of
 * their target folder whose tab part is empty or "all" (only rows complete enough to show).
 * Then the list reloads and each account involved refreshes its folders and syncs.
 */
export function completeMove(host: CompletionHost, threads: readonly Row[], problem: string | null, to: string): void {
  if (problem) {
    host.setNotice(problem);
  } else {
    host.bumpGeneration();
    const keys = new Set(threads.map(threadKey));
    const targets = new Map<number, Row[]>();
    const folders = host.folders();
    for (const t of threads) {
      const f = (folders[t.account_id] ?? []).find((x) => x.role === to || x.path === to);
      if (!f || typeof t.subject !== "string") continue;
      const list = targets.get(f.id) ?? [];
      list.push({ ...t, folder_id: f.id });
      targets.set(f.id, list);
    }
    for (const [key, rows] of [...host.lists]) {
      let next = rows.some((r) => keys.has(threadKey(r))) ? rows.filter((r) => !keys.has(threadKey(r))) : rows;
      const m = /^folder:(\d+)\|([^|]*)\|/.exec(key);
      const joining = m && (m[2] === "" || m[2] === "all") ? targets.get(Number(m[1])) : undefined;
      if (joining) {
        const unreadOnly = key.endsWith("|true");
        const add = unreadOnly ? joining.filter((r) => Number(r.unread_count ?? 0) > 0) : joining;
        next = [...next, ...add].sort((a, b) => Number(b.last_date ?? 0) - Number(a.last_date ?? 0));
      }
      if (next !== rows) host.lists.set(key, next);
    }
  }
  host.loadList();
  for (const id of new Set(threads.map((t) => t.account_id))) {
    host.refreshFolders(id);
    host.sync(id);
  }
}
