-- How an account signs in: its password or a provider's sign-in.
ALTER TABLE accounts ADD COLUMN auth TEXT NOT NULL DEFAULT 'password';
