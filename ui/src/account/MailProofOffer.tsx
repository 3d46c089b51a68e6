// A device with an inbox but no service account: the offer to make the account with that inbox's
// address, proved by the inbox's own sign-in where the server accepts it, else by an e-mailed code.
import { Avatar, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib";
import { useAction } from "./useAction";
import { WelcomeCard } from "./WelcomeCard";

export function MailProofOffer({
  address,
  sent,
  changed,
  otherEmail,
  notNow,
}: {
  address: string;
  sent: (email: string) => void;
  changed: () => void;
  otherEmail: () => void;
  notNow?: () => void;
}) {
  const { busy, error, run } = useAction();

  const go = () =>
    run(async (alive) => {
      const answer = (await api.authWithMailSignIn(address)) as { signed_in?: boolean } | null;
      if (!alive.current) return;
      if (answer?.signed_in === true) {
        changed();
        return;
      }
      await api.authStart(address);
      if (alive.current) sent(address);
    });

  return (
    <WelcomeCard>
      <h1 class="welcome-title">{translate("Use Velmio on your other devices")}</h1>
      <p class="welcome-intro">
        {translate(
          "A free Velmio account brings your inboxes and settings to your other devices, and lets you work with a team. They're locked on this device first, so not even Velmio can read them.",
        )}
      </p>
      <div class="address-chip">
        <Avatar name={address} address={address} size="s" />
        <span>{address}</span>
      </div>
      <p class="fine-print">{translate("There's no password: you sign in with this email. If other people read this inbox, one only you read is a better choice.")}</p>
      <ProblemLine text={error} />
      <div class="welcome-actions">
        <button type="button" class="btn btn-primary btn-block" disabled={busy} onClick={() => void go()}>
          {busy && <Spinner />}
          {busy ? translate("One moment…") : translate("Continue with this email")}
        </button>
        <button type="button" class="btn btn-secondary btn-block" disabled={busy} onClick={otherEmail}>
          {translate("Use a different email")}
        </button>
        {notNow && (
          <button type="button" class="btn btn-ghost btn-block" disabled={busy} onClick={notNow}>
            {translate("Not now")}
          </button>
        )}
      </div>
    </WelcomeCard>
  );
}
