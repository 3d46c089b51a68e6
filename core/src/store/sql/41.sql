-- Ranks again the last 30 days' mail marked "Asks you something".
UPDATE messages SET priority_done = 0
  WHERE priority_why = 'Asks you something'
    AND date > CAST(strftime('%s', 'now') AS INTEGER) - 2592000;
