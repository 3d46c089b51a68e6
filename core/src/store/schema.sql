-- Today's schema in one place, for reading: what a fresh database holds once every numbered batch
-- in sql/ has run, each table followed by its indexes and triggers. The program never runs this
-- file; databases are built and upgraded by the batches alone. store_schema_test runs it on an
-- empty database and compares the result with the golden schema, so a batch that changes the
-- schema comes with this file brought up to date. Settings kept as data (the search index's
-- merge setting) are only in the batches.

CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  security TEXT NOT NULL,
  username TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  sync_id TEXT,
  smtp_host TEXT NOT NULL DEFAULT '',
  smtp_port INTEGER NOT NULL DEFAULT 0,
  smtp_security TEXT NOT NULL DEFAULT 'tls',
  signature TEXT NOT NULL DEFAULT '',
  settings_updated_at INTEGER NOT NULL DEFAULT 0,
  prefs_json TEXT NOT NULL DEFAULT '{}',
  auth TEXT NOT NULL DEFAULT 'password',
  UNIQUE (email, imap_host)
);
CREATE UNIQUE INDEX accounts_sync_id ON accounts (sync_id);

CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  uid_validity INTEGER,
  last_uid INTEGER NOT NULL DEFAULT 0,
  last_synced_at INTEGER,
  server_total INTEGER,
  uid_next INTEGER,
  modseq INTEGER,
  last_error TEXT,
  flags_checked_at INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account_id, path)
);

CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders (id) ON DELETE CASCADE,
  uid INTEGER NOT NULL,
  rfc_id TEXT,
  thread_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  from_name TEXT NOT NULL,
  from_addr TEXT NOT NULL,
  to_json TEXT NOT NULL,
  cc_json TEXT NOT NULL,
  date INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  flagged INTEGER NOT NULL,
  size INTEGER NOT NULL,
  snippet TEXT NOT NULL DEFAULT '',
  reply_to_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  base_subject TEXT,
  category TEXT NOT NULL DEFAULT 'people',
  unsubscribe TEXT,
  unsubscribe_one_click INTEGER NOT NULL DEFAULT 0,
  auth TEXT NOT NULL DEFAULT 'none',
  provider_spam INTEGER NOT NULL DEFAULT 0,
  signals_done INTEGER NOT NULL DEFAULT 0,
  ai_label TEXT,
  ai_checked INTEGER NOT NULL DEFAULT 0,
  old_mail INTEGER NOT NULL DEFAULT 2,
  body_tries INTEGER NOT NULL DEFAULT 0,
  is_draft INTEGER NOT NULL DEFAULT 0,
  screened INTEGER NOT NULL DEFAULT 0,
  rule_done INTEGER NOT NULL DEFAULT 1,
  priority TEXT,
  priority_why TEXT,
  priority_unsure INTEGER NOT NULL DEFAULT 0,
  priority_done INTEGER NOT NULL DEFAULT 0,
  ai_line TEXT,
  due_at INTEGER,
  message_key TEXT GENERATED ALWAYS AS (
    COALESCE(rfc_id, '#' || id) || char(31) || from_addr || char(31) || subject || char(31) || date
  ) VIRTUAL,
  has_body INTEGER NOT NULL DEFAULT 0,
  has_files INTEGER NOT NULL DEFAULT 0,
  purchase INTEGER,
  held_until INTEGER,
  tab_chosen INTEGER,
  UNIQUE (folder_id, uid)
);
CREATE INDEX messages_folder_date ON messages (folder_id, date DESC);
CREATE INDEX messages_thread ON messages (account_id, thread_id);
CREATE INDEX messages_rfc ON messages (account_id, rfc_id);
CREATE INDEX messages_base_subject ON messages (account_id, base_subject);
CREATE TRIGGER search_message_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index WHERE rowid = old.id;
END;
CREATE INDEX messages_signals ON messages (folder_id, signals_done);
CREATE INDEX messages_folder_thread ON messages (folder_id, thread_id);
CREATE INDEX messages_from_addr ON messages (from_addr COLLATE NOCASE);
CREATE INDEX messages_priority_todo ON messages (account_id, date) WHERE priority_done = 0;
CREATE INDEX messages_priority ON messages (folder_id, date) WHERE priority = 'needs_you';
CREATE INDEX messages_due ON messages (due_at) WHERE due_at IS NOT NULL;
CREATE INDEX messages_newsletters ON messages (account_id, from_addr COLLATE NOCASE, date, thread_id, folder_id)
  WHERE unsubscribe IS NOT NULL AND screened = 0;
