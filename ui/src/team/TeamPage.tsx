// One team's page: its people and their roles, invite codes for those who manage it, the inboxes
// shared with it, its shared reply templates, and leaving or deleting it. A team whose key has
// not reached this device yet can only be left (or deleted by its owner).
import { useEffect, useState } from "preact/hooks";
import { ArrowLeft, Check, DoorOpen, Trash2 } from "lucide-preact";
import { Avatar, ConfirmDialog, Icon, ProblemLine, Spinner, accountHue } from "../components";
import type { Account } from "../generated/records";
import { translate } from "../i18n";
import { api, copyText, dateFormat, messageOf } from "../lib";
import { Segmented, SettingsPage, SettingsRow, SettingsSection } from "../settings/blocks";
import { TeamTemplates } from "./TeamTemplates";
import { type Team, type TeamInvite, type TeamMember, asInvites, canManage, canRemove, isReady, roleLabel, teamInboxes } from "./teamRules";
import { useTeamAction } from "./useTeamAction";

export interface TeamPageProps {
  team: Team;
  accounts: readonly Account[];
  /** Back to the list of teams. */
  back(): void;
  /** Reads the teams again (after a change of people or roles). */
  reload(): Promise<void>;
  teamChanged(): void;
  /** This device left the team, or deleted it: back to the list, which reloads. */
  left(): void;
}

export function TeamPage(p: TeamPageProps) {
  const { team } = p;
  const action = useTeamAction();
  const title = team.name !== "" ? team.name : translate("Team");
  const allTeams = (
    <button type="button" class="btn btn-sm btn-secondary" onClick={() => p.back()}>
      <Icon icon={ArrowLeft} size="s" />
      {translate("All teams")}
    </button>
  );
  const changed = async () => {
    p.teamChanged();
    await p.reload();
  };

  if (!isReady(team)) {
    return (
      <SettingsPage title={title} action={allTeams}>
        <ProblemLine text={translate("This device doesn't have the team's key yet. Open Velmio on a device already in the team, then try again.")} />
        <LeaveOrDelete team={team} left={p.left} />
      </SettingsPage>
    );
  }

  const manages = canManage(team.role);
  return (
    <SettingsPage title={title} action={allTeams} intro={translate("Share inboxes, assign emails and leave private notes. We can't read notes or passwords.")}>
      <People team={team} busy={action.busy} run={(work) => void action.run(work, changed)} />
      {manages && <Invites team={team} teamChanged={p.teamChanged} />}
      <SharedInboxes team={team} accounts={p.accounts} manages={manages} busy={action.busy} run={(work) => void action.run(work, () => p.teamChanged())} />
      <TeamTemplates teamId={team.team_id} teamChanged={p.teamChanged} />
      <ProblemLine text={action.problem} />
      <LeaveOrDelete team={team} left={p.left} />
    </SettingsPage>
  );
}

function People({ team, busy, run }: { team: Team; busy: boolean; run: (work: () => Promise<unknown>) => void }) {
  const [removing, setRemoving] = useState<TeamMember | null>(null);
  const owner = team.role === "owner";
  const roles = [
    { value: "member", label: translate("Member") },
    { value: "admin", label: translate("Admin") },
  ];
  return (
    <SettingsSection title={translate("People")}>
      {team.members.map((m) => {
        const mine = m.user_id === team.me;
        const choosesRole = owner && !mine && (m.role === "member" || m.role === "admin");
        return (
          <div class="settings-row team-member" key={m.user_id} data-member={m.user_id}>
            <Avatar name={m.email} address={m.email} size="s" />
            <div class="settings-row-text">
              <div class="settings-row-label">
                {m.email}
                {mine && <span class="pill">{translate("you")}</span>}
              </div>
              {!choosesRole && <div class="settings-row-help">{roleLabel(m.role)}</div>}
            </div>
            <div class="settings-row-control settings-buttons">
              {choosesRole && (
                <Segmented
                  options={roles}
                  value={m.role}
                  label={translate("Role for {0}", { 0: m.email })}
                  disabled={busy}
                  choose={(role) => run(() => api.teamSetRole(team.team_id, m.user_id, role))}
                />
              )}
              {canRemove(team, m) && (
                <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => setRemoving(m)}>
                  {translate("Remove")}
                </button>
              )}
            </div>
          </div>
        );
      })}
      {removing && (
        <ConfirmDialog
          danger
          title={translate("Remove {0}?", { 0: removing.email })}
          body={translate(
            "Shared inboxes leave their devices the next time they're online, and their emails go back to being unassigned. Their devices have held the inbox passwords, so change them if this person left on bad terms.",
          )}
          confirmLabel={translate("Yes, remove")}
          keepLabel={translate("Keep")}
          confirm={() => {
            const member = removing;
            setRemoving(null);
            run(() => api.teamRemoveMember(team.team_id, member.user_id));
          }}
          keep={() => setRemoving(null)}
        />
      )}
    </SettingsSection>
  );
}

