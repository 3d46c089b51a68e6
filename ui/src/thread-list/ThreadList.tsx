// The middle column: the shown view's conversations in day sections, the header with its Filter
// menu, the empty states and the draft rows. The frame holds the rows, the selection, the open row
// and the menu row; the list reports what the user does through its callbacks.
import { ArrowLeft, Check, ListFilter, Menu, RefreshCw } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { PAINT_MARK, markFirstRows } from "../bench-mark";
import { DropdownMenu, Icon, IconButton, MenuItem, Spinner } from "../components";
import { translate } from "../i18n";
import { type Draft, DraftRow } from "./Drafts";
import { type FirstLoad, FirstLoadPanel } from "./FirstLoadPanel";
import { type Thread, sections, threadKey } from "./labels";
import { type QuickKind, type RowHandlers, ThreadRow } from "./ThreadRow";
import { nearEnd, useVirtualRows } from "./useVirtualRows";
import "./thread-list.css";

export interface ThreadListProps {
  title: string;
  /** Names the shown list (view, tab, filter): each list keeps its own scroll position. */
  listKey?: string;
  threads: Thread[];
  openKey?: string | null;
  menuKey?: string | null;
  showPictures: boolean;
  refreshing?: boolean;
  refreshTip?: string;
  selected: ReadonlySet<string>;
  subtitle?: string;
  emptyTitle?: string;
  /** The line under the empty title; null for none (a search found nothing: no folder is shown). */
  emptyText?: string | null;
  loading?: boolean;
  firstLoad?: FirstLoad | null;
  top?: ComponentChildren;
  search?: ComponentChildren;
  foot?: ComponentChildren;
  unreadOnly?: boolean;
  drafts?: Draft[];
  oneLine?: boolean;
  onSync?: () => void;
  onPick?: (t: Thread) => void;
  onPeek?: (t: Thread) => void;
  onTogglePicked?: (t: Thread, withShift: boolean) => void;
  onToggleAll?: () => void;
  onRowMenu?: (t: Thread, x: number, y: number) => void;
  onQuick?: (t: Thread, kind: QuickKind) => void;
  /** The quick action "Done" is handled (rows that need you show it). */
  quickDone?: boolean;
  onCopyCode?: (t: Thread) => void;
  onToggleUnread?: () => void;
  onMarkAllRead?: () => void;
  onBySender?: () => void;
  onNearEnd?: () => void;
  onBack?: () => void;
  onPhoneNav?: () => void;
  onOpenDraft?: (id: number) => void;
  onDiscardDraft?: (id: number) => void;
}

type Item =
  | { kind: "label"; text: string; key: string }
  | { kind: "row"; thread: Thread; key: string }
  | { kind: "draft"; draft: Draft; key: string };

const LABEL_HEIGHT = 30;
const ONE_LINE_HEIGHT = 40;
const ROW_HEIGHT = 88;
const REPLYING_HEIGHT = 18;
/** A row entered this soon after the list scrolled came under the pointer by the scroll. */
const PEEK_AFTER_SCROLL_MS = 150;

/** The scrolling body's items: the drafts section, then each section's label and rows. */
export function listItems(threads: readonly Thread[], drafts: readonly Draft[], now: Date = new Date()): Item[] {
  const items: Item[] = [];
  if (drafts.length > 0) {
    items.push({ kind: "label", text: translate("Not sent yet"), key: "drafts" });
    for (const d of drafts) items.push({ kind: "draft", draft: d, key: `draft:${d.id}` });
  }
  for (const s of sections(threads, now)) {
    items.push({ kind: "label", text: s.label, key: `label:${s.key}` });
    for (const t of s.threads) items.push({ kind: "row", thread: t, key: threadKey(t) });
  }
  return items;
}

function FilterMenu({ unreadOnly, onToggleUnread, onBySender }: { unreadOnly: boolean; onToggleUnread?: () => void; onBySender?: () => void }) {
  return (
    <DropdownMenu
      label={translate("Filter")}
      align="end"
      trigger={(props) => (
        <button type="button" class={`btn btn-sm btn-ghost list-filter${unreadOnly ? " list-filter-on" : ""}`} {...props}>
          <Icon icon={ListFilter} size="s" />
          <span>{unreadOnly ? translate("Unread") : translate("Filter")}</span>
        </button>
      )}
    >
      {(close) => (
        <>
          {onToggleUnread && (
            <MenuItem
              label={translate("Unread only")}
              trailing={unreadOnly ? <Icon icon={Check} size="s" /> : undefined}
              action={() => {
                close();
                onToggleUnread();
              }}
            />
          )}
          {onBySender && (
            <MenuItem
              label={translate("Group by sender")}
              action={() => {
                close();
                onBySender();
              }}
            />
          )}
        </>
      )}
    </DropdownMenu>
  );
}

