-- Teams: this device's team, its members, shared thread states, comments, templates, draft bases.
CREATE TABLE team_info (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  team_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  me INTEGER NOT NULL,
  role TEXT NOT NULL,
  members_version INTEGER NOT NULL DEFAULT 0,
  vault_seen INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE team_people (
  user_id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  role TEXT NOT NULL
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
  seq INTEGER NOT NULL
);
CREATE TABLE team_comments (
  id TEXT PRIMARY KEY,
  thread_key TEXT NOT NULL,
  author INTEGER NOT NULL,
  text TEXT,
  created_at INTEGER NOT NULL,
  seq INTEGER NOT NULL
);
CREATE INDEX team_comments_thread ON team_comments (thread_key);
CREATE TABLE team_templates (
  id TEXT PRIMARY KEY,
  name TEXT,
  body TEXT,
  version INTEGER NOT NULL,
  seq INTEGER NOT NULL
);
CREATE TABLE draft_team_base (
  draft_id INTEGER PRIMARY KEY,
  thread_key TEXT NOT NULL,
  sent_count INTEGER NOT NULL
);
