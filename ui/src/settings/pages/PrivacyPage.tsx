// The Privacy page: the app lock, remote pictures, the senders whose pictures always show, sender
// pictures and logos, the trackers blocked, what stays on the device, and other people's keys.
import { useEffect, useState } from "preact/hooks";
import { Avatar, ProblemLine, clearSenderPictures } from "../../components";
import { useSettings } from "../../frame/SettingsContext";
import type { PrivacyStats } from "../../generated/records";
import { translate } from "../../i18n";
import { api, inApp, messageOf, proveItsMe } from "../../lib";
import { loadPictureSenders, setPictureSender, usePictureSenders } from "../../reader/pictureSenders";
import { Segmented, SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { OtherKeysSection } from "./keys";

/** "1 email", "2 emails". */
function emailCount(n: number): string {
  return translate(n === 1 ? "{0} email" : "{0} emails", { 0: n });
}

export function PrivacyPage() {
  const senders = usePictureSenders();
  const [stats, setStats] = useState<PrivacyStats | null>(null);

  useEffect(() => {
    let alive = true;
    void loadPictureSenders();
    api.privacyStats().then(
      (s) => alive && setStats(s),
      () => {
        // The figures stay away.
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const trackers = stats?.trackers ?? [];

  return (
    <SettingsPage title={translate("Privacy")}>
      {inApp && <AppLockSection />}

      <SettingsSection title={translate("Pictures inside emails")} note={translate("Pictures can tell senders you opened their email. Known trackers stay blocked either way.")}>
        <SettingChoice
          setting="remote_images"
          label={translate("Pictures in emails")}
          fallback="always"
          options={[
            { value: "always", label: translate("Show by default") },
            { value: "ask", label: translate("Hide by default") },
          ]}
        />
        {stats && (
          <SettingsRow label={translate("Pictures held back")} help={translate("Opened without loading pictures.")}>
            <span class="settings-figure">{emailCount(stats.images_held)}</span>
          </SettingsRow>
        )}
      </SettingsSection>

      <SettingsSection title={translate("Senders whose pictures always show")}>
        {senders.length === 0 ? (
          <SettingsRow label={translate("None yet")} help={translate('Choosing "Show pictures" on an email adds its sender here.')} />
        ) : (
          senders.map((address) => (
            <div class="settings-row" key={address}>
              <Avatar name={address} address={address} size="xs" />
              <div class="settings-row-text">
                <div class="settings-row-label">{address}</div>
              </div>
              <div class="settings-row-control">
                <button
                  type="button"
                  class="btn btn-sm btn-secondary"
                  aria-label={translate("Remove {0}", { 0: address })}
                  onClick={() => setPictureSender(address, false)}
                >
                  {translate("Remove")}
                </button>
              </div>
            </div>
          ))
        )}
      </SettingsSection>

      <SettingsSection
        title={translate("Sender pictures and logos")}
        note={translate("Senders are never contacted. Gravatar gets a scrambled address, DuckDuckGo the company's website.")}
      >
        <SettingSwitch setting="sender_pictures" label={translate("Show sender pictures and logos")} changed={() => clearSenderPictures()} />
      </SettingsSection>

      {trackers.length > 0 && (
        <SettingsSection
          title={translate("Who tried to track you")}
          note={translate("Companies whose hidden pictures would have told senders you opened an email. Always blocked.")}
        >
          {trackers.map((t) => (
            <SettingsRow key={t.company} label={t.company}>
              <span class="settings-figure">{emailCount(t.seen)}</span>
            </SettingsRow>
          ))}
        </SettingsSection>
      )}

      <SettingsSection title={translate("What stays on your device")}>
        <SettingsRow label={translate("Your email")} help={translate("Only on your devices, fetched straight from your provider. Never through our servers.")} />
        <SettingsRow label={translate("Your passwords and inbox list")} help={translate("Encrypted with a key only your devices hold. We can't read it.")} />
        <SettingsRow label={translate("Finding your email settings")} help={translate("Only the part after the @ is looked up, in public mail directories.")} />
        <SettingsRow label={translate("What our account server knows")} help={translate("Your main account email and the names of your devices.")} />
      </SettingsSection>

      <OtherKeysSection />
    </SettingsPage>
  );
}

type LockChoice = "off" | "start" | "away";

/** The app lock of this device. Turning it on or off proves it is the user first, so a passer-by
 * at an unlocked window can neither lock the owner out nor switch the lock off for good. Moving
 * between the two locked choices keeps the lock and asks nothing. */
export function AppLockSection() {
  const { settings, change } = useSettings();
  const stored = settings["app_lock"];
  const value: LockChoice = stored === "start" || stored === "away" ? stored : "off";
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const choose = async (next: string) => {
    setProblem(null);
    const crossing = (value === "off") !== (next === "off");
    if (crossing) {
      setAsking(true);
      let proved = false;
      try {
        proved = await proveItsMe(next === "off" ? "turn off locking for Velmio" : "turn on locking for Velmio");
      } catch (e) {
        setProblem(messageOf(e));
      }
      setAsking(false);
      if (!proved) return;
    }
    await change("app_lock", next);
  };

  return (
    <SettingsSection
      title={translate("Lock Velmio")}
      note={translate(
        "Asks for your login password before mail shows. While locked, nothing can read your mail, including AI apps. The 15-minute choice also locks on sleep and screen lock.",
      )}
    >
      <SettingsRow label={translate("Lock with your login password")} stacked>
        <Segmented
          label={translate("Lock with your login password")}
          value={value}
          disabled={asking}
          options={[
            { value: "off", label: translate("Off") },
            { value: "start", label: translate("When it opens") },
            { value: "away", label: translate("Also after 15 minutes away") },
          ]}
          choose={(next) => void choose(next)}
        />
        <ProblemLine text={problem} />
      </SettingsRow>
    </SettingsSection>
  );
}
