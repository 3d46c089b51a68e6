#include "store/search_batch.h"

#include <string_view>

namespace velmio::store {

namespace {

// A message that went again within the batch has no row to index (the join skips it); a body
// saved for a message indexed earlier replaces only that row's body, as the body trigger does.
// The own-words index takes the same rows, with the own words of each body.
constexpr std::string_view kEndSteps[] = {
    "INSERT INTO search_index (rowid, subject, people, body) "
    "SELECT l.message_id, l.subject, l.people, COALESCE(b.text, '') FROM search_later l "
    "JOIN messages m ON m.id = l.message_id LEFT JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NOT NULL",
    "UPDATE search_index SET body = (SELECT COALESCE(b.text, '') FROM bodies b WHERE b.message_id = search_index.rowid) "
    "WHERE rowid IN (SELECT l.message_id FROM search_later l JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NULL)",
    "INSERT INTO search_index_own (rowid, subject, people, own) "
    "SELECT l.message_id, l.subject, l.people, own_text(b.text) FROM search_later l "
    "JOIN messages m ON m.id = l.message_id LEFT JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NOT NULL",
    "UPDATE search_index_own SET own = (SELECT own_text(b.text) FROM bodies b WHERE b.message_id = search_index_own.rowid) "
    "WHERE rowid IN (SELECT l.message_id FROM search_later l JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NULL)",
    "DELETE FROM search_later",
    "DELETE FROM search_batch",
};

}  // namespace

Result<void> begin_search_batch(db::Connection& conn) {
  if (auto marked = conn.execute("INSERT INTO search_batch (id) VALUES (1)"); !marked) return fail(marked.error());
  return {};
}

Result<void> index_own_words(db::Connection& conn) {
  // Most saves find nothing to do (inside a batch, always): a read, so the index is not written.
  auto waiting = conn.scalar<std::int64_t>("SELECT EXISTS (SELECT 1 FROM search_own_todo)");
  if (!waiting) return fail(waiting.error());
  if (*waiting == 0) return {};
  for (std::string_view step : {
           "UPDATE search_index_own SET own = (SELECT own_text(b.text) FROM bodies b WHERE b.message_id = search_index_own.rowid) "
           "WHERE rowid IN (SELECT message_id FROM search_own_todo)",
           "DELETE FROM search_own_todo"}) {
    if (auto done = conn.execute(step); !done) return fail(done.error());
  }
  return {};
}

Result<void> end_search_batch(db::Connection& conn) {
  for (std::string_view step : kEndSteps) {
    if (auto done = conn.execute(step); !done) return fail(done.error());
  }
  return {};
}

}  // namespace velmio::store
