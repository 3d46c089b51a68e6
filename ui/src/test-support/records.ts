// The core's records for tests: a test names the fields it is about and the rest take the values
// a fresh record has in the core (empty texts, zero counts, nothing set), so a fixture is a whole
// record of the generated type rather than a cast of a partial one.
import type { Account, AccountPrefs, ActivityRow, AttachmentInfo, Body, Folder, MessageDetail, Newsletter, Occurrence, Subscription } from "../generated/records";
import { blankThread } from "../thread-list/blankThread";

export function makePrefs(fields: Partial<AccountPrefs> = {}): AccountPrefs {
  return {
    label: "",
    color: null,
    in_all_inbox: true,
    signatures: [],
    signature_new: null,
    signature_reply: null,
    aliases: [],
    reply_from: "arrived",
    alerts: "default",
    folder_roles: {},
    default_for_new: false,
    team_shared: false,
    team_id: 0,
    ai_allowed: true,
    shared_ai_allowed: false,
    ai_skip_folders: [],
    about: "",
    ...fields,
  };
}

/** An account; `prefs` may be given in part. */
export function makeAccount(fields: Pick<Account, "id" | "email"> & Partial<Omit<Account, "prefs">> & { prefs?: Partial<AccountPrefs> }): Account {
  const { prefs, ...rest } = fields;
  return {
    sync_id: "",
    display_name: "",
    imap_host: "imap.example.org",
    imap_port: 993,
    security: "tls",
    username: rest.email,
    smtp_host: "smtp.example.org",
    smtp_port: 465,
    smtp_security: "tls",
    signature: "",
    settings_updated_at: 0,
    auth: "password",
    ...rest,
    prefs: makePrefs(prefs),
  };
}

export function makeFolder(fields: Pick<Folder, "id" | "account_id"> & Partial<Folder>): Folder {
  const role = fields.role ?? "folder";
  const name = fields.name ?? fields.path ?? role;
  return { path: name, name, role, total: 0, unread: 0, last_synced_at: null, ...fields };
}

/** A conversation row as the list commands answer it. */
export const makeThread = blankThread;

export function makeMessage(fields: Pick<MessageDetail, "id"> & Partial<MessageDetail>): MessageDetail {
  return {
    account_id: 0,
    thread_id: "",
    rfc_id: null,
    subject: "",
    from: { name: "", address: "" },
    reply_to: [],
    to: [],
    cc: [],
    bcc: [],
    date: 0,
    seen: false,
    flagged: false,
    folder_id: 0,
    body: null,
    risk: 0,
    warnings: [],
    can_unsubscribe: false,
    due_at: null,
    ...fields,
  };
}

/** A message's body as fetch_body answers it. */
export function makeBody(fields: Partial<Body> = {}): Body {
  return { text: null, html: null, attachments: [], pgp: null, ...fields };
}

/** An attachment of a body; without a part number it is asked for by its place in the list. */
export function makeAttachment(fields: Pick<AttachmentInfo, "name"> & Partial<AttachmentInfo>): AttachmentInfo {
  return { mime: "", size: 0, part: null, inline: false, ...fields };
}

/** A subscription as the engine answers it: active, monthly figures unknown unless given. */
export function makeSubscription(fields: Partial<Subscription> & Pick<Subscription, "key">): Subscription {
  return {
    name: fields.key,
    account_id: 1,
    addresses: [],
    amount: null,
    currency: null,
    period: null,
    period_sure: true,
    last_paid: null,
    next: null,
    next_sure: true,
    status: "active",
    ends: null,
    payments: 0,
    manual: false,
    edited: false,
    ...fields,
  };
}

let nextMessageId = 1000;
/** A newsletter sender of account 1 with one-click mail of its own (a message id counting up). */
export function makeNewsletter(fields: Partial<Newsletter> & Pick<Newsletter, "address">): Newsletter {
  return {
    name: "",
    account_id: 1,
    folder_id: 10,
    threads: 1,
    last_date: 1_700_000_000,
    subject: "",
    message_id: nextMessageId++,
    how: "one_click",
    left: null,
    still_sending: false,
    ...fields,
  };
}

let nextEventId = 1;
/** A timed one-hour occurrence of the local calendar; ids count up unless given. */
export function makeOccurrence(fields: Partial<Occurrence> = {}): Occurrence {
  return {
    event_id: nextEventId++,
    calendar_id: 1,
    title: "Event",
    location: "",
    notes: "",
    starts: 0,
    ends: 3600,
    all_day: false,
    repeats: false,
    my_status: "",
    organizer: null,
    attendees: [],
    hue: 200,
    is_override: false,
    ...fields,
  };
}

/** One row of the AI activity log: unless told otherwise, Claude's successful read of conversation
 * t1 ("Plan", with Ann) in account 1. */
export function makeActivityRow(fields: Pick<ActivityRow, "id" | "at"> & Partial<ActivityRow>): ActivityRow {
  return {
    app: "Claude",
    tool: "read_conversation",
    kind: "reading",
    outcome: "done",
    problem: null,
    account_id: 1,
    thread_id: "t1",
    folder_id: 10,
    subject: "Plan",
    who: "Ann",
    detail: null,
    ...fields,
  };
}
