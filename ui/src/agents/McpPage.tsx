// Settings › MCP: connecting outside AI apps to the mailbox, and the switches that say what they
// may do. The four risky switches ask before they turn on.
import { useEffect, useRef, useState } from "preact/hooks";
import { Check } from "lucide-preact";
import { ConfirmDialog, Dialog, ProblemLine, Spinner } from "../components";
import { useSettings } from "../frame/SettingsContext";
import type { AppLink, McpStatus } from "../generated/records";
import { translate } from "../i18n";
import { api, copyText, fullDate, messageOf } from "../lib";
import { SettingSwitch, SettingsPage, SettingsRow, SettingsSection, Switch } from "../settings/blocks";
import "./agents.css";

/** The switches that ask first, in the order shown. Their texts are keys, translated where shown. */
export const RISKY_SWITCHES: readonly { setting: string; label: string; help: string; warning: string }[] = [
  {
    setting: "mcp_send_unasked",
    label: "Send without your approval",
    help: "Emails go out straight away. You don't see them first.",
    warning: "AI apps could send email in your name without you seeing it. An email they read could even trick them into it.",
  },
  {
    setting: "mcp_delete_forever",
    label: "Delete forever",
    help: "Erases email that's already in the trash or spam.",
    warning: "AI apps could erase email from your trash and spam. You can't get it back.",
  },
  {
    setting: "mcp_suspicious",
    label: "Read suspicious email",
    help: "Includes email this app marked as dangerous.",
    warning: "These emails are often written to fool people and AI. An AI app could follow what one says.",
  },
  {
    setting: "mcp_drafts_shared",
    label: "Read your drafts and shared inboxes",
    help: "Includes what you haven't sent and your team's email.",
    warning: "AI apps could read what you're still writing, and email your team shares with you.",
  },
];

/** "Last used" as a local date and time: the text's first word is the Unix time. */
export function lastUsedText(lastUsed: string): string | null {
  const seconds = Number(lastUsed.trim().split(/\s+/)[0]);
  if (!Number.isFinite(seconds) || seconds <= 0) return null;
  return fullDate(seconds);
}

function appHelp(app: AppLink, on: boolean, justConnected: boolean): { text: string; on: boolean } | null {
  switch (app.link) {
    case "outdated":
      return { text: translate("Needs reconnecting"), on: false };
    case "taken":
      return { text: translate("Already has a connection with this name"), on: false };
    case "unreadable":
      return { text: translate("Set this one up by hand"), on: false };
    case "connected":
      if (!on) return { text: translate("Paused. Turn on Allow connected apps to use it."), on: false };
      return justConnected && app.after ? { text: app.after, on: true } : { text: translate("Connected"), on: true };
    default:
      return null;
  }
}

