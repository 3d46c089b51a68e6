// Making and removing folders from the sidebar. Refusals from the engine stay inside the dialog,
// which keeps its buttons so the user can fix the name or keep the folder.
import { useRef, useState } from "preact/hooks";
import { Dialog, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { accountName, api, messageOf } from "../lib";
import type { Account, Folder } from "../generated/records";

// Named here for the screens that have always taken it from the sidebar.
export { accountName };

export function NewFolderDialog({ account, close, added }: { account: Account; close: () => void; added: (folder: Folder) => void }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const blank = name.trim() === "";
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    setProblem(null);
    try {
      const folder = await api.createFolder(account.id, name);
      close();
      added(folder);
    } catch (e) {
      setProblem(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      label={translate("New folder")}
      title={translate("New folder")}
      subtitle={accountName(account)}
      width="s"
      close={close}
      submit={() => void submit()}
      initialFocus={field}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={close}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="btn btn-primary" disabled={blank || busy}>
            {busy && <Spinner />}
            {translate("Create folder")}
          </button>
        </>
      }
    >
      <label class="field">
        <span class="field-label">{translate("Folder name")}</span>
        <input ref={field} class="input" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      </label>
      <ProblemLine text={problem} />
    </Dialog>
  );
}

export function DeleteFolderDialog({
  folder,
  close,
  deleted,
}: {
  folder: Folder;
  close: () => void;
  deleted: (folder: Folder, moved: number) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setProblem(null);
    try {
      const answer = await api.deleteFolder(folder.account_id, folder.id);
      close();
      deleted(folder, answer.moved);
    } catch (e) {
      setProblem(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      label={translate("Delete folder")}
      title={translate("Delete {0}?", { 0: folder.name })}
      width="s"
      close={close}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={close}>
            {translate("Keep")}
          </button>
          <button type="button" class="btn btn-danger" disabled={busy} onClick={() => void confirm()}>
            {busy && <Spinner />}
            {translate("Delete folder")}
          </button>
        </>
      }
    >
      <p>{translate("Any emails in it move to Archive.")}</p>
      <ProblemLine text={problem} />
    </Dialog>
  );
}
