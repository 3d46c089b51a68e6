// Settings › Team: without a service account only the offer to set one up; with one the teams this
// device knows (at once from the store, then as the account server has them), starting or joining
// a team, and one team's page.
import { useEffect, useRef, useState } from "preact/hooks";
import { Inbox, MessageSquare, UserPlus, Users } from "lucide-preact";
import { Avatar, Dialog, ProblemLine, Spinner } from "../components";
import type { Account } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { SettingsPage, SettingsRow, SettingsSection } from "../settings/blocks";
import { DialogButtons } from "../settings/pages/DialogButtons";
import { useAlive } from "../settings/useAlive";
import { TeamPage } from "./TeamPage";
import { type Team, asTeam, asTeams, teamName, teamRowHelp } from "./teamRules";
import { useTeamAction } from "./useTeamAction";
import "./team.css";

export interface TeamsPageProps {
  /** The service account's address, "" when this device has none. */
  email: string;
  accounts: readonly Account[];
  /** Start setting up a service account. */
  setUp(): void;
  /** A team action went through: the frame restarts its team feed and reloads the accounts. */
  teamChanged(): void;
}

/** An invite code is typed as it was sent: no capitals, corrections or spelling marks. Written
 * as attributes, so every web view reads them the same. */
const NO_TYPING_HELP: Record<string, string> = { autocapitalize: "off", autocorrect: "off", autocomplete: "off", spellcheck: "false" };

/** The longest team name the start dialog takes. */
export const TEAM_NAME_MAX = 80;

export function TeamsPage(p: TeamsPageProps) {
  if (p.email === "") return <TeamsOffer setUp={p.setUp} />;
  return <SignedInTeams {...p} />;
}

function TeamsOffer({ setUp }: { setUp: () => void }) {
  return (
    <SettingsPage title={translate("Teams")} intro={translate("Share inboxes, assign emails and leave private notes for each other.")}>
      <SettingsSection note={translate("Teams need a free Velmio account.")}>
        <SettingsRow icon={Users} label={translate("Start or join a team")}>
          <button type="button" class="btn btn-sm btn-primary" onClick={() => setUp()}>
            {translate("Set up a free account")}
          </button>
        </SettingsRow>
      </SettingsSection>
    </SettingsPage>
  );
}

type Asking = "start" | "join" | null;

