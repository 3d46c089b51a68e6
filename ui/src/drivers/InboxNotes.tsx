// The notes at the top of the list column about inboxes that stopped syncing: one per inbox that
// needs a new sign-in, one per inbox whose health reports a problem and no good sync for a day.
import { translate } from "../i18n";
import type { FrameApi } from "../frame/slots";
import { asHealth, staleInboxes } from "./figures";

export function InboxNotes({ frame }: { frame: FrameApi }) {
  const signIn = frame.accounts.filter((a) => frame.needsSignIn.has(a.id));
  const stale = staleInboxes(asHealth(frame.mailHealth), frame.needsSignIn);
  if (signIn.length === 0 && stale.length === 0) return null;
  return (
    <div class="inbox-notes">
      {signIn.map((a) => {
        const busy = frame.signingIn.has(a.id);
        return (
          <div class="inbox-note" role="status" key={`signin-${a.id}`} data-account={a.id}>
            <span>
              <strong>{a.email}</strong> {translate("needs you to sign in again.")}
            </span>
            <button type="button" class="btn btn-sm" disabled={busy} onClick={() => void frame.signInAgain(a.id)}>
              {busy ? translate("Finish in your browser…") : translate("Sign in again")}
            </button>
          </div>
        );
      })}
      {stale.map((i) => (
        <div class="inbox-note" role="status" key={`stale-${i.account_id}`} data-account={i.account_id}>
          <span>
            <strong>{i.email}</strong> {translate("isn't refreshing, so you may be missing new mail.")}
          </span>
          <button type="button" class="btn btn-sm" onClick={() => frame.openSettings("mail")}>
            {translate("See why")}
          </button>
        </div>
      ))}
    </div>
  );
}
