-- A draft is claimed in the store before it is sent, so that of several programs on one data
-- folder (the app and the command-line tool, each running the due-work tick) only one sends it.
-- sending_by names the program that claimed it and sending_at says when; sending_rfc_id is the
-- Message-ID of the message once it is being handed to the outgoing server. A claim still there
-- after its program has gone tells a later program whether anything may have left: without the
-- Message-ID nothing did, and the draft may go again; with it, the server's Sent folder is
-- looked in before the draft goes back to Drafts with a notice.
ALTER TABLE drafts ADD COLUMN sending_by TEXT;
ALTER TABLE drafts ADD COLUMN sending_at INTEGER;
ALTER TABLE drafts ADD COLUMN sending_rfc_id TEXT;
-- What a vCard import read of a card beyond the address book's own fields, so that an export
-- gives it back: the card's other lines as they came and the parameters of its EMAIL and TEL
-- lines, as one JSON object. It stays on this device.
ALTER TABLE people ADD COLUMN vcard_extra TEXT NOT NULL DEFAULT '';
