// Settings › AI: what answers the assistant features (an included service, the on-device model,
// the user's own AI program, or an API key), the model that writes, this month's use, the feature
// switches, the automatic help on new mail, how the user writes and which inboxes the AI may read.
//
// The key is sent once, when saved, and never comes back: the page knows only its last
// characters. Each change of what answers tells the main frame (aiChanged), which asks the AI
// status again.
import { useEffect, useRef, useState } from "preact/hooks";
import { KeyRound } from "lucide-preact";
import { ConfirmDialog, Icon, PasswordField, ProblemLine } from "../../components";
import { useSettings } from "../../frame/SettingsContext";
import type { Account, AiSpend, AiStatus } from "../../generated/records";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { ChoiceMenu, SettingChoice, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { AiPlansSection } from "./AiPlansSection";
import { AiReadAccessSection } from "./AiReadAccessSection";
import { TierTitle } from "./TierTitle";
import { WritingStyleSection } from "./WritingStyleSection";
import { useAlive } from "../useAlive";

/** What "Used this month" shows, or null when the row stays away (no use yet, or no answer). */
export function spendText(spend: AiSpend | null, plan: boolean): string | null {
  if (!spend || spend.calls <= 0) return null;
  const count = translate(spend.calls === 1 ? "{0} request" : "{0} requests", { 0: spend.calls });
  if (plan || spend.dollars === null) return count;
  return "$" + (spend.dollars < 0.01 ? translate("under 0.01") : spend.dollars.toFixed(2));
}

const upperFirst = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function AiSettingsPage({
  accounts,
  aiChanged,
  accountsChanged,
}: {
  accounts: readonly Account[];
  aiChanged(): void;
  accountsChanged(): void;
}) {
  const { settings } = useSettings();
  const [status, setStatus] = useState<AiStatus | null>(null);
  const [spend, setSpend] = useState<AiSpend | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const answers = useRef(0);
  const alive = useAlive();

  useEffect(() => {
    api.aiSpend().then(
      (s) => alive.current && setSpend(s),
      () => {
        // Only "Used this month" stays away.
      },
    );
  }, []);

  // Asked on opening and whenever the on-device switch moves; every answer after the first may
  // mean something else answers now.
  const onDevice = settings["ai_on_device"];
  useEffect(() => {
    api.aiStatus().then(
      (s) => {
        if (!alive.current) return;
        setStatus(s);
        if (answers.current++ > 0) aiChanged();
      },
      (e) => alive.current && setProblem(messageOf(e)),
    );
  }, [onDevice]);

  /** A new status after a change of what answers. */
  const take = (s: AiStatus) => {
    setStatus(s);
    aiChanged();
  };

  let intro = translate("Use your own AI plan or key. You pay them directly.");
  if (status?.included) intro = translate("AI is included. You can use your own plan or key instead.");
  else if (status?.using_on_device) intro = translate("Free on this computer, or connect a bigger AI.");

  const plan = status !== null && status.via !== "key";
  const keyInUse = status !== null && !plan && status.has_key && !status.included && !status.using_on_device;

  async function remove() {
    setConfirming(false);
    setProblem(null);
    try {
      const s = await api.aiRemoveKey();
      if (alive.current) take(s);
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
  }

  async function chooseModel(model: string) {
    setProblem(null);
    try {
      const s = await api.aiChooseModel(model);
      if (alive.current) setStatus(s);
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
  }

  const modelRow = (names: (m: string) => string) =>
    status && status.models.length > 0 ? (
      <SettingsRow label={translate("Model for writing")}>
        <ChoiceMenu
          label={translate("Model for writing")}
          value={status.model}
          options={[{ value: "", label: translate("Automatic (balanced)") }, ...status.models.map((m) => ({ value: m, label: names(m) }))]}
          choose={(m) => void chooseModel(m)}
        />
      </SettingsRow>
    ) : null;
  const used = spendText(spend, plan);
  const usedRow = used !== null && (
    <SettingsRow label={translate("Used this month")}>
      <span class="settings-figure">{used}</span>
    </SettingsRow>
  );

  return (
    <SettingsPage title={translate("AI")} intro={status ? intro : undefined}>
      {status?.included && (
        <SettingsSection title={translate("AI service")}>
          <SettingsRow label={translate("Included AI")} help={translate("Nothing to set up.")} />
        </SettingsSection>
      )}

      {status &&
        (plan ? (
          <SettingsSection title={translate("AI service")} note={translate("Email goes straight from this computer to that company.")}>
            <SettingsRow
              label={translate(status.via === "codex" ? "ChatGPT plan" : "Claude plan")}
              help={translate(status.via === "codex" ? "Through Codex on this computer" : "Through Claude Code on this computer")}
            >
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => setConfirming(true)}>
                {translate("Disconnect")}
              </button>
            </SettingsRow>
            {modelRow(upperFirst)}
            {usedRow}
          </SettingsSection>
        ) : keyInUse ? (
          <SettingsSection title={translate("AI service")}>
            <SettingsRow
              label={status.services.find((s) => s.id === status.service)?.name ?? translate("AI")}
              help={translate("Ending in {0}", { 0: status.ending ?? "" })}
            >
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => setConfirming(true)}>
                {translate("Remove")}
              </button>
            </SettingsRow>
            {modelRow((m) => m)}
            {usedRow}
          </SettingsSection>
        ) : (
          <>
            <OnDeviceSection status={status} />
            <AiPlansSection setProblem={setProblem} use={take} />
            <KeyForm status={status} setProblem={setProblem} saved={take} />
          </>
        ))}

      <ProblemLine text={problem} />

      <SettingsSection title={translate("Use AI for")} note={translate("AI never sends anything by itself.")}>
        <SettingSwitch setting="ai_summaries" label={translate("Summaries and explanations")} />
        <SettingSwitch setting="ai_replies" label={translate("Writing replies")} />
        <SettingSwitch
          setting="ai_best_drafts"
          label={translate("Best quality replies")}
          help={translate("Checks each reply and improves it if needed. A little slower.")}
          disabled={settings["ai_replies"] !== "on"}
        />
        <SettingSwitch setting="ai_translate" label={translate("Translating")} />
        <SettingSwitch setting="ai_chat" label={translate("Questions about your email")} />
        <SettingSwitch setting="ai_rules" label={translate("Filters in plain words")} />
        <SettingSwitch setting="ai_search" label={translate("Search in your own words")} />
        <SettingSwitch setting="ai_spam" label={translate("Spam second opinion")} />
      </SettingsSection>

      <SettingsSection
        title={translate("Automatic help")}
        note={translate("Sorts, summarizes and drafts replies for new mail. Important only reads just emails that need you.")}
      >
        <SettingChoice
          setting="ai_auto"
          label={translate("Read new mail by itself")}
          fallback="off"
          options={[
            { value: "off", label: translate("Off") },
            { value: "important", label: translate("Important only") },
            { value: "everything", label: translate("Everything") },
          ]}
        />
        <SettingSwitch
          setting="ai_draft_ahead"
          label={translate("Write replies ahead of time")}
          help={translate("Ready when you open an email that needs you. Uses your own AI.")}
        />
      </SettingsSection>

      <WritingStyleSection accounts={accounts} />

      <AiReadAccessSection accounts={accounts} accountsChanged={accountsChanged} />

      {confirming && status && (
        <ConfirmDialog
          title={translate(plan ? "Disconnect this plan?" : "Remove your AI key?")}
          body={translate(
            plan
              ? "Your plan isn't changed. Search keeps working with your exact words."
              : "It will be removed from all your devices. Search keeps working with your exact words.",
          )}
          confirmLabel={translate(plan ? "Yes, disconnect" : "Yes, remove")}
          keepLabel={translate("Keep")}
          danger
          confirm={() => void remove()}
          keep={() => setConfirming(false)}
        />
      )}
    </SettingsPage>
  );
}

/** The operating system's own model: nothing while there is none on this computer. */
function OnDeviceSection({ status }: { status: AiStatus }) {
  if (status.on_device === null || status.on_device === "not_this_mac") return null;
  const title = <TierTitle name={translate("On this computer")} tag={translate("Free")} free />;
  if (status.on_device === "ready") {
    return (
      <SettingsSection title={title}>
        <SettingSwitch
          setting="ai_on_device"
          label={translate("On-device AI")}
          help={translate(status.using_on_device ? "Private. Best for short tasks." : "Private. No sign-in.")}
        />
      </SettingsSection>
    );
  }
  return (
    <SettingsSection title={title}>
      <SettingsRow
        label={translate("On-device AI")}
        help={translate(status.on_device === "turned_off" ? "Turn it on in your system's settings." : "It's still getting ready on this computer.")}
      />
    </SettingsSection>
  );
}

/** An API key for one of the services: the service, the key, Save, and where keys are made. */
function KeyForm({ status, setProblem, saved }: { status: AiStatus; setProblem(text: string | null): void; saved(status: AiStatus): void }) {
  const [picked, setPicked] = useState<string | null>(null);
  const [key, setKey] = useState("");
  const [saving, setSaving] = useState(false);
  const alive = useAlive();
  const serviceId = picked ?? (status.service || "anthropic");
  const service = status.services.find((s) => s.id === serviceId);

  async function save() {
    setSaving(true);
    setProblem(null);
    try {
      const s = await api.aiSetKey(key, serviceId);
      if (!alive.current) return;
      setKey("");
      setPicked(null);
      saved(s);
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  }

  return (
    <SettingsSection
      title={<TierTitle name={translate("API key")} tag={translate("Pay per use")} />}
      note={
        service && (
          <a class="link-btn" href={service.keys_page} target="_blank" rel="noopener noreferrer">
            {translate("Get a {0} key", { 0: service.name })}
          </a>
        )
      }
    >
      <div class="settings-row ai-key-form">
        <Icon icon={KeyRound} size="s" class="settings-row-icon" />
        <ChoiceMenu
          label={translate("AI service")}
          value={serviceId}
          options={status.services.map((s) => ({ value: s.id, label: s.name }))}
          choose={(id) => {
            setPicked(id);
            setProblem(null);
          }}
        />
        <PasswordField
          class="ai-key-field"
          aria-label={translate("AI key")}
          placeholder={translate("Paste your key")}
          autocomplete="off"
          value={key}
          onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" class="btn btn-sm btn-primary" disabled={saving || key.trim() === ""} onClick={() => void save()}>
          {translate("Save")}
        </button>
      </div>
    </SettingsSection>
  );
}
