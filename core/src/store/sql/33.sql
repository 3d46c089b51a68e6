-- Facts found in messages (kind, time, value), looked up by kind and time and by message.
CREATE TABLE facts (
  message_id INTEGER NOT NULL REFERENCES messages (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  starts_at INTEGER,
  place TEXT NOT NULL,
  value_json TEXT NOT NULL
);
CREATE INDEX facts_kind_time ON facts (kind, starts_at);
CREATE INDEX facts_message ON facts (message_id);
