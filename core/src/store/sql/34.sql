ALTER TABLE events ADD COLUMN from_account_id INTEGER;
