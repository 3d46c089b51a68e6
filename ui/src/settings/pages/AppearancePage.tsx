// The Appearance page: language, theme, text size and the delete effect; the list's look with its
// live preview and the layout picker; the unread count on the icons.
import { LANGUAGES, readStoredLanguage, translate, writeStoredLanguage } from "../../i18n";
import { ChoiceMenu, SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { choices } from "./choices";
import { LayoutPicker, ListPreview } from "./previews";

function LanguageRow() {
  const label = translate("Language");
  const options = [{ value: "auto", label: translate("Follow the system") }, ...LANGUAGES.map((l) => ({ value: l.code, label: l.name }))];
  return (
    <SettingsRow label={label}>
      <ChoiceMenu
        label={label}
        options={options}
        value={readStoredLanguage()}
        choose={(code) => {
          writeStoredLanguage(code);
          // The language is chosen once per page load.
          window.location.reload();
        }}
      />
    </SettingsRow>
  );
}

export function AppearancePage() {
  return (
    <SettingsPage title={translate("Appearance")} intro={translate("These apply to this device only.")}>
      <SettingsSection>
        <LanguageRow />
        <SettingChoice
          setting="theme"
          label={translate("Theme")}
          fallback="system"
          options={choices([
            ["system", "Follow the system"],
            ["light", "Light"],
            ["dark", "Dark"],
          ])}
        />
        <SettingChoice
          setting="reading_size"
          label={translate("Text size")}
          help={translate("For everything in the app, including emails.")}
          fallback="normal"
          options={choices([
            ["small", "Small"],
            ["normal", "Normal"],
            ["large", "Large"],
            ["xlarge", "Extra large"],
          ])}
        />
        <SettingChoice
          setting="delete_effect"
          label={translate("When you delete")}
          help={translate("Deleted emails and senders you leave fly off into the corner.")}
          menu
          options={choices([
            ["sound", "Fly away with sound"],
            ["quiet", "Fly away quietly"],
            ["off", "No animation"],
          ])}
        />
      </SettingsSection>

      <SettingsSection title={translate("Email list")}>
        <ListPreview />
        <LayoutPicker />
        <SettingChoice
          setting="density"
          label={translate("Spacing")}
          fallback="comfortable"
          options={choices([
            ["comfortable", "Comfortable"],
            ["compact", "Compact"],
          ])}
        />
        <SettingChoice
          setting="preview_lines"
          label={translate("Lines of preview")}
          fallback="1"
          options={choices([
            ["0", "None"],
            ["1", "One"],
            ["2", "Two"],
          ])}
        />
        <SettingSwitch setting="list_pictures" label={translate("Show sender pictures in the list")} />
      </SettingsSection>

      <SettingsSection>
        <SettingSwitch setting="dock_badge" label={translate("Show the unread count")} help={translate("On the taskbar and tray icons.")} />
      </SettingsSection>
    </SettingsPage>
  );
}
