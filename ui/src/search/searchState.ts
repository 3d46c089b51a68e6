// The main frame's search: the typed and immediate searches, their stages (local, AI reading,
// mail servers, meaning matches), which answer wins, paging, the account limit and leaving search.
// Free of screen code: the frame hands in the core calls and a host that shows what comes back.
import type { SearchFilters, ThreadSummary } from "../generated/records";

/** A thread as the search answers carry it (the list's row); only counted and handed on here. */
export type FoundThread = ThreadSummary;

export interface LocalAnswer {
  threads?: FoundThread[];
  filters?: SearchFilters | null;
  in_bin?: number;
}

export interface ServerAnswer {
  threads?: FoundThread[];
  extra_ids?: number[];
  unreached?: string[];
  in_bin?: number;
}

export interface UnderstandAnswer {
  used_ai?: boolean;
  filters?: SearchFilters | null;
  summary?: string;
  in_bin?: number;
}

export interface MeaningAnswer {
  available?: boolean;
  ids?: number[];
}

/** What a stage sends: a typed text with its account, or filters already parsed. */
export type SearchQuery = { text: string; account: number | null } | { filters: SearchFilters };

export interface SearchCalls {
  searchMail(query: SearchQuery, extraIds: number[], most?: number): Promise<LocalAnswer>;
  searchServers(query: SearchQuery): Promise<ServerAnswer>;
  searchMeaning(text: string): Promise<MeaningAnswer>;
  searchUnderstand(text: string, today: string, utcOffsetMinutes: number): Promise<UnderstandAnswer>;
}

export interface SearchHost {
  /** True while the search view is shown. */
  inSearch(): boolean;
  /** The account of the folder view shown now, or null in any other view. */
  folderAccount(): number | null;
  /** Remembers nothing itself: the view shown now, handed back on return. */
  currentView(): unknown;
  /** Switches to the search view without a history entry: no selection, no reader, no rows, loading. */
  enterSearch(): void;
  /** Shows the threads through the list's row filtering; answers how many rows are shown. */
  showThreads(threads: FoundThread[]): number;
  /** Ends the list's loading state. */
  doneLoading(): void;
  /** Shows a failure in the notice. */
  notice(text: string): void;
  /** Goes back to the view shown before the first search. */
  returnTo(view: unknown): void;
  /** An AI key is set and the setting ai_search is "on". */
  aiOn(): boolean;
  /** The box's text changed from here (cleared, or filled by the command bar). */
  textChanged(text: string): void;
  /** The box loses the focus (after a clear). */
  blurBox(): void;
}

export interface SearchStatus {
  summary: string | null;
  aiThinking: boolean;
  checking: boolean;
  problem: string | null;
  unreached: string[];
  inBin: number;
  byMeaning: number;
}

export const FIRST_PAGE = 300;
export const PAGE_STEP = 200;
/** How long a typed text waits before the local stage and before the deeper stages. */
export const LOCAL_DELAY_MS = 120;
export const DEEP_DELAY_MS = 700;

export const QUIET: SearchStatus = {
  summary: null,
  aiThinking: false,
  checking: false,
  problem: null,
  unreached: [],
  inBin: 0,
  byMeaning: 0,
};

/** Three or more words and no colon: worth an AI reading. */
export function looksLikeQuestion(text: string): boolean {
  return !text.includes(":") && text.trim().split(/\s+/).filter(Boolean).length >= 3;
}

/** A space inside the trimmed text and no colon: worth a meaning search. */
export function wantsMeaning(text: string): boolean {
  const t = text.trim();
  return t.includes(" ") && !t.includes(":");
}

