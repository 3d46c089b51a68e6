// Everything shared in one conversation: its attachments as attachment rows (each saved from its
// own message) and its web links, newest first, as the engine gathers them. Links open outside
// the app through the shell's link opener; only http and https addresses are drawn as links.
//
// The lists come from mail, hostile mail included: the engine bounds them (200 links, texts of 120
// characters), and what only the screen bounds is bounded here: an address or host of any length
// is shown cut, and every text from mail sits in its own direction run, so right-to-left marks in
// one cannot reorder the line around it.
import { useEffect, useState } from "preact/hooks";
import { Dialog, ProblemLine, Spinner } from "../components";
import type { AttachmentInfo, Shared, SharedFile, SharedLink } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { dateFormat } from "../lib/format";
import { AttachmentRow } from "./attachments";
import "./filesAndLinks.css";

type Loaded = { kind: "waiting" } | { kind: "failed"; message: string } | { kind: "shown"; shared: Shared };

/** The most characters of an address or host drawn in a row or tip. */
export const SHOWN_CHARS = 300;

const WEB_ADDRESS = /^https?:\/\//;

/** At most SHOWN_CHARS characters (code points), with "…" when cut. */
export function shownPart(text: string): string {
  if (text.length <= SHOWN_CHARS) return text;
  // One more character than is shown, at two code units each at most: enough to know whether to cut.
  const chars = Array.from(text.slice(0, (SHOWN_CHARS + 1) * 2));
  return chars.length <= SHOWN_CHARS ? text : `${chars.slice(0, SHOWN_CHARS).join("")}…`;
}

/** A link's second line: host, sender and short date joined by " · ". */
export function linkLine(link: Pick<SharedLink, "host" | "from" | "date">): string {
  const day = dateFormat("day", { month: "short", day: "numeric" }).format(new Date(link.date * 1000));
  return [shownPart(link.host), link.from, day].join(" · ");
}

function fileAttachment(file: SharedFile): AttachmentInfo {
  return { name: file.name, mime: file.mime, size: file.size, part: file.part, inline: false };
}

function LinkRow({ link }: { link: SharedLink }) {
  const title = link.text || shownPart(link.host);
  const content = (
    <>
      <bdi class="shared-link-title">{title}</bdi>
      <bdi class="shared-link-line">{linkLine(link)}</bdi>
    </>
  );
  return (
    <li class="shared-link">
      {WEB_ADDRESS.test(link.url) ? (
        <a class="shared-link-main" href={link.url} target="_blank" rel="noopener noreferrer" data-tip={shownPart(link.url)}>
          {content}
        </a>
      ) : (
        <span class="shared-link-main">{content}</span>
      )}
      {link.risky && <span class="pill pill-risk">{translate("Be careful")}</span>}
    </li>
  );
}

export function FilesAndLinksDialog({ accountId, threadId, close }: { accountId: number; threadId: string; close: () => void }) {
  const [loaded, setLoaded] = useState<Loaded>({ kind: "waiting" });
  useEffect(() => {
    let current = true;
    api.threadShared(accountId, threadId).then(
      (shared) => current && setLoaded({ kind: "shown", shared }),
      (failure) => current && setLoaded({ kind: "failed", message: messageOf(failure) }),
    );
    return () => {
      current = false;
    };
  }, [accountId, threadId]);

  let body;
  if (loaded.kind === "waiting") {
    body = (
      <p class="shared-waiting" role="status">
        <Spinner /> {translate("Looking through the conversation…")}
      </p>
    );
  } else if (loaded.kind === "failed") {
    body = <ProblemLine text={loaded.message} />;
  } else {
    const { files, links } = loaded.shared;
    body =
      files.length === 0 && links.length === 0 ? (
        <p class="shared-empty">{translate("No files or links in this conversation.")}</p>
      ) : (
        <>
          {files.length > 0 && (
            <section class="shared-section" aria-label={translate("Files")}>
              <h3 class="shared-heading">{translate("Files")}</h3>
              {files.map((file, i) => (
                <AttachmentRow key={`${file.message_id}-${file.part}-${i}`} messageId={file.message_id} attachment={fileAttachment(file)} index={file.part} />
              ))}
            </section>
          )}
          {links.length > 0 && (
            <section class="shared-section" aria-label={translate("Links")}>
              <h3 class="shared-heading">{translate("Links")}</h3>
              <ul class="shared-links">
                {links.map((link) => (
                  <LinkRow key={link.url} link={link} />
                ))}
              </ul>
            </section>
          )}
        </>
      );
  }

  return (
    <Dialog
      title={translate("Files and links")}
      subtitle={translate("Everything shared in this conversation")}
      width="m"
      class="files-and-links"
      close={close}
    >
      {body}
    </Dialog>
  );
}
