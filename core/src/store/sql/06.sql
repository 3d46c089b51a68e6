-- Full-text search: the search index, filled from the mail already kept and kept up by triggers.
CREATE VIRTUAL TABLE search_index USING fts5 (
  subject, people, body,
  prefix = '2 3',
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
INSERT INTO search_index (rowid, subject, people, body)
  SELECT m.id, m.subject, m.from_name || ' ' || m.from_addr || ' ' || m.to_json || ' ' || m.cc_json,
         COALESCE(b.text, m.snippet)
  FROM messages m LEFT JOIN bodies b ON b.message_id = m.id;
CREATE TRIGGER search_message_added AFTER INSERT ON messages BEGIN
  INSERT INTO search_index (rowid, subject, people, body)
  VALUES (new.id, new.subject,
          new.from_name || ' ' || new.from_addr || ' ' || new.to_json || ' ' || new.cc_json, '');
END;
CREATE TRIGGER search_message_gone AFTER DELETE ON messages BEGIN
  DELETE FROM search_index WHERE rowid = old.id;
END;
CREATE TRIGGER search_body_added AFTER INSERT ON bodies BEGIN
  UPDATE search_index SET body = COALESCE(new.text, '') WHERE rowid = new.message_id;
END;
