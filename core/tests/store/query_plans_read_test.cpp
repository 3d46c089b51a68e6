// The read path's statements use the indexes they were written for. Each case is the statement
// the store runs (taken from the store, not copied) and the index its query plan must name; a
// plan that falls back to reading every message gives the same answers and only shows as a slow
// list or search in a large mailbox, so it is caught here instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/folders.h"
#include "store/query_plans.h"
#include "store/search_sql.h"
#include "store/threads.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::PlanCase;
using testing::query_plan;

std::string search_candidates(const SearchFilters& filters, bool by_date) {
  const auto sql = store::search_sql(filters, {}, 50);
  if (!sql) return "no statement";
  return by_date ? sql->candidates_by_date : sql->candidates;
}

std::string bin_count(const SearchFilters& filters) {
  const auto sql = store::search_sql(filters, {}, 50);
  return sql ? sql->bin_count : "no statement";
}

TEST(QueryPlans, ReadPathStatementsUseTheirIndexes) {
  Store store = testing::open_store();
  SearchFilters words;
  words.words = {"budget", "review"};
  SearchFilters sender;
  sender.from = {"nora.lindqvist@example.com"};
  const std::optional<std::string> no_tab;
  const std::vector<PlanCase> cases = {
      {"tab counts, unread conversations", store::tab_counts_sql(true), "messages_counts"},
      {"tab counts, the rows of those conversations", store::tab_counts_sql(true),
       "COVERING INDEX messages_list_cover"},
      {"tab counts, single mails", store::tab_counts_sql(false), "messages_counts"},
      {"folder list, the unread rows", store::folder_counts_sql(true), "SEARCH u USING PRIMARY KEY (folder_id=?)"},
      {"folder list, held mail whose hold passed", store::folder_counts_sql(true),
       "messages_counts (folder_id=? AND seen=? AND screened=? AND thread_id=?)"},
      {"folder list of single mails, the unread rows", store::folder_counts_sql(false),
       "SEARCH u USING PRIMARY KEY (folder_id=?)"},
      {"newest mail of a folder", std::string(store::kNewestInFolderSql), "messages_folder_date"},
      {"inbox page, first window", store::page_keys_sql_from("inbox", true, no_tab, false, true),
       "messages_folder_date"},
      {"inbox page, the rows of the window's conversations",
       store::page_keys_sql_from("inbox", true, no_tab, false, true), "COVERING INDEX messages_list_cover"},
      {"archive page, first window", store::page_keys_sql_from("archive", true, no_tab, false, true),
       "messages_folder_date"},
      {"inbox page of single mails, first window", store::page_keys_sql_from("inbox", false, no_tab, false, true),
       "messages_counts"},
      {"search words, few matches", search_candidates(words, false), "search_index"},
      {"search words, many matches", search_candidates(words, true), "messages_search_order"},
      {"search sender", search_candidates(sender, false), "search_index"},
      {"search: any mail in the bin", std::string(store::kBinHasMailSql), "messages_bodies"},
      {"search: the bin count", bin_count(words), "search_index"},
      {"search: the number of matches", std::string(store::kMatchCountSql), "search_index"},
  };
  auto conn = store.reading_db();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index column is matched as text: it may name a covering index or the full-text table.
    const std::string plan = query_plan(*conn, c.sql) + "\n";
    EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
    // No step reads the whole mail table.
    EXPECT_EQ(plan.find("SCAN m\n"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace velmio