CREATE INDEX messages_bodies ON messages (folder_id, has_body, date, size, body_tries);
CREATE INDEX messages_counts ON messages (folder_id, seen, screened, thread_id, rfc_id);
CREATE INDEX messages_keys ON messages (account_id, date, folder_id, message_key, signals_done, old_mail);
CREATE INDEX messages_rules_due ON messages (account_id, date) WHERE rule_done = 0;
CREATE INDEX messages_mass ON messages (account_id) WHERE category = 'mass';
CREATE INDEX messages_purchase_todo ON messages (id) WHERE purchase IS NULL;
CREATE INDEX messages_purchases ON messages (account_id, thread_id) WHERE purchase = 1;
CREATE INDEX messages_held ON messages (held_until) WHERE rule_done = 0;
CREATE TRIGGER search_message_indexed AFTER INSERT ON messages BEGIN
  INSERT OR REPLACE INTO search_later (message_id, subject, people)
  VALUES (new.id, new.subject,
          COALESCE(new.from_name, '') || ' ' || COALESCE(new.from_addr, '') || ' ' ||
          COALESCE((SELECT group_concat(
            CASE WHEN r.type = 'text' THEN r.value
                 ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                      CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
            ' ')
          FROM json_each(CASE WHEN json_valid(new.to_json) THEN new.to_json ELSE '[]' END) r
          WHERE r.type IN ('object', 'text')), '') || ' ' ||
          COALESCE((SELECT group_concat(
            CASE WHEN r.type = 'text' THEN r.value
                 ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                      CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
            ' ')
          FROM json_each(CASE WHEN json_valid(new.cc_json) THEN new.cc_json ELSE '[]' END) r
          WHERE r.type IN ('object', 'text')), ''));
END;
CREATE INDEX messages_search_order ON messages (date DESC, id, folder_id, is_draft, account_id, thread_id, rfc_id);
CREATE INDEX messages_list_cover ON messages (account_id, thread_id, folder_id, date, is_draft, screened, seen, category, priority, rfc_id, rule_done, held_until);
CREATE TRIGGER twin_id_seen AFTER INSERT ON messages
  WHEN new.rfc_id IS NOT NULL AND EXISTS (
    SELECT 1 FROM messages INDEXED BY messages_rfc
    WHERE account_id = new.account_id AND rfc_id = new.rfc_id AND id != new.id)
BEGIN
  INSERT OR IGNORE INTO twin_ids (account_id, rfc_id) VALUES (new.account_id, new.rfc_id);
END;

CREATE TABLE bodies (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  text TEXT,
  html TEXT,
  attachments_json TEXT NOT NULL,
  fetched_at INTEGER NOT NULL DEFAULT (unixepoch()),
  pgp_json TEXT
);
CREATE TRIGGER search_body_added AFTER INSERT ON bodies WHEN NOT EXISTS (SELECT 1 FROM search_batch) BEGIN
  UPDATE search_index SET body = COALESCE(new.text, '') WHERE rowid = new.message_id;
END;
CREATE TRIGGER search_body_later AFTER INSERT ON bodies WHEN EXISTS (SELECT 1 FROM search_batch) BEGIN
  INSERT OR IGNORE INTO search_later (message_id) VALUES (new.message_id);
END;
CREATE TRIGGER meaning_wanted AFTER INSERT ON bodies BEGIN
  INSERT OR IGNORE INTO meaning_todo (message_id) VALUES (new.message_id);
END;
CREATE TRIGGER body_saved AFTER INSERT ON bodies BEGIN
  UPDATE messages
    SET has_body = 1,
        has_files = (NEW.attachments_json LIKE '%"inline":false%'
                     OR (NEW.attachments_json != '[]' AND NEW.attachments_json NOT LIKE '%"inline":%'))
    WHERE id = NEW.message_id;
END;
CREATE TRIGGER body_forgotten AFTER DELETE ON bodies BEGIN
  UPDATE messages SET has_body = 0, has_files = 0 WHERE id = OLD.message_id;
END;

