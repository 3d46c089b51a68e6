-- When a draft was sent, and the date from which a sequence run watches for replies.
ALTER TABLE drafts ADD COLUMN sent_at INTEGER;
ALTER TABLE sequence_runs ADD COLUMN reply_after INTEGER;
UPDATE sequence_runs SET reply_after = (SELECT m.date FROM messages m WHERE m.id = sequence_runs.message_id);
