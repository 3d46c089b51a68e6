// The settings frame and the building blocks every settings page uses.
export { SettingsFrame, type SettingsFrameProps } from "./SettingsFrame";
export { InboxNavList } from "./InboxNavList";
export {
  ChoiceMenu,
  Segmented,
  SettingChoice,
  SettingSwitch,
  SettingsEmpty,
  SettingsPage,
  SettingsRow,
  SettingsSection,
  Switch,
  type Choice,
} from "./blocks";
export { InboxSearchWords, SettingsPages, SettingsSearchWords, inboxPageId, searchSettings, settingsQuery } from "./pages";
