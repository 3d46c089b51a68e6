-- Facts are read again: each kind now has one value object with all its keys, where the first
-- reader kept the sender's whole object and read some places and times another way. Every stored
-- fact goes and the facts back-fill starts over, so each stored body with JSON-LD is read by the
-- new reader after the next syncs (300 bodies a sync); new bodies get their facts as they arrive.
DELETE FROM facts;
DELETE FROM settings WHERE key IN ('facts_filled_2_after', 'facts_filled_2');
