// The top of the main window: from the service-account state it shows the main frame (behind the
// app lock) or the sign-in screens, inside the window's settings.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { TooltipLayer } from "../components";
import { translate } from "../i18n";
import { api, type CommandError, drainBeforeQuit, emitToPanel } from "../lib";
import { LockGate } from "./LockGate";
import { MainFrame } from "./MainFrame";
import { signInView } from "./lazyParts";
import { SettingsProvider } from "../frame/SettingsContext";
import type { FrameSlots } from "../frame/slots";
import type { AuthStatus } from "../generated/records";


export function Root({ slots }: { slots?: FrameSlots }) {
  const [auth, setAuth] = useState<AuthStatus | null>(null);
  const [localOnly, setLocalOnly] = useState(false);
  const [settingUp, setSettingUp] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const asked = useRef(0);

  const ask = async () => {
    const n = ++asked.current;
    try {
      const answer: AuthStatus = await api.authStatus();
      let local = false;
      if (answer?.state === "signed_out") {
        const accounts = await api.listAccounts();
        local = Array.isArray(accounts) && accounts.length > 0;
      }
      if (n !== asked.current) return;
      if (answer?.state === "ready") setSettingUp(false);
      setLocalOnly(local);
      setAuth(answer);
    } catch (e) {
      if (n === asked.current) setStartError((e as CommandError).message);
    }
  };

  // The start's requests go as each level of the page is first drawn (a layout effect), not a
  // frame later: until its answer a level draws nothing, so no paint is worth waiting for.
  useLayoutEffect(() => {
    void ask();
  }, []);

  // For the page's whole life, whatever it shows: a quit first sends what both windows hold.
  useEffect(() => drainBeforeQuit(), []);

  const state = auth?.state;
  useEffect(() => {
    if (state !== undefined) emitToPanel("sign-in-changed", state);
  }, [state]);

  if (startError !== null) {
    return (
      <div class="start-error" role="alert">
        <h1>{translate("Velmio couldn't start")}</h1>
        <p>{startError}</p>
      </div>
    );
  }
  if (!auth) return null;

  const showFrame = auth.state === "ready" || (localOnly && !settingUp);
  return (
    <SettingsProvider>
      <TooltipLayer />
      {showFrame ? (
          <LockGate>
            <MainFrame
              key={auth.device_id ?? "this-device"}
              email={auth.state === "ready" ? (auth.email ?? "") : ""}
              signedOut={() => void ask()}
              setUp={() => setSettingUp(true)}
              slots={slots}
            />
          </LockGate>
        ) : (
          <signInView.View auth={auth} changed={() => void ask()} notNow={localOnly ? () => setSettingUp(false) : undefined} />
        )}
    </SettingsProvider>
  );
}
