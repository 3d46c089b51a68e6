// The Profile page of a device not signed in to an account: what an account adds, and the way to
// set one up.
import { Lock, MonitorSmartphone, Users } from "lucide-preact";
import { translate } from "../../i18n";
import { SettingsPage, SettingsRow, SettingsSection } from "../blocks";

export function AccountOffer({ setUp }: { setUp: () => void }) {
  return (
    <SettingsPage title={translate("Your account")} intro={translate("Not needed on this device. Add a free one for sync and teams.")}>
      <SettingsSection>
        <SettingsRow icon={MonitorSmartphone} label={translate("Your inboxes on every device")} help={translate("Your inboxes and settings on every device.")} />
        <SettingsRow icon={Users} label={translate("Work with a team")} help={translate("Share inboxes, assign emails and leave private notes.")} />
        <SettingsRow
          icon={Lock}
          label={translate("Locked before it leaves this device")}
          help={translate("Only your devices can read what's synced. Not even us.")}
        />
      </SettingsSection>
      <button type="button" class="btn btn-primary btn-block" onClick={() => setUp()}>
        {translate("Set up a free account")}
      </button>
    </SettingsPage>
  );
}
