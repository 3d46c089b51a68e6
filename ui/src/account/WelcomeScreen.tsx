// The welcome screen of a device signed out of the service account: the connect card with the
// welcome words when it has no inbox, the offer to use its first inbox's address when it has one,
// the e-mail sign-in and the code check.
import { useEffect, useState } from "preact/hooks";
import { ProblemLine } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { lazyView } from "../lib/lazyView";
import type { ConnectInbox } from "../connect/ConnectInbox";
import type { Account } from "../generated/records";
import type { ComponentProps } from "preact";
import { CodeCheck } from "./CodeCheck";
import { EmailSignIn } from "./EmailSignIn";
import { MailProofOffer } from "./MailProofOffer";
import { sameAddress } from "./logic";
import { WelcomeCard } from "./WelcomeCard";

const connectView = lazyView<ComponentProps<typeof ConnectInbox>>(() => import("../connect/ConnectInbox").then((m) => m.ConnectInbox));

export function WelcomeScreen({ changed, notNow }: { changed: () => void; notNow?: () => void }) {
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [error, setError] = useState("");
  const [step, setStep] = useState<"start" | "signin">("start");
  const [sentTo, setSentTo] = useState<string | null>(null);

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
  const hasInbox = accounts.length > 0;

  if (sentTo !== null) {
    return (
      <CodeCheck
        email={sentTo}
        search={accounts.some((a) => sameAddress(a.email, sentTo))}
        changed={changed}
        back={() => {
          setSentTo(null);
          setStep(hasInbox ? "start" : "signin");
        }}
      />
    );
  }
  if (step === "signin") return <EmailSignIn sent={setSentTo} changed={changed} back={() => setStep("start")} />;
  if (hasInbox) {
    return <MailProofOffer address={accounts[0]!.email} sent={setSentTo} changed={changed} otherEmail={() => setStep("signin")} notNow={notNow} />;
  }

  return (
    <connectView.View
      title={translate("Welcome to Velmio")}
      intro={translate("Connect the inbox you use and your mail opens right away. It stays on this device, and there's no account to make.")}
      foot={
        <button type="button" class="link-btn" onClick={() => setStep("signin")}>
          {translate("Already have an account? Sign in")}
        </button>
      }
      added={(account) => {
        // The first sync starts at once; its outcome shows in the frame, not here.
        api.sync(account.id).catch(() => {});
        changed();
      }}
    />
  );
}
