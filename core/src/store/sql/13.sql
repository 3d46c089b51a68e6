-- Forgets the verdicts on mail left in place that rested on a high risk or a signature mismatch.
DELETE FROM verdicts
  WHERE auto_moved = 0 AND score < 100
    AND (risk = 2 OR reasons_json LIKE '%signature doesn''t match%');
