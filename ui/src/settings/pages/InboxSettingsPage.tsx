// One inbox's settings: its name and label, colour, signatures, "About you", other addresses,
// out-of-office replies, its encryption key, notifications, folder roles, the server connection
// and disconnecting it. Preference edits show at once and are saved shortly after, as one save
// per burst; connection changes are saved by the engine only after a passing test.
import { useEffect, useRef, useState } from "preact/hooks";
import { X } from "lucide-preact";
import { ConfirmDialog, IconButton, ProblemLine, accountHue } from "../../components";
import { SignatureEditor } from "../../editor";
import { useSettings } from "../../frame/SettingsContext";
import type { Account, AccountPrefs, Addr, Folder, Signature } from "../../generated/records";
import { translate } from "../../i18n";
import { api, messageOf, registerFlusher } from "../../lib";
import { randomUuid } from "../../lib/methods";
import { accountName } from "../../sidebar/FolderDialogs";
import { ChoiceMenu, Segmented, SettingsPage, SettingsRow, SettingsSection, Switch } from "../blocks";
import { AutoReplySection, IncomingForm, OutgoingForm, SignInSection } from "./inboxForms";
import { OwnKeySection } from "./keys";

/** How long preference edits wait for the next one before they are saved together. */
export const PREFS_SAVE_MS = 500;

/** The inbox colours offered, as hues on the colour wheel. */
export const InboxHues = [4, 28, 45, 145, 175, 205, 230, 265, 315] as const;

const ABOUT_LIMIT = 1_000;

const FOLDER_ROLES = [
  { label: "Sent folder", role: "sent" },
  { label: "Drafts folder", role: "drafts" },
  { label: "Archive folder", role: "archive" },
  { label: "Spam folder", role: "junk" },
  { label: "Trash folder", role: "trash" },
] as const;

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** The preferences the page starts from: an inbox with only a plain signature text shows it as
 * its first signature, the default for both new messages and replies. */
export function startingPrefs(account: Account): AccountPrefs {
  const prefs = account.prefs;
  const plain = account.signature ?? "";
  if ((prefs.signatures ?? []).length > 0 || plain.trim() === "") return prefs;
  const html = plain
    .split(/\r?\n/)
    .map((line) => `<p>${escapeHtml(line)}</p>`)
    .join("");
  return { ...prefs, signatures: [{ id: "first", name: "Signature", html }], signature_new: "first", signature_reply: "first" };
}

/** The working copy of the preferences and its saving: edits merge at once, and the newest copy
 * goes out 500 ms after the last edit, or when the page closes. While a copy waits, a restart of
 * the app waits for it too. */
function usePrefs(account: Account, accountsChanged: () => void) {
  const [prefs, setPrefs] = useState<AccountPrefs>(() => startingPrefs(account));
  const [problem, setProblem] = useState<string | null>(null);
  const working = useRef(prefs);
  const pending = useRef<AccountPrefs | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unregister = useRef<(() => void) | null>(null);
  const alive = useRef(true);
  const live = useRef({ accountsChanged, id: account.id });
  live.current = { accountsChanged, id: account.id };

  const flush = async () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const copy = pending.current;
    pending.current = null;
    unregister.current?.();
    unregister.current = null;
    if (!copy) return;
    try {
      await api.updateAccountPrefs(live.current.id, copy);
      if (alive.current) setProblem(null);
      live.current.accountsChanged();
    } catch (e) {
      if (alive.current) setProblem(messageOf(e));
    }
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      void flush();
    };
  }, []);

  const edit = (patch: Partial<AccountPrefs> | ((p: AccountPrefs) => Partial<AccountPrefs>)) => {
    const next = { ...working.current, ...(typeof patch === "function" ? patch(working.current) : patch) };
    working.current = next;
    setPrefs(next);
    pending.current = next;
    if (!unregister.current) unregister.current = registerFlusher(flush);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void flush(), PREFS_SAVE_MS);
  };

  return { prefs, edit, problem, setProblem };
}

/** A field whose value is committed when it loses focus and differs from what it showed; Enter
 * leaves the field. */
