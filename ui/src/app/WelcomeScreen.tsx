// The first screen of a device without a service account and without inboxes: the connect card
// with the welcome words. (The service-account sign-in screens join it later.)
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { ProblemLine, ProviderLogo } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import type { Account } from "../generated/records";
import { connectView } from "./lazyParts";

/** The shared full-window layout of the sign-in screens: a drag strip and a centred card. */
export function WelcomeCard({ children, foot, logo = true }: { children?: ComponentChildren; foot?: ComponentChildren; logo?: boolean }) {
  return (
    <div class="welcome">
      <div class="welcome-drag" data-drag-region="" />
      <div class="welcome-card">
        {logo && <ProviderLogo />}
        {children}
      </div>
      {foot && <div class="welcome-foot">{foot}</div>}
    </div>
  );
}

export function WelcomeScreen({ changed }: { changed: () => void }) {
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    api.listAccounts().then(
      (list: Account[]) => setAccounts(Array.isArray(list) ? list : []),
      (e: unknown) => setError((e as CommandError).message),
    );
  }, []);

  if (error) {
    return (
      <WelcomeCard>
        <ProblemLine text={error} />
      </WelcomeCard>
    );
  }
  if (accounts === null) return null;

  return (
    <connectView.View
      title={translate("Welcome to Velmio")}
      intro={translate("Connect the inbox you use and your mail opens right away. It stays on this device, and there's no account to make.")}
      added={(account) => {
        // The first sync starts at once; its outcome shows in the frame, not here.
        api.sync(account.id).catch(() => {});
        changed();
      }}
    />
  );
}
