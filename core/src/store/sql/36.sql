-- Indexes for the message-key scans, the rules still due and mass mail.
CREATE INDEX messages_keys ON messages (account_id, date, folder_id, message_key, signals_done, old_mail);
CREATE INDEX messages_rules_due ON messages (account_id, date) WHERE rule_done = 0;
CREATE INDEX messages_mass ON messages (account_id) WHERE category = 'mass';
