-- Two more PGP choices on drafts: the From key encrypted, and sending unencrypted allowed.
ALTER TABLE drafts ADD COLUMN from_encrypted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE drafts ADD COLUMN plain_ok INTEGER NOT NULL DEFAULT 0;