function CommitField({ label, shown, placeholder, commit }: { label: string; shown: string; placeholder?: string; commit: (value: string) => void }) {
  // What was typed, and over which shown value: a new shown value replaces the typing.
  const [typed, setTyped] = useState({ over: shown, text: shown });
  const text = typed.over === shown ? typed.text : shown;
  return (
    <input
      type="text"
      class="input"
      aria-label={label}
      placeholder={placeholder}
      value={text}
      onInput={(e) => setTyped({ over: shown, text: (e.currentTarget as HTMLInputElement).value })}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          (e.currentTarget as HTMLInputElement).blur();
        }
      }}
      onBlur={() => {
        if (text !== shown) commit(text);
      }}
    />
  );
}

/** The app-wide notification choice, as the "Default" option names it. */
function appAlertsLabel(settings: Record<string, string>): string {
  if (settings["alerts"] !== "on") return translate("Nothing");
  const which = settings["alert_which"];
  if (which === "important") return translate("Only what needs me");
  if (which === "people") return translate("People only");
  return translate("All new mail");
}

interface TeamView {
  name: string | null;
  manages: boolean;
}

export function InboxSettingsPage({
  account,
  folders,
  accountsChanged,
  disconnect,
}: {
  account: Account;
  folders: readonly Folder[];
  accountsChanged: () => void;
  disconnect: () => void;
}) {
  const { settings } = useSettings();
  const { prefs, edit, problem, setProblem } = usePrefs(account, accountsChanged);
  const [shownName, setShownName] = useState(account.display_name === account.email ? "" : account.display_name);
  const [team, setTeam] = useState<TeamView>({ name: null, manages: false });
  const [confirming, setConfirming] = useState(false);
  const [aliasAddress, setAliasAddress] = useState("");
  const [aliasName, setAliasName] = useState("");
  const shared = prefs.team_shared;

  useEffect(() => {
    if (!account.prefs.team_shared) return;
    let alive = true;
    api.teamStatus(account.prefs.team_id).then(
      (t: { name?: unknown; role?: unknown } | null) => {
        if (!alive || !t) return;
        setTeam({ name: typeof t.name === "string" && t.name !== "" ? t.name : null, manages: t.role === "owner" || t.role === "admin" });
      },
      () => {
        // Without an answer the team stays unnamed and the forms stay hidden.
      },
    );
    return () => {
      alive = false;
    };
  }, [account.id]);

  const commitName = async (typed: string) => {
    const name = typed.trim();
    setShownName(name);
    try {
      await api.updateAccountSettings({
        account_id: account.id,
        display_name: name === "" ? account.email : name,
        signature: account.signature,
        smtp_host: account.smtp_host,
        smtp_port: account.smtp_port,
        smtp_security: account.smtp_security,
      });
      setProblem(null);
      accountsChanged();
    } catch (e) {
      setProblem(messageOf(e));
    }
  };

  const signatures = prefs.signatures ?? [];
  const addSignature = () => {
    const id = randomUuid();
    edit((p) => {
      const first = (p.signatures ?? []).length === 0;
      const added: Signature = { id, name: translate(first ? "Signature" : "New signature"), html: "" };
      return first ? { signatures: [added], signature_new: id, signature_reply: id } : { signatures: [...(p.signatures ?? []), added] };
    });
  };
  const changeSignature = (id: string, patch: Partial<Signature>) =>
    edit((p) => ({ signatures: (p.signatures ?? []).map((s) => (s.id === id ? { ...s, ...patch } : s)) }));
  const deleteSignature = (id: string) =>
    edit((p) => ({
      signatures: (p.signatures ?? []).filter((s) => s.id !== id),
      signature_new: p.signature_new === id ? null : p.signature_new,
      signature_reply: p.signature_reply === id ? null : p.signature_reply,
    }));
  const signatureChoices = [
    { value: "", label: translate("None") },
    ...signatures.map((s) => ({ value: s.id, label: s.name || translate("Signature") })),
  ];

  const aliases = prefs.aliases ?? [];
  const addAlias = () => {
    const address = aliasAddress.trim();
    if (address === "") return;
    const added: Addr = { name: aliasName.trim(), address };
    edit((p) => ({ aliases: [...(p.aliases ?? []), added] }));
    setAliasAddress("");
    setAliasName("");
  };

  const roles = prefs.folder_roles ?? {};
  const roleFolder = (role: string) => Object.keys(roles).find((path) => roles[path] === role) ?? "";
  const chooseRoleFolder = (role: string, path: string) =>
    edit((p) => {
      const next: Record<string, string> = {};
      for (const [k, v] of Object.entries(p.folder_roles ?? {})) if (v !== role && k !== path) next[k] = v;
      if (path !== "") next[path] = role;
      return { folder_roles: next };
    });
  const folderChoices = [
    { value: "", label: translate("Automatic") },
    ...folders.filter((f) => f.role !== "inbox").map((f) => ({ value: f.path, label: f.path })),
  ];

  const hue = accountHue({ email: account.email, prefs });
  const label = prefs.label?.trim() ?? "";
  const showForms = !shared || team.manages;

  return (
    <SettingsPage title={accountName({ ...account, prefs })} intro={label !== "" ? account.email : undefined}>
      <SettingsSection title={translate("Identity")}>
        <SettingsRow label={translate("Your name, as people see it")}>
          <CommitField label={translate("Your name, as people see it")} shown={shownName} placeholder={account.email} commit={(v) => void commitName(v)} />
        </SettingsRow>
        <SettingsRow label={translate("Short label")}>
          <CommitField label={translate("Short label")} shown={prefs.label ?? ""} placeholder={translate("Work")} commit={(v) => edit({ label: v.trim() })} />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection>
        <SettingsRow label={translate("Colour")} help={translate("Marks this inbox's email in All Inbox.")}>
          <div class="settings-hues" role="radiogroup" aria-label={translate("Inbox colour")}>
            {InboxHues.map((h) => (
              <button
                type="button"
                role="radio"
                key={h}
                class="settings-hue"
                style={{ "--h": h }}
                aria-label={`${translate("Colour")} ${h}`}
                aria-checked={h === hue}
                onClick={() => edit({ color: h })}
              />
            ))}
          </div>
        </SettingsRow>
        <SettingsRow label={translate("Include in All Inbox")}>
          <Switch on={prefs.in_all_inbox} label={translate("Include in All Inbox")} change={(on) => edit({ in_all_inbox: on })} />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={translate("Signatures")}>
        {signatures.map((s) => (
          <div class="settings-row settings-row-stacked settings-signature" key={s.id}>
            <div class="settings-signature-head">
              <input
                type="text"
                class="input"
                aria-label={translate("Signature name")}
                value={s.name}
                onInput={(e) => changeSignature(s.id, { name: (e.currentTarget as HTMLInputElement).value })}
              />
              <IconButton icon={X} small label={`${translate("Delete")} ${s.name}`} action={() => deleteSignature(s.id)} />
            </div>
            <SignatureEditor initial={s.html} onChange={(html) => changeSignature(s.id, { html })} />
          </div>
        ))}
        <div class="settings-row">
          <button type="button" class="btn btn-sm btn-secondary" onClick={addSignature}>
            {translate("Add a signature")}
          </button>
        </div>
        {signatures.length > 0 && (
          <>
            <SettingsRow label={translate("For new messages and forwards")}>
              <ChoiceMenu
                label={translate("Signature for new messages")}
                options={signatureChoices}
                value={prefs.signature_new ?? ""}
                choose={(v) => edit({ signature_new: v === "" ? null : v })}
              />
            </SettingsRow>
            <SettingsRow label={translate("For replies")}>
              <ChoiceMenu
                label={translate("Signature for replies")}
                options={signatureChoices}
                value={prefs.signature_reply ?? ""}
                choose={(v) => edit({ signature_reply: v === "" ? null : v })}
              />
            </SettingsRow>
          </>
        )}
      </SettingsSection>

      <SettingsSection title={translate("About you")} note={translate("AI uses this to write your replies from this inbox. Say what you do, and what you'd turn down.")}>
        <div class="settings-row settings-row-stacked">
          <textarea
            class="input settings-wide"
            aria-label={translate("About you")}
            rows={4}
            maxLength={ABOUT_LIMIT}
            placeholder={translate("I run a small design studio. We don't buy marketing or web design services.")}
            value={prefs.about ?? ""}
            onInput={(e) => edit({ about: (e.currentTarget as HTMLTextAreaElement).value.slice(0, ABOUT_LIMIT) })}
          />
        </div>
      </SettingsSection>

      <SettingsSection title={translate("Other addresses you send from")}>
        {aliases.map((a, i) => (
          <SettingsRow key={`${a.address}|${i}`} label={a.address} help={a.name || undefined}>
            <IconButton
              icon={X}
              small
              label={`${translate("Remove")} ${a.address}`}
              action={() => edit((p) => ({ aliases: (p.aliases ?? []).filter((_, j) => j !== i) }))}
            />
          </SettingsRow>
        ))}
        <form
          class="settings-row settings-alias-form"
          onSubmit={(e) => {
            e.preventDefault();
            addAlias();
          }}
        >
          <input
            type="email"
            class="input"
            aria-label={translate("Other address")}
            placeholder="you@company.com"
            value={aliasAddress}
            onInput={(e) => setAliasAddress((e.currentTarget as HTMLInputElement).value)}
          />
          <input
            type="text"
            class="input"
            aria-label={translate("Name for that address")}
            placeholder={translate("Name (optional)")}
            value={aliasName}
            onInput={(e) => setAliasName((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" class="btn btn-sm btn-secondary">
            {translate("Add")}
          </button>
        </form>
        {aliases.length > 0 && (
          <SettingsRow label={translate("Reply from")}>
            <Segmented
              label={translate("Reply from")}
              value={prefs.reply_from === "main" ? "main" : "arrived"}
              options={[
                { value: "arrived", label: translate("Where it arrived") },
                { value: "main", label: translate("This inbox") },
              ]}
              choose={(v) => edit({ reply_from: v })}
            />
          </SettingsRow>
        )}
      </SettingsSection>

      <AutoReplySection account={account} />

      <OwnKeySection account={account} />

      <SettingsSection title={translate("Notifications")}>
        <SettingsRow label={translate("Notify me about")} help={translate("Default follows Settings › Notifications.")}>
          <ChoiceMenu
            label={translate("Notify me about")}
            value={prefs.alerts || "default"}
            options={[
              { value: "default", label: translate("Default ({0})", { 0: appAlertsLabel(settings) }) },
              { value: "all", label: translate("All new mail") },
              { value: "people", label: translate("People only") },
              { value: "none", label: translate("Nothing") },
            ]}
            choose={(v) => edit({ alerts: v })}
          />
        </SettingsRow>
      </SettingsSection>

      {folders.length > 0 && (
        <SettingsSection title={translate("Folders")} note={translate("Change only if your provider names folders oddly.")}>
          {FOLDER_ROLES.map((r) => {
            const rowLabel = translate(r.label);
            return (
              <SettingsRow key={r.role} label={rowLabel}>
                <ChoiceMenu label={rowLabel} options={folderChoices} value={roleFolder(r.role)} choose={(v) => chooseRoleFolder(r.role, v)} />
              </SettingsRow>
            );
          })}
        </SettingsSection>
      )}

      {shared && (
        <SettingsSection
          note={translate(team.manages ? "Team inbox. A new password here reaches everyone. Stop sharing in Team settings." : "Team inbox. An admin can change how it connects.")}
        >
          <SettingsRow label={team.name ? translate("Shared with {0}", { 0: team.name }) : translate("Shared with your team")} />
        </SettingsSection>
      )}

      {showForms &&
        (account.auth === "password" ? (
          <>
            <IncomingForm account={account} accountsChanged={accountsChanged} />
            <OutgoingForm account={account} accountsChanged={accountsChanged} />
          </>
        ) : (
          <SignInSection account={account} accountsChanged={accountsChanged} />
        ))}

      <ProblemLine text={problem} />

      {!shared && (
        <SettingsSection title={translate("Disconnect")}>
          <SettingsRow label={translate("Disconnect this inbox")} help={translate("Removes it from all your devices. Your mail stays with your email provider.")}>
            <button type="button" class="btn btn-sm btn-danger" onClick={() => setConfirming(true)}>
              {translate("Disconnect this inbox")}
            </button>
          </SettingsRow>
        </SettingsSection>
      )}
      {confirming && (
        <ConfirmDialog
          title={translate("Disconnect this inbox?")}
          body={
            <>
              <strong>{account.email}</strong> {translate("will be removed from all your devices. Your mail stays with your email provider.")}
            </>
          }
          confirmLabel={translate("Yes, disconnect")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setConfirming(false)}
          confirm={() => {
            setConfirming(false);
            disconnect();
          }}
        />
      )}
    </SettingsPage>
  );
}
