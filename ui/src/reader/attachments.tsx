// An attachment's row (preview, save, open, show in its folder) and its preview dialog. In the
// app the engine saves into Downloads; in a plain browser the files are ordinary downloads.
import { useEffect, useState } from "preact/hooks";
import type { LucideIcon } from "lucide-preact";
import { File, FileArchive, FileImage, FileMusic, FileSpreadsheet, FileText, FileVideoCamera, Presentation } from "lucide-preact";
import { Dialog, Icon, shownFileName } from "../components";
import { translate } from "../i18n";
import { api, fileSize, inApp } from "../lib";
import type { Answer, AttachmentInfo } from "../generated/records";
import { toCommandError } from "../lib/errors";

/** What `attachment_preview` answers: "image", "pdf", "text" or "none", with that kind's fields. */
export type Preview = Answer<"attachment_preview">;

type Saved = Answer<"save_attachment">;

const PREVIEWABLE = /\.(pdf|png|jpe?g|gif|webp|heic|txt|csv|md|log|json|ics|vcf)$/i;

/** Names the preview may be asked for. */
export function previewableName(name: string): boolean {
  return PREVIEWABLE.test(name);
}

/** The part number sent to the engine: the attachment's own, else its place in the body's list. */
export function partOf(attachment: AttachmentInfo, index: number): number {
  return attachment.part ?? index;
}

/** The icon for an attachment's name and type. */
export function attachmentIcon(name: string, mime = ""): LucideIcon {
  const n = name.toLowerCase();
  const type = mime.toLowerCase();
  if (n.endsWith(".pdf")) return FileText;
  if (type.startsWith("image/")) return FileImage;
  if (type.startsWith("video/")) return FileVideoCamera;
  if (type.startsWith("audio/")) return FileMusic;
  if (/\.(zip|gz|tar|rar|7z)$/.test(n)) return FileArchive;
  if (/\.(xls|xlsx|csv|numbers)$/.test(n)) return FileSpreadsheet;
  if (/\.(ppt|pptx|key)$/.test(n)) return Presentation;
  if (/\.(doc|docx|pages|rtf|txt)$/.test(n)) return FileText;
  return File;
}

