-- The own-words index wrote each word of every body three times (the word, then its first two and
-- first three letters for prefix lookups) and a row of column sizes, and a sync spent a large
-- part of its writing on them. It never ranks, and a prefix of three letters or more is found
-- among its sorted words about as fast; only two-letter prefixes (each matching very many words)
-- keep their entries. The rebuilt index holds the same rows and words, so every search finds
-- what it found. The rows move over in this batch, whose transaction either keeps the old index
-- or leaves the new one filled.
DROP TRIGGER search_own_gone;
DROP TRIGGER search_own_now;
CREATE VIRTUAL TABLE search_index_own_next USING fts5 (
  subject, people, own,
  prefix = '2',
  columnsize = 0,
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
INSERT INTO search_index_own_next (search_index_own_next, rank) VALUES ('automerge', 8);
INSERT INTO search_index_own_next (rowid, subject, people, own)
  SELECT rowid, subject, people, own FROM search_index_own;
DROP TABLE search_index_own;
ALTER TABLE search_index_own_next RENAME TO search_index_own;
CREATE TRIGGER search_own_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index_own WHERE rowid = old.id;
  DELETE FROM search_own_todo WHERE message_id = old.id;
END;
CREATE TRIGGER search_own_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index_own (rowid, subject, people, own) VALUES (new.message_id, new.subject, new.people, '');
END;
