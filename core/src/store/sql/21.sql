-- At most one running sequence per thread (later duplicates stopped), and when a step is sending.
UPDATE sequence_runs SET state = 'stopped', next_at = NULL
  WHERE state = 'running'
    AND id <> (SELECT MIN(r.id) FROM sequence_runs r
               WHERE r.state = 'running' AND r.account_id = sequence_runs.account_id
                 AND r.thread_id = sequence_runs.thread_id);
ALTER TABLE sequence_runs ADD COLUMN sending_at INTEGER;
CREATE UNIQUE INDEX sequence_runs_one_running ON sequence_runs (account_id, thread_id) WHERE state = 'running';
