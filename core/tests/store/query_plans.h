// Query-plan checks shared by the store's plan tests: a table of statements, each with the index
// its plan must name, and a reader of EXPLAIN QUERY PLAN. A statement that the planner serves
// from the wrong index still returns the right rows, only thousands of times slower on a large
// store, so no other test notices; these tables do.
#pragma once

#include <string>
#include <string_view>

#include "store/db.h"

namespace velmio::testing {

// One hot statement: a name for failure messages, the SQL exactly as the store runs it, and an
// index that must appear in its plan (a "USING INDEX <name>" or "USING COVERING INDEX <name>").
struct PlanCase {
  std::string_view name;
  std::string sql;
  std::string_view index;
};

// The detail lines of EXPLAIN QUERY PLAN for `sql`, joined with '\n' (parameters stay unbound:
// the plan does not depend on their values). Fails with the library's text on a bad statement.
inline std::string query_plan(db::Connection& conn, const std::string& sql) {
  auto st = conn.prepare_uncached("EXPLAIN QUERY PLAN " + sql);
  if (!st) return "error: " + st.error().message();
  std::string out;
  auto done = st->each([&](db::Row& row) {
    if (!out.empty()) out += '\n';
    out += row.text(3);
  });
  if (!done) return "error: " + done.error().message();
  return out;
}

// True when the plan names `index` as an index it searches or scans.
inline bool plan_uses(const std::string& plan, std::string_view index) {
  const std::string name(index);
  for (const char* form : {"USING INDEX ", "USING COVERING INDEX "}) {
    std::size_t at = 0;
    const std::string want = std::string(form) + name;
    while ((at = plan.find(want, at)) != std::string::npos) {
      const std::size_t end = at + want.size();
      if (end == plan.size() || plan[end] == ' ' || plan[end] == '\n') return true;
      at = end;
    }
  }
  return false;
}

}  // namespace velmio::testing
