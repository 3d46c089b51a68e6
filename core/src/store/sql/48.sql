-- Search candidates newest first without reading whole rows: the date order (equal dates by
-- id) with every column the candidate query reads, so many matches are found near the top of
-- the index instead of each row being fetched and sorted.
CREATE INDEX messages_search_order ON messages (date DESC, id, folder_id, is_draft, account_id, thread_id, rfc_id);
-- Lists and tab counts read every row of the conversations they consider; with the hold
-- columns beside the others this one answers them alone, without the rows themselves.
CREATE INDEX messages_list_cover ON messages (account_id, thread_id, folder_id, date, is_draft, screened, seen, category, priority, rfc_id, rule_done, held_until);
-- The index above begins with every column of the older list index, which would only be kept up
-- on each insert without ever being the better choice.
DROP INDEX messages_list;
-- The Message-IDs that more than one message of an account carries (the same mail in two folders,
-- or a copy the user filed): the only mail a body can be copied to from a twin, so the copy step
-- looks here instead of walking every body-less message of a folder. Rows are only added; one
-- whose copies went is skipped by the copy step's own checks.
CREATE TABLE twin_ids (
  account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  rfc_id TEXT NOT NULL,
  PRIMARY KEY (account_id, rfc_id)
) WITHOUT ROWID;
INSERT INTO twin_ids (account_id, rfc_id)
  SELECT account_id, rfc_id FROM messages WHERE rfc_id IS NOT NULL
  GROUP BY account_id, rfc_id HAVING count(*) > 1;
CREATE TRIGGER twin_id_seen AFTER INSERT ON messages
  WHEN new.rfc_id IS NOT NULL AND EXISTS (
    SELECT 1 FROM messages INDEXED BY messages_rfc
    WHERE account_id = new.account_id AND rfc_id = new.rfc_id AND id != new.id)
BEGIN
  INSERT OR IGNORE INTO twin_ids (account_id, rfc_id) VALUES (new.account_id, new.rfc_id);
END;
-- The search index merges its segments less eagerly: each write transaction leaves a small
-- segment, and merging every four of them was a fifth of a large sync's work. A search reads a
-- few more segments per term; what it finds is the same.
INSERT INTO search_index (search_index, rank) VALUES ('automerge', 8);
