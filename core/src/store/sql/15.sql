-- The AI spend in dollars per day, worked out for the days already counted.
ALTER TABLE ai_usage ADD COLUMN dollars REAL NOT NULL DEFAULT 0;
UPDATE ai_usage SET dollars = input / 1000000.0 * 0.10 + output / 1000000.0 * 0.50;
