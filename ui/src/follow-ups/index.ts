// Follow-ups: the dialog that sets them up, the reader's bar about them, and what their settings page reads.
export { FollowUpDialog } from "./FollowUpDialog";
export { FollowUpBar } from "./FollowUpBar";
export { barRun, isRunning, nextDay, stepDays, useSequenceRunsWatch, type SequenceRunsWatch } from "./runs";
