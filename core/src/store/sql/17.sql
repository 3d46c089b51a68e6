-- Tags and the threads that carry them.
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
