-- The bodies still waiting for their meaning vector, listed once and kept up by a trigger.
CREATE TABLE meaning_todo (
  message_id INTEGER PRIMARY KEY REFERENCES messages (id) ON DELETE CASCADE
);
INSERT INTO meaning_todo (message_id)
  SELECT b.message_id FROM bodies b
  WHERE NOT EXISTS (SELECT 1 FROM meanings mv WHERE mv.message_id = b.message_id);
CREATE TRIGGER meaning_wanted AFTER INSERT ON bodies BEGIN
  INSERT OR IGNORE INTO meaning_todo (message_id) VALUES (new.message_id);
END;
