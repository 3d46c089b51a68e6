-- The search index flushes its pending terms into a new segment at the start of every statement
-- that writes inside a transaction, so a batch of a sync that indexed each message and body from
-- its own trigger left hundreds of tiny segments, and merging them was a quarter of a sync's
-- work. A batch writer now marks its transaction with the one row of search_batch; while it is
-- there the triggers only note the message in search_later, and the writer indexes every noted
-- message in one statement before it commits, clearing both tables. Neither holds a row outside
-- such a transaction, so a crash leaves nothing behind. Every other write indexes at once, as
-- before: the new message's row goes through search_later and straight on into the index.
CREATE TABLE search_batch (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
-- A message written in the batch (with its subject and people as they are indexed), or, with
-- people NULL, an indexed message whose body the batch saved.
CREATE TABLE search_later (
  message_id INTEGER PRIMARY KEY,
  subject TEXT,
  people TEXT
);
DROP TRIGGER IF EXISTS search_message_indexed;
CREATE TRIGGER search_message_indexed AFTER INSERT ON messages BEGIN
  INSERT OR REPLACE INTO search_later (message_id, subject, people)
  VALUES (new.id, new.subject,
          COALESCE(new.from_name, '') || ' ' || COALESCE(new.from_addr, '') || ' ' ||
          COALESCE((SELECT group_concat(
            CASE WHEN r.type = 'text' THEN r.value
                 ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                      CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
            ' ')
          FROM json_each(CASE WHEN json_valid(new.to_json) THEN new.to_json ELSE '[]' END) r
          WHERE r.type IN ('object', 'text')), '') || ' ' ||
          COALESCE((SELECT group_concat(
            CASE WHEN r.type = 'text' THEN r.value
                 ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                      CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
            ' ')
          FROM json_each(CASE WHEN json_valid(new.cc_json) THEN new.cc_json ELSE '[]' END) r
          WHERE r.type IN ('object', 'text')), ''));
END;
CREATE TRIGGER search_message_now AFTER INSERT ON search_later
  WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch)
BEGIN
  INSERT INTO search_index (rowid, subject, people, body) VALUES (new.message_id, new.subject, new.people, '');
  DELETE FROM search_later WHERE message_id = new.message_id;
END;
DROP TRIGGER IF EXISTS search_body_added;
CREATE TRIGGER search_body_added AFTER INSERT ON bodies WHEN NOT EXISTS (SELECT 1 FROM search_batch) BEGIN
  UPDATE search_index SET body = COALESCE(new.text, '') WHERE rowid = new.message_id;
END;
CREATE TRIGGER search_body_later AFTER INSERT ON bodies WHEN EXISTS (SELECT 1 FROM search_batch) BEGIN
  INSERT OR IGNORE INTO search_later (message_id) VALUES (new.message_id);
END;
