-- Folder counts kept with the mail, so a folder list reads a row per folder and a row per unread
-- conversation instead of counting every message of the folder each time.
--
-- message_count is the folder's number of messages. folder_unread has one row per folder,
-- conversation and message key with unseen mail: how many of its messages are unseen, how many
-- of those the inbox shows whatever the time (not screened, not held for the rules), and how many
-- it shows only once their hold has passed (not screened, still waiting for the rules with a hold
-- time). The hold time and the conversation marks (muted, snoozed) change without a message
-- changing, so the reads apply them to these rows.
ALTER TABLE folders ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0;
CREATE TABLE folder_unread (
  folder_id INTEGER NOT NULL REFERENCES folders (id) ON DELETE CASCADE,
  thread_id TEXT NOT NULL,
  message_key TEXT NOT NULL,
  unseen INTEGER NOT NULL,
  shown INTEGER NOT NULL,
  held INTEGER NOT NULL,
  PRIMARY KEY (folder_id, thread_id, message_key)
) WITHOUT ROWID;
UPDATE folders SET message_count = (SELECT COUNT(*) FROM messages m WHERE m.folder_id = folders.id);
INSERT INTO folder_unread (folder_id, thread_id, message_key, unseen, shown, held)
  SELECT folder_id, thread_id, message_key, COUNT(*),
         SUM(screened = 0 AND NOT (rule_done = 0 AND held_until IS NOT NULL)),
         SUM(screened = 0 AND rule_done = 0 AND held_until IS NOT NULL)
  FROM messages WHERE seen = 0 GROUP BY folder_id, thread_id, message_key;
-- One trigger per kind of change, each doing all of its counting, so a message costs one
-- trigger run. The unread rows go when their last unseen message does.
CREATE TRIGGER folder_counts_added AFTER INSERT ON messages BEGIN
  UPDATE folders SET message_count = message_count + 1 WHERE id = new.folder_id;
  INSERT INTO folder_unread (folder_id, thread_id, message_key, unseen, shown, held)
    SELECT new.folder_id, new.thread_id, new.message_key, 1,
           new.screened = 0 AND NOT (new.rule_done = 0 AND new.held_until IS NOT NULL),
           new.screened = 0 AND new.rule_done = 0 AND new.held_until IS NOT NULL
    WHERE new.seen = 0
    ON CONFLICT (folder_id, thread_id, message_key) DO UPDATE SET
      unseen = unseen + 1, shown = shown + excluded.shown, held = held + excluded.held;
END;
CREATE TRIGGER folder_counts_gone AFTER DELETE ON messages BEGIN
  UPDATE folders SET message_count = message_count - 1 WHERE id = old.folder_id;
  UPDATE folder_unread SET unseen = unseen - 1,
    shown = shown - (old.screened = 0 AND NOT (old.rule_done = 0 AND old.held_until IS NOT NULL)),
    held = held - (old.screened = 0 AND old.rule_done = 0 AND old.held_until IS NOT NULL)
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key;
  DELETE FROM folder_unread
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key
    AND unseen <= 0;
END;
-- The columns the counts read: the message key is built from rfc_id, id, from_addr, subject and
-- date (id never changes). Writes that set a column to the value it had pass through the WHEN.
CREATE TRIGGER folder_counts_changed
  AFTER UPDATE OF folder_id, seen, thread_id, screened, rule_done, held_until, rfc_id, from_addr, subject, date
  ON messages
  WHEN (old.seen = 0 OR new.seen = 0 OR old.folder_id IS NOT new.folder_id)
    AND (old.seen IS NOT new.seen OR old.folder_id IS NOT new.folder_id OR old.thread_id IS NOT new.thread_id
         OR old.screened IS NOT new.screened OR old.rule_done IS NOT new.rule_done
         OR old.held_until IS NOT new.held_until OR old.message_key IS NOT new.message_key)
BEGIN
  UPDATE folders SET message_count = message_count - 1 WHERE id = old.folder_id AND old.folder_id IS NOT new.folder_id;
  UPDATE folders SET message_count = message_count + 1 WHERE id = new.folder_id AND old.folder_id IS NOT new.folder_id;
  UPDATE folder_unread SET unseen = unseen - 1,
    shown = shown - (old.screened = 0 AND NOT (old.rule_done = 0 AND old.held_until IS NOT NULL)),
    held = held - (old.screened = 0 AND old.rule_done = 0 AND old.held_until IS NOT NULL)
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key;
  DELETE FROM folder_unread
    WHERE old.seen = 0 AND folder_id = old.folder_id AND thread_id = old.thread_id AND message_key = old.message_key
    AND unseen <= 0;
  INSERT INTO folder_unread (folder_id, thread_id, message_key, unseen, shown, held)
    SELECT new.folder_id, new.thread_id, new.message_key, 1,
           new.screened = 0 AND NOT (new.rule_done = 0 AND new.held_until IS NOT NULL),
           new.screened = 0 AND new.rule_done = 0 AND new.held_until IS NOT NULL
    WHERE new.seen = 0
    ON CONFLICT (folder_id, thread_id, message_key) DO UPDATE SET
      unseen = unseen + 1, shown = shown + excluded.shown, held = held + excluded.held;
END;
