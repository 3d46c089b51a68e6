-- Priority: the needs-you class, its reason and certainty, AI line, due date; a thread's priority.
ALTER TABLE messages ADD COLUMN priority TEXT;
ALTER TABLE messages ADD COLUMN priority_why TEXT;
ALTER TABLE messages ADD COLUMN priority_unsure INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN priority_done INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN ai_line TEXT;
ALTER TABLE messages ADD COLUMN due_at INTEGER;
ALTER TABLE thread_marks ADD COLUMN priority TEXT;
CREATE INDEX messages_priority_todo ON messages (account_id, date) WHERE priority_done = 0;
CREATE INDEX messages_priority ON messages (folder_id, date) WHERE priority = 'needs_you';
CREATE INDEX messages_due ON messages (due_at) WHERE due_at IS NOT NULL;