/** Decodes standard base64 into bytes. */
function base64Bytes(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function AttachmentRow({ messageId, attachment, index }: { messageId: number; attachment: AttachmentInfo; index: number }) {
  const part = partOf(attachment, index);
  const [problem, setProblem] = useState<string | null>(null);
  const [saved, setSaved] = useState<Saved | null>(null);
  const [busy, setBusy] = useState<"preview" | "save" | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const downloadUrl = api.attachmentUrl(messageId, part);

  const run = async (what: "preview" | "save") => {
    setBusy(what);
    setProblem(null);
    try {
      if (what === "preview") setPreview(await api.previewAttachment(messageId, part));
      else setSaved(await api.saveAttachment(messageId, part));
    } catch (failure) {
      setProblem(toCommandError(failure).message);
    } finally {
      setBusy(null);
    }
  };
  const use = async (open: boolean) => {
    if (!saved) return;
    setProblem(null);
    try {
      await api.useSavedFile(saved.path, open);
    } catch (failure) {
      setProblem(toCommandError(failure).message);
    }
  };

  const second = problem ?? (saved ? translate("Saved to Downloads as {0}").replace("{0}", saved.name) : fileSize(attachment.size));
  return (
    <div class="attachment-row" data-part={part}>
      <Icon icon={attachmentIcon(attachment.name, attachment.mime)} size="m" />
      <div class="attachment-text">
        <div class="attachment-name selectable" data-tip={shownFileName(attachment.name)}>
          {shownFileName(attachment.name)}
        </div>
        <div class={`attachment-line${problem ? " attachment-problem" : ""}`} role={problem ? "alert" : undefined}>
          {second}
        </div>
      </div>
      <div class="attachment-buttons">
        {!saved && previewableName(attachment.name) && (
          <button type="button" class="btn btn-sm btn-secondary" disabled={busy === "preview"} onClick={() => void run("preview")}>
            {busy === "preview" ? translate("Opening…") : translate("Preview")}
          </button>
        )}
        {inApp && !saved && (
          <button type="button" class="btn btn-sm btn-secondary" disabled={busy === "save"} onClick={() => void run("save")}>
            {busy === "save" ? translate("Saving…") : translate("Save")}
          </button>
        )}
        {inApp && saved?.can_open && (
          <button type="button" class="btn btn-sm btn-secondary" onClick={() => void use(true)}>
            {translate("Open")}
          </button>
        )}
        {inApp && saved && (
          <button type="button" class="btn btn-sm btn-secondary" onClick={() => void use(false)}>
            {translate("Show in folder")}
          </button>
        )}
        {!inApp && (
          <a class="btn btn-sm btn-secondary" href={downloadUrl} download={attachment.name}>
            {translate("Download")}
          </a>
        )}
      </div>
      {preview && (
        <AttachmentPreview
          preview={preview}
          downloadUrl={downloadUrl}
          onSave={() => {
            setPreview(null);
            void run("save");
          }}
          onClose={() => setPreview(null)}
        />
      )}
    </div>
  );
}

/** The kinds this page can show. HEIC pictures have no decoder in the web view, so they get the
 * no-preview text and Save. */
function shownKind(preview: Preview): Preview["kind"] {
  if (preview.kind === "image" && (preview.mime ?? "").toLowerCase() === "image/heic") return "none";
  return preview.kind;
}

export function AttachmentPreview({
  preview,
  onSave,
  onClose,
  downloadUrl,
}: {
  preview: Preview;
  onSave: () => void;
  onClose: () => void;
  /** Outside the app, where "Download" goes. */
  downloadUrl?: string;
}) {
  const kind = shownKind(preview);
  return (
    <Dialog
      title={shownFileName(preview.name)}
      width="l"
      class="attachment-preview"
      close={onClose}
      footer={
        <>
          {inApp ? (
            <button type="button" class="btn btn-secondary" onClick={() => onSave()}>
              {translate("Save to Downloads")}
            </button>
          ) : (
            <a class="btn btn-secondary" href={downloadUrl} download={preview.name} onClick={() => onClose()}>
              {translate("Download")}
            </a>
          )}
          <button type="button" class="btn btn-primary" onClick={() => onClose()}>
            {translate("Done")}
          </button>
        </>
      }
    >
      {kind === "image" && <img class="preview-image" src={`data:${preview.mime};base64,${preview.data ?? ""}`} alt={preview.name} />}
      {kind === "pdf" && <PdfFrame data={preview.data ?? ""} name={preview.name} />}
      {kind === "text" && (
        <pre class="preview-text selectable">
          {preview.text ?? ""}
          {preview.cut_short ? "\n…" : ""}
        </pre>
      )}
      {kind === "none" && <p class="preview-none">{translate("There's no preview for this file. Save it to open it.")}</p>}
    </Dialog>
  );
}

// The PDF frame is sandboxed in the app: a PDF's links then cannot take the window elsewhere, open
// windows or start downloads. WebKitGTK's viewer runs as script inside the frame, and the frame
// must stay readable by the page. Chromium's viewer refuses every sandboxed frame, whatever it
// allows, so a plain browser shows the frame as it is.
export const PDF_SANDBOX = "allow-same-origin allow-scripts";

/** The PDF as a blob address in an embedded frame; the address is released on closing. */
function PdfFrame({ data, name }: { data: string; name: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const made = URL.createObjectURL(new Blob([base64Bytes(data) as BlobPart], { type: "application/pdf" }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [data]);
  return url ? <iframe class="preview-pdf" title={name} src={url} sandbox={inApp ? PDF_SANDBOX : undefined} /> : null;
}
