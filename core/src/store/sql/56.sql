-- The own-words index wrote each word of every body three times (the word, then its first two and
-- first three letters for prefix lookups) and a row of column sizes, and a sync spent a large
-- part of its writing on them. It never ranks, and a prefix of three letters or more is found
-- among its sorted words about as fast; only two-letter prefixes (each matching very many words)
-- keep their entries. Re-reading every row into a new index takes long on a large store, so this
-- batch only sets the new index beside the old one: new rows go to the new index, and the store's
-- rows move over in small steps after opening (own_words_moved_through, the last row moved, in
-- the step's transaction). Until the last step, searches read the old index for the rows not yet
-- moved, and changes to those rows go to the old index too, so nothing is missed or lost.
DROP TRIGGER search_own_gone;
DROP TRIGGER search_own_now;
ALTER TABLE search_index_own RENAME TO search_index_own_old;
CREATE VIRTUAL TABLE search_index_own USING fts5 (
  subject, people, own,
  prefix = '2',
  columnsize = 0,
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
INSERT INTO search_index_own (search_index_own, rank) VALUES ('automerge', 8);
INSERT OR REPLACE INTO settings (key, value) VALUES ('own_words_moved_through', '0');
CREATE TRIGGER search_own_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index_own WHERE rowid = old.id;
  DELETE FROM search_own_todo WHERE message_id = old.id;
END;
CREATE TRIGGER search_own_old_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index_own_old WHERE rowid = old.id;
END;
CREATE TRIGGER search_own_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index_own (rowid, subject, people, own) VALUES (new.message_id, new.subject, new.people, '');
END;
