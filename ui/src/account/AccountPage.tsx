// Settings › Profile: without a service account the offer to make one; with one the address, the
// devices on the account, a new recovery key, signing out, erasing this device and deleting the
// account with an e-mailed code.
import { useEffect, useRef, useState } from "preact/hooks";
import { KeyRound, Laptop, LogOut, Trash2, UserX } from "lucide-preact";
import { Avatar, ConfirmDialog, Dialog, Icon, ProblemLine, Spinner } from "../components";
import type { DeviceEntry } from "../generated/records";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import { SettingsPage, SettingsRow, SettingsSection } from "../settings/blocks";
import { AccountOffer } from "../settings/pages/AccountOffer";
import { useAlive } from "../settings/useAlive";
import { CodeField, useResend } from "./CodeField";
import { SaveRecoveryKeyScreen } from "./SaveRecoveryKeyScreen";
import { useAction } from "./useAction";
import "./account.css";

export interface AccountPageProps {
  /** The service account's address, "" when this device has none. */
  email: string;
  /** This device left the account: the frame closes the settings and asks the state again. */
  signedOut(): void;
  /** Set up a service account (the sign-in screens with a way back). */
  setUp(): void;
}

export function AccountPage(p: AccountPageProps) {
  if (p.email === "") return <AccountOffer setUp={p.setUp} />;
  return <SignedInPage {...p} />;
}

type Confirm = "recovery" | "sign-out" | "erase" | "delete" | null;

function SignedInPage({ email, signedOut }: AccountPageProps) {
  const [devices, setDevices] = useState<DeviceEntry[] | null>(null);
  const [removing, setRemoving] = useState<DeviceEntry | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [newKey, setNewKey] = useState<string | null>(null);
  const [making, setMaking] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState("");
  const alive = useAlive();
  const makingNow = useRef(false);

  const loadDevices = async () => {
    try {
      const list = await api.listDevices();
      if (alive.current) setDevices(Array.isArray(list) ? list : []);
    } catch (e) {
      if (alive.current) {
        setDevices((d) => d ?? []);
        setError((e as CommandError).message);
      }
    }
  };
  useEffect(() => void loadDevices(), []);

  /** Runs one of the page's actions; its failure is the page's problem. */
  const act = async (work: () => Promise<void>) => {
    setError("");
    try {
      await work();
    } catch (e) {
      if (alive.current) setError((e as CommandError).message);
    }
  };

  const remove = (device: DeviceEntry) => {
    setRemoving(null);
    void act(async () => {
      await api.removeDevice(device.id);
      await loadDevices();
    });
  };

  const makeKey = async () => {
    setConfirm(null);
    if (makingNow.current) return;
    makingNow.current = true;
    setMaking(true);
    await act(async () => {
      const answer = (await api.newRecoveryKey()) as { recovery_key?: string } | null;
      if (alive.current && answer?.recovery_key) setNewKey(answer.recovery_key);
    });
    makingNow.current = false;
    if (alive.current) setMaking(false);
  };

  const leave = (work: () => Promise<unknown>) => {
    setConfirm(null);
    void act(async () => {
      await work();
      signedOut();
    });
  };

  const startDelete = () => {
    setConfirm(null);
    void act(async () => {
      await api.accountDeleteStart();
      if (alive.current) setDeleting(true);
    });
  };

  return (
    <SettingsPage title={translate("Your account")}>
      <SettingsSection title={translate("Main account email")}>
        <div class="settings-row">
          <Avatar name={email} address={email} size="s" />
          <div class="settings-row-text">
            <div class="settings-row-label">{email}</div>
          </div>
        </div>
      </SettingsSection>

      <SettingsSection
        title={translate("Your devices")}
        note={translate("A removed device erases its mail when it next goes online. If it was lost, also change your email passwords.")}
      >
        {devices === null ? (
          <div class="settings-row busy-line">
            <Spinner />
            {translate("Loading…")}
          </div>
        ) : (
          devices.map((d) => (
            <div class="settings-row device-entry" key={d.id} data-device={d.id}>
              <Icon icon={Laptop} size="s" class="settings-row-icon" />
              <div class="settings-row-text">
                <div class="settings-row-label">
                  {d.name}
                  {d.is_self && <span class="pill">{translate("this device")}</span>}
                  {d.signed_out && <span class="pill">{translate("signed out")}</span>}
                </div>
              </div>
              {!d.is_self && (
                <div class="settings-row-control">
                  <button type="button" class="btn btn-sm btn-secondary" onClick={() => setRemoving(d)}>
                    {translate("Remove")}
                  </button>
                </div>
              )}
            </div>
          ))
        )}
      </SettingsSection>

      <SettingsSection title={translate("Security")}>
        <SettingsRow icon={KeyRound} label={translate("Recovery key")} help={translate("Gets your inboxes back if you lose every device.")}>
          <button type="button" class="btn btn-sm btn-secondary" disabled={making} onClick={() => setConfirm("recovery")}>
            {making && <Spinner />}
            {translate("Make a new recovery key")}
          </button>
        </SettingsRow>
        <SettingsRow icon={LogOut} label={translate("Sign out")} help={translate("Sign back in any time with an emailed code.")}>
          <button type="button" class="btn btn-sm btn-secondary" onClick={() => setConfirm("sign-out")}>
            {translate("Sign out of this device")}
          </button>
        </SettingsRow>
        <SettingsRow icon={Trash2} label={translate("Erase this device")} help={translate("Removes this computer from your account, for selling or lending it.")}>
          <button type="button" class="btn btn-sm btn-danger" onClick={() => setConfirm("erase")}>
            {translate("Erase this device")}
          </button>
        </SettingsRow>
      </SettingsSection>

      <SettingsSection>
        <SettingsRow icon={UserX} label={translate("Delete your Velmio account")} help={translate("This device keeps its inboxes and mail.")}>
          <button type="button" class="btn btn-sm btn-danger" onClick={() => setConfirm("delete")}>
            {translate("Delete account")}
          </button>
        </SettingsRow>
      </SettingsSection>

      <ProblemLine text={error} />

      {removing && (
        <ConfirmDialog
          danger
          title={translate("Remove {0}?", { 0: removing.name })}
          body={translate("It loses your inboxes, and its mail is erased when it next goes online.")}
          confirmLabel={translate("Yes, remove")}
          keepLabel={translate("Keep")}
          confirm={() => remove(removing)}
          keep={() => setRemoving(null)}
        />
      )}
      {confirm === "recovery" && (
        <ConfirmDialog
          title={translate("Make a new recovery key?")}
          body={translate("Your old recovery key will stop working.")}
          confirmLabel={translate("Yes, make a new key")}
          keepLabel={translate("Keep the old one")}
          confirm={() => void makeKey()}
          keep={() => setConfirm(null)}
        />
      )}
      {confirm === "sign-out" && (
        <ConfirmDialog
          title={translate("Sign out of this device?")}
          body={translate("Sign back in with an emailed code to get your inboxes and settings back. Drafts only on this device are erased.")}
          confirmLabel={translate("Yes, sign out")}
          keepLabel={translate("Stay signed in")}
          confirm={() => leave(() => api.signOut())}
          keep={() => setConfirm(null)}
        />
      )}
      {confirm === "erase" && (
        <ConfirmDialog
          danger
          title={translate("Erase this device?")}
          body={translate(
            "Removes all mail, passwords and drafts here and takes this device off your account. To come back, you'll need another device or your recovery key. Your mail stays with your provider.",
          )}
          confirmLabel={translate("Yes, erase")}
          keepLabel={translate("Keep it")}
          confirm={() => leave(() => api.eraseDevice())}
          keep={() => setConfirm(null)}
        />
      )}
      {confirm === "delete" && (
        <ConfirmDialog
          danger
          title={translate("Delete your Velmio account?")}
          body={translate(
            "Your account is deleted for good, with its devices, synced settings, recovery key and teams. Your email stays with your providers and this device keeps its mail. We'll email you a code first.",
          )}
          confirmLabel={translate("Yes, email me a code")}
          keepLabel={translate("Keep my account")}
          confirm={startDelete}
          keep={() => setConfirm(null)}
        />
      )}
      {deleting && (
        <DeleteCodeDialog
          email={email}
          close={() => setDeleting(false)}
          deleted={() => {
            setDeleting(false);
            signedOut();
          }}
        />
      )}
      {newKey !== null && <SaveRecoveryKeyScreen cover recoveryKey={newKey} done={() => setNewKey(null)} />}
    </SettingsPage>
  );
}

