export { NO_FEED, checkForUpdate, loadVersion, restartToUpdate, startAutomaticChecks, updateState } from "./state";
export type { UpdateInfo, UpdateState } from "./state";
export { LATER_KEY, UpdateBar, useAutomaticChecks, useUpdateState } from "./UpdateBar";
export { UpdateNote } from "./UpdateNote";
