ALTER TABLE sequence_runs ADD COLUMN steps_json TEXT;
