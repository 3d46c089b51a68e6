-- An index for the newsletter list: unscreened mail with an unsubscribe link, by sender.
CREATE INDEX messages_newsletters ON messages (account_id, from_addr COLLATE NOCASE, date, thread_id, folder_id)
  WHERE unsubscribe IS NOT NULL AND screened = 0;
