// The search indexes merged after the writing: a store written in many batches answers every query
// the same before any merge, halfway through one and after the last step, the indexes' own checks
// hold throughout, and an earlier store takes the new settings when it opens.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "classify/derived.h"
#include "store/bodies.h"
#include "store/insert.h"
#include "store/search.h"
#include "store/search_merge.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::rows_matching;

using testing::add_account;
using testing::add_folder;
using testing::mail;
using testing::MailSpec;
using testing::sql_value;

const std::vector<std::string> kWords = {"meeting", "budget", "review", "zanzibar", "schedule", "lunch",
                                         "notes",   "plans",  "mezzo",  "budgie",   "scholar",  "lunar"};

// Words of message i: a few picked by a fixed walk, so every word is common to some messages and
// prefixes of two and three letters match several words.
std::string text_of(int i, int count) {
  std::string out;
  for (int k = 0; k < count; ++k) out += kWords[static_cast<std::size_t>((i * 7 + k * 5) % kWords.size())] + " ";
  return out;
}

// `batches` header batches of `per_batch` messages, each followed by its bodies' batch (a reply
// above the quoted text of the message before): two new segments a batch in each index, as a
// sync's back-fill leaves them.
void write_mail(const Store& store, std::int64_t account, std::int64_t inbox, int batches, int per_batch,
                std::uint32_t uid = 0) {
  for (int b = 0; b < batches; ++b) {
    std::vector<IncomingMessage> headers;
    std::vector<FetchedBody> bodies;
    for (int k = 0; k < per_batch; ++k) {
      ++uid;
      const int i = static_cast<int>(uid);
      headers.push_back(mail(MailSpec{.uid = uid,
                                      .id = "m" + std::to_string(i) + "@x.test",
                                      .subject = text_of(i, 2),
                                      .from = "p" + std::to_string(i % 5) + "@x.test",
                                      .to = {"me@example.com"},
                                      .date = testing::kT0 + i * 60}));
      Body body;
      body.text = text_of(i + 1, 6) + "\n> " + text_of(i - 1, 6);
      bodies.push_back(FetchedBody{uid, body, derived::of_body(body)});
    }
    ASSERT_TRUE(store::insert_first_look(store, account, inbox, headers));
    ASSERT_TRUE(store::save_bodies_by_uid(store, inbox, bodies));
  }
}

SearchFilters words(std::vector<std::string> w) {
  SearchFilters f;
  f.words = std::move(w);
  return f;
}

// What every query answers: the count, the first page's conversations, and the raw rows of both
// indexes for its expressions.
struct Answers {
  std::vector<std::int64_t> counts;
  std::vector<std::vector<std::string>> pages;
  std::vector<std::set<std::int64_t>> rows;
  bool operator==(const Answers&) const = default;
};

Answers answers(const Store& store) {
  Answers out;
  for (const auto& f : {words({"meeting"}), words({"zanzibar"}), words({"me"}), words({"bu"}), words({"sch"}),
                        words({"budget", "review"}), words({"lunch notes"}), words({"p3"})}) {
    auto counted = store::count_threads(store, f, {}, true);
    EXPECT_TRUE(counted);
    out.counts.push_back(counted ? *counted : -1);
    auto page = store::search_threads(store, f, {}, 50, true);
    EXPECT_TRUE(page);
    std::vector<std::string> ids;
    if (page)
      for (const auto& t : page->threads) ids.push_back(t.thread_id);
    out.pages.push_back(std::move(ids));
    if (auto whole = search::index_query(f)) out.rows.push_back(rows_matching(store, "search_index", *whole));
    if (auto own = search::own_words_query(f)) out.rows.push_back(rows_matching(store, "search_index_own", *own));
  }
  return out;
}

void expect_indexes_sound(const Store& store) {
  auto conn = store.db();
  for (const std::string index : {"search_index", "search_index_own"}) {
    auto checked = conn->exec("INSERT INTO " + index + " (" + index + ") VALUES ('integrity-check')");
    EXPECT_TRUE(checked) << index << ": " << (checked ? "" : checked.error().message());
  }
}

struct SearchMergeTest : testing::StoreTest {
  std::int64_t account = add_account(store);
  std::int64_t inbox = add_folder(store, account, "INBOX", "inbox");
};

