// The Writing page: which inbox new messages come from, undo send, drafts on the server, the look
// of what the user writes (with a preview) and how replies start.
import type { Account } from "../../generated/records";
import { shortcutText } from "../../i18n/shortcuts";
import { translate } from "../../i18n";
import { accountName } from "../../sidebar/FolderDialogs";
import { ChoiceMenu, SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { choices } from "./choices";
import { WritingPreview } from "./previews";

const SELECTED = "selected";

/** The inbox new messages come from: the one marked default, or none (the selected inbox). */
function DefaultInboxRow({ accounts, saveDefaultInbox }: { accounts: readonly Account[]; saveDefaultInbox: (accountId: number | null) => void }) {
  const label = translate("New messages come from");
  const chosen = accounts.find((a) => a.prefs.default_for_new);
  const options = [{ value: SELECTED, label: translate("The selected inbox") }, ...accounts.map((a) => ({ value: String(a.id), label: accountName(a) }))];
  return (
    <SettingsRow label={label}>
      <ChoiceMenu
        label={label}
        options={options}
        value={chosen ? String(chosen.id) : SELECTED}
        choose={(value) => saveDefaultInbox(value === SELECTED ? null : Number(value))}
      />
    </SettingsRow>
  );
}

export function WritingPage({ accounts, saveDefaultInbox }: { accounts: readonly Account[]; saveDefaultInbox: (accountId: number | null) => void }) {
  return (
    <SettingsPage title={translate("Writing")}>
      <SettingsSection>
        {accounts.length > 1 && <DefaultInboxRow accounts={accounts} saveDefaultInbox={saveDefaultInbox} />}
        <SettingChoice
          setting="undo_send"
          label={translate("Undo send")}
          help={translate("Time to take an email back after sending.")}
          options={[{ value: "0", label: translate("Off") }, ...["5", "10", "20", "30"].map((s) => ({ value: s, label: `${s}s` }))]}
        />
        <SettingSwitch
          setting="drafts_on_server"
          label={translate("Keep drafts on your mail server too")}
          help={translate("Safe if this device is lost, and shown in your other mail apps.")}
        />
      </SettingsSection>

      <SettingsSection title={translate("Emails you write")}>
        <WritingPreview />
        <SettingChoice
          setting="font"
          label={translate("Font")}
          menu
          options={[
            { value: "system", label: translate("System") },
            // Font names read the same in every language.
            { value: "arial", label: "Arial" },
            { value: "georgia", label: "Georgia" },
            { value: "times", label: "Times" },
            { value: "courier", label: "Courier" },
          ]}
        />
        <SettingChoice setting="font_size" label={translate("Size")} options={["13", "14", "16", "18"].map((v) => ({ value: v, label: v }))} />
        <SettingSwitch setting="spell_check" label={translate("Check spelling")} />
      </SettingsSection>

      <SettingsSection title={translate("Replies")}>
        <SettingChoice
          setting="reply_default"
          label={translate("The main Reply action")}
          help={translate("Used by {0} and the quick reply box.", { 0: shortcutText("mod+r") })}
          options={choices([
            ["reply", "Reply"],
            ["reply_all", "Reply all"],
          ])}
        />
        <SettingSwitch setting="quote" label={translate("Include the earlier message in replies")} />
      </SettingsSection>
    </SettingsPage>
  );
}
