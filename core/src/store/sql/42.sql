-- Ranks again the last 30 days' needs-you mail with no reason or one of the guessed ones.
UPDATE messages SET priority_done = 0
  WHERE priority = 'needs_you'
    AND (priority_why IS NULL OR priority_why IN ('Asks you something', 'AI thinks this needs you'))
    AND date > CAST(strftime('%s', 'now') AS INTEGER) - 2592000;
