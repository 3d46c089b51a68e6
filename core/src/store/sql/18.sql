-- The writing-style profile of each account.
CREATE TABLE style_profiles (
  account_id INTEGER PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  made_at INTEGER NOT NULL,
  edited INTEGER NOT NULL DEFAULT 0
);
