-- Folds the people and notifications tabs into general, then reads every message's signals again.
UPDATE messages SET category = 'general' WHERE category IN ('people', 'notifications');
UPDATE settings SET value = 'general' WHERE key LIKE 'sort:%' AND value IN ('people', 'notifications');
UPDATE messages SET signals_done = 0;
DELETE FROM verdicts WHERE risk = 0 AND auto_moved = 0;
