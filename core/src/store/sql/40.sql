-- When held mail is let through, and the tab the user chose for a message.
ALTER TABLE messages ADD COLUMN held_until INTEGER;
ALTER TABLE messages ADD COLUMN tab_chosen INTEGER;
CREATE INDEX messages_held ON messages (held_until) WHERE rule_done = 0;
