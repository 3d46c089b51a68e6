-- Every recorded AI request deletes the request rows older than 400 days, looking them up by their
-- time: without an index that read the whole table at every request, while holding the writer.
CREATE INDEX ai_requests_at ON ai_requests (at);
