// The Storage page: how far back whole emails are kept, the room the mail takes on this device,
// and how far each inbox has downloaded, asked again every few seconds while the page is open.
import { useEffect, useState } from "preact/hooks";
import { ChevronDown } from "lucide-preact";
import { Icon, ProblemLine } from "../../components";
import type { FolderHealth, MailHealth, InboxHealth as InboxRecord } from "../../generated/records";
import { translate } from "../../i18n";
import { api, formatNumber, fullDate, messageOf, storageSize } from "../../lib";
import { SettingChoice, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { choices } from "./choices";
import "./preferences.css";

export const HEALTH_EVERY_MS = 5_000;

/** What a folder still has to download: the messages not saved yet (when the server's count is
 * unknown, none) and the bodies still to come. */
function folderToCome(f: FolderHealth): number {
  return Math.max(0, (f.server_total ?? f.saved) - f.saved) + f.bodies_to_come;
}

export function stillToDownload(inbox: InboxRecord): number {
  return inbox.folders.reduce((sum, f) => sum + folderToCome(f), 0);
}

/** "Not yet", "just now", "{minutes} min ago", else the date and time, capitalised. */
export function lastSyncText(lastOk: number | null, nowSeconds: number = Date.now() / 1000): string {
  if (lastOk === null) return translate("Not yet");
  const minutes = Math.floor((nowSeconds - lastOk) / 60);
  if (minutes < 1) return translate("just now");
  if (minutes < 60) return translate("{minutes} min ago", { minutes });
  const text = fullDate(lastOk);
  return text.charAt(0).toLocaleUpperCase() + text.slice(1);
}

export function InboxHealth({ inbox }: { inbox: InboxRecord }) {
  const folderProblem = inbox.folders.some((f) => f.problem !== null);
  // Decided once: a later problem doesn't fling the block open under the reader's eyes.
  const [open, setOpen] = useState(folderProblem);
  const bad = inbox.problem !== null || folderProblem;
  const toCome = stillToDownload(inbox);
  const head =
    inbox.problem !== null
      ? translate("Last try failed: {0}", { 0: inbox.problem })
      : toCome > 0
        ? translate("{0} still to download.", { 0: formatNumber(toCome) })
        : translate("Everything's here.");
  return (
    <div class="inbox-health">
      <button type="button" class="inbox-health-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class="inbox-health-text">
          <span class="inbox-health-email">{inbox.email}</span>
          <span class={`inbox-health-state${bad ? " health-bad" : ""}`}>{head}</span>
        </span>
        <span class={`inbox-health-when${inbox.problem !== null ? " health-bad" : ""}`}>{lastSyncText(inbox.last_ok)}</span>
        <Icon icon={ChevronDown} size="s" class="inbox-health-chevron" />
      </button>
      {open && (
        <ul class="inbox-health-folders">
          {inbox.folders.map((f) => (
            <li key={f.id} class="inbox-health-folder">
              <span class="inbox-health-folder-text">
                <span>{f.name}</span>
                {f.problem !== null && <span class="health-bad">{f.problem}</span>}
              </span>
              <span class={`inbox-health-count${f.problem !== null ? " health-bad" : ""}`}>
                {f.server_total !== null && f.server_total > f.saved
                  ? translate("{0} of {1}", { 0: formatNumber(f.saved), 1: formatNumber(f.server_total) })
                  : formatNumber(f.saved)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function StoragePage() {
  const [health, setHealth] = useState<MailHealth | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const ask = async () => {
      try {
        const answer = await api.mailHealth();
        if (!alive) return;
        setHealth({ bytes: Number(answer?.bytes) || 0, inboxes: Array.isArray(answer?.inboxes) ? answer.inboxes : [] });
        setProblem(null);
      } catch (e) {
        // The last good answer stays under the message.
        if (alive) setProblem(messageOf(e));
      }
    };
    void ask();
    const timer = setInterval(() => void ask(), HEALTH_EVERY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  return (
    <SettingsPage title={translate("Mail on this device")} intro={translate("Your mail downloads here, so you can read and search it offline.")}>
      <ProblemLine text={problem} />
      <SettingsSection>
        <SettingChoice
          setting="keep_mail"
          label={translate("Keep whole emails from")}
          help={translate("Older mail keeps sender and subject, and downloads when opened.")}
          menu
          fallback="year"
          options={choices([
            ["all", "All time"],
            ["year", "The past year"],
            ["quarter", "The past 3 months"],
          ])}
        />
        <SettingsRow label={translate("Room used on this device")}>
          {health && <span class="settings-figure">{storageSize(health.bytes)}</span>}
        </SettingsRow>
      </SettingsSection>
      {health && health.inboxes.length > 0 && (
        <SettingsSection title={translate("Inboxes")}>
          {health.inboxes.map((inbox) => (
            <InboxHealth key={inbox.account_id} inbox={inbox} />
          ))}
        </SettingsSection>
      )}
    </SettingsPage>
  );
}
