// The encryption keys: each inbox's own key (on its settings page) and the public keys of the
// people the user writes to (at the end of the Privacy page).
import { useEffect, useRef, useState } from "preact/hooks";
import { KeyRound } from "lucide-preact";
import { ConfirmDialog, Dialog, PasswordField, ProblemLine, Spinner } from "../../components";
import type { Account, PgpKeyEntry, PgpStatus } from "../../generated/records";
import { translate } from "../../i18n";
import { copyText, messageOf, pgpApi } from "../../lib";
import { SettingsRow, SettingsSection } from "../blocks";
import { DialogButtons } from "./DialogButtons";

/** How long "Copied" replaces the copy button's words. */
export const COPIED_MS = 2_000;

const PRIVATE_KEY_HEADER = "-----BEGIN PGP PRIVATE KEY BLOCK-----";
const PUBLIC_KEY_HEADER = "-----BEGIN PGP PUBLIC KEY BLOCK-----";

/** A fingerprint in groups of four characters, one space between them. */
export function groupedFingerprint(fingerprint: string): string {
  return (fingerprint.match(/.{1,4}/g) ?? []).join(" ");
}

export function OwnKeySection({ account }: { account: Account }) {
  const [status, setStatus] = useState<PgpStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [copied, setCopied] = useState(false);
  // Only the newest read may land: an account switch while one is out must not show the old key.
  const reading = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const read = async () => {
    const mine = ++reading.current;
    try {
      const answer = await pgpApi.status(account.id);
      if (mine === reading.current) setStatus(answer);
    } catch (e) {
      if (mine === reading.current) setProblem(messageOf(e));
    }
  };

  useEffect(() => {
    setStatus(null);
    setProblem(null);
    void read();
  }, [account.id]);

  useEffect(
    () => () => {
      reading.current++;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const step = async (run: () => Promise<unknown>) => {
    setBusy(true);
    setProblem(null);
    try {
      await run();
      await read();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const copy = async (key: string) => {
    try {
      await copyText(key);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  let row;
  if (!status && !problem) {
    row = (
      <SettingsRow label={translate("Loading…")}>
        <Spinner />
      </SettingsRow>
    );
  } else if (status && !status.has_key) {
    row = (
      <SettingsRow icon={KeyRound} label={translate("No key yet")} help={translate("Make one, or bring one from another app.")}>
        <div class="settings-buttons">
          <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => setImporting(true)}>
            {translate("Import a key")}
          </button>
          <button type="button" class="btn btn-sm btn-primary" disabled={busy} onClick={() => void step(() => pgpApi.generate(account.id))}>
            {busy && <Spinner />}
            {translate("Make a key")}
          </button>
        </div>
      </SettingsRow>
    );
  } else if (status) {
    const publicKey = status.public_key;
    row = (
      <SettingsRow icon={KeyRound} label={translate("Your key")} help={<span class="selectable code-text">{groupedFingerprint(status.fingerprint ?? "")}</span>}>
        <div class="settings-buttons">
          {publicKey && (
            <button type="button" class="btn btn-sm btn-secondary" onClick={() => void copy(publicKey)}>
              {translate(copied ? "Copied" : "Copy public key")}
            </button>
          )}
          <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => setConfirming(true)}>
            {translate("Remove")}
          </button>
        </div>
      </SettingsRow>
    );
  }

  return (
    <SettingsSection
      title={translate("Encrypted email")}
      note={translate("With a key, people can send you email only you can read. It stays in this computer's keyring, and only the public half is shared.")}
    >
      {row}
      <ProblemLine text={problem} />
      {importing && (
        <ImportKeyDialog
          account={account}
          close={() => setImporting(false)}
          imported={() => {
            setImporting(false);
            void read();
          }}
        />
      )}
      {confirming && (
        <ConfirmDialog
          title={translate("Remove your key?")}
          body={translate("Email already encrypted to this key can't be read here without it. If you use it in another app, it stays there.")}
          confirmLabel={translate("Yes, remove")}
          keepLabel={translate("Keep it")}
          danger
          keep={() => setConfirming(false)}
          confirm={() => {
            setConfirming(false);
            void step(() => pgpApi.remove(account.id));
          }}
        />
      )}
    </SettingsSection>
  );
}

/** An armoured key typed or pasted into a dialog: eight monospaced rows, no spell checking. */
function KeyText({ label, placeholder, value, set, focus }: { label: string; placeholder: string; value: string; set: (text: string) => void; focus?: { current: HTMLTextAreaElement | null } }) {
  return (
    <textarea
      ref={focus}
      class="input code-text settings-key-text"
      aria-label={label}
      placeholder={placeholder}
      rows={8}
      required
      spellcheck={false}
      autocomplete="off"
      value={value}
      onInput={(e) => set((e.currentTarget as HTMLTextAreaElement).value)}
    />
  );
}

export function ImportKeyDialog({ account, close, imported }: { account: Account; close: () => void; imported: () => void }) {
  const [text, setText] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const focus = useRef<HTMLTextAreaElement>(null);
  const blank = text.trim() === "";
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    setProblem(null);
    try {
      await pgpApi.importSecret(account.id, text, passphrase === "" ? undefined : passphrase);
      imported();
    } catch (e) {
      setProblem(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={translate("Import your key")}
      subtitle={translate("Paste the private key from your other mail app.")}
      close={close}
      submit={() => void submit()}
      initialFocus={focus}
      footer={<DialogButtons cancel={close} label={translate("Import")} disabled={blank} busy={busy} />}
    >
      <label class="field">
        <span class="field-label">{translate("Private key")}</span>
        <KeyText label={translate("Private key")} placeholder={PRIVATE_KEY_HEADER} value={text} set={setText} focus={focus} />
      </label>
      <label class="field">
        <span class="field-label">{translate("Its passphrase, if it has one")}</span>
        <PasswordField
          class="input"
          aria-label={translate("Its passphrase, if it has one")}
          autocomplete="off"
          value={passphrase}
          onInput={(e) => setPassphrase((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <ProblemLine text={problem} />
    </Dialog>
  );
}

export function OtherKeysSection() {
  const [keys, setKeys] = useState<PgpKeyEntry[] | null>(null);
  const [pasting, setPasting] = useState(false);
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const [pasteProblem, setPasteProblem] = useState<string | null>(null);
  const alive = useRef(true);

  const read = async () => {
    let list: PgpKeyEntry[] = [];
    try {
      list = await pgpApi.keys();
    } catch {
      // An unreadable list shows as an empty one.
    }
    if (alive.current) setKeys(list);
  };

  useEffect(() => {
    alive.current = true;
    void read();
    return () => {
      alive.current = false;
    };
  }, []);

  const run = async (command: () => Promise<unknown>) => {
    setProblem(null);
    try {
      await command();
    } catch (e) {
      setProblem(messageOf(e));
    }
    await read();
  };

  const add = async () => {
    if (text.trim() === "") return;
    setPasteProblem(null);
    try {
      await pgpApi.importKey(text);
    } catch (e) {
      setPasteProblem(messageOf(e));
      return;
    }
    setPasting(false);
    setText("");
    await read();
  };

  return (
    <SettingsSection title={translate("Other people's encryption keys")} note={translate("Keys arrive when someone using encryption emails you. Or paste one in.")}>
      {keys && keys.length === 0 && <SettingsRow label={translate("None yet")} />}
      {keys?.map((k) => (
        <SettingsRow
          key={k.address}
          label={k.address}
          help={
            <>
              <span class="selectable code-text">{groupedFingerprint(k.fingerprint)}</span>
              {" · "}
              {translate(k.source === "imported" ? "added by you" : "from their email")}
              {k.changed && k.new_fingerprint && (
                <span class="settings-warning">
                  {" "}
                  {translate("A newer email from them offered a different key: {0}. The one above is still used. Only switch if they told you they changed keys.", {
                    0: groupedFingerprint(k.new_fingerprint),
                  })}
                </span>
              )}
            </>
          }
        >
          <div class="settings-buttons">
            {k.changed && k.new_fingerprint && (
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => void run(() => pgpApi.acceptKeyChange(k.address))}>
                {translate("Use the new key")}
              </button>
            )}
            <button type="button" class="btn btn-sm btn-secondary" onClick={() => void run(() => pgpApi.deleteKey(k.address))}>
              {translate("Remove")}
            </button>
          </div>
        </SettingsRow>
      ))}
      <SettingsRow label={translate("Add someone's key")}>
        <button type="button" class="btn btn-sm btn-secondary" onClick={() => setPasting(true)}>
          {translate("Paste a key")}
        </button>
      </SettingsRow>
      <ProblemLine text={problem} />
      {pasting && (
        <Dialog
          title={translate("Add someone's key")}
          subtitle={translate("Paste their public key.")}
          close={() => setPasting(false)}
          submit={() => void add()}
          footer={<DialogButtons cancel={() => setPasting(false)} label={translate("Add")} disabled={text.trim() === ""} />}
        >
          <KeyText label={translate("Public key")} placeholder={PUBLIC_KEY_HEADER} value={text} set={setText} />
          <ProblemLine text={pasteProblem} />
        </Dialog>
      )}
    </SettingsSection>
  );
}