/** The e-mailed code that deletes the account. A wrong code keeps the dialog and what was typed. */
export function DeleteCodeDialog({ email, close, deleted }: { email: string; close: () => void; deleted: () => void }) {
  const [code, setCode] = useState("");
  const { busy, error, setError, run } = useAction();
  const field = useRef<HTMLInputElement>(null);
  const { resending: sending, resent, sendAgain } = useResend(() => api.accountDeleteStart(), setError);

  const submit = () => {
    const trimmed = code.trim();
    if (sending || trimmed === "") return;
    void run(async (alive) => {
      await api.accountDelete(trimmed);
      if (alive.current) deleted();
    });
  };

  return (
    <Dialog
      width="s"
      title={translate("Check your email")}
      subtitle={
        <>
          {translate("We sent a 6-digit code to")} <strong>{email}</strong>.
        </>
      }
      close={close}
      submit={submit}
      initialFocus={field}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={close}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="btn btn-danger" disabled={sending || busy || code.trim() === ""}>
            {busy && <Spinner />}
            {translate("Delete account")}
          </button>
        </>
      }
    >
      <CodeField code={code} setCode={setCode} field={field} />
      <ProblemLine text={error} />
      {resent && <p class="fine-print">{translate("We sent a new code.")}</p>}
      <button type="button" class="link-btn" disabled={sending} onClick={() => void sendAgain()}>
        {sending && <Spinner />}
        {translate("Send again")}
      </button>
    </Dialog>
  );
}