// One empty list for a caller without drafts: a fresh [] on every render would make the rows'
// memo below recompute every section label (a date format per thread) on every scroll.
const NO_DRAFTS: Draft[] = [];

export function ThreadList(props: ThreadListProps) {
  const {
    threads,
    selected,
    drafts = NO_DRAFTS,
    oneLine = false,
    unreadOnly = false,
    openKey = null,
    menuKey = null,
  } = props;
  const hasRows = threads.length > 0;
  const picking = selected.size > 0;

  // When the list last scrolled (performance.now()).
  const scrolledAt = useRef(-Infinity);
  // One handler record, rewritten on every render; rows read it at event time.
  const handlers = useRef<RowHandlers>({ picking });
  const onPeek = props.onPeek;
  handlers.current = {
    onPick: props.onPick,
    // Rows scrolling under a pointer that stays put are entered too, one after another: a wheel
    // scroll through the list would fetch every conversation it passes. Only a pointer moving
    // onto a row at rest is a peek.
    onPeek: onPeek && ((t) => void (performance.now() - scrolledAt.current > PEEK_AFTER_SCROLL_MS && onPeek(t))),
    onTogglePicked: props.onTogglePicked,
    onRowMenu: props.onRowMenu,
    onQuick: props.onQuick,
    onCopyCode: props.onCopyCode,
    picking,
  };

  const items = useMemo(() => listItems(threads, drafts), [threads, drafts]);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const keep = useMemo(
    () => [items.findIndex((i) => i.key === openKey && openKey !== null), items.findIndex((i) => i.key === focusedKey && focusedKey !== null)],
    [items, openKey, focusedKey],
  );
  const itemKey = useCallback((i: number) => items[i]?.key ?? String(i), [items, oneLine]);
  const itemKind = (i: number) => {
    const item = items[i];
    if (!item || item.kind !== "row") return item?.kind ?? "label";
    return `${oneLine ? "line" : "row"}${(item.thread.team?.replying?.length ?? 0) > 0 ? "+replying" : ""}`;
  };
  const virtual = useVirtualRows({
    count: items.length,
    key: itemKey,
    kind: itemKind,
    estimate: (i) => {
      const item = items[i];
      if (!item || item.kind === "label") return LABEL_HEIGHT;
      if (item.kind === "draft") return ROW_HEIGHT;
      if (oneLine) return ONE_LINE_HEIGHT;
      return ROW_HEIGHT + ((item.thread.team?.replying?.length ?? 0) > 0 ? REPLYING_HEIGHT : 0);
    },
    keep,
  });

  // The body stays mounted from one list to the next, and so would its scroll position: each
  // list instead opens where the user left it, or at its top the first time. A remembered position
  // waits until the list is long enough to hold it.
  const offsets = useRef(new Map<string, number>());
  const shownList = useRef(props.listKey);
  const restore = useRef<number | null>(null);
  if (shownList.current !== props.listKey) {
    shownList.current = props.listKey;
    restore.current = offsets.current.get(props.listKey ?? "") ?? 0;
  }
  useLayoutEffect(() => {
    const el = virtual.scrollRef.current;
    const target = restore.current;
    if (!el || target === null) return;
    if (target > 0 && el.scrollHeight - el.clientHeight < target && (props.loading || !hasRows)) return;
    restore.current = null;
    el.scrollTop = target;
  });

  const nearEndRef = useRef(props.onNearEnd);
  nearEndRef.current = props.onNearEnd;
  useEffect(() => {
    const el = virtual.scrollRef.current;
    if (!el) return;
    // The virtualiser's own figures (it read the position before this handler ran): reading the
    // element's would lay out the rows just mounted for this scroll, once per scroll event.
    const v = virtual.virtualizer;
    const onScroll = () => {
      scrolledAt.current = performance.now();
      const top = v.scrollOffset ?? el.scrollTop;
      if (restore.current === null) offsets.current.set(shownList.current ?? "", top);
      if (nearEnd(top, v.scrollRect?.height ?? el.clientHeight, v.getTotalSize())) nearEndRef.current?.();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, []);

  // Benchmark builds only (a build-time constant: the hook is the same on every render).
  if (PAINT_MARK) {
    useLayoutEffect(() => {
      if (hasRows) markFirstRows();
    }, [hasRows]);
  }

  const allPicked = hasRows && threads.every((t) => selected.has(threadKey(t)));
  const empty = !hasRows && drafts.length === 0;
  const showFilter = props.onToggleUnread !== undefined || (props.onBySender !== undefined && hasRows);

  return (
    <main class={`list${picking ? " list-picking" : ""}`}>
      <header class="list-header" data-drag-region="">
        {!props.onBack && props.onPhoneNav && (
          <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={() => props.onPhoneNav?.()} />
        )}
        {props.onBack && <IconButton icon={ArrowLeft} label={translate("Back")} action={() => props.onBack?.()} />}
        <div class="list-titles">
          <h1 class="list-title">{props.title}</h1>
          {picking ? (
            <span class="list-subtitle">
              {selected.size} {translate("selected")}
            </span>
          ) : (
            props.subtitle && <span class="list-subtitle">{props.subtitle}</span>
          )}
        </div>
        {props.search}
        <div class="list-tools">
          {unreadOnly && props.onMarkAllRead && hasRows && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={() => props.onMarkAllRead?.()}>
              {translate("Mark all as read")}
            </button>
          )}
          {showFilter && (
            <FilterMenu unreadOnly={unreadOnly} onToggleUnread={props.onToggleUnread} onBySender={hasRows ? props.onBySender : undefined} />
          )}
          {props.onToggleAll && hasRows && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={() => props.onToggleAll?.()}>
              {allPicked ? translate("Clear selection") : translate("Select all")}
            </button>
          )}
          {props.onSync && (
            <IconButton
              icon={RefreshCw}
              label={props.refreshing ? translate("Refreshing mail") : translate("Refresh mail")}
              tip={props.refreshTip}
              spinning={props.refreshing}
              disabled={props.refreshing}
              action={() => props.onSync?.()}
            />
          )}
        </div>
      </header>
      {props.top}
      <div
        class="list-body"
        ref={virtual.scrollRef}
        onFocusIn={(e) => setFocusedKey((e.target as HTMLElement).closest?.("[data-key]")?.getAttribute("data-key") ?? null)}
      >
        {empty ? (
          props.firstLoad ? (
            <FirstLoadPanel {...props.firstLoad} />
          ) : props.loading ? (
            <div class="list-loading" role="status" aria-label={translate("Loading")}>
              <Spinner size="m" />
            </div>
          ) : (
            <div class="list-empty">
              <p class="list-empty-title">{props.emptyTitle ?? translate("Nothing here")}</p>
              {props.emptyText !== null && (
                <p class="list-empty-text">
                  {props.emptyText ?? (unreadOnly ? translate("You've read everything here.") : translate("No mail in this folder."))}
                </p>
              )}
            </div>
          )
        ) : (
          <div class="list-rows" style={{ height: `${virtual.totalSize}px` }}>
            {virtual.items.map((v) => {
              const item = items[v.index];
              if (!item) return null;
              return (
                <div key={item.key} class="list-item" data-index={v.index} ref={virtual.measure} style={{ transform: `translateY(${v.start}px)` }}>
                  {item.kind === "label" ? (
                    <div class="day-label" role="heading" aria-level={2}>
                      {item.text}
                    </div>
                  ) : item.kind === "draft" ? (
                    <DraftRow draft={item.draft} onOpen={props.onOpenDraft} onDiscard={props.onDiscardDraft} />
                  ) : (
                    <ThreadRow
                      thread={item.thread}
                      picked={selected.has(item.key)}
                      open={item.key === openKey}
                      menuOpen={item.key === menuKey}
                      pictures={props.showPictures}
                      oneLine={oneLine}
                      hasQuick={props.onQuick !== undefined}
                      hasDone={props.quickDone === true}
                      hasCopy={props.onCopyCode !== undefined}
                      handlers={handlers}
                    />
                  )}
                </div>
              );
            })}
          </div>
        )}
        {props.foot}
      </div>
    </main>
  );
}