/** Today as year-month-day in local time, and the local offset from UTC in minutes, east positive. */
export function localDay(now: Date): { today: string; offset: number } {
  const two = (n: number) => String(n).padStart(2, "0");
  return {
    today: `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`,
    offset: -now.getTimezoneOffset(),
  };
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** What the screens draw from: a new record on every change. */
export interface SearchSnapshot {
  text: string;
  account: number | null;
  status: SearchStatus;
  showsBin: boolean;
}

export class SearchState {
  text = "";
  generation = 0;
  heldFilters: SearchFilters | null = null;
  extraIds: number[] = [];
  pageSize = FIRST_PAGE;
  account: number | null = null;
  returnView: unknown = null;
  status: SearchStatus = QUIET;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private paging = false;
  private listeners = new Set<() => void>();
  state: SearchSnapshot = { text: "", account: null, status: QUIET, showsBin: false };

  constructor(
    private readonly calls: SearchCalls,
    private readonly host: SearchHost,
    private readonly now: () => Date = () => new Date(),
  ) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed() {
    this.state = { text: this.text, account: this.account, status: this.status, showsBin: this.showsBin };
    for (const fn of this.listeners) fn();
  }

  private set(patch: Partial<SearchStatus>) {
    this.status = { ...this.status, ...patch };
    this.changed();
  }

  /** The box invites describing the email: an AI key is set and ai_search is "on". */
  get aiOn(): boolean {
    return this.host.aiOn();
  }

  /** The sender pictures are hidden while the bin's matches are listed. */
  get showsBin(): boolean {
    return this.heldFilters?.include_bin === true;
  }

  /** The box's change: a text starts a typed search, an empty one returns. */
  type(text: string) {
    this.text = text;
    if (text === "") this.clear(false);
    else this.start(text, false);
  }

  /** Enter in the box, or the command bar's search (which also fills the box). */
  submit(text: string) {
    if (text !== this.text) {
      this.text = text;
      this.host.textChanged(text);
    }
    if (text.trim() === "") return;
    this.start(text, true);
  }

  /** "Use my exact words": the same text again, at once, without AI or meaning matches. */
  exactWords() {
    this.start(this.text, true, false);
  }

  /** "Look in": an immediate search of the text limited to one account, or none for all inboxes. */
  lookIn(account: number | null) {
    this.start(this.text, true, true, account);
  }

  /** The clear button or Escape in the box: back to where the user was, focus out of the box. */
  clear(blur = true) {
    const back = this.returnView;
    this.leave();
    if (blur) this.host.blurBox();
    if (this.host.inSearch() && back !== null) this.host.returnTo(back);
  }

  /** Any switch to a view other than search: everything of the search is dropped. */
  leave() {
    this.generation++;
    this.cancelTimers();
    this.heldFilters = null;
    this.extraIds = [];
    this.status = QUIET;
    this.returnView = null;
    if (this.text !== "") {
      this.text = "";
      this.host.textChanged("");
    }
    this.changed();
  }

  private cancelTimers() {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
  }

  start(text: string, immediate: boolean, withAi = true, account: number | null = this.account) {
    const gen = ++this.generation;
    this.cancelTimers();
    this.extraIds = [];
    this.pageSize = FIRST_PAGE;
    let limit = account;
    if (!this.host.inSearch()) {
      this.returnView = this.host.currentView();
      limit = this.host.folderAccount();
      this.host.enterSearch();
    }
    this.account = limit;
    this.status = QUIET;
    this.changed();
    if (immediate) {
      void this.local(gen, text, limit).then(() => this.deeper(gen, text, limit, withAi));
      return;
    }
    this.timers.push(setTimeout(() => void this.local(gen, text, limit), LOCAL_DELAY_MS));
    this.timers.push(setTimeout(() => void this.deeper(gen, text, limit, withAi), DEEP_DELAY_MS));
  }

  private async local(gen: number, text: string, account: number | null) {
    try {
      const a = await this.calls.searchMail({ text, account }, []);
      if (gen !== this.generation) return;
      this.heldFilters = a.filters ?? null;
      this.host.showThreads(a.threads ?? []);
      this.host.doneLoading();
      this.set({ inBin: a.in_bin ?? 0 });
    } catch (e) {
      if (gen !== this.generation) return;
      this.host.doneLoading();
      this.host.notice(messageOf(e));
    }
  }

  private async deeper(gen: number, text: string, account: number | null, withAi: boolean) {
    const stale = () => gen !== this.generation;
    let query: SearchQuery = { text, account };
    if (withAi && this.host.aiOn() && looksLikeQuestion(text)) {
      this.set({ aiThinking: true });
      try {
        const { today, offset } = localDay(this.now());
        const u = await this.calls.searchUnderstand(text, today, offset);
        if (stale()) return;
        if (u.used_ai && u.filters) {
          const filters = { ...u.filters, account };
          query = { filters };
          this.heldFilters = filters;
          const a = await this.calls.searchMail(query, []);
          if (stale()) return;
          this.host.showThreads(a.threads ?? []);
          this.set({ aiThinking: false, summary: u.summary || "Understood by AI", inBin: u.in_bin ?? 0 });
        } else {
          this.set({ aiThinking: false });
        }
      } catch (e) {
        if (stale()) return;
        this.set({ aiThinking: false, problem: messageOf(e) });
      }
    }
    let serverShown = 0;
    try {
      this.set({ checking: true });
      const s = await this.calls.searchServers(query);
      if (stale()) return;
      this.extraIds = s.extra_ids ?? [];
      serverShown = this.host.showThreads(s.threads ?? []);
      this.set({ checking: false, unreached: s.unreached ?? [], inBin: s.in_bin ?? 0 });
      if (!withAi || !wantsMeaning(text)) return;
      const m = await this.calls.searchMeaning(text);
      if (stale()) return;
      const ids = m.ids ?? [];
      if (ids.length === 0) return;
      this.extraIds = [...new Set([...this.extraIds, ...ids])];
      const a = await this.calls.searchMail(query, this.extraIds);
      if (stale()) return;
      const shown = this.host.showThreads(a.threads ?? []);
      this.set({ byMeaning: Math.max(0, shown - serverShown), inBin: a.in_bin ?? 0 });
    } catch {
      if (!stale()) this.set({ checking: false });
    }
  }

  /** "Show them": the held search again with the bin's matches included. */
  async showBin() {
    const gen = ++this.generation;
    const filters: SearchFilters | null = this.heldFilters ? { ...this.heldFilters, include_bin: true } : null;
    if (!filters) return;
    this.heldFilters = filters;
    this.extraIds = [];
    this.status = { ...QUIET, checking: true };
    this.changed();
    let localBin = 0;
    try {
      const a = await this.calls.searchMail({ filters }, []);
      if (gen !== this.generation) return;
      localBin = a.in_bin ?? 0;
      this.host.showThreads(a.threads ?? []);
    } catch (e) {
      if (gen !== this.generation) return;
      this.host.notice(messageOf(e));
    }
    let s: ServerAnswer | null = null;
    try {
      s = await this.calls.searchServers({ filters });
    } catch {
      s = null;
    }
    if (gen !== this.generation) return;
    if (s) {
      this.extraIds = s.extra_ids ?? [];
      this.host.showThreads(s.threads ?? []);
    }
    this.status = { ...QUIET, inBin: s ? (s.in_bin ?? 0) : localBin, unreached: s?.unreached ?? [] };
    this.changed();
  }

  /** The list's near-end report with the rows it shows: one more page of the held search, only
   * when the list holds a full page and no page is loading (the list reports on every scroll
   * step near its end); nothing without held filters. */
  async nearEnd(shownCount: number) {
    if (!this.heldFilters || this.paging || shownCount < this.pageSize) return;
    const gen = this.generation;
    this.pageSize += PAGE_STEP;
    this.paging = true;
    try {
      const a = await this.calls.searchMail({ filters: this.heldFilters }, this.extraIds, this.pageSize);
      if (gen !== this.generation) return;
      this.host.showThreads(a.threads ?? []);
    } catch (e) {
      if (gen === this.generation) this.host.notice(messageOf(e));
    } finally {
      this.paging = false;
    }
  }
}
