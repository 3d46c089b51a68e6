// Signing in to the service account with an address: a code is e-mailed to it.
import { useState } from "preact/hooks";
import { ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib";
import { GoogleBlock } from "./GoogleBlock";
import { useFocusedField } from "./focus";
import { useAction } from "./useAction";
import { WelcomeCard } from "./WelcomeCard";

export function EmailSignIn({ sent, changed, back }: { sent: (email: string) => void; changed: () => void; back?: () => void }) {
  const [email, setEmail] = useState("");
  const { busy, error, setError, run } = useAction();
  const field = useFocusedField();

  const submit = (event: Event) => {
    event.preventDefault();
    void run(async (alive) => {
      await api.authStart(email);
      if (alive.current) sent(email);
    });
  };

  return (
    <WelcomeCard back={back}>
      <h1 class="welcome-title">{translate("Sign in to Velmio")}</h1>
      <p class="welcome-intro">{translate("One account keeps all your inboxes together on your devices. There is no password to remember.")}</p>
      <GoogleBlock changed={changed} failed={setError} />
      <form class="welcome-actions" onSubmit={submit}>
        <label class="field">
          <span>{translate("Email address")}</span>
          <input
            ref={field}
            class="input"
            type="email"
            required
            autoFocus
            autoComplete="off"
            placeholder="you@company.com"
            value={email}
            onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <p class="fine-print">{translate("We'll email you a code. Any address works, but one only you read is best.")}</p>
        <ProblemLine text={error} />
        <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
          {busy && <Spinner />}
          {busy ? translate("Sending…") : translate("Email me a code")}
        </button>
      </form>
    </WelcomeCard>
  );
}