TEST_F(SearchMergeTest, MergingLeavesEveryAnswerAsItWas) {
  write_mail(store, account, inbox, 12, 6);
  const Answers written = answers(store);
  ASSERT_GT(written.counts.front(), 0);
  expect_indexes_sound(store);

  // Halfway: one small step leaves a merge in progress that searches read through.
  auto step = store::merge_search_step(*store.db(), 1);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_TRUE(*step) << "two dozen segments a level: there was merging to do";
  EXPECT_EQ(answers(store), written);
  expect_indexes_sound(store);

  auto left = store::merge_search_indexes(store, std::chrono::minutes(1));
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_FALSE(*left);
  EXPECT_EQ(answers(store), written);
  expect_indexes_sound(store);

  // A step with nothing left writes no page.
  const auto pages_written = [&] {
    int current = 0, high = 0;
    sqlite3_db_status(store.db()->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 0);
    return current;
  };
  const int before = pages_written();
  auto again = store::merge_search_step(*store.db());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(pages_written(), before);

  // Mail written after the merge is found beside what was merged.
  write_mail(store, account, inbox, 2, 6, 1000);
  EXPECT_GT(answers(store).counts.front(), written.counts.front());
  expect_indexes_sound(store);
}

TEST_F(SearchMergeTest, TheBudgetStopsAfterAStepAndTheNextCallGoesOn) {
  write_mail(store, account, inbox, 12, 6);
  const Answers written = answers(store);
  auto left = store::merge_search_indexes(store, std::chrono::milliseconds(0));
  ASSERT_TRUE(left);
  EXPECT_TRUE(*left) << "stopped after its one step, not knowing whether more was left";
  // One step of 400 pages merges a store this small whole: the next call finds nothing more.
  auto next = store::merge_search_indexes(store, std::chrono::milliseconds(0));
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_EQ(answers(store), written);
}

TEST_F(SearchMergeTest, IndexesMergeOnlyWhenAskedOrPastTheCrisisBound) {
  for (const std::string index : {"search_index", "search_index_own"}) {
    SCOPED_TRACE(index);
    const std::string config = "SELECT v FROM " + index + "_config WHERE k = ?1";
    EXPECT_EQ(sql_value<std::int64_t>(store, config, std::string("automerge")), 0);
    EXPECT_EQ(sql_value<std::int64_t>(store, config, std::string("crisismerge")), store::kCrisisSegments);
    EXPECT_EQ(sql_value<std::int64_t>(store, config, std::string("pgsz")), store::kLeafBytes);
  }
}

// A store of the program before, whose indexes merged as they were written. Opening it once gives
// both indexes the new settings; what it holds answers as before, and so it does once merged.
TEST(SearchMergeUpgrade, AnEarlierStoreTakesTheSettingsWhenItOpens) {
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  Answers earlier;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    {
      // The settings the earlier program left, and its list of repairs without this one.
      auto conn = opened->db();
      for (const std::string index : {"search_index", "search_index_own"}) {
        const std::string set = "INSERT INTO " + index + " (" + index + ", rank) VALUES ";
        ASSERT_TRUE(conn->exec(set + "('automerge', 8)"));
        ASSERT_TRUE(conn->exec(set + "('crisismerge', 16)"));
        ASSERT_TRUE(conn->exec("DELETE FROM " + index + "_config WHERE k = 'pgsz'"));
      }
      ASSERT_TRUE(conn->exec("DELETE FROM repairs WHERE name = 'search_merged_after_sync'"));
    }
    const std::int64_t account = add_account(*opened);
    write_mail(*opened, account, add_folder(*opened, account, "INBOX", "inbox"), 12, 6);
    earlier = answers(*opened);
  }
  auto opened = Store::open(path);
  ASSERT_TRUE(opened) << opened.error().message();
  for (const std::string index : {"search_index", "search_index_own"}) {
    SCOPED_TRACE(index);
    const std::string config = "SELECT v FROM " + index + "_config WHERE k = ?1";
    EXPECT_EQ(sql_value<std::int64_t>(*opened, config, std::string("automerge")), 0);
    EXPECT_EQ(sql_value<std::int64_t>(*opened, config, std::string("crisismerge")), store::kCrisisSegments);
    EXPECT_EQ(sql_value<std::int64_t>(*opened, config, std::string("pgsz")), store::kLeafBytes);
  }
  EXPECT_EQ(answers(*opened), earlier);
  // Mail written after the upgrade in leaves of the new size, merged with the earlier ones.
  const std::int64_t account = sql_value<std::int64_t>(*opened, "SELECT id FROM accounts");
  write_mail(*opened, account, sql_value<std::int64_t>(*opened, "SELECT id FROM folders"), 10, 6, 1000);
  const Answers upgraded = answers(*opened);
  EXPECT_GT(upgraded.counts.front(), earlier.counts.front());
  auto first = store::merge_search_step(*opened->db());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(*first) << "twenty new segments: a level to merge";
  auto left = store::merge_search_indexes(*opened, std::chrono::minutes(1));
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_FALSE(*left);
  EXPECT_EQ(answers(*opened), upgraded);
  expect_indexes_sound(*opened);
  testing::expect_invariants(*opened);
}

}  // namespace
}  // namespace velmio