/** An invite's last day, in the interface language. */
const expiryDate = (seconds: number) => dateFormat("invite-expiry", { dateStyle: "medium" }).format(new Date(seconds * 1000));

function Invites({ team, teamChanged }: { team: Team; teamChanged: () => void }) {
  const [role, setRole] = useState("member");
  const [code, setCode] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState<TeamInvite[]>([]);
  const action = useTeamAction();
  const owner = team.role === "owner";

  const loadInvites = async () => {
    try {
      const list = asInvites(await api.teamInvites(team.team_id));
      if (action.alive.current) setOpen(list);
    } catch {
      // The open invites stay as last read.
    }
  };
  useEffect(() => void loadInvites(), [team.team_id]);

  const make = () =>
    void action.run(
      async () => {
        const answer = (await api.teamInvite(team.team_id, owner ? role : "member")) as { code?: unknown } | null;
        if (action.alive.current && typeof answer?.code === "string") {
          setCode(answer.code);
          setCopied(false);
        }
      },
      () => {
        teamChanged();
        return loadInvites();
      },
    );

  return (
    <SettingsSection title={translate("Invite someone")} note={translate("Send them the code yourself. It works once, for 7 days. We never see it.")}>
      {owner && (
        <SettingsRow label={translate("Invite as")}>
          <Segmented
            options={[
              { value: "member", label: translate("Member") },
              { value: "admin", label: translate("Admin") },
            ]}
            value={role}
            label={translate("Invite as")}
            choose={setRole}
          />
        </SettingsRow>
      )}
      <div class="settings-row">
        <button type="button" class="btn btn-sm btn-primary" disabled={action.busy} onClick={make}>
          {action.busy && <Spinner />}
          {translate("Make an invite code")}
        </button>
      </div>
      {code !== null && (
        <div class="settings-row team-code-row">
          <div class="team-code selectable" role="textbox" aria-readonly="true" aria-label={translate("Invite code")}>
            {code}
          </div>
          <button
            type="button"
            class="btn btn-sm btn-secondary"
            onClick={() =>
              void copyText(code).then(
                () => action.alive.current && setCopied(true),
                (e: unknown) => action.alive.current && action.setProblem(messageOf(e)),
              )
            }
          >
            {copied && <Icon icon={Check} size="s" />}
            {copied ? translate("Copied") : translate("Copy")}
          </button>
        </div>
      )}
      {open.map((invite) => (
        <SettingsRow
          key={invite.id}
          label={translate("{0} invite, not used yet", { 0: roleLabel(invite.role) })}
          help={translate("Runs out on {0}", { 0: expiryDate(invite.expires_at) })}
        >
          <button
            type="button"
            class="btn btn-sm btn-secondary"
            disabled={action.busy}
            onClick={() => void action.run(() => api.teamCancelInvite(team.team_id, invite.id), loadInvites)}
          >
            {translate("Cancel")}
          </button>
        </SettingsRow>
      ))}
      <ProblemLine text={action.problem} />
    </SettingsSection>
  );
}

type InboxQuestion = { account: Account; share: boolean } | null;

