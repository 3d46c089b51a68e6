// The write path's hot statements are served by their selective indexes, on a store filled
// enough (several accounts and folders, many threads and subjects) that a wrong choice would be
// a walk of an account or a folder, and again after ANALYZE has given the planner statistics.
// Behaviour tests cannot see a wrong plan: the rows are the same, only far slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/query_plans.h"
#include "store/store.h"
#include "store/write_sql.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::PlanCase;
using testing::plan_uses;
using testing::query_plan;

std::vector<PlanCase> write_path_cases() {
  return {
      {"thread of ids", std::string(store::kThreadsOfIdsSql), "messages_rfc"},
      {"thread of ids (threads named after an id)", std::string(store::kThreadsOfIdsSql), "messages_thread"},
      {"subject rule", std::string(store::kSubjectCandidatesSql), "messages_base_subject"},
      {"body by uid", std::string(store::kMessageByUidSql), "sqlite_autoindex_messages_1"},
      {"body tries", std::string(store::kNoteBodyTrySql), "sqlite_autoindex_messages_1"},
      {"bodies wanted", std::string(store::kBodiesWantedSql), "messages_bodies"},
      {"uids wanting a body", std::string(store::kUidsWantingBodySql), "sqlite_autoindex_messages_1"},
      {"uids wanting a way out", std::string(store::kUidsWantingWayOutSql), "sqlite_autoindex_messages_1"},
      {"twins wanting a body", std::string(store::kTwinsWantingBodySql), "messages_rfc"},
  };
}

// Two accounts of three folders each; 3,000 messages in 300 threads and 100 subjects.
void fill(const Store& store) {
  for (int a = 0; a < 2; ++a) {
    const std::int64_t account = testing::add_account(store, "me" + std::to_string(a) + "@example.com");
    for (const char* path : {"INBOX", "Sent", "Archive"}) {
      const std::int64_t folder = testing::add_folder(store, account, path);
      testing::sql(store,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                   "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, base_subject, "
                   "from_name, from_addr, to_json, cc_json, date, seen, flagged, size, has_body) "
                   "SELECT ?1, ?2, i, '<' || ?2 || '.' || i || '@x>', 't' || (i % 300), 'Re: s' || (i % 100), "
                   "'s' || (i % 100), 'Ann', 'ann@example.com', '[]', '[]', 1767225600 + i * 60, 1, 0, 1000, "
                   "i % 2 FROM n",
                   account, folder);
    }
  }
}

void expect_plans(const Store& store, const std::vector<PlanCase>& cases) {
  auto conn = store.db();
  for (const PlanCase& c : cases) {
    const std::string plan = query_plan(*conn, c.sql);
    EXPECT_TRUE(plan_uses(plan, c.index)) << c.name << " does not use " << c.index << ":\n" << plan;
    // Nor may any step walk a whole account or folder of messages: a scan of the table, or a
    // search of one of its indexes on the account or folder alone.
    std::size_t at = 0;
    while (at <= plan.size()) {
      const std::size_t end = std::min(plan.find('\n', at), plan.size());
      const std::string line = plan.substr(at, end - at);
      at = end + 1;
      const bool on_messages = line.find("INDEX messages_") != std::string::npos ||
                               line.find("INDEX sqlite_autoindex_messages_") != std::string::npos;
      const bool scan = line == "SCAN messages" || line == "SCAN m" || line == "SCAN t" ||
                        line.rfind("SCAN messages ", 0) == 0 || line.rfind("SCAN m ", 0) == 0;
      const bool prefix_only = on_messages && (line.ends_with("(account_id=?)") || line.ends_with("(folder_id=?)"));
      EXPECT_FALSE(scan || prefix_only) << c.name << " walks: " << line << "\n" << plan;
    }
  }
}

TEST(QueryPlans, WritePathStatementsUseTheirIndexes) {
  Store store = testing::open_store();
  fill(store);
  expect_plans(store, write_path_cases());
  testing::sql(store, "ANALYZE");
  expect_plans(store, write_path_cases());
}

TEST(QueryPlans, StatisticsRefreshedAfterMuchMailKeepThePlans) {
  Store store = testing::open_store();
  fill(store);
  // The writer has looked mail up, as a sync pass does before it ends.
  EXPECT_EQ(testing::sql_value<std::int64_t>(store, "SELECT count(*) FROM messages WHERE account_id = 1"), 1500);
  ASSERT_TRUE(store.refresh_statistics());
  EXPECT_GT(testing::sql_value<std::int64_t>(store, "SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'messages'"), 0);
  expect_plans(store, write_path_cases());
}

TEST(QueryPlans, PlanReaderSeesAWrongPlan) {
  // The check itself: a statement that walks the table must not pass for one using an index.
  Store store = testing::open_store();
  auto conn = store.db();
  const std::string plan = query_plan(*conn, "SELECT id FROM messages WHERE snippet = ?1");
  EXPECT_FALSE(plan_uses(plan, "messages_rfc")) << plan;
  EXPECT_FALSE(plan_uses(plan, "messages_thread")) << plan;
  EXPECT_TRUE(plan_uses(query_plan(*conn, std::string(store::kThreadsOfIdsSql)), "messages_thread"));
  EXPECT_FALSE(plan_uses(query_plan(*conn, std::string(store::kThreadsOfIdsSql)), "messages_threa"));
}

}  // namespace
}  // namespace velmio
