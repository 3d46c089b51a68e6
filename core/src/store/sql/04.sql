-- Cached sender pictures and the key-value settings.
CREATE TABLE avatars (
  key TEXT PRIMARY KEY,
  data TEXT,
  fetched_at INTEGER NOT NULL
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
