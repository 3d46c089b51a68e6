// The scan for the stored meaning vectors closest to a query: the exact byte dot product, the
// folder and verdict test set beside the join it stands for, the bounded best and its ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/meanings.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::sql;
using Bytes = std::vector<std::uint8_t>;
using Matches = std::vector<store::MeaningMatch>;

Bytes signed_bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  return out;
}

TEST(MeaningDot, ExactForEveryLength) {
  // Lengths around the blocks the sum is taken in; bytes over the whole signed range.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 384u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes a(n), b(n);
    std::int64_t wanted = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int x = static_cast<int>(i * 37 % 255) - 127, y = 127 - static_cast<int>(i * 91 % 255);
      a[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(x));
      b[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(y));
      wanted += x * y;
    }
    EXPECT_EQ(store::meaning_dot(a, b), wanted);
  }
  // Past what 32 bits hold: 200,000 products of 127 x 127.
  const Bytes full(200'000, 127);
  EXPECT_EQ(store::meaning_dot(full, full), 127LL * 127 * 200'000);
}

class ClosestMeaningsTest : public testing::StoreTest {
 protected:
  std::int64_t message(std::int64_t folder, const Bytes& vector, std::optional<int> risk = std::nullopt) {
    const std::int64_t id = add_message(store, MessageRow{.folder_id = folder, .uid = ++uid_,
                                                          .rfc_id = "m" + std::to_string(uid_) + "@test"});
    sql(store, "INSERT INTO meanings (message_id, vector) VALUES (?1, ?2)", id, vector);
    if (risk)
      sql(store, "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 0, ?2, '[]' "
                 "FROM messages WHERE id = ?1", id, *risk);
    return id;
  }
  Matches closest(const Bytes& query, std::int64_t limit, std::optional<std::vector<std::int64_t>> folders) {
    auto r = store::closest_meanings(store, query, limit, folders);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Matches{};
  }
  // The folder test as one join, the folder ids written into its text, the rows kept, sorted
  // and cut as the scan does.
  Matches by_the_join(const Bytes& query, std::int64_t limit, const std::vector<std::int64_t>& folders) {
    std::string ids;
    for (auto f : folders) ids += (ids.empty() ? "" : ",") + std::to_string(f);
    Matches kept;
    auto conn = store.reading_db();
    auto st = conn->prepare("SELECT x.message_id, x.vector FROM meanings x\n"
                            "JOIN messages m ON m.id = x.message_id\n"
                            "LEFT JOIN verdicts v ON v.message_key = m.message_key\n"
                            "WHERE m.folder_id IN (" + ids + ") AND COALESCE(v.risk, 0) = 0");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->each([&](db::Row& r) {
      const auto v = r.blob(1);
      if (v.size() != query.size()) return;
      const float s = static_cast<float>(store::meaning_dot(query, v)) / 16129.0f;
      if (s >= 0.45f) kept.push_back({r.i64(0), s});
    }));
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.similarity > b.similarity; });
    if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));
    return kept;
  }

  std::uint32_t uid_ = 0;
};

// Query (127, 0): a stored (k, 0) scores k / 127, so the fixture's order is its k's order.
const Bytes kQuery = signed_bytes({127, 0});
float score(int k) { return static_cast<float>(127 * k) / 16129.0f; }

TEST_F(ClosestMeaningsTest, WhatCountsAndTheOrder) {
  const auto account = add_account(store);
  const auto inbox = add_folder(store, account, "INBOX", "inbox");
  const auto a = message(inbox, signed_bytes({90, 0}));
  const auto tie1 = message(inbox, signed_bytes({100, 5}));
  message(inbox, signed_bytes({127, 0, 0}));                // another length
  message(inbox, {});                                       // none could be made
  message(inbox, signed_bytes({57, 0}));                    // 0.4488: under 0.45
  const auto edge = message(inbox, signed_bytes({58, 0}));  // 0.4567
  const auto tie2 = message(inbox, signed_bytes({100, -5}));
  message(inbox, signed_bytes({-127, 0}));
  const auto text_id = message(inbox, signed_bytes({1, 1}));
  sql(store, "UPDATE meanings SET vector = 'zz' WHERE message_id = ?1", text_id);  // text of the query's length

  EXPECT_EQ(closest(kQuery, 60, std::nullopt),
            (Matches{{tie1, score(100)}, {tie2, score(100)}, {a, score(90)}, {edge, score(58)}}));
  // The cut falls inside the tie: the one read first stays.
  EXPECT_EQ(closest(kQuery, 1, std::nullopt), (Matches{{tie1, score(100)}}));
  EXPECT_EQ(closest(kQuery, 0, std::nullopt), Matches{});
  EXPECT_EQ(closest({}, 60, std::nullopt), Matches{});
}

TEST_F(ClosestMeaningsTest, FoldersAndVerdictsAsTheJoinHasThem) {
  const auto account = add_account(store);
  const auto inbox = add_folder(store, account, "INBOX", "inbox");
  const auto work = add_folder(store, account, "Work");
  const auto other = add_folder(store, add_account(store, "other@example.com"), "INBOX", "inbox");
  // 700 vectors in a mixed order: more above 0.45 than one batch of the folder test holds, a few
  // messages of each folder with a risky verdict and some with a harmless one. The join leaves
  // its read order to the planner, so no two score alike here (ties are the scan's, above): with
  // the query (100, 1), a stored (k, m) has the dot product 100 k + m.
  const Bytes query = signed_bytes({100, 1});
  const std::int64_t folders[] = {inbox, work, other};
  for (int i = 0; i < 700; ++i) {
    const int j = i * 53 % 700, k = 60 + j / 12, m = j % 12;
    std::optional<int> risk;
    if (i % 11 == 0) risk = 1;
    if (i % 13 == 0) risk = 0;
    message(folders[i % 3], signed_bytes({k, m}), risk);
  }
  struct Case {
    const char* name;
    std::vector<std::int64_t> folders;
    std::int64_t limit;
  };
  const Case cases[] = {
      {"one folder", {inbox}, 60},
      {"two folders, given in any order", {work, inbox}, 60},
      {"every folder, a long limit", {other, inbox, work}, 400},
      {"a short limit", {work}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Matches got = closest(query, c.limit, c.folders);
    EXPECT_EQ(got, by_the_join(query, c.limit, c.folders));
    EXPECT_EQ(got.size(), static_cast<std::size_t>(c.limit));
    for (const auto& m : got) {
      const auto folder = testing::sql_value<std::int64_t>(store, "SELECT folder_id FROM messages WHERE id = ?1", m.message_id);
      EXPECT_NE(std::find(c.folders.begin(), c.folders.end(), folder), c.folders.end());
      EXPECT_EQ(testing::sql_value<std::int64_t>(store, "SELECT count(*) FROM verdicts v JOIN messages m ON "
                                                        "m.message_key = v.message_key WHERE m.id = ?1 AND v.risk > 0",
                                                 m.message_id),
                0);
    }
  }
  // No folder set: every vector; an empty set: nothing.
  EXPECT_EQ(closest(query, 60, std::nullopt).front().similarity, static_cast<float>(100 * 118 + 3) / 16129.0f);
  EXPECT_EQ(closest(query, 60, std::vector<std::int64_t>{}), Matches{});
  EXPECT_EQ(closest(query, 60, std::vector<std::int64_t>{9999}), Matches{});
}

}  // namespace
}  // namespace velmio
