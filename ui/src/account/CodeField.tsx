// The e-mailed code's field and its "Send again", shared by the sign-in and the account deletion.
import type { RefObject } from "preact";
import { useState } from "preact/hooks";
import { translate } from "../i18n";
import type { CommandError } from "../lib";
import { useAlive } from "../settings/useAlive";

export function CodeField({ code, setCode, field }: { code: string; setCode: (text: string) => void; field: RefObject<HTMLInputElement> }) {
  return (
    <label class="field">
      <span>{translate("Code")}</span>
      <input
        ref={field}
        class="input code-input"
        required
        placeholder="000000"
        inputMode="numeric"
        autoComplete="one-time-code"
        value={code}
        onInput={(e) => setCode((e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

/** "Send again": asks for a new code; `resent` says so afterwards, a failure goes to `failed`. */
export function useResend(send: () => Promise<unknown>, failed: (message: string) => void) {
  const [resending, setResending] = useState(false);
  const [resent, setResent] = useState(false);
  const alive = useAlive();
  const sendAgain = async () => {
    setResending(true);
    setResent(false);
    failed("");
    try {
      await send();
      if (alive.current) setResent(true);
    } catch (e) {
      if (alive.current) failed((e as CommandError).message);
    } finally {
      if (alive.current) setResending(false);
    }
  };
  return { resending, resent, sendAgain };
}
