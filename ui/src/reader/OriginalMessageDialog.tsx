// A message's original source with the sender checks, saved or copied from here.
import { useEffect, useState } from "preact/hooks";
import { Dialog, Spinner } from "../components";
import { translate } from "../i18n";
import { api, copyText, fullDate, inApp } from "../lib";
import { toCommandError } from "../lib/errors";
import type { MessageSource } from "../generated/records";
import { type MessageDetail, formatAddr } from "./types";

/** How one check's result reads, and whether it passed or failed. */
export function checkResult(word: string | null | undefined): { text: string; mark: "pass" | "fail" | null } {
  if (!word) return { text: translate("Not checked"), mark: null };
  const lower = word.toLowerCase();
  return { text: word.toUpperCase(), mark: lower === "pass" ? "pass" : lower === "fail" || lower === "softfail" ? "fail" : null };
}

export function OriginalMessageDialog({ message, onClose }: { message: MessageDetail; onClose: () => void }) {
  const [source, setSource] = useState<MessageSource | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [savedName, setSavedName] = useState<string | null>(null);
  const [saveProblem, setSaveProblem] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    api.messageSource(message.id).then(
      (got) => live && setSource(got),
      (failure: unknown) => live && setProblem(toCommandError(failure).message),
    );
    return () => {
      live = false;
    };
  }, [message.id]);

  const save = async () => {
    setSaving(true);
    setSaveProblem(null);
    try {
      const got = await api.saveOriginal(message.id);
      setSavedName(got.name);
    } catch (failure) {
      setSaveProblem(toCommandError(failure).message);
    } finally {
      setSaving(false);
    }
  };

  const to = message.to.map(formatAddr).filter((t) => t !== "");
  const facts: [string, string, ("pass" | "fail" | null)?][] = [
    [translate("Message ID"), source?.message_id || "—"],
    [translate("Date"), message.date ? fullDate(message.date) : "—"],
    [translate("From"), formatAddr(message.from) || "—"],
    [translate("To"), to.length > 0 ? to.join(", ") : "—"],
    [translate("Subject"), message.subject || translate("(no subject)")],
  ];
  if (source) {
    for (const [label, word] of [["SPF", source.spf], ["DKIM", source.dkim], ["DMARC", source.dmarc]] as const) {
      const result = checkResult(word);
      facts.push([label, result.text, result.mark]);
    }
  }

  return (
    <Dialog
      title={translate("Original message")}
      width="l"
      class="original-dialog"
      close={onClose}
      footer={
        <>
          {savedName && (
            <span class="original-saved" role="status">
              {translate("Saved to Downloads as")} <strong>{savedName}</strong>
            </span>
          )}
          {saveProblem && (
            <span class="original-problem" role="alert">
              {saveProblem}
            </span>
          )}
          {inApp ? (
            <button type="button" class="btn btn-secondary" disabled={saving} onClick={() => void save()}>
              {saving && <Spinner size="s" />}
              {translate("Download original")}
            </button>
          ) : (
            <a class="btn btn-secondary" href={api.originalUrl(message.id)} download>
              {translate("Download original")}
            </a>
          )}
          <button
            type="button"
            class="btn btn-primary"
            disabled={!source}
            onClick={() => {
              if (!source) return;
              void copyText(source.text).then(
                () => setCopied(true),
                () => setCopied(false),
              );
            }}
          >
            {copied ? translate("Copied") : translate("Copy to clipboard")}
          </button>
        </>
      }
    >
      <dl class="original-facts">
        {facts.map(([term, value, mark]) => (
          <div key={term} class="original-fact" data-mark={mark ?? undefined}>
            <dt>{term}</dt>
            <dd class={mark ? `check-${mark}` : undefined}>{value}</dd>
          </div>
        ))}
      </dl>
      {problem ? (
        <p class="original-problem" role="alert">
          {problem}
        </p>
      ) : !source ? (
        <p class="original-waiting" role="status">
          <Spinner size="s" /> {translate("Getting the original from your mail server…")}
        </p>
      ) : (
        <>
          {source.cut_short && <p class="original-cut">{translate("This email is very large, so only the start is shown. Download it to see it all.")}</p>}
          <pre class="original-source selectable">{source.text}</pre>
        </>
      )}
    </Dialog>
  );
}
