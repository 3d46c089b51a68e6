-- The names of the one-time repairs already done.
CREATE TABLE IF NOT EXISTS repairs (
  name TEXT PRIMARY KEY
);
