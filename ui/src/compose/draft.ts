// What the compose window decides from a draft without drawing anything: whether it is an empty
// new message, whether its words talk about an attachment, and the signature swap of the From row.
import type { Account, Draft } from "../generated/records";

/** Words that say a file goes with the message, matched as whole words in any case. */
export const attachmentWords =
  /(?<![\p{L}\p{N}_])(attach|attached|attachment|attachments|attaching|enclosed|see the file|ci-joints?|pi[eè]ces? jointes?|adjunto|adjunta|adjuntos|adjuntas|anbei|im anhang|in bijlage|allegato|allegati)(?![\p{L}\p{N}_])/iu;

/** Whether the subject and text talk about a file. */
export function mentionsAttachment(subject: string, text: string): boolean {
  return attachmentWords.test(`${subject}\n${text}`);
}

/** A new message with no recipient, no subject, no text and no file: nothing worth keeping. */
export function isEmptyNewMessage(d: Pick<Draft, "mode" | "to" | "cc" | "bcc" | "subject" | "text" | "attachments">): boolean {
  return (
    d.mode === "new" &&
    d.to.length === 0 &&
    d.cc.length === 0 &&
    d.bcc.length === 0 &&
    d.subject.trim() === "" &&
    d.text.trim() === "" &&
    d.attachments.length === 0
  );
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;");
}

/** The signature the account puts under a message of this mode, as HTML ("" when none). */
export function signatureFor(account: Pick<Account, "signature" | "prefs">, mode: string): string {
  const { signatures, signature_new, signature_reply } = account.prefs;
  if (signatures.length === 0) {
    if (account.signature.trim() === "") return "";
    return account.signature
      .split(/\r\n|\r|\n/)
      .map((line) => (line.trim() === "" ? "<p></p>" : `<p>${escapeHtml(line)}</p>`))
      .join("");
  }
  const wanted = mode === "reply" || mode === "reply_all" ? signature_reply : signature_new;
  return signatures.find((s) => s.id === wanted)?.html ?? "";
}

function collapse(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

function parse(html: string): HTMLElement {
  return new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
}

/** The text of some HTML: tags removed, white space made single spaces, trimmed. */
function htmlText(html: string): string {
  return collapse(parse(html).textContent ?? "");
}

/**
 * The body with the old signature at its end replaced by the new one, or null when the body is
 * to stay as it is (the old signature was edited, or neither signature has any words).
 */
export function swapSignature(body: string, oldSignature: string, newSignature: string): string | null {
  const oldText = htmlText(oldSignature);
  const root = parse(body);
  const blocks = [...root.children];
  if (oldText !== "") {
    let collected = "";
    let cut = -1;
    for (let i = blocks.length - 1; i >= 0; i--) {
      collected = (blocks[i]!.textContent ?? "") + collected;
      const seen = collapse(collected);
      if (seen.length > oldText.length) break;
      // Empty blocks just above the signature add nothing, so they go with it.
      if (seen === oldText) cut = i;
    }
    if (cut < 0) return null;
    for (const block of blocks.slice(cut)) block.remove();
    return root.innerHTML + newSignature;
  }
  if (htmlText(newSignature) === "") return null;
  const rest = collapse(root.textContent ?? "") === "" ? "<p></p><p></p>" : root.innerHTML;
  return rest + newSignature;
}
