-- Follow-up sequences and their runs on threads.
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
  problem TEXT
);
CREATE INDEX sequence_runs_thread ON sequence_runs (account_id, thread_id);
