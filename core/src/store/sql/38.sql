-- Whether a message has attached files, kept up by the body triggers.
ALTER TABLE messages ADD COLUMN has_files INTEGER NOT NULL DEFAULT 0;
UPDATE messages SET has_files = 1
  WHERE id IN (SELECT message_id FROM bodies
               WHERE attachments_json LIKE '%"inline":false%'
                  OR (attachments_json != '[]' AND attachments_json NOT LIKE '%"inline":%'));
DROP TRIGGER body_saved;
CREATE TRIGGER body_saved AFTER INSERT ON bodies BEGIN
  UPDATE messages
    SET has_body = 1,
        has_files = (NEW.attachments_json LIKE '%"inline":false%'
                     OR (NEW.attachments_json != '[]' AND NEW.attachments_json NOT LIKE '%"inline":%'))
    WHERE id = NEW.message_id;
END;
DROP TRIGGER body_forgotten;
CREATE TRIGGER body_forgotten AFTER DELETE ON bodies BEGIN
  UPDATE messages SET has_body = 0, has_files = 0 WHERE id = OLD.message_id;
END;
