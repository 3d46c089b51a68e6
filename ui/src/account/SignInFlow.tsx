// The screens before the main frame, chosen by the service-account state. Each tells the root of
// a change, and the root asks the state again.
import type { AuthStatus } from "../generated/records";
import { DeviceLinking } from "./DeviceLinking";
import { FinishSetup } from "./FinishSetup";
import { WelcomeScreen } from "./WelcomeScreen";

export function SignInFlow({ auth, changed, notNow }: { auth: AuthStatus; changed: () => void; notNow?: () => void }) {
  if (auth.state === "needs_setup") return <FinishSetup changed={changed} />;
  if (auth.state === "linking") return <DeviceLinking email={auth.email ?? ""} changed={changed} />;
  return <WelcomeScreen changed={changed} notNow={notNow} />;
}
