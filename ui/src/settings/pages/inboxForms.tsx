// The parts of an inbox's page that talk to its servers: the incoming and outgoing forms (saved
// only after a passing test), signing in again through the provider, and out-of-office replies.
import type { ComponentChildren } from "preact";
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

/** One server step of a form at a time: busy while it runs, then its "done" line or the engine's
 * message. A step answers its done text, or null to show nothing (a cancelled sign-in); an edit
 * after it takes the done line away with `forget`. */
function useStep() {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const run = async (step: () => Promise<string | null>, quiet: (e: unknown) => boolean = () => false) => {
    if (busy) return;
    setBusy(true);
    setProblem(null);
    setDone(null);
    try {
      setDone(await step());
    } catch (e) {
      if (!quiet(e)) setProblem(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, problem, done, run, forget: () => setDone(null) };
}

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
  const step = useStep();

  const submit = () =>
    step.run(async () => {
      const imapHost = host.trim().toLowerCase();
      await api.updateConnection({
        account_id: account.id,
        imap_host: imapHost,
        imap_port: portNumber(port),
        security: LOCAL_IMAP.has(imapHost) ? "plain" : "tls",
        username,
        password: password === "" ? null : password,
      });
      setPassword("");
      accountsChanged();
      return translate("Connected, and saved.");
    });

  return (
    <ServerForm title={translate("Signing in")} submit={submit} step={step} button={translate("Test and save")} primary>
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
    </ServerForm>
  );
}

/** A server form: its fields, the button that tests them, and how the test went. */
function ServerForm({
  title,
  submit,
  step,
  button,
  primary = false,
  children,
}: {
  title: string;
  submit: () => void;
  step: ReturnType<typeof useStep>;
  button: string;
  primary?: boolean;
  children: ComponentChildren;
}) {
  return (
    <SettingsSection title={title}>
      <form
        class="settings-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {children}
        <div class="settings-form-foot">
          <button type="submit" class={`btn btn-sm ${primary ? "btn-primary" : "btn-secondary"}`} disabled={step.busy}>
            {step.busy && <Spinner />}
            {button}
          </button>
        </div>
        <Done text={step.done} />
        <ProblemLine text={step.problem} />
      </form>
    </SettingsSection>
  );
}

type Security = Account["smtp_security"];

export function OutgoingForm({ account, accountsChanged }: { account: Account; accountsChanged: () => void }) {
  const [host, setHost] = useState(account.smtp_host);
  const [port, setPort] = useState(account.smtp_port ? String(account.smtp_port) : "465");
  const [security, setSecurity] = useState<Security>(account.smtp_security);
  const step = useStep();

  const options = [
    { value: "tls", label: translate("SSL/TLS") },
    { value: "starttls", label: translate("STARTTLS") },
    ...(LOCAL_SMTP.has(host.trim()) ? [{ value: "plain", label: translate("None") }] : []),
  ];

  const test = () =>
    step.run(async () => {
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
      accountsChanged();
      return translate("Connected to {0}. Sending should work.", { 0: found.host });
    });

  return (
    <ServerForm title={translate("Outgoing mail server")} submit={test} step={step} button={translate("Test connection")}>
        <p class="settings-form-note">{translate("Found automatically. Leave the name empty to look again.")}</p>
        <TextField label={translate("Server name (SMTP)")} value={host} set={setHost} placeholder={translate("Found automatically")} />
        <TextField label={translate("Port")} value={port} set={setPort} numeric />
      <div class="field">
        <span class="field-label">{translate("Security")}</span>
        <Segmented label={translate("Outgoing security")} options={options} value={security} choose={(v) => setSecurity(v as Security)} />
      </div>
    </ServerForm>
  );
}

export function SignInSection({ account, accountsChanged }: { account: Account; accountsChanged: () => void }) {
  const step = useStep();
  const name = account.auth === "google" ? "Google" : "Microsoft";

  const signIn = () =>
    step.run(
      async () => {
        await api.mailSignIn(account.email, account.auth);
        accountsChanged();
        return translate("Signed in.");
      },
      // Closing the provider's page is the user's own choice, not a problem to show.
      (e) => e instanceof CommandError && e.code === "cancelled",
    );

  return (
    <SettingsSection title={translate("Signing in")}>
      <SettingsRow label={translate("Signed in with {0}", { 0: name })} help={translate("This app never sees your password. Remove its access any time in your account.")}>
        <button type="button" class="btn btn-sm btn-secondary" disabled={step.busy} onClick={() => void signIn()}>
          {step.busy && <Spinner />}
          {translate("Sign in again")}
        </button>
      </SettingsRow>
      <Done text={step.done} />
      <ProblemLine text={step.problem} />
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
  const step = useStep();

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
    step.forget();
    setReply((r) => ({ ...r, ...patch }));
  };
  const save = () =>
    step.run(async () => {
      await api.autoReplySet(account.id, reply);
      return translate("Saved.");
    });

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
        <button type="button" class="btn btn-sm btn-primary" disabled={step.busy} onClick={() => void save()}>
          {step.busy && <Spinner />}
          {translate("Save")}
        </button>
        {step.done && (
          <span class="settings-done" role="status">
            {step.done}
          </span>
        )}
      </div>
      <ProblemLine text={step.problem} />
    </SettingsSection>
  );
}
