-- The log of what the agent did, per account.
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