export function McpPage({ seeActivity }: { seeActivity: () => void }) {
  const { settings, change, reload } = useSettings();
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  /** The app whose button runs, while it runs. */
  const [running, setRunning] = useState<string | null>(null);
  /** Apps connected during this visit, which show their own hint. */
  const [connectedNow, setConnectedNow] = useState<ReadonlySet<string>>(new Set());
  const [copying, setCopying] = useState(false);
  const [asking, setAsking] = useState<(typeof RISKY_SWITCHES)[number] | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    api.mcpStatus().then(
      (s) => alive.current && setStatus(s),
      (e: unknown) => alive.current && setProblem(messageOf(e)),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const on = settings["mcp_on"] === "on";

  const act = async (app: AppLink, connect: boolean) => {
    setRunning(app.id);
    setProblem(null);
    try {
      const next = connect ? await api.mcpConnect(app.id) : await api.mcpDisconnect(app.id);
      if (!alive.current) return;
      setStatus(next);
      if (connect) {
        setConnectedNow((s) => new Set([...s, app.id]));
        // Connecting turns agent access on in the core: show what it stored.
        await reload();
      }
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    } finally {
      if (alive.current) setRunning(null);
    }
  };

  const control = (app: AppLink) => {
    if (app.link === "taken" || app.link === "unreadable") {
      return (
        <button type="button" class="btn btn-secondary btn-sm" onClick={() => setCopying(true)}>
          {translate("Copy setup")}
        </button>
      );
    }
    const connect = app.link !== "connected";
    const label = app.link === "connected" ? translate("Disconnect") : app.link === "outdated" ? translate("Reconnect") : translate("Connect");
    return (
      <button
        type="button"
        class={`btn btn-sm ${connect ? "btn-primary" : "btn-secondary"}`}
        aria-label={`${label} ${app.name}`}
        disabled={running !== null}
        onClick={() => void act(app, connect)}
      >
        {running === app.id && <Spinner />}
        {label}
      </button>
    );
  };

  const anyConnected = status?.apps.some((a) => a.link === "connected") ?? false;
  const lastUsed = status?.last_used ? lastUsedText(status.last_used) : null;

  return (
    <SettingsPage title={translate("MCP")} intro={translate("Connect Claude, Cursor and other AI apps to your email.")}>
      <ProblemLine text={problem} />
      {status && (
        <>
          <SettingsSection title={translate("Apps")} note={translate("Keep this app open while you use them.")}>
            {status.apps.map((app) => {
              const help = appHelp(app, on, connectedNow.has(app.id));
              return (
                <SettingsRow key={app.id} label={app.name} help={help && <span class={help.on ? "link-on" : undefined}>{help.text}</span>}>
                  {control(app)}
                </SettingsRow>
              );
            })}
            <SettingsRow label={translate("Another app")} help={translate("Any app that supports MCP")}>
              <button type="button" class="btn btn-secondary btn-sm" onClick={() => setCopying(true)}>
                {translate("Copy setup")}
              </button>
            </SettingsRow>
            {lastUsed && <SettingsRow label={translate("Last used")} help={lastUsed} />}
          </SettingsSection>
          {(anyConnected || status.last_used) && (
            <SettingsSection>
              <SettingsRow label={translate("AI activity")} help={translate("See what connected apps have done in your email.")}>
                <button type="button" class="btn btn-secondary btn-sm" onClick={seeActivity}>
                  {translate("See activity")}
                </button>
              </SettingsRow>
            </SettingsSection>
          )}
        </>
      )}
      <SettingsSection title={translate("Always allowed")}>
        {(anyConnected || on) && <SettingSwitch setting="mcp_on" label={translate("Allow connected apps")} />}
        <SettingsRow icon={Check} label={translate("Search your email")} />
        <SettingsRow icon={Check} label={translate("See your newest email")} />
        <SettingsRow icon={Check} label={translate("Read whole conversations")} />
      </SettingsSection>
      <SettingsSection title={translate("Your choice")} note={translate("Reopen the AI app after changes. Pick inboxes in Settings › AI.")}>
        <SettingSwitch setting="mcp_drafts" label={translate("Save drafts")} help={translate("You check them first.")} />
        <SettingSwitch setting="mcp_send" label={translate("Send email")} help={translate("You approve each one first.")} />
        <SettingSwitch setting="mcp_organize" label={translate("Move, archive and mark as read")} />
        <SettingSwitch setting="mcp_delete" label={translate("Delete")} help={translate("It goes to Trash, so you can get it back.")} />
        <SettingSwitch setting="mcp_attachments" label={translate("Open attachments")} />
        <SettingSwitch setting="mcp_spam_trash" label={translate("Read spam and trash")} />
      </SettingsSection>
      <SettingsSection title={translate("Use with care")} note={translate("Off until you turn them on. Reopen the AI app after changes.")}>
        {RISKY_SWITCHES.map((s) => {
          const label = translate(s.label);
          return (
            <SettingsRow key={s.setting} label={label} help={translate(s.help)}>
              <Switch
                on={settings[s.setting] === "on"}
                label={label}
                change={(next) => {
                  // Off is safe and stored at once; on waits for the answer to the warning.
                  if (next) setAsking(s);
                  else void change(s.setting, "off");
                }}
              />
            </SettingsRow>
          );
        })}
      </SettingsSection>
      {asking && (
        <ConfirmDialog
          title={translate("Turn on “{0}”?", { 0: translate(asking.label) })}
          body={translate(asking.warning)}
          confirmLabel={translate("Yes, turn it on")}
          keepLabel={translate("Keep it off")}
          danger
          keep={() => setAsking(null)}
          confirm={() => {
            const setting = asking.setting;
            setAsking(null);
            void change(setting, "on");
          }}
        />
      )}
      {copying && status && <CopySetupDialog text={status.setup} close={() => setCopying(false)} />}
    </SettingsPage>
  );
}

function CopySetupDialog({ text, close }: { text: string; close: () => void }) {
  const [copied, setCopied] = useState(false);
  return (
    <Dialog
      title={translate("Copy setup")}
      subtitle={translate("Paste this into the app's MCP settings.")}
      close={close}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={close}>
            {translate("Close")}
          </button>
          <button
            type="button"
            class="btn btn-primary"
            onClick={() => void copyText(text).then(() => setCopied(true), () => {})}
          >
            {copied ? translate("Copied") : translate("Copy")}
          </button>
        </>
      }
    >
      <pre class="setup-code">{text}</pre>
    </Dialog>
  );
}
