-- A message key computed from the message's own columns; the verdicts keyed the old way forgotten.
ALTER TABLE messages ADD COLUMN message_key TEXT GENERATED ALWAYS AS (
  COALESCE(rfc_id, '#' || id) || char(31) || from_addr || char(31) || subject || char(31) || date
) VIRTUAL;
DELETE FROM verdicts;
