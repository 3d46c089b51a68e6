-- An index that answers the thread lists without reading the rows.
CREATE INDEX messages_list ON messages (account_id, thread_id, folder_id, date, is_draft, screened, seen, category, priority, rfc_id);
