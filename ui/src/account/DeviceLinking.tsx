// A device signed in to an account that already has a vault: another device of the account
// allows it after comparing a number, or the recovery key opens the vault here. Start fresh is
// the way out for a user who has neither.
import { useEffect, useState } from "preact/hooks";
import { ConfirmDialog, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";
import { bookedText, freshDate, freshOpen, type LinkState, linkStateOf } from "./logic";
import { useFocusedField } from "./focus";
import { useAction } from "./useAction";
import { WelcomeCard } from "./WelcomeCard";

/** How often the link status is asked while this screen shows. */
export const LINK_POLL_MS = 2_000;

interface Booked {
  state: string;
  due_at?: number | null;
}

export function DeviceLinking({ email, changed }: { email: string; changed: () => void }) {
  const [link, setLink] = useState<LinkState | null>(null);
  const [asked, setAsked] = useState(false);
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const [booked, setBooked] = useState<Booked | null>(null);
  const [error, setError] = useState("");
  const alive = useAlive();

  useEffect(() => {
    let stopped = false;
    let asking = false;
    const poll = async () => {
      if (stopped || asking) return;
      asking = true;
      try {
        const answer = (await api.linkStatus()) as { state?: string; number?: unknown; other_devices?: unknown; fresh_after?: unknown } | null;
        if (stopped) return;
        if (answer?.state === "linking") setLink(linkStateOf(answer));
        // Allowed, signed out or started afresh elsewhere: the root shows what fits now (and
        // while this screen still shows, the next answer tells it again).
        else changed();
      } catch {
        // The poll tries again; nothing of it is shown.
      } finally {
        asking = false;
        if (!stopped) setAsked(true);
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), LINK_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);

  if (booked) {
    return (
      <WelcomeCard logo={false}>
        <h1 class="welcome-title">{translate("Start fresh is booked")}</h1>
        <p class="welcome-intro">{bookedText(booked.state, booked.due_at, Date.now())}</p>
        <button type="button" class="btn btn-secondary btn-block" onClick={() => setBooked(null)}>
          {translate("Go back")}
        </button>
      </WelcomeCard>
    );
  }

  const cancel = async () => {
    setError("");
    try {
      await api.signOut();
      if (alive.current) changed();
    } catch (e) {
      if (alive.current) setError((e as CommandError).message);
    }
  };
  const cancelButton = (
    <button type="button" class="btn btn-ghost btn-block" onClick={() => void cancel()}>
      {translate("Cancel")}
    </button>
  );

  if (!asked) {
    return (
      <WelcomeCard logo={false}>
        <p class="welcome-intro busy-line">
          <Spinner />
          {translate("Signing in…")}
        </p>
      </WelcomeCard>
    );
  }

  // A first request that failed shows the waiting screen; the next answer fills it in.
  const shown = link ?? linkStateOf({});
  const noOther = shown.otherDevices === 0;
  return (
    <WelcomeCard logo={false}>
      {noOther ? (
        <>
          <h1 class="welcome-title">{translate("Welcome back")}</h1>
          <p class="welcome-intro">{translate("Signed in as {0}. Enter your recovery key and all your inboxes will appear here.", { 0: email })}</p>
        </>
      ) : (
        <>
          <h1 class="welcome-title">{translate("Allow this device")}</h1>
          <p class="welcome-intro">{translate("Open Velmio on a device you already use and tap Allow. Your inboxes then appear here.")}</p>
          <p>{translate("Your other device shows the same number, so you know it's this one.")}</p>
          <div class="number-box selectable" role="textbox" aria-readonly="true" aria-label={translate("Number your other device shows")}>
            {shown.number ?? "······"}
          </div>
          {shown.number === null && (
            <p class="fine-print busy-line">
              <Spinner />
              {translate("Waiting for one of your devices to come online…")}
            </p>
          )}
          {!recoveryOpen && (
            <button type="button" class="link-btn" onClick={() => setRecoveryOpen(true)}>
              {translate("No other device? Use your recovery key")}
            </button>
          )}
        </>
      )}
      {(noOther || recoveryOpen) && <RecoveryForm changed={changed} freshAfter={shown.freshAfter} booked={setBooked} />}
      <ProblemLine text={error} />
      {cancelButton}
    </WelcomeCard>
  );
}

function RecoveryForm({ changed, freshAfter, booked }: { changed: () => void; freshAfter: number; booked: (b: Booked) => void }) {
  const [key, setKey] = useState("");
  const [confirming, setConfirming] = useState(false);
  const { busy, error, setError, run, alive } = useAction();
  const field = useFocusedField();

  const submit = (event: Event) => {
    event.preventDefault();
    void run(async (shown) => {
      await api.linkWithRecovery(key);
      if (shown.current) changed();
    });
  };

  const startFresh = async () => {
    setConfirming(false);
    setError("");
    try {
      const answer = (await api.startFresh()) as Booked | null;
      if (!alive.current) return;
      if (answer?.state === "fresh_booked" || answer?.state === "fresh_waiting") booked(answer);
      else changed();
    } catch (e) {
      if (alive.current) setError((e as CommandError).message);
    }
  };

  return (
    <form class="welcome-actions" onSubmit={submit}>
      <label class="field">
        <span>{translate("Recovery key")}</span>
        <input
          ref={field}
          class="input"
          required
          autoFocus
          autoCapitalize="off"
          autoCorrect="off"
          spellcheck={false}
          autoComplete="off"
          value={key}
          onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <ProblemLine text={error} />
      <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
        {busy && <Spinner />}
        {busy ? translate("Checking…") : translate("Use recovery key")}
      </button>
      {freshOpen(freshAfter, Date.now()) ? (
        <button type="button" class="link-btn" onClick={() => setConfirming(true)}>
          {translate("Lost your key? Start fresh")}
        </button>
      ) : (
        <p class="fine-print">
          {translate("Lost your key? Because another of your devices was used recently, you can start fresh from {date}.", { date: freshDate(freshAfter) })}
        </p>
      )}
      {confirming && (
        <ConfirmDialog
          danger
          title={translate("Start fresh?")}
          body={translate(
            "This permanently erases your saved list of inboxes and your settings. Your email isn't touched, because it stays with your email provider. You'll reconnect each inbox with its password and get a new recovery key. Your old key will stop working, and any other devices on this account will be removed.",
          )}
          confirmLabel={translate("Yes, start fresh")}
          keepLabel={translate("Go back")}
          confirm={() => void startFresh()}
          keep={() => setConfirming(false)}
        />
      )}
    </form>
  );
}
