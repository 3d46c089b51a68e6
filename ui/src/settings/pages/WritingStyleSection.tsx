// Settings › AI: how the user writes, per inbox. The engine learns it from the inbox's sent mail
// (and keeps it fresh); the user may read it, have it made again, or write their own words, which
// are then kept as they are. A team's shared inbox has no profile of the user's own here.
//
// An answer counts only for the inbox it was asked for: choosing another inbox while one runs
// drops what the first one answers.
import { useEffect, useRef, useState } from "preact/hooks";
import { ProblemLine } from "../../components";
import type { Account, StyleProfile } from "../../generated/records";
import { translate } from "../../i18n";
import { accountName, api, messageOf } from "../../lib";
import { ChoiceMenu, SettingsRow, SettingsSection } from "../blocks";
import { useAlive } from "../useAlive";

export function WritingStyleSection({ accounts }: { accounts: readonly Account[] }) {
  const inboxes = accounts.filter((a) => a.prefs.team_shared !== true);
  const [picked, setPicked] = useState<number | null>(null);
  const chosen = inboxes.find((a) => a.id === picked) ?? inboxes[0];
  const id = chosen?.id;

  const [profile, setProfile] = useState<StyleProfile | null>(null);
  const [text, setText] = useState("");
  const [loading, setLoading] = useState(false);
  const [running, setRunning] = useState(false);
  const [saved, setSaved] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useAlive();
  // The inbox the shown profile belongs to; answers for any other are dropped.
  const current = useRef<number | undefined>(undefined);

  useEffect(() => {
    current.current = id;
    setProfile(null);
    setText("");
    setSaved(false);
    setProblem(null);
    setRunning(false);
    if (id === undefined) return;
    setLoading(true);
    api.styleGet(id).then(
      (p) => {
        if (!alive.current || current.current !== id) return;
        setProfile(p);
        setText(p?.text ?? "");
        setLoading(false);
      },
      (e) => {
        if (!alive.current || current.current !== id) return;
        setProblem(messageOf(e));
        setLoading(false);
      },
    );
  }, [id]);

  if (chosen === undefined || id === undefined) return null;

  /** Runs one change of the profile; its answer replaces the profile and the text. */
  async function change(ask: () => Promise<StyleProfile | null>, after?: () => void) {
    const asked = id;
    setRunning(true);
    setProblem(null);
    setSaved(false);
    try {
      const p = await ask();
      if (!alive.current || current.current !== asked) return;
      setProfile(p);
      setText(p?.text ?? "");
      after?.();
    } catch (e) {
      if (alive.current && current.current === asked) setProblem(messageOf(e));
    } finally {
      if (alive.current && current.current === asked) setRunning(false);
    }
  }

  const busy = loading || running;
  const changed = text.trim() !== (profile?.text ?? "").trim();

  return (
    <SettingsSection
      title={translate("Your writing style")}
      note={translate(profile?.edited === true ? "Your own words, kept as they are." : "Learned from your sent mail, refreshed monthly.")}
    >
      {inboxes.length > 1 && (
        <SettingsRow label={translate("Inbox")}>
          <ChoiceMenu
            label={translate("Inbox for the writing style")}
            value={String(id)}
            options={inboxes.map((a) => ({ value: String(a.id), label: accountName(a) }))}
            choose={(v) => setPicked(Number(v))}
          />
        </SettingsRow>
      )}
      <div class="settings-row settings-row-stacked">
        <textarea
          class="input settings-wide"
          aria-label={translate("How you write")}
          rows={6}
          placeholder={translate("Made the first time AI writes a reply.")}
          value={text}
          onInput={(e) => {
            setText((e.currentTarget as HTMLTextAreaElement).value);
            setSaved(false);
          }}
        />
      </div>
      <div class="settings-row settings-buttons">
        <button
          type="button"
          class="btn btn-sm btn-primary"
          disabled={busy || !changed}
          onClick={() => void change(() => api.styleSave(id, text), () => setSaved(true))}
        >
          {translate("Save")}
        </button>
        {saved && (
          <span class="settings-figure" role="status">
            {translate("Saved")}
          </span>
        )}
        <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => void change(() => api.styleMake(id))}>
          {translate(profile !== null ? "Make it again" : "Make it from my sent mail")}
        </button>
      </div>
      {problem && (
        <div class="settings-row">
          <ProblemLine text={problem} />
        </div>
      )}
    </SettingsSection>
  );
}
