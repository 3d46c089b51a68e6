// What the team screens read from the engine's answers, and who may do what: the team records
// are plain JSON from the core, so every field is checked before a screen relies on it.
import type { Account } from "../generated/records";
import { translate } from "../i18n";

export interface TeamMember {
  user_id: number;
  email: string;
  role: string;
}

export interface Team {
  team_id: number;
  name: string;
  /** "ready" once this device holds the team's key. */
  status: string;
  role: string;
  me: number;
  members: TeamMember[];
}

export interface TeamInvite {
  id: number;
  role: string;
  /** Unix seconds. */
  expires_at: number;
}

export interface SharedTemplate {
  id: string;
  name: string;
  body: string;
  version: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const whole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

function asMember(v: unknown): TeamMember | null {
  if (!isObject(v) || !whole(v.user_id)) return null;
  return { user_id: v.user_id, email: text(v.email), role: text(v.role) };
}

/** One team status record; null for anything without a team id. */
export function asTeam(v: unknown): Team | null {
  if (!isObject(v) || !whole(v.team_id)) return null;
  const members = Array.isArray(v.members) ? v.members.map(asMember).filter((m): m is TeamMember => m !== null) : [];
  return { team_id: v.team_id, name: text(v.name), status: text(v.status), role: text(v.role), me: whole(v.me) ? v.me : 0, members };
}

/** The {teams} answer of the status and refresh commands. */
export function asTeams(answer: unknown): Team[] {
  const list = isObject(answer) && Array.isArray(answer.teams) ? answer.teams : [];
  return list.map(asTeam).filter((t): t is Team => t !== null);
}

export function asInvites(answer: unknown): TeamInvite[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((i): i is Record<string, unknown> => isObject(i) && whole(i.id))
    .map((i) => ({ id: i.id as number, role: text(i.role), expires_at: whole(i.expires_at) ? i.expires_at : 0 }));
}

export function asTemplates(answer: unknown): SharedTemplate[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((t): t is Record<string, unknown> => isObject(t) && typeof t.id === "string" && typeof t.name === "string")
    .map((t) => ({ id: t.id as string, name: t.name as string, body: text(t.body), version: whole(t.version) ? t.version : 0 }));
}

export const isReady = (team: Team) => team.status === "ready";

/** Everyone but a plain member manages the team: invites and shared inboxes. */
export const canManage = (role: string) => role !== "member";

/** Remove is offered for someone else who is not the owner: the owner removes anyone, an admin
 * only members. */
export function canRemove(viewer: { role: string; me: number }, member: TeamMember): boolean {
  if (member.user_id === viewer.me || member.role === "owner") return false;
  return viewer.role === "owner" || (viewer.role === "admin" && member.role === "member");
}

/** A role as the screens name it; an unknown one as it came. */
export function roleLabel(role: string): string {
  switch (role) {
    case "owner":
      return translate("Owner");
    case "admin":
      return translate("Admin");
    case "member":
      return translate("Member");
    default:
      return role;
  }
}

export const teamName = (team: Team) => (team.name !== "" ? team.name : translate("A team"));

const sharedWithTeam = (account: Account, teamId: number) => account.prefs.team_shared === true && account.prefs.team_id === teamId;

/** The inboxes the team's page lists: those shared with this team and, for a manager, this
 * device's inboxes not shared with any team. One shared with another team never shows. */
export function teamInboxes(accounts: readonly Account[], teamId: number, manages: boolean): Account[] {
  return accounts.filter((a) => sharedWithTeam(a, teamId) || (manages && a.prefs.team_shared !== true));
}

export const sharedCount = (accounts: readonly Account[], teamId: number) => accounts.filter((a) => sharedWithTeam(a, teamId)).length;

/** The help of a team's row in the list. */
export function teamRowHelp(team: Team, accounts: readonly Account[]): string {
  if (!isReady(team)) return translate("Waiting for this team's key to reach this device");
  const people = team.members.length;
  const inboxes = sharedCount(accounts, team.team_id);
  return [
    roleLabel(team.role),
    people === 1 ? translate("1 person") : translate("{n} people", { n: people }),
    inboxes === 1 ? translate("1 shared inbox") : translate("{count} shared inboxes", { count: inboxes }),
  ].join(" · ");
}
