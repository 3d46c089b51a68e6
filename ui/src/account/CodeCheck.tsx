// The e-mailed code. When the address is one of this device's inboxes the code is also looked
// for in that inbox, so the user often never types it. Codes are never shown or logged here: a
// found one goes straight to the check.
import { useEffect, useRef, useState } from "preact/hooks";
import { ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";
import { CodeField, useResend } from "./CodeField";
import { useFocusedField } from "./focus";
import { WelcomeCard } from "./WelcomeCard";

/** How often the inbox is searched for the code while no check runs. */
export const CODE_SEARCH_MS = 3_000;

export function CodeCheck({ email, search, changed, back }: { email: string; search: boolean; changed: () => void; back: () => void }) {
  const [code, setCode] = useState("");
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const alive = useAlive();
  const field = useFocusedField();
  const { resending, resent, sendAgain } = useResend(() => api.authStart(email), setError);
  /** A check runs (typed or found): a second is dropped, and the search waits. */
  const verifying = useRef(false);
  const tried = useRef(new Set<string>());

  const verify = async (text: string, typed: boolean) => {
    if (verifying.current) return;
    verifying.current = true;
    if (typed) {
      setChecking(true);
      setError("");
    }
    try {
      await api.authVerify(email, text);
      if (alive.current) changed();
    } catch (e) {
      // A found code that fails says nothing: the message of the typed one stays.
      if (typed && alive.current) setError((e as CommandError).message);
    } finally {
      verifying.current = false;
      if (typed && alive.current) setChecking(false);
    }
  };

  useEffect(() => {
    if (!search) return;
    let stopped = false;
    let searching = false;
    const look = async () => {
      if (stopped || searching || verifying.current) return;
      searching = true;
      try {
        const found = (await api.findSigninCode(email)) as { code?: unknown } | null;
        const text = typeof found?.code === "string" ? found.code.trim() : "";
        if (!stopped && text !== "" && !tried.current.has(text) && !verifying.current) {
          tried.current.add(text);
          void verify(text, false);
        }
      } catch {
        // The search is a help only; the user can still type the code.
      } finally {
        searching = false;
      }
    };
    void look();
    const timer = setInterval(() => void look(), CODE_SEARCH_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [email, search]);

  const submit = (event: Event) => {
    event.preventDefault();
    if (verifying.current) return;
    tried.current.add(code.trim());
    void verify(code, true);
  };

  return (
    <WelcomeCard>
      <h1 class="welcome-title">{translate("Check your email")}</h1>
      <p class="welcome-intro">
        {translate("We sent a 6-digit code to")} <strong>{email}</strong>.
      </p>
      <form class="welcome-actions" onSubmit={submit}>
        <CodeField code={code} setCode={setCode} field={field} />
        <ProblemLine text={error} />
        {resent && <p class="fine-print">{translate("We sent a new code.")}</p>}
        <button type="submit" class="btn btn-primary btn-block" disabled={checking}>
          {checking && <Spinner />}
          {checking ? translate("Checking…") : translate("Continue")}
        </button>
        <div class="welcome-links">
          <button type="button" class="link-btn" disabled={resending} onClick={() => void sendAgain()}>
            {resending && <Spinner />}
            {translate("Send again")}
          </button>
          <button type="button" class="link-btn" onClick={back}>
            {translate("Change email")}
          </button>
        </div>
      </form>
    </WelcomeCard>
  );
}
