// The card that adds a mail account: the address, the look-up of its settings, then one road:
// the provider's own sign-in page, a password (with a step-by-step guide where the provider needs
// an app password), or a note that it can't be connected. The password lives in this component's
// state only: it is sent to the core and never stored, logged or put in an address.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Check } from "lucide-preact";
import { Icon, PasswordField, ProblemLine, ProviderLogo, Spinner } from "../components";
import { translate } from "../i18n";
import { api, type CommandError } from "../lib";
import type { Account } from "../generated/records";
import {
  type Found,
  accountArgs,
  browserName,
  cleanHost,
  failureText,
  flags,
  loginNames,
  parseStep,
  serverSettingsOffered,
  stepStates,
} from "./logic";
import { GoogleG } from "./GoogleMark";

export const DEFAULT_INTRO = "Your mail is saved only on your own devices. You can connect as many inboxes as you like.";

export function ConnectInbox({
  added,
  cancel,
  title,
  intro,
  startEmail = "",
  foot,
}: {
  added: (account: Account) => void;
  cancel?: () => void;
  title?: string;
  intro?: string;
  startEmail?: string;
  foot?: ComponentChildren;
}) {
  const [email, setEmail] = useState(startEmail);
  const [found, setFound] = useState<Found | null>(null);
  const [password, setPassword] = useState("");
  const [host, setHost] = useState("");
  const [port, setPort] = useState("993");
  const [username, setUsername] = useState("");
  const [serverOpen, setServerOpen] = useState(false);
  const [opened, setOpened] = useState<ReadonlySet<number>>(new Set());
  const [useAppPassword, setUseAppPassword] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [busy, setBusy] = useState<"" | "finding" | "connecting">("");
  const [error, setError] = useState("");
  const [google, setGoogle] = useState(false);

  useEffect(() => {
    api.signInProviders().then((a: { google?: boolean } | null) => setGoogle(a?.google === true), () => {});
  }, []);

  const f = flags(found, useAppPassword);
  const steps = found && f.guided ? (found.steps ?? []).map((s) => parseStep(s, found)) : [];
  const states = stepStates(steps.length, opened, password);
  const offered = serverSettingsOffered(found, serverOpen, error);
  const endsWithLink = (found?.steps ?? []).some((s) => s.endsWith("|link"));

  // The password field takes the focus when it appears after the address step: a field that
  // comes later than the page's first one is never focused by its autofocus attribute.
  const form = useRef<HTMLFormElement>(null);
  useEffect(() => {
    if (f.passwordShown) form.current?.querySelector<HTMLInputElement>("#connect-password")?.focus();
  }, [found, f.passwordShown]);

  const forget = () => {
    setFound(null);
    setPassword("");
    setHost("");
    setPort("993");
    setUsername("");
    setServerOpen(false);
    setOpened(new Set());
    setUseAppPassword(false);
    setError("");
  };

  const back = () => {
    if (useAppPassword) {
      setUseAppPassword(false);
      setPassword("");
      setError("");
      setServerOpen(false);
    } else forget();
  };

  const signIn = async (address: string, provider: string) => {
    setError("");
    setWaiting(true);
    try {
      added(await api.mailSignIn(address, provider));
    } catch (e) {
      if ((e as CommandError).code !== "cancelled") setError((e as CommandError).message);
    } finally {
      setWaiting(false);
    }
  };

  const lookUp = async () => {
    setError("");
    setBusy("finding");
    try {
      const record = await api.findProvider(email);
      setFound(record);
      setHost(record.imap_host ?? "");
      setPort(String(record.imap_port ?? 993));
      setUsername("");
      if (record.method === "manual") setServerOpen(true);
    } catch (e) {
      setError((e as CommandError).message);
    } finally {
      setBusy("");
    }
  };

  const connect = async () => {
    if (cleanHost(host) === "") {
      setServerOpen(true);
      setError(translate("Enter your mail server. Your email provider's help pages will list it."));
      return;
    }
    setError("");
    setBusy("connecting");
    let last: CommandError | null = null;
    try {
      for (const name of loginNames(found, username)) {
        try {
          added(await api.addAccount(accountArgs({ email, host, port, username, password }, found, name)));
          return;
        } catch (e) {
          last = e as CommandError;
          if (last.code !== "auth") break;
        }
      }
      if (last) {
        setError(failureText(last.code, last.message, found));
        if (last.code !== "auth") setServerOpen(true);
      }
    } finally {
      setBusy("");
    }
  };

  const submit = (event: Event) => {
    event.preventDefault();
    if (busy || waiting) return;
    if (!found) void lookUp();
    else if (f.browserRoad) void signIn(email, found.browser ?? "");
    else if (f.passwordShown) void connect();
  };

  const domain = email.includes("@") ? email.slice(email.indexOf("@") + 1).trim() : "";
  const passwordLabel =
    found?.method === "app_password" ? translate("App password") : found?.method === "bridge" ? translate("Bridge password") : translate("Password");

  const heading = found && (f.guided || f.browserRoad) ? translate("Connect {0}", { 0: found.name }) : (title ?? translate("Connect an inbox"));
  let sub: ComponentChildren = intro ?? translate(DEFAULT_INTRO);
  if (found && f.browserRoad) sub = translate("You'll sign in on {0}'s own page.", { 0: browserName(found) });
  else if (found && f.guided) sub = found.method === "app_password" ? translate("Your {0} password stays private.", { 0: found.name }) : null;

  const passwordInput = (inGuide: boolean) => (
    <PasswordField
      id="connect-password"
      required
      autoFocus
      aria-label={passwordLabel}
      placeholder={inGuide ? translate("Paste here") : undefined}
      value={password}
      onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
    />
  );
  const recordLink = found?.link && !endsWithLink && (
    <a class="btn btn-sm btn-secondary" href={found.link} target="_blank" rel="noopener noreferrer">
      {found.link_label || found.link}
    </a>
  );

  return (
    <div class="welcome connect-inbox">
      <div class="welcome-drag" data-drag-region="" />
      <form ref={form} class="welcome-card" onSubmit={submit} noValidate={false}>
        <div class="welcome-top">
          {found && !waiting && (
            <button type="button" class="btn btn-sm btn-ghost" onClick={back}>
              {translate("Back")}
            </button>
          )}
          <ProviderLogo provider={found?.provider} />
        </div>
        <h1 class="welcome-title">{heading}</h1>
        {sub && <p class="welcome-intro">{sub}</p>}

        {!found && google && (
          <>
            {waiting ? (
              <div class="tip">
                <Spinner />
                {translate("Finish signing in on the page that opened in your browser.")}{" "}
                <button type="button" class="link-btn" onClick={() => void api.mailSignInCancel().catch(() => {})}>
                  {translate("Cancel")}
                </button>
              </div>
            ) : (
              <button type="button" class="btn btn-lg btn-secondary btn-block" onClick={() => void signIn("", "google")}>
                <GoogleG />
                {translate("Continue with Google")}
              </button>
            )}
            <div class="divider">{translate("or")}</div>
          </>
        )}

        {found && (f.guided || f.browserRoad) ? (
          <div class="address-chip">
            <span>{email}</span>
            <button type="button" class="link-btn" onClick={forget}>
              {translate("Change")}
            </button>
          </div>
        ) : (
          <label class="field">
            <span>{translate("Email address")}</span>
            <input
              class="input"
              type="email"
              required
              autoFocus
              placeholder="you@example.com"
              value={email}
              onInput={(e) => {
                setEmail((e.currentTarget as HTMLInputElement).value);
                if (found) forget();
              }}
            />
          </label>
        )}

        {found && !f.browserRoad && (
          <div class="provider-box">
            {f.guided ? (
              <ol class="guide">
                {steps.map((s, i) => (
                  <li key={i} class={`guide-step guide-${states[i]}`} data-state={states[i]}>
                    <span class="guide-mark">{states[i] === "done" ? <Icon icon={Check} size="s" /> : i + 1}</span>
                    <div>
                      <div class="guide-title">{s.title}</div>
                      {s.detail && <div class="guide-detail">{s.detail}</div>}
                      {s.link && (
                        <a
                          class="btn btn-sm btn-secondary"
                          href={s.link}
                          target="_blank"
                          rel="noopener noreferrer"
                          onClick={() => setOpened((o) => new Set(o).add(i))}
                        >
                          {s.label || s.link}
                        </a>
                      )}
                      {f.passwordInGuide && i === steps.length - 1 && passwordInput(true)}
                    </div>
                  </li>
                ))}
              </ol>
            ) : (
              <strong>{found.name}</strong>
            )}
            {recordLink}
            {f.guided && error && found.note && <p class="guide-note">{found.note}</p>}
          </div>
        )}

        {found && !f.guided && !f.browserRoad && found.note && <div class="tip">{found.note}</div>}

        {f.passwordShown && (
          <>
            {!f.passwordInGuide && (
              <label class="field">
                <span>{passwordLabel}</span>
                {passwordInput(false)}
              </label>
            )}
            {offered && (
              <details open={serverOpen} onToggle={(e) => setServerOpen((e.currentTarget as HTMLDetailsElement).open)}>
                <summary>{translate("Server settings")}</summary>
                {serverOpen && (
                  <div class="server-fields">
                    <label class="field">
                      <span>{translate("Mail server (IMAP)")}</span>
                      <input
                        class="input"
                        value={host}
                        placeholder={domain ? `imap.${domain}` : "imap.example.com"}
                        onInput={(e) => setHost((e.currentTarget as HTMLInputElement).value)}
                      />
                    </label>
                    <label class="field">
                      <span>{translate("Port")}</span>
                      <input
                        class="input"
                        required
                        inputMode="numeric"
                        value={port}
                        onInput={(e) => setPort((e.currentTarget as HTMLInputElement).value)}
                      />
                    </label>
                    <label class="field">
                      <span>
                        {translate("Username")} <small>{translate("if not your email address")}</small>
                      </span>
                      <input class="input" value={username} onInput={(e) => setUsername((e.currentTarget as HTMLInputElement).value)} />
                    </label>
                  </div>
                )}
              </details>
            )}
          </>
        )}

        <ProblemLine text={error} />

        {found && f.browserRoad && waiting && <div class="tip">{translate("Finish signing in on the page that opened in your browser.")}</div>}

        <div class="welcome-actions">
          {found && f.browserRoad && (
            <>
              <button type="submit" class="btn btn-primary btn-block" disabled={waiting}>
                {translate("Continue with {0}", { 0: browserName(found) })}
              </button>
              {waiting && (
                <button type="button" class="btn btn-secondary btn-block" onClick={() => void api.mailSignInCancel().catch(() => {})}>
                  {translate("Stop waiting")}
                </button>
              )}
              {f.passwordKind && !waiting && (
                <button type="button" class="btn btn-ghost btn-block" onClick={() => setUseAppPassword(true)}>
                  {translate("Use an app password instead")}
                </button>
              )}
            </>
          )}
          {!found && (
            <button type="submit" class="btn btn-primary btn-block" disabled={busy !== ""}>
              {busy === "finding" ? (
                <>
                  <Spinner />
                  {translate("Finding your settings…")}
                </>
              ) : (
                translate("Continue")
              )}
            </button>
          )}
          {found && f.passwordShown && (
            <button type="submit" class="btn btn-primary btn-block" disabled={busy !== ""}>
              {busy === "connecting" ? (
                <>
                  <Spinner />
                  {translate("Connecting…")}
                </>
              ) : (
                translate("Connect inbox")
              )}
            </button>
          )}
          {found && !f.passwordKind && !found.browser && (
            <button
              type="button"
              class="btn btn-secondary btn-block"
              onClick={() => {
                forget();
                setEmail("");
              }}
            >
              {translate("Use another email")}
            </button>
          )}
          {cancel && (
            <button type="button" class="btn btn-ghost btn-block" onClick={() => cancel()}>
              {translate("Cancel")}
            </button>
          )}
        </div>
      </form>
      {foot}
    </div>
  );
}
