UPDATE messages SET signals_done = 0;
DELETE FROM verdicts WHERE risk = 0 AND auto_moved = 0;
