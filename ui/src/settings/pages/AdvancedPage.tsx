// The Advanced page: clearing this device's saved mail so it downloads again.
import { useState } from "preact/hooks";
import { ConfirmDialog, ProblemLine } from "../../components";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { SettingsPage, SettingsRow, SettingsSection } from "../blocks";

export function AdvancedPage({ onCleared }: { onCleared: () => void }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [cleared, setCleared] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const clear = async () => {
    setAsking(false);
    setBusy(true);
    setProblem(null);
    try {
      await api.clearSavedMail();
      setCleared(true);
      onCleared();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsPage title={translate("Advanced")}>
      <SettingsSection>
        <SettingsRow
          label={translate("Clear saved mail on this device")}
          help={cleared ? translate("Cleared. Your mail is downloading again.") : translate("Downloads this computer's copy again. Your mail and drafts are kept.")}
        >
          <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => setAsking(true)}>
            {translate("Clear and download again")}
          </button>
        </SettingsRow>
        <ProblemLine text={problem} />
      </SettingsSection>
      {asking && (
        <ConfirmDialog
          title={translate("Clear saved mail on this device?")}
          body={translate("Mail downloads again, which can take a while. Nothing is deleted from your provider.")}
          confirmLabel={translate("Yes, clear it")}
          keepLabel={translate("Keep")}
          danger
          confirm={() => void clear()}
          keep={() => setAsking(false)}
        />
      )}
    </SettingsPage>
  );
}
