// The front end's only way to the core and the shell.
export { bridge, inApp, type Bridge } from "./bridge";
export { askEarly, callCore, EARLY_FOR_MS, holdCommandsBut, nextAnswerOf, type Answer } from "./core";
export { CommandError, messageOf } from "./errors";
export { api, calendarApi, peopleApi, pgpApi } from "./methods";
export { clickedBanner, copyText, isAppLocked, printPage, proveItsMe, runShell, unlockApp } from "./shell";
export { emitToMain, emitToPanel, onShellEvent, onWindowFocus } from "./events";
export { askPanelToDrain, drainBeforeQuit, drainPendingWork, registerFlusher, trackSend, type DrainResult } from "./pending";
export { interceptLinks } from "./links";
export { httpsPage, openOutsidePage, type PageOpening } from "./pages";
export { accountName, aiLanguageName, dateFormat, fileSize, folderDisplayName, formatNumber, fullDate, listDate, roleNamedFolders, storageSize, timeAgo } from "./format";
