-- Before the spam check existed every new inbox message was saved with a clean verdict (score 0,
-- risk 0, no reasons, not acted on), which the check would never revisit. Those verdicts are
-- forgotten and their inbox mail has its header signals read again, so the check judges it; a
-- verdict the user gave ("Not spam" is acted on) stays. That mail was on screen already, so the
-- screener must never hold it: the highest message id stored now is kept on this device (only
-- where such verdicts were found: a store without them had nothing on screen unjudged).
INSERT OR REPLACE INTO settings (key, value)
  SELECT 'spam_shown_through', CAST(MAX(id) AS TEXT) FROM messages
  WHERE EXISTS (SELECT 1 FROM verdicts WHERE score = 0 AND risk = 0 AND reasons_json = '[]' AND auto_moved = 0)
  HAVING MAX(id) IS NOT NULL;
UPDATE messages SET signals_done = 0
  WHERE folder_id IN (SELECT id FROM folders WHERE role = 'inbox')
    AND message_key IN (SELECT message_key FROM verdicts
                        WHERE score = 0 AND risk = 0 AND reasons_json = '[]' AND auto_moved = 0);
DELETE FROM verdicts WHERE score = 0 AND risk = 0 AND reasons_json = '[]' AND auto_moved = 0;
