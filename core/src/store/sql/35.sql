-- Whether a message has its body, kept up by triggers; indexes for body downloads and counts.
ALTER TABLE messages ADD COLUMN has_body INTEGER NOT NULL DEFAULT 0;
UPDATE messages SET has_body = 1 WHERE id IN (SELECT message_id FROM bodies);
CREATE TRIGGER body_saved AFTER INSERT ON bodies BEGIN
  UPDATE messages SET has_body = 1 WHERE id = NEW.message_id;
END;
CREATE TRIGGER body_forgotten AFTER DELETE ON bodies BEGIN
  UPDATE messages SET has_body = 0 WHERE id = OLD.message_id;
END;
CREATE INDEX messages_bodies ON messages (folder_id, has_body, date, size, body_tries);
CREATE INDEX messages_counts ON messages (folder_id, seen, screened, thread_id, rfc_id);
