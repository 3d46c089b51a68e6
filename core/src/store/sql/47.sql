-- The people column of the search index holds the names and addresses of the sender and of the
-- To and Cc entries, not the lists' JSON text (whose key names made every message with a
-- recipient match "address" or "name"). The same text as store::people_text_sql builds.
DROP TRIGGER IF EXISTS search_message_added;
CREATE TRIGGER search_message_indexed AFTER INSERT ON messages BEGIN
  INSERT INTO search_index (rowid, subject, people, body)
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
          WHERE r.type IN ('object', 'text')), ''),
          '');
END;
UPDATE search_index SET people = (
  SELECT COALESCE(m.from_name, '') || ' ' || COALESCE(m.from_addr, '') || ' ' ||
         COALESCE((SELECT group_concat(
           CASE WHEN r.type = 'text' THEN r.value
                ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                     CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
           ' ')
         FROM json_each(CASE WHEN json_valid(m.to_json) THEN m.to_json ELSE '[]' END) r
         WHERE r.type IN ('object', 'text')), '') || ' ' ||
         COALESCE((SELECT group_concat(
           CASE WHEN r.type = 'text' THEN r.value
                ELSE CASE WHEN json_type(r.value, '$.name') = 'text' THEN json_extract(r.value, '$.name') ELSE '' END || ' ' ||
                     CASE WHEN json_type(r.value, '$.address') = 'text' THEN json_extract(r.value, '$.address') ELSE '' END END,
           ' ')
         FROM json_each(CASE WHEN json_valid(m.cc_json) THEN m.cc_json ELSE '[]' END) r
         WHERE r.type IN ('object', 'text')), '')
  FROM messages m WHERE m.id = search_index.rowid)
WHERE rowid IN (SELECT id FROM messages);
