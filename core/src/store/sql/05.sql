-- Account preferences, the mail whose remote images the user allowed, and a draft's From address.
ALTER TABLE accounts ADD COLUMN prefs_json TEXT NOT NULL DEFAULT '{}';
CREATE TABLE images_held (
  message_key TEXT PRIMARY KEY
);
ALTER TABLE drafts ADD COLUMN from_address TEXT NOT NULL DEFAULT '';
