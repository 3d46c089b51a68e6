// The parts of an inbox's page that talk to its servers: the incoming and outgoing forms (saved
// only after a passing test), signing in again through the provider, and out-of-office replies.
import { useEffect, useState } from "preact/hooks";
import { CircleCheck } from "lucide-preact";
import { Icon, PasswordField, ProblemLine, Spinner } from "../../components";
import type { Account, AutoReply } from "../../generated/records";
import { translate } from "../../i18n";
import { api, CommandError, messageOf } from "../../lib";
import { Segmented, SettingsRow, SettingsSection, Switch } from "../blocks";

/** A typed port as a number; 0 when it is not one, which the engine refuses with its own words. */
export function portNumber(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isInteger(n) ? n : 0;
}

/** Hosts on this computer, where the incoming test goes unencrypted. */
const LOCAL_IMAP = new Set(["localhost", "127.0.0.1", "::1"]);
/** Hosts for which the outgoing form offers "None". */
const LOCAL_SMTP = new Set(["localhost", "127.0.0.1"]);

/** A line saying a step went through. */
function Done({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p class="settings-done" role="status">
      <Icon icon={CircleCheck} size="s" />
      {text}
    </p>
  );
}

function TextField({ label, value, set, placeholder, numeric }: { label: string; value: string; set: (v: string) => void; placeholder?: string; numeric?: boolean }) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <input
        type="text"
        class="input"
        value={value}
        placeholder={placeholder}
        inputMode={numeric ? "numeric" : undefined}
        spellcheck={false}
        autocapitalize="off"
        onInput={(e) => set((e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

export function IncomingForm({ account, accountsChanged }: { account: Account; accountsChanged: () => void }) {
  const [password, setPassword] = useState("");
  const [host, setHost] = useState(account.imap_host);
  const [port, setPort] = useState(String(account.imap_port));
  const [username, setUsername] = useState(account.username);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const submit = async () => {
    if (busy) return;
    const imapHost = host.trim().toLowerCase();
    setBusy(true);
    setProblem(null);
    setDone(null);
    try {
      await api.updateConnection({
        account_id: account.id,
        imap_host: imapHost,
        imap_port: portNumber(port),
        security: LOCAL_IMAP.has(imapHost) ? "plain" : "tls",
        username,
        password: password === "" ? null : password,
      });
      setPassword("");
      setDone(translate("Connected, and saved."));
      accountsChanged();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title={translate("Signing in")}>
      <form
        class="settings-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label class="field">
          <span class="field-label">{translate("Password")}</span>
          <PasswordField
            class="input"
            aria-label={translate("New password")}
            placeholder={translate("Only if it has changed")}
            autocomplete="new-password"
            value={password}
            onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <TextField label={translate("Mail server (IMAP)")} value={host} set={setHost} />
        <TextField label={translate("Port")} value={port} set={setPort} numeric />
        <TextField label={translate("Username")} value={username} set={setUsername} />
        <div class="settings-form-foot">
          <button type="submit" class="btn btn-sm btn-primary" disabled={busy}>
            {busy && <Spinner />}
            {translate("Test and save")}
          </button>
        </div>
        <Done text={done} />
        <ProblemLine text={problem} />
      </form>
    </SettingsSection>
  );
}

type Security = Account["smtp_security"];

export function OutgoingForm({ account, accountsChanged }: { account: Account; accountsChanged: () => void }) {
  const [host, setHost] = useState(account.smtp_host);
  const [port, setPort] = useState(account.smtp_port ? String(account.smtp_port) : "465");
  const [security, setSecurity] = useState<Security>(account.smtp_security);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);

  const options = [
    { value: "tls", label: translate("SSL/TLS") },
    { value: "starttls", label: translate("STARTTLS") },
    ...(LOCAL_SMTP.has(host.trim()) ? [{ value: "plain", label: translate("None") }] : []),
  ];

  const test = async () => {
    if (busy) return;
    setBusy(true);
    setProblem(null);
    setDone(null);
    try {
      await api.updateAccountSettings({
        account_id: account.id,
        display_name: account.display_name,
        signature: account.signature,
        smtp_host: host,
        smtp_port: portNumber(port),
        smtp_security: security,
      });
      const found = await api.checkSmtp(account.id);
      setHost(found.host);
      setPort(String(found.port));
      setSecurity(found.security);
      setDone(translate("Connected to {0}. Sending should work.", { 0: found.host }));
      accountsChanged();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title={translate("Outgoing mail server")}>
      <form
        class="settings-form"
        onSubmit={(e) => {
          e.preventDefault();
          void test();
        }}
      >
        <p class="settings-form-note">{translate("Found automatically. Leave the name empty to look again.")}</p>
        <TextField label={translate("Server name (SMTP)")} value={host} set={setHost} placeholder={translate("Found automatically")} />
        <TextField label={translate("Port")} value={port} set={setPort} numeric />
        <div class="field">
          <span class="field-label">{translate("Security")}</span>
          <Segmented label={translate("Outgoing security")} options={options} value={security} choose={(v) => setSecurity(v as Security)} />
        </div>
        <div class="settings-form-foot">
          <button type="submit" class="btn btn-sm btn-secondary" disabled={busy}>
            {busy && <Spinner />}
            {translate("Test connection")}
          </button>
        </div>
        <Done text={done} />
        <ProblemLine text={problem} />
      </form>
    </SettingsSection>
  );
}

export function SignInSection({ account, accountsChanged }: { account: Account; accountsChanged: () => void }) {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const name = account.auth === "google" ? "Google" : "Microsoft";

  const signIn = async () => {
    setBusy(true);
    setProblem(null);
    setDone(null);
    try {
      await api.mailSignIn(account.email, account.auth);
      setDone(translate("Signed in."));
      accountsChanged();
    } catch (e) {
      if (!(e instanceof CommandError && e.code === "cancelled")) setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title={translate("Signing in")}>
      <SettingsRow label={translate("Signed in with {0}", { 0: name })} help={translate("This app never sees your password. Remove its access any time in your account.")}>
        <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => void signIn()}>
          {busy && <Spinner />}
          {translate("Sign in again")}
        </button>
      </SettingsRow>
      <Done text={done} />
      <ProblemLine text={problem} />
    </SettingsSection>
  );
}

interface AutoReplyAnswer {
  supported: boolean;
  provider?: string | null;
  link?: string | null;
  reply?: AutoReply | null;
}

const NO_REPLY: AutoReply = { on: false, subject: "", message: "", starts: null, ends: null, contacts_only: false };

export function AutoReplySection({ account }: { account: Account }) {
  const [answer, setAnswer] = useState<AutoReplyAnswer | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [reply, setReply] = useState<AutoReply>(NO_REPLY);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    let alive = true;
    api.autoReplyGet(account.id).then(
      (a: AutoReplyAnswer) => {
        if (!alive) return;
        if (a?.reply) setReply({ ...NO_REPLY, ...a.reply });
        setAnswer(a);
      },
      (e: unknown) => alive && setFailed(messageOf(e)),
    );
    return () => {
      alive = false;
    };
  }, [account.id]);

  if (failed) return <ProblemLine text={failed} />;
  if (!answer) return null;

  const title = translate("Out-of-office replies");
  if (!answer.supported) {
    const provider = answer.provider || translate("your provider");
    return (
      <SettingsSection title={title}>
        <SettingsRow
          label={translate("Set on your provider's website")}
          help={translate("Email has no standard way to ask for these, so {0} handles it itself.", { 0: provider })}
        >
          {answer.link && (
            <a class="btn btn-sm btn-secondary" href={answer.link} target="_blank" rel="noopener noreferrer">
              {translate("Open")}
            </a>
          )}
        </SettingsRow>
      </SettingsSection>
    );
  }

  const edit = (patch: Partial<AutoReply>) => {
    setSaved(false);
    setReply((r) => ({ ...r, ...patch }));
  };
  const save = async () => {
    setBusy(true);
    setProblem(null);
    setSaved(false);
    try {
      await api.autoReplySet(account.id, reply);
      setSaved(true);
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title={title} note={translate("Your provider sends these, so they go even when this device is off.")}>
      <SettingsRow label={translate("Reply automatically")}>
        <Switch on={reply.on} label={translate("Reply automatically")} change={(on) => edit({ on })} />
      </SettingsRow>
      {reply.on && (
        <div class="settings-row settings-row-stacked">
          <textarea
            class="input settings-wide"
            aria-label={translate("Out-of-office message")}
            rows={4}
            placeholder={translate("I'm away until Monday.")}
            value={reply.message}
            onInput={(e) => edit({ message: (e.currentTarget as HTMLTextAreaElement).value })}
          />
        </div>
      )}
      <div class="settings-row">
        <button type="button" class="btn btn-sm btn-primary" disabled={busy} onClick={() => void save()}>
          {busy && <Spinner />}
          {translate("Save")}
        </button>
        {saved && (
          <span class="settings-done" role="status">
            {translate("Saved.")}
          </span>
        )}
      </div>
      <ProblemLine text={problem} />
    </SettingsSection>
  );
}
