// The thread list and the pieces other views share: rows, tab bars, the code chip, drafts.
export { ThreadList, listItems, type ThreadListProps } from "./ThreadList";
export { CodeChip, QuickButton, ThreadRow, ThreadRowContent, type QuickKind, type RowHandlers } from "./ThreadRow";
export { PurchasesTabs, SmartTabsBar, TeamTabsBar, type SmartTabName, type TeamTabName } from "./Tabs";
export { DraftRow, DraftsList, draftRecipients, type Draft } from "./Drafts";
export { FirstLoadPanel, type FirstLoad } from "./FirstLoadPanel";
export { ListColumn, listSubtitle, listTitle, type ListExtras } from "./ListColumn";
export { selectAll, toggleSelection, type Selection } from "./selection";
export * from "./labels";
export { blankThread } from "./blankThread";
export { nearEnd, useVirtualRows, withKept } from "./useVirtualRows";
