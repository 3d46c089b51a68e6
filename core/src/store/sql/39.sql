-- Whether a message is a purchase, with indexes for the ones to check and the purchases found.
ALTER TABLE messages ADD COLUMN purchase INTEGER;
CREATE INDEX messages_purchase_todo ON messages (id) WHERE purchase IS NULL;
CREATE INDEX messages_purchases ON messages (account_id, thread_id) WHERE purchase = 1;
