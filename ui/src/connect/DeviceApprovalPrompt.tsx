// The question shown when another device asks to join: compare the number, then Allow or Not me.
// It has no close button and ignores Escape: only an answer ends it.
import { useEffect, useRef, useState } from "preact/hooks";
import { Laptop } from "lucide-preact";
import { Dialog, Icon, ProblemLine } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";

export interface WaitingDevice {
  id: string | number;
  name: string;
  number: string | number;
}

/** How long an engine refusal stays readable before the prompt closes itself. */
export const REFUSED_CLOSE_MS = 2500;

export function DeviceApprovalPrompt({ device, done }: { device: WaitingDevice; done: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const answer = async (allow: boolean) => {
    setBusy(true);
    setError("");
    try {
      if (allow) await api.approveDevice(device.id, device.number);
      else await api.rejectDevice(device.id);
      done();
    } catch (e) {
      const failure = e as CommandError;
      setError(failure.message);
      setBusy(false);
      // The engine's own text says whether it refused the device for good (a failed check or
      // too many wrong numbers); the translated message may word it otherwise.
      if (allow && /refused/i.test(failure.coreText ?? "")) timer.current = setTimeout(done, REFUSED_CLOSE_MS);
    }
  };

  return (
    <Dialog
      label={translate("Allow a new device")}
      width="s"
      title={translate("Allow {0} to use your inboxes?", { 0: device.name })}
      footer={
        <>
          <button type="button" class="btn btn-secondary" disabled={busy} onClick={() => void answer(false)}>
            {translate("Not me")}
          </button>
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void answer(true)}>
            {translate("Allow")}
          </button>
        </>
      }
    >
      <div class="device-row">
        <Icon icon={Laptop} size="m" />
        <span>{device.name}</span>
      </div>
      <p>{translate("Check this number matches the one on that device, then tap Allow.")}</p>
      <div class="number-box selectable" aria-label={translate("Number to match")}>
        {String(device.number)}
      </div>
      <ProblemLine text={error} />
      <p class="fine-print">
        {translate("If you didn't just sign in on another device, tap Not me. Then change your email's password, because someone may be able to read it.")}
      </p>
    </Dialog>
  );
}
