-- One row per AI request, counted by day.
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
