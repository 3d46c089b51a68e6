// Written by scripts/record-type.mjs from schema.json; do not edit.

export interface Account {
  id: number;
  sync_id: string;
  email: string;
  display_name: string;
  imap_host: string;
  imap_port: number;
  security: "tls" | "plain";
  username: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "starttls" | "plain";
  signature: string;
  settings_updated_at: number;
  prefs: AccountPrefs;
  auth: string;
}

export interface AccountPrefs {
  label: string;
  color: number | null;
  in_all_inbox: boolean;
  signatures: Signature[];
  signature_new: string | null;
  signature_reply: string | null;
  aliases: Addr[];
  reply_from: string;
  alerts: string;
  folder_roles: Record<string, string>;
  default_for_new: boolean;
  team_shared: boolean;
  team_id: number;
  ai_allowed: boolean;
  shared_ai_allowed: boolean;
  ai_skip_folders: string[];
  about: string;
}

export interface Addr {
  name: string;
  address: string;
}

export interface AttachmentInfo {
  name: string;
  mime: string;
  size: number;
  part: number | null;
  inline: boolean;
}

export interface Body {
  text: string | null;
  html: string | null;
  attachments: AttachmentInfo[];
  pgp: PgpInfo | null;
}

export interface Contact {
  name: string;
  address: string;
}

export interface Draft {
  id: number;
  account_id: number;
  mode: string;
  parent_message_id: number | null;
  from_address: string;
  to: Addr[];
  cc: Addr[];
  bcc: Addr[];
  subject: string;
  html: string;
  text: string;
  quoted_html: string;
  quoted_text: string;
  attachments: DraftAttachment[];
  updated_at: number;
  send_at: number | null;
  send_problem: string | null;
  remind_days: number | null;
  made_by_ai: boolean;
  encrypt: boolean;
  sign: boolean;
  from_encrypted: boolean;
  plain_ok: boolean;
}

export interface DraftAttachment {
  id: string;
  name: string;
  mime: string;
  size: number;
}

export interface Folder {
  id: number;
  account_id: number;
  path: string;
  name: string;
  role: string;
  total: number;
  unread: number;
  last_synced_at: number | null;
}

export interface MessageDetail {
  id: number;
  account_id: number;
  thread_id: string;
  rfc_id: string | null;
  subject: string;
  from: Addr;
  reply_to: Addr[];
  to: Addr[];
  cc: Addr[];
  bcc: Addr[];
  date: number;
  seen: boolean;
  flagged: boolean;
  folder_id: number;
  body: Body | null;
  risk: number;
  warnings: string[];
  can_unsubscribe: boolean;
  due_at: number | null;
}

export interface PgpInfo {
  encrypted: boolean;
  signed: boolean;
  verified: boolean;
  signer: string | null;
  problem: string | null;
  signer_unconfirmed?: boolean;
  key_changed?: boolean;
  partial?: boolean;
}

export interface Signature {
  id: string;
  name: string;
  html: string;
}

export interface SyncStats {
  folders: number;
  new_messages: number;
  removed_messages: number;
  bodies_fetched: number;
  filtered: number;
  already_running: boolean;
  errors: string[];
  older_saved: number;
  more_to_download: boolean;
  flags_changed: number;
}

export interface ThreadSummary {
  thread_id: string;
  account_id: number;
  account_email: string;
  lead_address: string;
  folder_id: number;
  subject: string;
  participants: string[];
  snippet: string;
  last_date: number;
  message_count: number;
  unread_count: number;
  flagged: boolean;
  has_attachments: boolean;
  risk: number;
  label: string | null;
  team?: ThreadTeam;
  needs_you: boolean;
  why: string | null;
  ai_line: string | null;
  due_at: number | null;
  pinned: boolean;
  muted: boolean;
  snooze_until: number | null;
  returned_at: number | null;
  follow_due: boolean;
  follow_at: number | null;
  best_match: boolean;
  tags: ThreadTag[];
  code?: string;
}

export interface ThreadTag {
  tag_id: number;
  amount?: number;
}

export interface ThreadTeam {
  assignee: number | null;
  assignee_email: string | null;
  mine: boolean;
  done: boolean;
  comments: number;
  viewing: string[];
  replying: string[];
}
