// The Notifications page: whether and which new mail notifies, the sound and its tone, a test,
// what a notification shows, the tray text, and quiet hours.
import { useEffect, useRef } from "preact/hooks";
import { useSettings } from "../../frame/SettingsContext";
import { translate } from "../../i18n";
import { api } from "../../lib";
import { SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { choices } from "./choices";

/** 0 -> "12 AM", 11 -> "11 AM", 12 -> "12 PM", 23 -> "11 PM". */
export function hourLabel(hour: number): string {
  const twelve = hour % 12 === 0 ? 12 : hour % 12;
  return `${twelve} ${hour < 12 ? "AM" : "PM"}`;
}

const HOURS = Array.from({ length: 24 }, (_, h) => ({ value: String(h), label: hourLabel(h) }));

/** The tone menu. Picking another tone plays it; drawing the row, or picking the same tone, does not. */
function ToneRow() {
  const { settings } = useSettings();
  const tone = settings["alert_tone"] ?? "";
  const heard = useRef(tone);
  useEffect(() => {
    if (heard.current === tone) return;
    heard.current = tone;
    void api.previewAlertTone(tone);
  }, [tone]);
  return (
    <SettingChoice
      setting="alert_tone"
      label={translate("Sound")}
      menu
      options={[
        // The tones' names read the same in every language.
        ...["Chime", "Marimba", "Glass", "Keys"].map((tone) => ({ value: tone, label: tone })),
        // The desktop's own new-mail sound here.
        { value: "Mac Mail", label: translate("System sound") },
      ]}
    />
  );
}

export function NotificationsPage() {
  const { settings } = useSettings();
  const on = (key: string) => settings[key] === "on";
  return (
    <SettingsPage title={translate("Notifications")} intro={translate("For this device. Each inbox can have its own.")}>
      <SettingsSection>
        <SettingSwitch setting="alerts" label={translate("Notify me about new email")} />
        {on("alerts") && (
          <>
            <SettingChoice
              setting="alert_which"
              label={translate("Which email")}
              options={choices([
                ["important", "Only what needs me"],
                ["people", "People"],
                ["all", "All new mail"],
              ])}
            />
            <SettingSwitch setting="alert_sound" label={translate("Play a sound")} />
            {on("alert_sound") && <ToneRow />}
            <SettingsRow label={translate("Test notification")} help={translate("No banner? Check that your desktop lets Velmio show notifications.")}>
              <button
                type="button"
                class="btn btn-sm btn-secondary"
                onClick={() =>
                  void api.alertTest().catch(() => {
                    // The missing banner says it; the help says what to check.
                  })
                }
              >
                {translate("Send a test")}
              </button>
            </SettingsRow>
            <SettingSwitch
              setting="alert_details"
              label={translate("Show the sender and subject")}
              help={translate("Turn off to hide them from people nearby.")}
            />
            {on("alert_details") && (
              <SettingSwitch
                setting="alert_preview"
                label={translate("Show a preview of the message")}
                help={translate("A few lines of the email under its subject.")}
              />
            )}
            {settings["show_in_menu_bar"] !== "off" && (
              <SettingSwitch
                setting="alert_menu_bar"
                label={translate("Show new mail in the tray")}
                help={translate("The sender and subject appear next to the Velmio icon for a few seconds.")}
              />
            )}
          </>
        )}
      </SettingsSection>

      {on("alerts") && (
        <SettingsSection>
          <SettingSwitch setting="quiet_hours" label={translate("Quiet hours")} />
          {on("quiet_hours") && (
            <>
              <SettingChoice setting="quiet_start" label={translate("From")} menu options={HOURS} />
              <SettingChoice setting="quiet_end" label={translate("Until")} menu options={HOURS} />
            </>
          )}
        </SettingsSection>
      )}
    </SettingsPage>
  );
}
