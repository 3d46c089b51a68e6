// The card inside an expanded message that carries a meeting invitation: what and when, who
// invites, and the three answers; or, for a cancellation, the way to take it off the calendar.
import { useEffect, useState } from "preact/hooks";
import { CalendarDays } from "lucide-preact";
import { Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { calendarApi } from "../lib";
import { useBusyRun } from "../lib/useBusyRun";
import { dateFormat } from "../lib/format";
import type { InviteInfo } from "../generated/records";
import type { AttachmentInfo } from "./types";

export type Invitation = InviteInfo;

/** Whether the message may carry an invitation worth asking the engine about. */
export function mayCarryInvitation(attachments: readonly AttachmentInfo[]): boolean {
  if (attachments.length === 0) return true;
  return attachments.some((a) => {
    const mime = a.mime.toLowerCase();
    return mime.includes("calendar") || mime.includes("ics") || a.name.toLowerCase().endsWith(".ics");
  });
}

/** The engine's answer as an invitation; anything else (null included) is none. */
function asInvitation(got: unknown): Invitation | null {
  if (typeof got !== "object" || got === null) return null;
  const i = got as Partial<Invitation>;
  return typeof i.title === "string" && Number.isFinite(i.starts) && Number.isFinite(i.ends) ? (got as Invitation) : null;
}

/** When it happens: the UTC date of an all-day event, else the local start and end. */
export function invitationTime(invite: Pick<Invitation, "starts" | "ends" | "all_day">): string {
  if (invite.all_day) {
    return dateFormat("inviteDay", { dateStyle: "full", timeZone: "UTC" }).format(new Date(invite.starts * 1000));
  }
  const start = dateFormat("inviteStart", { dateStyle: "full", timeStyle: "short" }).format(new Date(invite.starts * 1000));
  const end = dateFormat("inviteEnd", { hour: "numeric", minute: "2-digit" }).format(new Date(invite.ends * 1000));
  return `${start} – ${end}`;
}

const answers = () =>
  [
    { status: "accept", partstat: "ACCEPTED", label: translate("Yes") },
    { status: "maybe", partstat: "TENTATIVE", label: translate("Maybe") },
    { status: "decline", partstat: "DECLINED", label: translate("No") },
  ] as const;

export function InvitationCard({ messageId, attachments }: { messageId: number; attachments: readonly AttachmentInfo[] }) {
  const asks = mayCarryInvitation(attachments);
  const [invite, setInvite] = useState<Invitation | null>(null);
  const [pressed, setPressed] = useState<string | null>(null);
  const { busy, problem, run } = useBusyRun();
  const [note, setNote] = useState<string | null>(null);
  const [removed, setRemoved] = useState(false);

  useEffect(() => {
    if (!asks) return;
    let live = true;
    calendarApi
      .invite(messageId)
      .then((got) => {
        if (!live) return;
        const found = asInvitation(got);
        setInvite(found);
        setPressed(found?.my_status ?? null);
      })
      .catch(() => live && setInvite(null));
    return () => {
      live = false;
    };
  }, [messageId, asks]);

  if (!asks || !invite) return null;

  const answer = (status: string) =>
    run(async () => {
      const got = await calendarApi.respond(messageId, status);
      setPressed(got.status);
      setNote(got.warnings[0] ?? null);
    });
  const remove = () =>
    run(async () => {
      await calendarApi.cancelled(messageId);
      setRemoved(true);
    });

  const organiser = invite.organizer;
  return (
    <div class="due-card invitation-card" data-note="invitation">
      <Icon icon={CalendarDays} size="s" />
      <div class="due-card-main">
        <strong class="invitation-card-title">{invite.title}</strong>
        <div class="invitation-card-time">{invitationTime(invite)}</div>
        {invite.location && <div class="invitation-card-location">{invite.location}</div>}
        {organiser && (
          <div class="invitation-card-from">
            {translate("From")} <bdi>{organiser}</bdi>
            {invite.organizer_address && invite.organizer_address !== organiser && <> (<bdi>{invite.organizer_address}</bdi>)</>}
          </div>
        )}
        {invite.other_sender && (
          <p class="invitation-card-warning" role="note">
            {translate("This email didn't come from the organiser's address. Only answer if you were expecting it.")}
          </p>
        )}
        {!invite.can_answer ? (
          <p class="invitation-card-warning" role="note">
            {translate("This email looks suspicious, so it can't be answered from here.")}
          </p>
        ) : invite.cancelled ? (
          <div class="due-card-actions">
            <span>{translate("This was called off.")}</span>
            {removed ? (
              <span class="due-card-done" role="status">
                {translate("Removed from your calendar.")}
              </span>
            ) : (
              <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => void remove()}>
                {translate("Remove from calendar")}
              </button>
            )}
          </div>
        ) : (
          <div class="due-card-actions" role="group">
            {answers().map((a) => (
              <button
                key={a.status}
                type="button"
                class={`btn btn-sm ${pressed === a.partstat ? "btn-primary" : "btn-secondary"}`}
                aria-pressed={pressed === a.partstat}
                disabled={busy}
                onClick={() => void answer(a.status)}
              >
                {a.label}
              </button>
            ))}
            {busy && <Spinner />}
          </div>
        )}
        {note && (
          <p class="due-card-done" role="status">
            {note}
          </p>
        )}
        {problem && (
          <p class="due-card-problem" role="alert">
            {problem}
          </p>
        )}
      </div>
    </div>
  );
}
