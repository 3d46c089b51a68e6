-- How far a thread's priority mark reaches; marks so far cover the thread's mail to date.
ALTER TABLE thread_marks ADD COLUMN priority_upto INTEGER;
UPDATE thread_marks
  SET priority_upto = COALESCE((SELECT MAX(m.date) FROM messages m
                                WHERE m.account_id = thread_marks.account_id
                                  AND m.thread_id = thread_marks.thread_id), 0)
  WHERE priority IS NOT NULL;
