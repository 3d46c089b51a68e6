-- The account an event was taken from.
ALTER TABLE events ADD COLUMN from_account_id INTEGER;
