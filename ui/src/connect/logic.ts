// The connect card's rules as pure functions: the roads a found record leads to, the guide's
// steps and their states, and what `add_account` is sent for each login name.
import { translate } from "../i18n";
import type { AddAccountInput, Found } from "../generated/records";

/** What `find_provider` answers. */
export type { Found };

const PASSWORD_KINDS = new Set(["password", "app_password", "bridge", "manual"]);

/** Loopback names the core lets through without encryption, matched exactly. */
export function isLocalHost(host: string): boolean {
  return host === "localhost" || host === "127.0.0.1" || host === "::1";
}

export interface Flags {
  browserRoad: boolean;
  passwordKind: boolean;
  passwordShown: boolean;
  guided: boolean;
  passwordInGuide: boolean;
}

export function flags(found: Found | null, useAppPassword: boolean): Flags {
  const browserRoad = !!found?.browser && !useAppPassword;
  const passwordKind = !!found && PASSWORD_KINDS.has(found.method);
  const passwordShown = passwordKind && (!found?.browser || useAppPassword);
  const guided = (found?.steps?.length ?? 0) > 0 && !browserRoad;
  return { browserRoad, passwordKind, passwordShown, guided, passwordInGuide: guided && passwordShown };
}

export interface Step {
  title: string;
  detail: string;
  /** The page to open, and its button text; none for a step of only a title. */
  link?: string;
  label?: string;
  /** True when the link part stands for the record's own link. */
  recordLink: boolean;
}

/** "title|detail|link|label": an https link is the step's own; any other link part means the record's. */
export function parseStep(text: string, found: Pick<Found, "link" | "link_label">): Step {
  const [title = "", detail = "", link = "", label = ""] = text.split("|");
  if (link.startsWith("https://")) return { title, detail, link, label, recordLink: false };
  if (link !== "") return { title, detail, link: found.link ?? undefined, label: found.link_label ?? undefined, recordLink: true };
  return { title, detail, recordLink: false };
}

export type StepState = "done" | "current" | "next";

/**
 * Done: a password is typed, or (all but the last step) this step's link or a later one was
 * opened. The first step not done is current.
 */
export function stepStates(count: number, opened: ReadonlySet<number>, password: string): StepState[] {
  const typed = password.trim() !== "";
  const done = Array.from({ length: count }, (_, i) => typed || (i < count - 1 && [...opened].some((o) => o >= i)));
  const current = done.indexOf(false);
  return done.map((d, i) => (d ? "done" : i === current ? "current" : "next"));
}

/** Whether the server settings disclosure is offered. */
export function serverSettingsOffered(found: Found | null, open: boolean, error: string): boolean {
  return (!!found && found.source !== "list") || open || error !== "";
}

export interface ConnectFields {
  email: string;
  host: string;
  port: string;
  username: string;
  password: string;
}

/** The login names to try, in order. */
export function loginNames(found: Found | null, username: string): string[] {
  const typed = username.trim();
  if (typed !== "") return [typed];
  if (found?.usernames && found.usernames.length > 0) return found.usernames;
  return [""];
}

/** The host as sent: trimmed and lower-cased. */
export function cleanHost(host: string): string {
  return host.trim().toLowerCase();
}

/** The `add_account` arguments for one login name. */
export function accountArgs(fields: ConnectFields, found: Found | null, name: string): AddAccountInput {
  const host = cleanHost(fields.host);
  const sameHost = !!found && host === found.imap_host;
  return {
    email: fields.email,
    imap_host: host,
    imap_port: Number(fields.port),
    security: isLocalHost(host) ? "plain" : "tls",
    username: name === fields.email ? "" : name,
    password: found?.method === "app_password" ? fields.password.replace(/\s+/g, "") : fields.password,
    smtp_host: sameHost ? found.smtp_host : "",
    smtp_port: sameHost ? found.smtp_port : 0,
    smtp_security: sameHost ? found.smtp_security : "tls",
  };
}

/** The text after the last login name failed: the method's own words for a refused login. */
export function failureText(code: string, message: string, found: Found | null): string {
  if (code === "auth" && found?.method === "app_password") {
    return translate("{0} refused that. It needs an app password, not your normal password.", { 0: found.name });
  }
  if (code === "auth" && found?.method === "bridge") {
    return translate("Bridge refused that. Use the password Bridge shows, not your Proton password, and check Bridge is running.");
  }
  return message;
}

/** The name on the browser road's button and intro. */
export function browserName(found: Found): string {
  if (found.browser === "microsoft") return "Microsoft";
  if (found.browser === "google") return "Google";
  return found.name;
}
