// The team view of one shared conversation as `teamThread` answers it, and the pure rules the
// team panel draws from it: who has it, who else is here, who is replying, who may delete a note,
// and the @-mentions of a note being written.
import { currentLocale, translate } from "../i18n";

export interface TeamMember {
  user_id: number;
  email: string;
}

export interface TeamNote {
  /** The note's id as its writer's computer made it (hex). */
  id: string;
  author: string;
  mine: boolean;
  /** Unix seconds. */
  created_at: number;
  text: string;
}

export interface TeamView {
  team_name: string;
  /** The member who has it (a user id), or null. */
  assignee: number | null;
  status: string;
  done: boolean;
  sent_count: number;
  last_sent_by: string | null;
  /** Who is sending a reply right now, or null. */
  sending_by: string | null;
  comments: TeamNote[];
  /** Teammates who have the conversation open, and those writing a reply. */
  viewing: string[];
  replying: string[];
  /** This person is the team's owner or an admin. */
  can_manage: boolean;
  members: TeamMember[];
  /** This person's user id. */
  me: number;
}

/** The conversation a panel is about. */
export interface TeamConversation {
  account_id: number;
  thread_id: string;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const idOf = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

/** The core's answer as a view, every field in its type; null when it is no team view. */
export function teamViewOf(answer: unknown): TeamView | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  const me = idOf(a.me);
  if (me === null) return null;
  const members = Array.isArray(a.members) ? a.members : [];
  const comments = Array.isArray(a.comments) ? a.comments : [];
  return {
    team_name: textOf(a.team_name),
    assignee: idOf(a.assignee),
    status: textOf(a.status),
    done: a.done === true,
    sent_count: idOf(a.sent_count) ?? 0,
    last_sent_by: typeof a.last_sent_by === "string" ? a.last_sent_by : null,
    sending_by: typeof a.sending_by === "string" && a.sending_by !== "" ? a.sending_by : null,
    comments: comments
      .filter((c): c is Record<string, unknown> => typeof c === "object" && c !== null && textOf((c as Record<string, unknown>).id) !== "")
      .map((c) => ({ id: textOf(c.id), author: textOf(c.author), mine: c.mine === true, created_at: idOf(c.created_at) ?? 0, text: textOf(c.text) })),
    viewing: texts(a.viewing),
    replying: texts(a.replying),
    can_manage: a.can_manage === true,
    members: members
      .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null && idOf((m as Record<string, unknown>).user_id) !== null)
      .map((m) => ({ user_id: idOf(m.user_id)!, email: textOf(m.email) })),
    me,
  };
}

/** The member who has the conversation, or null when nobody does (or they left the team). */
export function assigneeOf(view: TeamView): TeamMember | null {
  return view.assignee === null ? null : (view.members.find((m) => m.user_id === view.assignee) ?? null);
}

/** Names joined as the page's language lists them ("A, B and C"). */
function namesText(names: readonly string[]): string {
  return new Intl.ListFormat(currentLocale(), { style: "long", type: "conjunction" }).format(names);
}

/** The teammates writing a reply, and the one sending one when not among them; null for none. */
export function replyingLine(view: Pick<TeamView, "replying" | "sending_by">): string | null {
  const names = [...view.replying];
  if (view.sending_by !== null && !names.includes(view.sending_by)) names.push(view.sending_by);
  if (names.length === 0) return null;
  const who = namesText(names);
  return names.length === 1 ? translate("{who} is replying", { who }) : translate("{who} are replying", { who });
}

/** The teammates looking at the conversation who are not replying to it; null for none. */
export function hereTooLine(view: Pick<TeamView, "viewing" | "replying">): string | null {
  const names = view.viewing.filter((n) => !view.replying.includes(n));
  if (names.length === 0) return null;
  const who = namesText(names);
  return names.length === 1 ? translate("{who} is here too", { who }) : translate("{who} are here too", { who });
}

/** Whether this person may delete a note: their own, or any for the team's owners and admins. */
export function canDeleteNote(note: Pick<TeamNote, "mine">, canManage: boolean): boolean {
  return note.mine || canManage;
}

// The mention being typed: "@" and a run without spaces or "@" at the very end of the text,
// itself at the start of the text or after white space.
const TYPED_MENTION = /(?:^|\s)@([^\s@]*)$/;

/** The run typed after the last "@" when the text ends in a mention being written, else null. */
export function typedMention(text: string): string | null {
  const m = TYPED_MENTION.exec(text);
  return m ? m[1]! : null;
}

/** The teammates (never this person) whose address starts with the mention being typed. */
export function mentionSuggestions(text: string, members: readonly TeamMember[], me: number): TeamMember[] {
  const run = typedMention(text);
  if (run === null) return [];
  const start = run.toLowerCase();
  return members.filter((m) => m.user_id !== me && m.email.toLowerCase().startsWith(start));
}

/** The text with the mention being typed replaced by the member's address and a space. */
export function withMention(text: string, member: TeamMember): string {
  const run = typedMention(text) ?? "";
  return `${text.slice(0, text.length - run.length)}${member.email} `;
}

/**
 * The user ids a note mentions: the members whose "@" and address is one of the note's words.
 * Words are split at white space and , ; : ! ? ( ), and lose their trailing full stops, so a
 * mention closing a sentence still counts while an address merely containing one does not.
 */
export function mentionedIds(text: string, members: readonly TeamMember[]): number[] {
  const words = new Set(
    text
      .toLowerCase()
      .split(/[\s,;:!?()]+/)
      .map((w) => w.replace(/\.+$/, ""))
      .filter((w) => w !== ""),
  );
  return members.filter((m) => m.email !== "" && words.has(`@${m.email.toLowerCase()}`)).map((m) => m.user_id);
}
