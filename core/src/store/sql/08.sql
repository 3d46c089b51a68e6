-- Reads every message's signals again and forgets the verdicts that changed nothing.
UPDATE messages SET signals_done = 0;
DELETE FROM verdicts WHERE risk = 0 AND auto_moved = 0;
