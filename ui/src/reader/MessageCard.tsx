// One message of a conversation: collapsed to a line, or open with its header, its notes about
// pictures and trackers, its content and its attachments. The card fetches its own body once.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Forward, Reply, ReplyAll } from "lucide-preact";
import { Avatar, ConfirmDialog, IconButton } from "../components";
import { translate } from "../i18n";
import { DueDateCard } from "../later/DueDateCard";
import { api, copyText, formatNumber, fullDate } from "../lib";
import { toCommandError } from "../lib/errors";
import { AT_ONCE_CHARS, MessageFrame, messageFacts, messageFactsInSlices, plainHasQuotedPart, shownBody, type MessageFacts } from "../message";
import { AttachmentRow } from "./attachments";
import { InvitationCard } from "./InvitationCard";
import { OriginalMessageDialog } from "./OriginalMessageDialog";
import { PgpNote } from "./PgpNote";
import type { Addr, Body, MessageDetail } from "./types";

export const COPIED_TIP_MS = 1500;
const SNIPPET_CHARS = 140;

export interface MessageCardProps {
  message: MessageDetail;
  startOpen: boolean;
  /** The sender's picture may show in the avatar (outside Spam, risk 0). */
  showPicture?: boolean;
  /** The sender is a picture sender. */
  trustedSender?: boolean;
  /** Changes the sender's trust; absent in Spam and for a sender without an address. */
  onTrustSender?: (allowed: boolean) => void;
  inJunk?: boolean;
  /** The remote_images setting. */
  remoteImages?: string;
  /** The find text (trimmed, lower-cased); a matching card opens and shows its quote. */
  find?: string;
  keyFacts?: boolean;
  /** The assistant's translation of this message, shown above its content. */
  translated?: string;
  /** Hears each fetched body, so the conversation can search it. */
  onBody?: (id: number, body: Body) => void;
  /** The due-date card snoozed the conversation. */
  onDueSnoozed?: () => void;
  /** Starts a reply, reply to all or forward of this message. */
  onCompose?: (mode: "reply" | "reply_all" | "forward") => void;
  /** The warnings' "Mark as spam" (outside Spam). */
  onSpam?: () => void;
  /** The warnings' "Not spam" in Spam, "It's fine" elsewhere: the verdict is cleared. */
  onNotSpam?: () => void;
  /** Leaves the message's mailing list; with it (and a way out) the header offers "Unsubscribe". */
  onUnsubscribe?: () => void;
}

/** A sender's name, else the address, else "(unknown sender)". */
export function senderName(from: Addr): string {
  return from.name || from.address || translate("(unknown sender)");
}

/** Whether a message's subject, sender or body text holds the find text. */
export function messageMatches(message: MessageDetail, body: Body | null | undefined, find: string): boolean {
  if (!find) return false;
  const from = message.from.name || message.from.address;
  return [message.subject, from, body?.text ?? ""].some((t) => t.toLowerCase().includes(find));
}

/** The first 140 characters of the body text with runs of white space made single blanks. */
export function snippetOf(text: string | null | undefined): string {
  return (text ?? "").replace(/\s+/g, " ").trim().slice(0, SNIPPET_CHARS);
}

