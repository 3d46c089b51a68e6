-- Tabs and spam: category, unsubscribe link and checks on messages; verdicts, contacts, word counts.
ALTER TABLE messages ADD COLUMN category TEXT NOT NULL DEFAULT 'people';
ALTER TABLE messages ADD COLUMN unsubscribe TEXT;
ALTER TABLE messages ADD COLUMN unsubscribe_one_click INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN auth TEXT NOT NULL DEFAULT 'none';
ALTER TABLE messages ADD COLUMN provider_spam INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN signals_done INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN ai_label TEXT;
ALTER TABLE messages ADD COLUMN ai_checked INTEGER NOT NULL DEFAULT 0;
CREATE INDEX messages_signals ON messages (folder_id, signals_done);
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
