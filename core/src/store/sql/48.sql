-- Search candidates newest first without reading whole rows: the date order (equal dates by
-- id) with every column the candidate query reads, so many matches are found near the top of
-- the index instead of each row being fetched and sorted.
CREATE INDEX messages_search_order ON messages (date DESC, id, folder_id, is_draft, account_id, thread_id, rfc_id);
