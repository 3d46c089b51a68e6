// The user's own reply templates: the list, and a dialog to add or change one. The compose
// window offers them in its Templates menu; they follow the user to their other devices.
import { useRef, useState } from "preact/hooks";
import { Plus } from "lucide-preact";
import { Dialog, Icon, ProblemLine } from "../../components";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { useListPage } from "../useListPage";
import { SettingsEmpty, SettingsPage, SettingsRow, SettingsSection } from "../blocks";
import { DialogButtons } from "./DialogButtons";

export interface MyTemplate {
  id: string;
  name: string;
  body: string;
}

/** How much of a body a row shows before "…". */
export const TEMPLATE_PREVIEW = 90;

export function templatePreview(body: string): string {
  const chars = [...body];
  return chars.length > TEMPLATE_PREVIEW ? `${chars.slice(0, TEMPLATE_PREVIEW).join("")}…` : body;
}

/** The engine's list, keeping only rows that carry the three texts (other devices write them too). */
function asTemplates(answer: unknown): MyTemplate[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (t): t is MyTemplate => !!t && typeof t === "object" && typeof t.id === "string" && typeof t.name === "string" && typeof t.body === "string",
  );
}

export function TemplatesPage() {
  const [list, setList] = useState<MyTemplate[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [editing, setEditing] = useState<MyTemplate | null>(null);
  const { load: read, act } = useListPage(async (shown) => {
    const answer = asTemplates(await api.myTemplates());
    if (shown.current) setList(answer);
  }, setProblem);

  const remove = (t: MyTemplate) => act(() => api.deleteMyTemplate(t.id));

  return (
    <SettingsPage
      title={translate("Templates")}
      intro={translate("Words you write often, one click away.")}
      action={
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => setEditing({ id: "", name: "", body: "" })}>
          <Icon icon={Plus} size="s" />
          {translate("New template")}
        </button>
      }
    >
      {!editing && <ProblemLine text={problem} />}
      {list && list.length > 0 && (
        <SettingsSection note={translate("Synced to your devices. Only you see them.")}>
          {list.map((t) => (
            <SettingsRow key={t.id} label={t.name} help={templatePreview(t.body)}>
              <div class="settings-buttons">
                <button type="button" class="btn btn-sm btn-secondary" aria-label={translate("Edit template {0}", { 0: t.name })} onClick={() => setEditing(t)}>
                  {translate("Edit")}
                </button>
                <button type="button" class="btn btn-sm btn-secondary" aria-label={translate("Delete template {0}", { 0: t.name })} onClick={() => void remove(t)}>
                  {translate("Delete")}
                </button>
              </div>
            </SettingsRow>
          ))}
        </SettingsSection>
      )}
      {list && list.length === 0 && <SettingsEmpty title={translate("No templates yet")} text={translate("Save a reply you send often.")} />}
      {editing && (
        <TemplateEditor
          template={editing}
          close={() => setEditing(null)}
          saved={() => {
            setEditing(null);
            setProblem(null);
            void read();
          }}
        />
      )}
    </SettingsPage>
  );
}

function TemplateEditor({ template, close, saved }: { template: MyTemplate; close: () => void; saved: () => void }) {
  const [name, setName] = useState(template.name);
  const [body, setBody] = useState(template.body);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const isNew = template.id === "";
  const blank = name.trim() === "" || body.trim() === "";
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    setProblem(null);
    try {
      await api.saveMyTemplate(isNew ? null : template.id, name, body);
      saved();
    } catch (e) {
      setProblem(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={translate(isNew ? "New template" : "Edit template")}
      width="m"
      close={close}
      submit={() => void submit()}
      initialFocus={nameField}
      footer={<DialogButtons cancel={close} label={translate(isNew ? "Add template" : "Save changes")} disabled={blank} busy={busy} />}
    >
      <label class="field">
        <span class="field-label">{translate("Name")}</span>
        <input
          ref={nameField}
          class="input"
          aria-label={translate("Template name")}
          placeholder={translate("Thank you")}
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <label class="field">
        <span class="field-label">{translate("What it says")}</span>
        <textarea
          class="input"
          aria-label={translate("Template words")}
          placeholder={translate("Thanks for getting in touch. I'll reply soon.")}
          rows={6}
          value={body}
          onInput={(e) => setBody((e.currentTarget as HTMLTextAreaElement).value)}
        />
      </label>
      <ProblemLine text={problem} />
    </Dialog>
  );
}