export function CopyAddressButton({ address }: { address: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const label = translate("Copy {0}").replace("{0}", address);
  return (
    <button
      type="button"
      class="copy-address"
      aria-label={label}
      data-tip={copied ? translate("Copied") : label}
      data-tip-now={copied ? "" : undefined}
      onClick={(event) => {
        event.stopPropagation();
        void copyText(address).then(
          () => {
            setCopied(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_TIP_MS);
          },
          () => {},
        );
      }}
    >
      {address}
    </button>
  );
}

/** How many recipients of one line show before "and N more". */
export const RECIPIENTS_SHOWN = 10;

/** One recipient line: the first ones, then "and N more", which shows the rest. */
function AddressList({ list }: { list: Addr[] }) {
  const [all, setAll] = useState(false);
  const shown = all ? list : list.slice(0, RECIPIENTS_SHOWN);
  const more = list.length - shown.length;
  return (
    <>
      {shown.map((a, i) => (
        <span key={i}>
          {i > 0 && ", "}
          {a.address ? <CopyAddressButton address={a.address} /> : <bdi>{a.name}</bdi>}
        </span>
      ))}
      {more > 0 && (
        <>
          {" "}
          <button type="button" class="recipients-more" onClick={() => setAll(true)}>
            {translate("and {n} more", { n: formatNumber(more) })}
          </button>
        </>
      )}
    </>
  );
}

type Fetched = { body: Body } | { problem: string };

/**
 * The card's facts about the HTML it draws: at once for a small body, else in slices after the
 * card has drawn (null until then), cancelled when the card goes or the HTML changes.
 */
function useFacts(html: string | null): MessageFacts | null {
  const atOnce = html !== null && html.length <= AT_ONCE_CHARS;
  const now = useMemo(() => (html !== null && atOnce ? messageFacts(html) : null), [html]);
  const [sliced, setSliced] = useState<{ html: string; facts: MessageFacts } | null>(null);
  useEffect(() => {
    if (html === null || atOnce) return;
    const cancel = new AbortController();
    messageFactsInSlices(html, cancel.signal).then(
      (facts) => setSliced({ html, facts }),
      () => {},
    );
    return () => cancel.abort();
  }, [html]);
  if (atOnce) return now;
  return sliced !== null && sliced.html === html ? sliced.facts : null;
}

export function MessageCard({
  message,
  startOpen,
  showPicture = false,
  trustedSender = false,
  onTrustSender,
  inJunk = false,
  remoteImages,
  find = "",
  keyFacts = false,
  translated,
  onBody,
  onDueSnoozed,
  onCompose,
  onSpam,
  onNotSpam,
  onUnsubscribe,
}: MessageCardProps) {
  const [open, setOpen] = useState(startOpen);
  const [fetched, setFetched] = useState<Fetched | null>(null);
  const [ownShow, setOwnShow] = useState(false);
  const [showQuote, setShowQuote] = useState(false);
  const [original, setOriginal] = useState(false);
  const [askingUnsubscribe, setAskingUnsubscribe] = useState(false);
  const asked = useRef(false);

  const body: Body | null = message.body ?? (fetched && "body" in fetched ? fetched.body : null);
  const problem = !message.body && fetched && "problem" in fetched ? fetched.problem : null;
  const matches = find !== "" && messageMatches(message, body, find);
  const expanded = open || matches;

  // The body is fetched once, the first time the card is open (or matches a find) without one.
  useEffect(() => {
    if (!expanded || message.body || asked.current) return;
    asked.current = true;
    api.fetchBody(message.id).then(
      (got: Body) => {
        setFetched({ body: got });
        onBody?.(message.id, got);
      },
      (failure: unknown) => setFetched({ problem: toCommandError(failure).message }),
    );
  }, [expanded, message.id, message.body]);

  // A sender who stops being trusted takes the card's own "Show pictures" with them.
  const wasTrusted = useRef(trustedSender);
  useEffect(() => {
    if (wasTrusted.current && !trustedSender) setOwnShow(false);
    wasTrusted.current = trustedSender;
  }, [trustedSender]);

  // An over-large body is drawn as a cut; the facts are about what is drawn.
  const shown = useMemo(() => shownBody(body?.html, body?.text), [body]);
  const html = shown.html;
  const facts = useFacts(expanded ? html : null);
  const risky = message.risk > 0;
  const canTrust = !!onTrustSender;
  const picturesShown = ownShow || (!risky && (trustedSender || (remoteImages === "always" && canTrust)));
  const held = expanded && !!facts?.hasRemoteImages && !picturesShown;
  const trackers = expanded && facts ? facts.trackers : [];
  const trackerKey = trackers.join("\n");

  useEffect(() => {
    if (held) api.noteImagesHeld(message.id).catch(() => {});
  }, [held, message.id]);
  useEffect(() => {
    if (trackers.length > 0) api.noteTrackers(message.id, trackers).catch(() => {});
  }, [trackerKey, message.id]);

  const from = message.from;
  const name = senderName(from);

  if (!expanded) {
    return (
      <article class="message-card message-card-collapsed" data-message={message.id}>
        <button type="button" class="message-card-line" onClick={() => setOpen(true)}>
          <Avatar name={name} address={showPicture ? from.address : undefined} size="s" />
          <span class="message-card-sender">{name}</span>
          <span class="message-card-snippet">{snippetOf(body?.text)}</span>
          <span class="message-card-date">{message.date ? fullDate(message.date) : ""}</span>
        </button>
      </article>
    );
  }

  const text = shown.text;
  const hasQuoted = html ? !!facts?.hasQuotedPart : plainHasQuotedPart(text);
  const hideQuoted = hasQuoted && !showQuote && find === "";
  const warnings = message.warnings;
  const attachments = (body?.attachments ?? []).map((a, index) => ({ a, index })).filter(({ a }) => !a.inline);
  const { to, cc, bcc } = message;
  const linksCleaned = facts?.linksCleaned ?? 0;

  return (
    <article class="message-card message-card-open" data-message={message.id}>
      <header class="message-card-head">
        <button type="button" class="message-card-sender-area" data-tip={translate("Collapse")} onClick={() => setOpen(false)}>
          <Avatar name={name} address={showPicture && !inJunk && !risky ? from.address : undefined} size="m" />
          <span class="message-card-who">
            {from.name ? (
              <>
                <strong>
                  <bdi>{from.name}</bdi>
                </strong>{" "}
                {from.address && <CopyAddressButton address={from.address} />}
              </>
            ) : from.address ? (
              <CopyAddressButton address={from.address} />
            ) : (
              <strong>
                <bdi>{name}</bdi>
              </strong>
            )}
          </span>
        </button>
        {message.can_unsubscribe && onUnsubscribe && (
          <button type="button" class="message-card-unsubscribe" onClick={() => setAskingUnsubscribe(true)}>
            {translate("Unsubscribe")}
          </button>
        )}
        <div class="message-card-to">
          {translate("To")} {to.length > 0 ? <AddressList list={to} /> : translate("(not listed)")}
          {cc.length > 0 && (
            <>
              {", cc "}
              <AddressList list={cc} />
            </>
          )}
          {bcc.length > 0 && (
            <>
              {", bcc "}
              <AddressList list={bcc} />
            </>
          )}
        </div>
        <div class="message-card-date">{message.date ? fullDate(message.date) : ""}</div>
        {onCompose && (
          <span class="message-card-replies">
            <IconButton small icon={Reply} label={translate("Reply to this message")} action={() => onCompose("reply")} />
            <IconButton small icon={ReplyAll} label={translate("Reply all to this message")} action={() => onCompose("reply_all")} />
            <IconButton small icon={Forward} label={translate("Forward this message")} action={() => onCompose("forward")} />
          </span>
        )}
        <button type="button" class="btn btn-sm btn-ghost" onClick={() => setOriginal(true)}>
          {translate("Show original")}
        </button>
      </header>
      {problem !== null ? (
        <p class="message-card-problem" role="alert">
          {problem}
        </p>
      ) : body === null ? (
        <p class="list-loading" role="status">
          {translate("Loading")}
        </p>
      ) : (
        <>
          {warnings.length > 0 && (
            <div class="message-card-warning" role="alert">
              <strong>
                {inJunk ? translate("Why this is in Spam") : message.risk === 2 ? translate("This looks like spam") : translate("Be careful with this email")}
              </strong>
              {warnings.map((w, i) => (
                <div key={i}>{w}</div>
              ))}
              {(onSpam || onNotSpam) && (
                <div class="message-card-warning-actions">
                  {!inJunk && onSpam && (
                    <button type="button" class="btn btn-sm btn-secondary" onClick={() => onSpam()}>
                      {translate("Mark as spam")}
                    </button>
                  )}
                  {onNotSpam && (
                    <button type="button" class="btn btn-sm btn-secondary" onClick={() => onNotSpam()}>
                      {inJunk ? translate("Not spam") : translate("It's fine")}
                    </button>
                  )}
                </div>
              )}
            </div>
          )}
          {message.due_at != null && <DueDateCard message={message} snoozed={onDueSnoozed} />}
          <InvitationCard messageId={message.id} attachments={body.attachments} />
          {facts?.hasRemoteImages && !picturesShown && (
            <div class="message-card-note" data-note="pictures">
              <span>{translate("Pictures are hidden, so the sender can't tell you opened this.")}</span>
              <button
                type="button"
                class="btn btn-sm btn-secondary"
                onClick={() => {
                  setOwnShow(true);
                  if (!risky && onTrustSender) onTrustSender(true);
                }}
              >
                {translate("Show pictures")}
              </button>
            </div>
          )}
          {trackers.length > 0 && (
            <div class="message-card-note" data-note="trackers" data-tip={translate("Known trackers stay blocked even if you show the pictures")}>
              {translate("Blocked a tracker from {who}").replace("{who}", trackers.join(", "))}
            </div>
          )}
          {body?.pgp && <PgpNote pgp={body.pgp} />}
          {linksCleaned > 0 && (
            <div
              class="message-card-note"
              data-note="links"
              data-tip={translate("Links still go to the same page. The codes only told the sender who clicked, in which email.")}
            >
              {linksCleaned === 1
                ? translate("Removed tracking codes from 1 link")
                : translate("Removed tracking codes from {n} links").replace("{n}", String(linksCleaned))}
            </div>
          )}
          {translated !== undefined && (
            <section class="message-card-translation" aria-label={translate("Translation")}>
              <div class="message-card-label">{translate("Translation")}</div>
              <p class="selectable">{translated}</p>
            </section>
          )}
          {shown.cut && (
            <div class="message-card-note" data-note="cut">
              <span>{translate("This email is too large to show here in full.")}</span>
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => setOriginal(true)}>
                {translate("Show the original")}
              </button>
            </div>
          )}
          <MessageFrame html={html ?? undefined} text={text} showImages={picturesShown} hideQuoted={hideQuoted} highlight={find} keyFacts={keyFacts} />
          {facts?.hasRemoteImages && trustedSender && canTrust && remoteImages !== "always" && (
            <div class="message-card-note" data-note="trusted">
              <span>{translate("Pictures from this sender are always shown.")}</span>
              <button
                type="button"
                class="btn btn-sm btn-ghost"
                onClick={() => {
                  setOwnShow(false);
                  onTrustSender?.(false);
                }}
              >
                {translate("Stop showing them")}
              </button>
            </div>
          )}
          {hasQuoted && (
            <button type="button" class="btn btn-sm btn-ghost message-card-quote" onClick={() => setShowQuote((s) => !s)}>
              {showQuote ? translate("Hide the earlier messages") : translate("Show the earlier messages")}
            </button>
          )}
          {attachments.length > 0 && (
            <section class="message-card-attachments" aria-label={translate("Attachments")}>
              <div class="message-card-label">{translate("Attachments")}</div>
              {attachments.map(({ a, index }) => (
                <AttachmentRow key={index} messageId={message.id} attachment={a} index={index} />
              ))}
            </section>
          )}
        </>
      )}
      {original && <OriginalMessageDialog message={message} onClose={() => setOriginal(false)} />}
      {askingUnsubscribe && (
        <ConfirmDialog
          title={translate("Unsubscribe from {name}?", { name })}
          body={translate("This tells the sender to stop emailing this address.")}
          confirmLabel={translate("Yes, unsubscribe")}
          keepLabel={translate("Stay subscribed")}
          keep={() => setAskingUnsubscribe(false)}
          confirm={() => {
            setAskingUnsubscribe(false);
            onUnsubscribe?.();
          }}
        />
      )}
    </article>
  );
}
