// The General page: what opens first and how lists behave, the System section (login, tray,
// taskbar), reading and deleting, and the Updates section.
import { RefreshCw } from "lucide-preact";
import { Spinner } from "../../components";
import { useSettings } from "../../frame/SettingsContext";
import { translate } from "../../i18n";
import { runShell } from "../../lib";
import { NO_FEED, checkForUpdate, restartToUpdate, useUpdateState } from "../../updates";
import { SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection, Switch } from "../blocks";
import { touchOnly } from "../touch";
import { choices } from "./choices";

const BIN_OR_ARCHIVE = [
  ["trash", "Moves to the bin"],
  ["archive", "Archives"],
] as const;

export function GeneralPage() {
  const { settings } = useSettings();
  const desktop = !touchOnly();
  return (
    <SettingsPage title={translate("General")}>
      <SettingsSection>
        <SettingChoice
          setting="open_first"
          label={translate("What opens first")}
          fallback="all"
          options={choices([
            ["all", "All Inbox"],
            ["selected", "First inbox"],
          ])}
        />
        {settings["smart_tabs"] === "on" && (
          <SettingChoice
            setting="open_tab"
            label={translate("Tab that opens first")}
            menu
            fallback="all"
            options={choices([
              ["all", "All"],
              ["needs_you", "Needs you"],
              ["good_to_know", "Good to know"],
              ["rest", "The rest"],
            ])}
          />
        )}
        <SettingSwitch setting="conversations" label={translate("Group emails into conversations")} help={translate("When off, each email has its own row.")} />
        <SettingSwitch
          setting="screener"
          label={translate("Screen new senders")}
          help={translate("First-time senders wait under New senders until you let them in.")}
        />
        <SettingSwitch setting="keyboard_keys" label={translate("Single-key shortcuts")} help={translate("Such as E to archive and J for the next email.")} />
      </SettingsSection>

      {desktop && (
        <SettingsSection title={translate("System")}>
          <SettingSwitch
            setting="open_at_login"
            label={translate("Open at login")}
            help={translate("Starts in the background, with no window.")}
            changed={(on) => runShell("set_open_at_login", { on })}
          />
          {/* Each icon can only go while the other stays, so the app is never out of reach. */}
          <SettingSwitch
            setting="show_in_menu_bar"
            label={translate("Show in the tray")}
            disabled={settings["show_in_dock"] !== "on"}
            changed={(on) => runShell("set_menu_bar_icon", { on })}
          />
          <SettingSwitch
            setting="show_in_dock"
            label={translate("Show in the taskbar")}
            help={translate("Off keeps the main window out of the taskbar.")}
            disabled={settings["show_in_menu_bar"] !== "on"}
            changed={(on) => runShell("set_dock_icon", { on })}
          />
        </SettingsSection>
      )}

      <SettingsSection title={translate("Reading")}>
        <SettingChoice
          setting="mark_read"
          label={translate("Mark as read")}
          menu
          options={choices([
            ["now", "Straight away"],
            ["delay", "After 3 seconds"],
            ["manual", "Only when I choose"],
          ])}
        />
        <SettingChoice
          setting="after_action"
          label={translate("After archiving or deleting")}
          menu
          options={choices([
            ["next", "Open the next email"],
            ["previous", "Open the previous email"],
            ["list", "Go back to the list"],
          ])}
        />
        <SettingChoice setting="delete_key" label={translate("The Delete key")} menu options={choices(BIN_OR_ARCHIVE)} />
        <SettingChoice
          setting="after_code_copy"
          label={translate("After copying an OTP")}
          menu
          options={choices([...BIN_OR_ARCHIVE, ["read", "Marks as read"], ["keep", "Leaves it"]])}
        />
      </SettingsSection>

      {desktop && <UpdatesSection />}
    </SettingsPage>
  );
}

/** The running version, what the last check or restart said, the check or restart button, and how
 * updates arrive. */
export function UpdatesSection() {
  const update = useUpdateState();
  const { settings, change } = useSettings();
  const channel = settings["update_channel"] || "stable";

  let help: string;
  if (update.failed) help = translate(update.failed);
  else if (update.ready) help = translate("Velmio {0} is downloaded. Restart to use it. Your drafts are kept.", { 0: update.ready.version });
  else if (update.said) help = translate(update.said);
  else if (update.noFeed) help = translate(NO_FEED);
  else help = translate("Updates wait until you restart.");

  const button = update.noFeed ? undefined : update.ready ? (
    <button type="button" class="btn btn-sm btn-primary" disabled={update.restarting} onClick={() => void restartToUpdate(channel)}>
      {update.restarting && <Spinner />}
      {update.failed ? translate("Try again") : translate("Restart to update")}
    </button>
  ) : (
    <button type="button" class="btn btn-sm btn-secondary" disabled={update.checking} onClick={() => void checkForUpdate(channel, true)}>
      {update.checking ? translate("Checking…") : translate("Check for updates")}
    </button>
  );

  const early = translate("Get early versions");
  return (
    <SettingsSection title={translate("Updates")}>
      <SettingsRow icon={RefreshCw} label={update.version ? `Velmio ${update.version}` : "Velmio"} help={help}>
        {button}
      </SettingsRow>
      <SettingSwitch setting="auto_update" label={translate("Download updates automatically")} />
      <SettingsRow label={early} help={translate("New versions a few days early.")}>
        <Switch on={channel === "beta"} label={early} change={(on) => void change("update_channel", on ? "beta" : "stable")} />
      </SettingsRow>
    </SettingsSection>
  );
}
