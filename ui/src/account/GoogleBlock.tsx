// "Continue with Google" on the sign-in screen: shown only when the account server offers it.
// While the browser is open the button gives way to a tip with a way to cancel.
import { useEffect, useState } from "preact/hooks";
import { Spinner } from "../components";
import { GoogleG } from "../connect/GoogleMark";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";

export function GoogleBlock({ changed, failed }: { changed: () => void; failed: (message: string) => void }) {
  const [offered, setOffered] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const alive = useAlive();

  useEffect(() => {
    api.authOptions().then(
      (o) => alive.current && setOffered(o?.google === true),
      () => {},
    );
  }, []);

  if (!offered) return null;

  const signIn = async () => {
    setWaiting(true);
    failed("");
    try {
      await api.googleSignIn();
      if (alive.current) changed();
    } catch (e) {
      const failure = e as CommandError;
      // A cancelled sign-in is the user's own doing: the button simply comes back.
      if (alive.current && failure.code !== "cancelled") failed(failure.message);
    } finally {
      if (alive.current) setWaiting(false);
    }
  };

  return (
    <>
      {waiting ? (
        <div class="tip">
          <Spinner />
          {translate("Finish signing in with Google in your browser.")}{" "}
          <button type="button" class="link-btn" onClick={() => void api.googleCancel().catch(() => {})}>
            {translate("Cancel")}
          </button>
        </div>
      ) : (
        <button type="button" class="btn btn-lg btn-secondary btn-block" onClick={() => void signIn()}>
          <GoogleG />
          {translate("Continue with Google")}
        </button>
      )}
      <div class="divider">{translate("or")}</div>
    </>
  );
}
