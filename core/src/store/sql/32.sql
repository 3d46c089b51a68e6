-- The steps of its sequence kept on each run.
ALTER TABLE sequence_runs ADD COLUMN steps_json TEXT;
