-- The quick replies offered for a message.
CREATE TABLE quick_replies (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE,
  replies_json TEXT NOT NULL
);
