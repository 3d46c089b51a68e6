-- Search candidates newest first without reading whole rows: the date order (equal dates by
-- id) with every column the candidate query reads, so many matches are found near the top of
-- the index instead of each row being fetched and sorted.
CREATE INDEX messages_search_order ON messages (date DESC, id, folder_id, is_draft, account_id, thread_id, rfc_id);
-- Lists and tab counts read every row of the conversations they consider; with the hold
-- columns beside the others this one answers them alone, without the rows themselves.
CREATE INDEX messages_list_cover ON messages (account_id, thread_id, folder_id, date, is_draft, screened, seen, category, priority, rfc_id, rule_done, held_until);