CREATE TABLE identity (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  email TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  device_name TEXT NOT NULL,
  state TEXT NOT NULL,
  vault_version INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE tombstones (
  sync_id TEXT PRIMARY KEY,
  removed_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE TABLE link_nonces (
  device_id INTEGER PRIMARY KEY,
  nonce TEXT NOT NULL
);

CREATE TABLE drafts (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  mode TEXT NOT NULL,
  parent_message_id INTEGER,
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  html TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  quoted_html TEXT NOT NULL DEFAULT '',
  quoted_text TEXT NOT NULL DEFAULT '',
  attachments_json TEXT NOT NULL DEFAULT '[]',
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  from_address TEXT NOT NULL DEFAULT '',
  send_at INTEGER,
  send_problem TEXT,
  server_key TEXT,
  server_saved_at INTEGER NOT NULL DEFAULT 0,
  server_rfc_id TEXT,
  remind_days INTEGER,
  made_by_ai INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER,
  pgp_encrypt INTEGER NOT NULL DEFAULT 0,
  pgp_sign INTEGER NOT NULL DEFAULT 0,
  from_encrypted INTEGER NOT NULL DEFAULT 0,
  plain_ok INTEGER NOT NULL DEFAULT 0,
  sending_by TEXT,
  sending_at INTEGER,
  sending_rfc_id TEXT
);

CREATE TABLE avatars (
  key TEXT PRIMARY KEY,
  data TEXT,
  fetched_at INTEGER NOT NULL
);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE images_held (
  message_key TEXT PRIMARY KEY
);

CREATE VIRTUAL TABLE search_index USING fts5 (
  subject, people, body,
  prefix = '2 3',
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);

-- Each message's subject and people beside the writer's own words: its body text without quoted
-- history (own_text). Prefix entries for two letters only and no column sizes: it never ranks,
-- longer prefixes are found among its sorted words about as fast, and both cost a sync writes.
CREATE VIRTUAL TABLE search_index_own USING fts5 (
  subject, people, own,
  prefix = '2',
  columnsize = 0,
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
-- Bodies whose own words the program has not indexed yet (saved by another writer of the file);
-- searches read their bodies instead.
CREATE TABLE search_own_todo (
  message_id INTEGER PRIMARY KEY
);
CREATE TRIGGER search_own_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index_own WHERE rowid = old.id;
  DELETE FROM search_own_todo WHERE message_id = old.id;
END;
CREATE TRIGGER search_own_body_added AFTER INSERT ON bodies WHEN NOT EXISTS (SELECT 1 FROM search_batch) BEGIN
  INSERT OR IGNORE INTO search_own_todo (message_id) VALUES (new.message_id);
END;

CREATE TABLE search_batch (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
-- A message written in the batch (with its subject and people as they are indexed), or, with
-- people NULL, an indexed message whose body the batch saved.
CREATE TABLE search_later (
  message_id INTEGER PRIMARY KEY,
  subject TEXT,
  people TEXT
);
CREATE TRIGGER search_message_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index (rowid, subject, people, body) VALUES (new.message_id, new.subject, new.people, '');
  DELETE FROM search_later WHERE message_id = new.message_id;
END;
CREATE TRIGGER search_own_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index_own (rowid, subject, people, own) VALUES (new.message_id, new.subject, new.people, '');
END;

CREATE TABLE verdicts (
  message_key TEXT PRIMARY KEY,
  score INTEGER NOT NULL,
  risk INTEGER NOT NULL,
  reasons_json TEXT NOT NULL,
  auto_moved INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE contacts (
  address TEXT PRIMARY KEY
);

CREATE TABLE spam_words (
  word TEXT PRIMARY KEY,
  spam INTEGER NOT NULL DEFAULT 0,
  good INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE spam_trained (
  message_key TEXT PRIMARY KEY,
  spam INTEGER NOT NULL
);

CREATE TABLE team_threads (
  thread_key TEXT PRIMARY KEY,
  assignee INTEGER,
  status TEXT NOT NULL,
  status_at INTEGER NOT NULL,
  sent_count INTEGER NOT NULL,
  last_sent_by INTEGER,
  last_sent_at INTEGER NOT NULL,
  sending_by INTEGER,
  sending_until INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL,
  team_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE team_comments (
  id TEXT PRIMARY KEY,
  thread_key TEXT NOT NULL,
  author INTEGER NOT NULL,
  text TEXT,
  created_at INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  team_id INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX team_comments_thread ON team_comments (thread_key);

CREATE TABLE draft_team_base (
  draft_id INTEGER PRIMARY KEY,
  thread_key TEXT NOT NULL,
  sent_count INTEGER NOT NULL,
  team_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE rule_seen (
  message_key TEXT PRIMARY KEY
);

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
  priority TEXT,
  priority_upto INTEGER,
  PRIMARY KEY (account_id, thread_id)
);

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
  calls INTEGER NOT NULL DEFAULT 0,
  dollars REAL NOT NULL DEFAULT 0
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
  from_account_id INTEGER,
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

CREATE TABLE "team_people" (
  team_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  PRIMARY KEY (team_id, user_id)
);

CREATE TABLE "team_templates" (
  team_id INTEGER NOT NULL,
  id TEXT NOT NULL,
  name TEXT,
  body TEXT,
  version INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (team_id, id)
);

CREATE TABLE "team_info" (
  team_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  me INTEGER NOT NULL,
  role TEXT NOT NULL,
  members_version INTEGER NOT NULL DEFAULT 0,
  vault_seen INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  colour TEXT NOT NULL
);

CREATE TABLE thread_tags (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  tag_id INTEGER NOT NULL REFERENCES tags (id) ON DELETE CASCADE,
  amount REAL,
  tagged_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, thread_id, tag_id)
);
CREATE INDEX thread_tags_by_tag ON thread_tags (tag_id, tagged_at);

CREATE TABLE style_profiles (
  account_id INTEGER PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  made_at INTEGER NOT NULL,
  edited INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE sequences (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  steps_json TEXT NOT NULL
);

CREATE TABLE sequence_runs (
  id INTEGER PRIMARY KEY,
  sequence_id INTEGER REFERENCES sequences (id) ON DELETE SET NULL,
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  seen_upto INTEGER NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0,
  next_at INTEGER,
  state TEXT NOT NULL,
  problem TEXT,
  sending_at INTEGER,
  reply_after INTEGER,
  steps_json TEXT
);
CREATE INDEX sequence_runs_thread ON sequence_runs (account_id, thread_id);
CREATE UNIQUE INDEX sequence_runs_one_running ON sequence_runs (account_id, thread_id) WHERE state = 'running';

CREATE TABLE ai_requests (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  day TEXT NOT NULL,
  model TEXT NOT NULL,
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  cache_read INTEGER NOT NULL DEFAULT 0,
  cache_write INTEGER NOT NULL DEFAULT 0,
  dollars REAL NOT NULL,
  included INTEGER NOT NULL
);
CREATE INDEX ai_requests_day ON ai_requests (included, day);
CREATE INDEX ai_requests_at ON ai_requests (at);

CREATE TABLE repairs (
  name TEXT PRIMARY KEY
);

CREATE TABLE pgp_keys (
  address TEXT PRIMARY KEY,
  armored TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  source TEXT NOT NULL,
  prefer_encrypt INTEGER NOT NULL DEFAULT 0,
  seen_at INTEGER NOT NULL,
  offered_armored TEXT,
  offered_fingerprint TEXT
);

CREATE TABLE people (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  emails_json TEXT NOT NULL DEFAULT '[]',
  phones_json TEXT NOT NULL DEFAULT '[]',
  company TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  vcard_extra TEXT NOT NULL DEFAULT ''
);

CREATE TABLE meaning_todo (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE
);

CREATE TABLE agent_activity (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  app TEXT NOT NULL,
  tool TEXT NOT NULL,
  kind TEXT NOT NULL,
  outcome TEXT NOT NULL,
  problem TEXT,
  account_id INTEGER REFERENCES accounts (id) ON DELETE CASCADE,
  thread_id TEXT,
  folder_id INTEGER,
  subject TEXT,
  who TEXT,
  detail TEXT NOT NULL
);
CREATE INDEX agent_activity_at ON agent_activity (at);

CREATE TABLE facts (
  message_id INTEGER NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  starts_at INTEGER,
  place TEXT NOT NULL,
  value_json TEXT NOT NULL
);
CREATE INDEX facts_kind_time ON facts (kind, starts_at);
CREATE INDEX facts_message ON facts (message_id);

CREATE TABLE quick_replies (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  replies_json TEXT NOT NULL
);

CREATE TABLE twin_ids (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  rfc_id TEXT NOT NULL,
  PRIMARY KEY (account_id, rfc_id)
) WITHOUT ROWID;

-- Folder counts kept with the mail: folders.message_count, and one row per folder,
-- conversation and message key with unseen mail (unseen; shown: not screened and not held for
-- the rules; held: not screened, waiting for the rules with a hold time).
CREATE TABLE folder_unread (
  folder_id INTEGER NOT NULL REFERENCES folders (id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  message_key TEXT NOT NULL,
  unseen INTEGER NOT NULL,
  shown INTEGER NOT NULL,
  held INTEGER NOT NULL,
  PRIMARY KEY (folder_id, thread_id, message_key)
) WITHOUT ROWID;
-- One trigger per kind of change, each doing all of its counting, so a message costs one
-- trigger run. The unread rows go when their last unseen message does.
CREATE TRIGGER folder_counts_added AFTER INSERT ON messages BEGIN
  UPDATE folders SET message_count = message_count + 1 WHERE id = new.folder_id;
  INSERT INTO folder_unread (folder_id, thread_id, message_key, unseen, shown, held)
    SELECT new.folder_id, new.thread_id, new.message_key, 1,
           new.screened = 0 AND NOT (new.rule_done = 0 AND new.held_until IS NOT NULL),
           new.screened = 0 AND new.rule_done = 0 AND new.held_until IS NOT NULL
    WHERE new.seen = 0
    ON CONFLICT (folder_id, thread_id, message_key) DO UPDATE SET
      unseen = unseen + 1, shown = shown + excluded.shown, held = held + excluded.held;
END;
CREATE TRIGGER folder_counts_gone AFTER DELETE ON messages BEGIN
  UPDATE folders SET message_count = message_count - 1 WHERE id = old.folder_id;
  UPDATE folder_unread SET unseen = unseen - 1,
    shown = shown - (old.screened = 0 AND NOT (old.rule_done = 0 AND old.held_until IS NOT NULL)),
    held = held - (old.screened = 0 AND old.rule_done = 0 AND old.held_until IS NOT NULL)
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key;
  DELETE FROM folder_unread
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key
    AND unseen <= 0;
END;
-- The columns the counts read: the message key is built from rfc_id, id, from_addr, subject and
-- date (id never changes). Writes that set a column to the value it had pass through the WHEN.
CREATE TRIGGER folder_counts_changed
  AFTER UPDATE OF folder_id, seen, thread_id, screened, rule_done, held_until, rfc_id, from_addr, subject, date
  ON messages
  WHEN (old.seen = 0 OR new.seen = 0 OR old.folder_id IS NOT new.folder_id)
    AND (old.seen IS NOT new.seen OR old.folder_id IS NOT new.folder_id OR old.thread_id IS NOT new.thread_id
         OR old.screened IS NOT new.screened OR old.rule_done IS NOT new.rule_done
         OR old.held_until IS NOT new.held_until OR old.message_key IS NOT new.message_key)
BEGIN
  UPDATE folders SET message_count = message_count - 1 WHERE id = old.folder_id AND old.folder_id IS NOT new.folder_id;
  UPDATE folders SET message_count = message_count + 1 WHERE id = new.folder_id AND old.folder_id IS NOT new.folder_id;
  UPDATE folder_unread SET unseen = unseen - 1,
    shown = shown - (old.screened = 0 AND NOT (old.rule_done = 0 AND old.held_until IS NOT NULL)),
    held = held - (old.screened = 0 AND old.rule_done = 0 AND old.held_until IS NOT NULL)
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key;
  DELETE FROM folder_unread
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key
    AND unseen <= 0;
  INSERT INTO folder_unread (folder_id, thread_id, message_key, unseen, shown, held)
    SELECT new.folder_id, new.thread_id, new.message_key, 1,
           new.screened = 0 AND NOT (new.rule_done = 0 AND new.held_until IS NOT NULL),
           new.screened = 0 AND new.rule_done = 0 AND new.held_until IS NOT NULL
    WHERE new.seen = 0
    ON CONFLICT (folder_id, thread_id, message_key) DO UPDATE SET
      unseen = unseen + 1, shown = shown + excluded.shown, held = held + excluded.held;
END;
