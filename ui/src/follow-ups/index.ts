// Follow-ups: the dialog that sets them up, the reader's bar about them and their settings page.
export { FollowUpDialog } from "./FollowUpDialog";
export { FollowUpBar } from "./FollowUpBar";
export { barRun, useSequenceRunsWatch, type SequenceRunsWatch } from "./runs";
export { FollowUpsPage } from "./FollowUpsPage";
