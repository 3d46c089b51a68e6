// The AI cost ledger's statements. The day prefix is always bound, never written into the SQL.
#include "store/ai_usage.h"

#include <limits>

namespace velmio {

// Keeps AI costs in two tables that are written independently: this function adds to a day's
// totals, and note_ai_request stores a single request and prunes old ones. Neither calls the
// other, so a request appears in both only when both are called. ai_usage and ai_dollars sum the
// day totals, while included_dollars sums the request rows.
Result<void> store::add_ai_usage(const Store& store, std::string_view day, std::int64_t input, std::int64_t output,
                                 double dollars) {
  // In the update, a bare column name means the stored value: a row with input 100, output 20 and
  // calls 1, given 50 and 5, becomes 150, 25 and 2.
  auto done = store.db()->execute(
      "INSERT INTO ai_usage (day, input, output, calls, dollars) VALUES (?1, ?2, ?3, 1, ?4)\n"
      "ON CONFLICT (day) DO UPDATE SET dollars = dollars + ?4, input = input + ?2, output = output + ?3, "
      "calls = calls + 1",
      day, input, output, dollars);
  if (!done) return fail(done.error());
  return {};
}

Result<store::AiUsage> store::ai_usage(const Store& store, std::string_view day_prefix) {
  auto conn = store.db();
  // SUM over no rows is NULL, hence the COALESCE; an aggregate without GROUP BY still returns
  // exactly one row.
  auto st = conn->prepare(
      "SELECT COALESCE(SUM(input), 0), COALESCE(SUM(output), 0), COALESCE(SUM(calls), 0)\n"
      "FROM ai_usage WHERE day LIKE ?1 || '%'");
  if (!st) return fail(st.error());
  st->bind(1, day_prefix);
  return st->one([](db::Row& r) { return AiUsage{r.i64(0), r.i64(1), r.i64(2)}; });
}

Result<double> store::ai_dollars(const Store& store, std::string_view day_prefix) {
  return store.db()->scalar<double>("SELECT COALESCE(SUM(dollars), 0) FROM ai_usage WHERE day LIKE ?1 || '%'",
                                    day_prefix);
}

Result<void> store::note_ai_request(const Store& store, std::int64_t now, std::string_view day,
                                    std::string_view model, const TokenUsage& usage, bool included, double dollars) {
  auto added = store.db()->execute(
      "INSERT INTO ai_requests (at, day, model, input, output, cache_read, cache_write, dollars, included) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      now, day, model, usage.input, usage.output, usage.cache_read, usage.cache_write, dollars, included);
  // From here the request's row is stored, so an error from the clean-up below doesn't mean that
  // nothing was written.
  if (!added) return fail(added.error());
  // The writer is taken again: the clean-up is not part of the request's row. A clock near the
  // bottom of the 64-bit range keeps every row rather than wrapping round.
  const std::int64_t oldest_kept = now < std::numeric_limits<std::int64_t>::min() + kAiRequestKeptSeconds
                                       ? std::numeric_limits<std::int64_t>::min()
                                       : now - kAiRequestKeptSeconds;
  auto cleaned = store.db()->execute("DELETE FROM ai_requests WHERE at < ?1", oldest_kept);
  if (!cleaned) return fail(cleaned.error());
  return {};
}

Result<double> store::included_dollars(const Store& store, std::string_view day_prefix) {
  // Sums only rows that the clean-up has kept, unlike ai_dollars, whose table isn't pruned here.
  return store.db()->scalar<double>(
      "SELECT COALESCE(SUM(dollars), 0) FROM ai_requests WHERE included = 1 AND day LIKE ?1 || '%'", day_prefix);
}

}  // namespace velmio
