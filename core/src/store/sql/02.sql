-- Sync between devices: a sync id per account, this device's identity, tombstones and link nonces.
ALTER TABLE accounts ADD COLUMN sync_id TEXT;
UPDATE accounts SET sync_id = lower(hex(randomblob(16)));
CREATE UNIQUE INDEX accounts_sync_id ON accounts (sync_id);
CREATE TABLE identity (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  email TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  device_name TEXT NOT NULL,
  state TEXT NOT NULL,
  vault_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE tombstones (
  sync_id TEXT PRIMARY KEY,
  removed_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE link_nonces (
  device_id INTEGER PRIMARY KEY,
  nonce TEXT NOT NULL
);
