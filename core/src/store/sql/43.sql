-- Checks again the last 90 days' mail found not to be a purchase, and ranks again as in 42.
UPDATE messages SET purchase = NULL
  WHERE purchase = 0
    AND date > CAST(strftime('%s', 'now') AS INTEGER) - 7776000;
UPDATE messages SET priority_done = 0
  WHERE priority = 'needs_you'
    AND (priority_why IS NULL OR priority_why IN ('Asks you something', 'AI thinks this needs you'))
    AND date > CAST(strftime('%s', 'now') AS INTEGER) - 2592000;
