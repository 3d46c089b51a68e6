// The conversation lists: loading, caches, paging and opening conversations, for the frame and
// the background drivers.
export { useLists, type ListsApi } from "./useLists";
export { ShownLists, ShownListsContext, useShownLists } from "./shownLists";
export { ListState, PAGE, type ListCore, type ListHost, type ListSnapshot } from "./listState";
export {
  DetailCache,
  SMART_TABS,
  TEAM_TABS,
  countKey,
  detailKey,
  filterRows,
  findFolder,
  listKey,
  tabOf,
  usableDetail,
  type HeldMove,
  type Row,
  type TeamTab,
  type ThreadPatch,
} from "./keys";