function SharedInboxes({
  team,
  accounts,
  manages,
  busy,
  run,
}: {
  team: Team;
  accounts: readonly Account[];
  manages: boolean;
  busy: boolean;
  run: (work: () => Promise<unknown>) => void;
}) {
  const [asking, setAsking] = useState<InboxQuestion>(null);
  const listed = teamInboxes(accounts, team.team_id, manages);
  return (
    <SettingsSection title={translate("Shared inboxes")} note={translate("Everyone in the team gets these, without seeing the password.")}>
      {listed.length === 0 && <SettingsRow label={translate("Nothing shared yet.")} />}
      {listed.map((a) => {
        const shared = a.prefs.team_shared === true;
        return (
          <div class="settings-row team-inbox" key={a.id} data-account={a.id}>
            <Avatar name={a.email} size="s" hue={accountHue(a)} />
            <div class="settings-row-text">
              <div class="settings-row-label">
                {a.email}
                {shared && <span class="pill">{translate("shared")}</span>}
              </div>
            </div>
            {manages && (
              <div class="settings-row-control">
                <button type="button" class="btn btn-sm btn-secondary" disabled={busy} onClick={() => setAsking({ account: a, share: !shared })}>
                  {translate(shared ? "Stop sharing" : "Share with team")}
                </button>
              </div>
            )}
          </div>
        );
      })}
      {asking && (
        <ConfirmDialog
          danger={!asking.share}
          title={translate(asking.share ? "Share {0}?" : "Stop sharing {0}?", { 0: asking.account.email })}
          body={translate(
            asking.share
              ? "Everyone in the team will be able to read this inbox and send from it, on all their devices."
              : "It leaves everyone else's devices, and stays connected only on yours. Their devices have held the password, so change it if you need to be sure.",
          )}
          confirmLabel={translate(asking.share ? "Yes, share it" : "Yes, stop sharing")}
          keepLabel={translate("Go back")}
          confirm={() => {
            const { account, share } = asking;
            setAsking(null);
            run(() => (share ? api.teamShareInbox(team.team_id, account.id) : api.teamUnshareInbox(account.id)));
          }}
          keep={() => setAsking(null)}
        />
      )}
    </SettingsSection>
  );
}

function LeaveOrDelete({ team, left }: { team: Team; left: () => void }) {
  const [asking, setAsking] = useState(false);
  const action = useTeamAction();
  const owner = team.role === "owner";
  const go = () => {
    setAsking(false);
    void action.run(() => (owner ? api.teamDelete(team.team_id) : api.teamLeave(team.team_id)), left);
  };
  return (
    <SettingsSection>
      {owner ? (
        <SettingsRow
          icon={Trash2}
          label={translate("Delete this team")}
          help={translate("Removes the team for everyone, with its notes and templates. Shared inboxes leave everyone's devices. Email stays with your provider.")}
        >
          <button type="button" class="btn btn-sm btn-danger" disabled={action.busy} onClick={() => setAsking(true)}>
            {action.busy && <Spinner />}
            {translate("Delete team")}
          </button>
        </SettingsRow>
      ) : (
        <SettingsRow icon={DoorOpen} label={translate("Leave this team")} help={translate("Shared inboxes leave your devices. Email stays with your provider.")}>
          <button type="button" class="btn btn-sm btn-danger" disabled={action.busy} onClick={() => setAsking(true)}>
            {action.busy && <Spinner />}
            {translate("Leave team")}
          </button>
        </SettingsRow>
      )}
      <ProblemLine text={action.problem} />
      {asking &&
        (owner ? (
          <ConfirmDialog
            danger
            title={translate("Delete this team?")}
            body={translate("This can't be undone. Everyone loses the shared inboxes, notes and templates. To keep an inbox yourself, stop sharing it first.")}
            confirmLabel={translate("Yes, delete it")}
            keepLabel={translate("Stay")}
            confirm={go}
            keep={() => setAsking(false)}
          />
        ) : (
          <ConfirmDialog
            title={translate("Leave this team?")}
            body={translate("You'll need a new invite code to come back.")}
            confirmLabel={translate("Yes, leave")}
            keepLabel={translate("Stay")}
            confirm={go}
            keep={() => setAsking(false)}
          />
        ))}
    </SettingsSection>
  );
}
