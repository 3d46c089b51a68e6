-- Counting the conversations a search finds read the body of every match to check its words
-- outside the quoted history. A second index now keeps each message's subject and people beside
-- the writer's own words (the body text without quoted history), so a search asks it instead.
-- The own words are worked out by the program (own_text), never here or in a trigger, so any
-- SQLite can still write this file: a body saved without the program's step is noted in
-- search_own_todo, and searches check those messages by reading their bodies until the program
-- indexes them. Rows without a body text hold what the search index's body column holds, which is
-- what the check read for them (nothing, or in the oldest stores the preview).
CREATE VIRTUAL TABLE search_index_own USING fts5 (
  subject, people, own,
  prefix = '2 3',
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
INSERT INTO search_index_own (search_index_own, rank) VALUES ('automerge', 8);
CREATE TABLE search_own_todo (
  message_id INTEGER PRIMARY KEY
);
INSERT INTO search_index_own (rowid, subject, people, own)
  SELECT s.rowid, s.subject, s.people, CASE WHEN b.text IS NOT NULL THEN '' ELSE s.body END
  FROM search_index s LEFT JOIN bodies b ON b.message_id = s.rowid;
INSERT INTO search_own_todo (message_id) SELECT message_id FROM bodies WHERE text IS NOT NULL;
CREATE TRIGGER search_own_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index_own WHERE rowid = old.id;
  DELETE FROM search_own_todo WHERE message_id = old.id;
END;
CREATE TRIGGER search_own_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index_own (rowid, subject, people, own) VALUES (new.message_id, new.subject, new.people, '');
END;
CREATE TRIGGER search_own_body_added AFTER INSERT ON bodies WHEN NOT EXISTS (SELECT 1 FROM search_batch) BEGIN
  INSERT OR IGNORE INTO search_own_todo (message_id) VALUES (new.message_id);
END;
