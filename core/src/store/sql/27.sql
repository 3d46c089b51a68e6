-- A key a sender offers beside the one kept; bodies with a PGP result fetched again.
ALTER TABLE pgp_keys ADD COLUMN offered_armored TEXT;
ALTER TABLE pgp_keys ADD COLUMN offered_fingerprint TEXT;
DELETE FROM bodies WHERE pgp_json IS NOT NULL;
