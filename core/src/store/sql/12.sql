-- Folder and message sync state, screening, rules, thread marks, server drafts, AI and calendars.
ALTER TABLE folders ADD COLUMN server_total INTEGER;
ALTER TABLE folders ADD COLUMN uid_next INTEGER;
ALTER TABLE folders ADD COLUMN modseq INTEGER;
ALTER TABLE folders ADD COLUMN last_error TEXT;
ALTER TABLE folders ADD COLUMN flags_checked_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN old_mail INTEGER NOT NULL DEFAULT 2;
ALTER TABLE messages ADD COLUMN body_tries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN is_draft INTEGER NOT NULL DEFAULT 0;
CREATE TABLE rule_seen (
  message_key TEXT PRIMARY KEY
);
ALTER TABLE messages ADD COLUMN screened INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN rule_done INTEGER NOT NULL DEFAULT 1;
CREATE INDEX messages_folder_thread ON messages (folder_id, thread_id);
CREATE INDEX messages_from_addr ON messages (from_addr COLLATE NOCASE);
CREATE TABLE draft_leftovers (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  rfc_id TEXT NOT NULL,
  PRIMARY KEY (account_id, rfc_id)
);
CREATE TABLE sync_status (
  account_id INTEGER PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  last_try INTEGER,
  last_ok INTEGER,
  last_error TEXT
);
CREATE TABLE thread_marks (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0,
  snooze_until INTEGER,
  snoozed_at INTEGER,
  returned_at INTEGER,
  follow_at INTEGER,
  follow_set_at INTEGER,
  follow_due INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, thread_id)
);
ALTER TABLE drafts ADD COLUMN send_at INTEGER;
ALTER TABLE drafts ADD COLUMN send_problem TEXT;
ALTER TABLE drafts ADD COLUMN server_key TEXT;
ALTER TABLE drafts ADD COLUMN server_saved_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE drafts ADD COLUMN server_rfc_id TEXT;
ALTER TABLE drafts ADD COLUMN remind_days INTEGER;
ALTER TABLE drafts ADD COLUMN made_by_ai INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tracker_counts (
  company TEXT PRIMARY KEY,
  seen INTEGER NOT NULL
);
CREATE TABLE tracked_mail (
  message_key TEXT PRIMARY KEY
);
CREATE TABLE meanings (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  vector BLOB NOT NULL
);
CREATE TABLE ai_usage (
  day TEXT PRIMARY KEY,
  input INTEGER NOT NULL DEFAULT 0,
  output INTEGER NOT NULL DEFAULT 0,
  calls INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE calendars (
  id INTEGER PRIMARY KEY,
  account_id INTEGER REFERENCES accounts (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  url TEXT,
  name TEXT NOT NULL,
  hue INTEGER NOT NULL DEFAULT 230,
  problem TEXT,
  UNIQUE (account_id, kind, url)
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  calendar_id INTEGER NOT NULL REFERENCES calendars (id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  href TEXT,
  etag TEXT,
  title TEXT NOT NULL,
  location TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  starts INTEGER NOT NULL,
  ends INTEGER NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  rrule TEXT,
  exdates_json TEXT NOT NULL DEFAULT '[]',
  organizer TEXT,
  attendees_json TEXT NOT NULL DEFAULT '[]',
  my_status TEXT NOT NULL DEFAULT '',
  sequence INTEGER NOT NULL DEFAULT 0,
  tz TEXT,
  raw TEXT,
  is_override INTEGER NOT NULL DEFAULT 0,
  UNIQUE (calendar_id, uid)
);
CREATE INDEX events_starts ON events (starts);
CREATE TABLE event_alerts (
  event_id INTEGER NOT NULL REFERENCES events (id) ON DELETE CASCADE,
  starts INTEGER NOT NULL,
  PRIMARY KEY (event_id, starts)
);
CREATE TABLE ai_summaries (
  thread_key TEXT PRIMARY KEY,
  through INTEGER NOT NULL,
  text TEXT NOT NULL
);