function SignedInTeams({ accounts, teamChanged }: TeamsPageProps) {
  const [teams, setTeams] = useState<Team[] | null>(null);
  const [openId, setOpenId] = useState<number | null>(null);
  const [asking, setAsking] = useState<Asking>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useAlive();
  // Each load numbers itself: an answer from an older load never replaces a newer list.
  const loads = useRef(0);

  /** The device's own list; with `refresh` then the account server's, whose failure is ignored
   * unless nothing at all could be read. */
  const load = async (refresh: boolean) => {
    const mine = ++loads.current;
    const current = () => alive.current && loads.current === mine;
    let failure: string | null = null;
    try {
      const known = asTeams(await api.teamsStatus());
      if (current()) {
        setTeams(known);
        setProblem(null);
      }
    } catch (e) {
      failure = messageOf(e);
    }
    if (refresh) {
      try {
        const fresh = asTeams(await api.teamsRefresh());
        if (current()) {
          setTeams(fresh);
          failure = null;
          setProblem(null);
        }
      } catch {
        // What this device knows stays on screen.
      }
    }
    if (failure !== null && current()) {
      setTeams((t) => t ?? []);
      setProblem(failure);
    }
  };
  useEffect(() => void load(true), []);

  /** A team this device just started or joined: shown and opened before the list reloads. */
  const arrived = (team: Team | null) => {
    setAsking(null);
    if (team) {
      setTeams((list) => [...(list ?? []).filter((t) => t.team_id !== team.team_id), team]);
      setOpenId(team.team_id);
    }
    teamChanged();
    void load(false);
  };

  if (teams === null) {
    return (
      <SettingsPage title={translate("Teams")}>
        <div class="busy-line">
          <Spinner />
        </div>
      </SettingsPage>
    );
  }

  const open = openId === null ? null : (teams.find((t) => t.team_id === openId) ?? null);
  if (open) {
    return (
      <TeamPage
        key={open.team_id}
        team={open}
        accounts={accounts}
        back={() => setOpenId(null)}
        reload={() => load(false)}
        teamChanged={teamChanged}
        left={() => {
          setOpenId(null);
          teamChanged();
          void load(false);
        }}
      />
    );
  }

  const buttons = (
    <div class="settings-buttons team-start-buttons">
      <button type="button" class="btn btn-primary" onClick={() => setAsking("start")}>
        {translate("Start a team")}
      </button>
      <button type="button" class="btn btn-secondary" onClick={() => setAsking("join")}>
        {translate("I have an invite code")}
      </button>
    </div>
  );

  return (
    <SettingsPage
      title={translate("Teams")}
      intro={translate(teams.length === 0 ? "Handle shared email together." : "Each team has its own people, inboxes, notes and templates. We can't read notes or passwords.")}
    >
      {teams.length === 0 ? (
        <SettingsSection note={translate("Mail stays on each person's devices. We can't read notes or passwords.")}>
          <SettingsRow icon={Inbox} label={translate("Share inboxes")} help={translate("Everyone works from the same support@ or sales@.")} />
          <SettingsRow icon={UserPlus} label={translate("Assign emails")} help={translate("See who's handling what, so nothing gets answered twice.")} />
          <SettingsRow icon={MessageSquare} label={translate("Leave private notes")} help={translate("Talk about an email without the sender seeing.")} />
        </SettingsSection>
      ) : (
        <SettingsSection title={translate("Your teams")}>
          {teams.map((t) => (
            <button type="button" class="settings-row team-row" key={t.team_id} data-team={t.team_id} onClick={() => setOpenId(t.team_id)}>
              <Avatar name={teamName(t)} size="s" />
              <div class="settings-row-text">
                <div class="settings-row-label">{teamName(t)}</div>
                <div class="settings-row-help">{teamRowHelp(t, accounts)}</div>
              </div>
            </button>
          ))}
        </SettingsSection>
      )}
      {buttons}
      <ProblemLine text={problem} />
      {asking && <StartOrJoin kind={asking} close={() => setAsking(null)} arrived={arrived} />}
    </SettingsPage>
  );
}

/** The small dialog that starts a team by name or joins one by code; its failure stays in it. */
export function StartOrJoin({ kind, close, arrived }: { kind: "start" | "join"; close: () => void; arrived: (team: Team | null) => void }) {
  const [value, setValue] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const { busy, problem, run, alive } = useTeamAction();
  const start = kind === "start";
  const blank = value.trim() === "";

  const submit = () => {
    if (blank) return;
    // The text goes as typed: the engine trims a name and reads a code its own way.
    void run(async () => {
      const answer = start ? await api.teamCreate(value) : await api.teamJoin(value);
      if (alive.current) arrived(asTeam(answer));
    });
  };

  return (
    <Dialog
      title={translate(start ? "Start a team" : "Join a team")}
      width="s"
      close={close}
      submit={submit}
      initialFocus={field}
      footer={<DialogButtons cancel={close} label={translate(start ? "Create team" : "Join team")} disabled={blank} busy={busy} />}
    >
      <label class="field">
        <span class="field-label">{translate(start ? "Team name" : "Invite code")}</span>
        {start ? (
          <input
            ref={field}
            class="input"
            placeholder="Acme"
            maxLength={TEAM_NAME_MAX}
            value={value}
            onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
          />
        ) : (
          <input
            ref={field}
            class="input"
            {...NO_TYPING_HELP}
            value={value}
            onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
          />
        )}
      </label>
      <p class="fine">{translate(start ? "You can invite people right after this." : "Ask someone in the team to send you a code.")}</p>
      <ProblemLine text={problem} />
    </Dialog>
  );
}
