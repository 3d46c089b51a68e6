// A team's shared reply templates: the list with edit and delete, and the dialog that writes one.
// Every write names the version it was based on, so a teammate's change in between is refused
// rather than overwritten; after a refusal the dialog stays with the text as typed and takes the
// template's current version, or becomes a new template when the teammate deleted it.
import { useEffect, useRef, useState } from "preact/hooks";
import { Plus } from "lucide-preact";
import { Dialog, Icon, ProblemLine } from "../components";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { SettingsRow, SettingsSection } from "../settings/blocks";
import { DialogButtons } from "../settings/pages/DialogButtons";
import { useAlive } from "../settings/useAlive";
import { type SharedTemplate, asTemplates } from "./teamRules";
import { useTeamAction } from "./useTeamAction";

/** A template being written: the one it edits (its id and the version the edit is based on), or
 * a new one (id null, version 0). */
export interface TemplateDraft {
  id: string | null;
  name: string;
  body: string;
  version: number;
}

const NEW_TEMPLATE: TemplateDraft = { id: null, name: "", body: "", version: 0 };

/** What a refused save goes on from, given the list as read again: the same template at its
 * current version, or a new one when it is gone. */
export function afterRefusal(draft: TemplateDraft, list: readonly SharedTemplate[]): TemplateDraft {
  if (draft.id === null) return draft;
  const now = list.find((t) => t.id === draft.id);
  return now ? { ...draft, version: now.version } : { ...draft, id: null, version: 0 };
}

export function TeamTemplates({ teamId, teamChanged }: { teamId: number; teamChanged: () => void }) {
  const [list, setList] = useState<SharedTemplate[]>([]);
  const [editing, setEditing] = useState<TemplateDraft | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useAlive();

  /** Reads the list; a failure leaves the one shown. Answers the list read, if any. */
  const load = async (): Promise<SharedTemplate[] | null> => {
    try {
      const read = asTemplates(await api.teamTemplates(teamId));
      if (alive.current) setList(read);
      return read;
    } catch {
      return null;
    }
  };
  useEffect(() => void load(), [teamId]);

  const remove = async (t: SharedTemplate) => {
    setProblem(null);
    try {
      await api.teamDeleteTemplate(teamId, t.id, t.version);
      teamChanged();
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
    await load();
  };

  return (
    <SettingsSection title={translate("Templates")} note={translate("Ready-made replies for everyone in the team.")}>
      {list.map((t) => (
        <SettingsRow key={t.id} label={t.name}>
          <div class="settings-buttons">
            <button
              type="button"
              class="btn btn-sm btn-secondary"
              aria-label={translate("Edit {0}", { 0: t.name })}
              onClick={() => setEditing({ id: t.id, name: t.name, body: t.body, version: t.version })}
            >
              {translate("Edit")}
            </button>
            <button type="button" class="btn btn-sm btn-secondary" aria-label={translate("Delete {0}", { 0: t.name })} onClick={() => void remove(t)}>
              {translate("Delete")}
            </button>
          </div>
        </SettingsRow>
      ))}
      <div class="settings-row">
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => setEditing(NEW_TEMPLATE)}>
          <Icon icon={Plus} size="s" />
          {translate("New template")}
        </button>
      </div>
      <ProblemLine text={problem} />
      {editing && (
        <TemplateDialog
          teamId={teamId}
          draft={editing}
          close={() => setEditing(null)}
          saved={() => {
            setEditing(null);
            teamChanged();
            void load();
          }}
          refused={load}
        />
      )}
    </SettingsSection>
  );
}

function TemplateDialog({
  teamId,
  draft,
  close,
  saved,
  refused,
}: {
  teamId: number;
  draft: TemplateDraft;
  close: () => void;
  saved: () => void;
  /** Reads the list again after a refused save. */
  refused: () => Promise<SharedTemplate[] | null>;
}) {
  const [name, setName] = useState(draft.name);
  const [body, setBody] = useState(draft.body);
  // Which template the save writes and from which version: changed by a refusal, not by typing.
  const [base, setBase] = useState({ id: draft.id, version: draft.version });
  const nameField = useRef<HTMLInputElement>(null);
  const { busy, problem, run, alive } = useTeamAction();
  const blank = name.trim() === "" || body.trim() === "";

  const submit = () => {
    if (blank) return;
    void run(
      () => api.teamSaveTemplate(teamId, base.id, name, body, base.version),
      saved,
      async () => {
        const list = await refused();
        if (alive.current && list) {
          const next = afterRefusal({ ...base, name, body }, list);
          setBase({ id: next.id, version: next.version });
        }
      },
    );
  };

  return (
    <Dialog
      title={translate(draft.id === null ? "New template" : "Edit template")}
      subtitle={translate("Anyone in the team can use it when writing an email.")}
      width="m"
      close={close}
      submit={submit}
      initialFocus={nameField}
      footer={<DialogButtons cancel={close} label={translate("Save template")} disabled={blank} busy={busy} />}
    >
      <label class="field">
        <span class="field-label">{translate("Name")}</span>
        <input
          ref={nameField}
          class="input"
          placeholder={translate("For example: Thanks for writing in")}
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <label class="field">
        <span class="field-label">{translate("Message")}</span>
        <textarea
          class="input"
          rows={7}
          placeholder={translate("Write the message your team can reuse")}
          value={body}
          onInput={(e) => setBody((e.currentTarget as HTMLTextAreaElement).value)}
        />
      </label>
      <ProblemLine text={problem} />
    </Dialog>
  );
}
