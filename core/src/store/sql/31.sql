CREATE INDEX messages_newsletters ON messages (account_id, from_addr COLLATE NOCASE, date, thread_id, folder_id)
  WHERE unsubscribe IS NOT NULL AND screened = 0;
