-- PGP: known keys, a body's PGP result, a draft's encrypt and sign choices; PGP mail fetched again.
CREATE TABLE pgp_keys (
  address TEXT PRIMARY KEY,
  armored TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  source TEXT NOT NULL,
  prefer_encrypt INTEGER NOT NULL DEFAULT 0,
  seen_at INTEGER NOT NULL
);
ALTER TABLE bodies ADD COLUMN pgp_json TEXT;
ALTER TABLE drafts ADD COLUMN pgp_encrypt INTEGER NOT NULL DEFAULT 0;
ALTER TABLE drafts ADD COLUMN pgp_sign INTEGER NOT NULL DEFAULT 0;
DELETE FROM bodies
  WHERE attachments_json LIKE '%application/pgp-encrypted%'
     OR attachments_json LIKE '%application/pgp-signature%'
     OR text LIKE '%-----BEGIN PGP MESSAGE-----%';
