// Meaning vectors on a real encrypted store in a temporary folder, through the engine: the
// quantiser, the background run (batches, order, texts, failures, one run at a time), the search
// by meaning through Engine::call, and vectors of one model kept apart from another's. The
// embedder is a deterministic fake given in the Host record: a table from text to vector, with
// a text that holds its caller until the test lets it go.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "mailsync/sync.h"
#include "newmail/meanings.h"
#include "services/host.h"
#include "store/meanings.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::sql;
using testing::sql_value;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  return out;
}

// The fake embedder's shared state: what each text embeds to (anything else: nothing), the texts
// it was given, and a text whose call waits until released.
struct FakeEmbedder {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::vector<float>> table;  // guarded by mutex
  std::vector<std::string> seen;                    // guarded by mutex
  std::optional<std::vector<float>> otherwise;      // the answer for texts not in the table
  std::string hold;                                 // a text whose call waits for `released`
  bool holding = false, released = false;           // guarded by mutex

  Embedder embedder(std::shared_ptr<FakeEmbedder> self) {
    return [self](std::string_view text) -> std::optional<std::vector<float>> {
      std::unique_lock lock(self->mutex);
      self->seen.emplace_back(text);
      if (!self->hold.empty() && text == self->hold) {
        self->holding = true;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->released; });
      }
      if (auto it = self->table.find(std::string(text)); it != self->table.end()) return it->second;
      return self->otherwise;
    };
  }
  void wait_until_holding() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class MeaningTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // A new engine on a new encrypted store file, with the fake embedder unless `embedder` is false.
  void start(std::string identity, bool embedder = true) {
    engine_.reset();
    dir_.emplace("velmio-meanings");
    auto opened = Store::open_with_key(*dir_ / "mail.db", testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    if (embedder) host.embedder = fake_->embedder(fake_);
    host.embedder_identity = std::move(identity);
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    dont_wait_for_the_disk();
    account_ = add_account(store());
    inbox_ = add_folder(store(), account_, "INBOX", "inbox");
  }
  // Reopens the same file under another identity (the same fake embedder).
  void restart(std::string identity) {
    engine_.reset();
    auto opened = Store::open_with_key(*dir_ / "mail.db", testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.embedder = fake_->embedder(fake_);
    host.embedder_identity = std::move(identity);
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    dont_wait_for_the_disk();
  }
  // Every statement outside a transaction waits for the disk, which these tests do not look at:
  // on a busy machine the waits alone took seconds.
  void dont_wait_for_the_disk() { sql(store(), "PRAGMA synchronous = OFF"); }
  const Store& store() const { return engine_->store(); }

  // A message dated `date` with a body (null text: none), queued by the body's trigger.
  std::int64_t mail(std::int64_t folder, std::int64_t date, const std::string& subject = "Hello",
                    std::optional<std::string> text = "Body", const std::string& snippet = "") {
    const std::int64_t id = add_message(store(), MessageRow{.folder_id = folder, .uid = ++uid_, .subject = subject,
                                                            .date = date, .snippet = snippet});
    sql(store(), "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, NULL, '[]')", id, text);
    return id;
  }
  // A message with a stored vector (off the queue).
  std::int64_t with_vector(const Bytes& bytes, std::int64_t folder = 0) {
    const std::int64_t id = mail(folder ? folder : inbox_, 1'700'000'000 + static_cast<std::int64_t>(uid_));
    EXPECT_TRUE(store::save_meaning(store(), id, bytes));
    return id;
  }
  Result<std::int64_t> run() { return mailsync::work_out_meanings(engine_->services(), engine_->sync_state()); }
  std::int64_t queued() { return sql_value<std::int64_t>(store(), "SELECT count(*) FROM meaning_todo WHERE ?1 = ?1", 0); }
  std::set<std::int64_t> queue() {
    std::set<std::int64_t> out;
    auto conn = store().db();
    auto st = conn->prepare("SELECT message_id FROM meaning_todo");
    EXPECT_TRUE(st->each([&](db::Row& r) { out.insert(r.i64(0)); }));
    return out;
  }
  std::optional<std::string> vector_hex(std::int64_t id) {
    auto conn = store().db();
    auto st = conn->prepare("SELECT hex(vector) FROM meanings WHERE message_id = ?1");
    st->bind(1, id);
    auto v = st->maybe_one([](db::Row& r) { return r.text(0); });
    return v ? *v : std::nullopt;
  }
  Json search(const std::string& text) {
    auto r = engine_->call("search_meaning", Json{{"text", text}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }

  std::shared_ptr<FakeEmbedder> fake_ = std::make_shared<FakeEmbedder>();
  std::optional<testing::TempDir> dir_;
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0, inbox_ = 0;
  std::uint32_t uid_ = 0;
};

// ---- the quantiser

TEST(MeaningQuantiser, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> x;
    Bytes bytes;
  };
  const Case cases[] = {
      {"(3, 4): 0.6 and 0.8 of 127, rounded", {3, 4}, bytes_of({76, 102})},
      {"the zero vector stays zeros", {0, 0}, bytes_of({0, 0})},
      {"-127, never -128", {-1, 0}, bytes_of({-127, 0})},
      {"a component that is not a number is 0, in the length too", {nan, 3, 4}, bytes_of({0, 76, 102})},
      {"huge components keep their direction", {1e30f, 0, 1e30f}, bytes_of({90, 0, 90})},
      {"a vector shorter than 0.000001 counts as zero", {1e-30f, -1e-30f}, bytes_of({0, 0})},
      {"negative components round as positive ones", {-3, -4}, bytes_of({-76, -102})},
      {"an empty vector gives no bytes", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newmail::quantise(c.x), c.bytes);
  }
  // (3, 4) with itself: a little above 1.
  const Bytes q = newmail::quantise(std::vector<float>{3, 4});
  EXPECT_EQ(store::meaning_dot(q, q), 16180);
}

// ---- the background run

TEST_F(MeaningTest, RunsWorkOffTheQueueNewestFirstInBatchesOf50) {
  fake_->otherwise = std::vector<float>{3, 4};
  std::vector<std::int64_t> inbox;  // oldest first
  for (int i = 0; i < 120; ++i) inbox.push_back(mail(inbox_, 1'700'000'000 + (i * 7919 % 120) * 60));
  std::sort(inbox.begin(), inbox.end(), [&](std::int64_t a, std::int64_t b) {
    return sql_value<std::int64_t>(store(), "SELECT date FROM messages WHERE id = ?1", a) <
           sql_value<std::int64_t>(store(), "SELECT date FROM messages WHERE id = ?1", b);
  });
  // Newer than everything in the inbox, but never worked out.
  std::set<std::int64_t> left;
  for (const char* role : {"junk", "trash", "drafts"}) left.insert(mail(add_folder(store(), account_, role, role), 1'800'000'000));

  std::set<std::int64_t> expected_left(inbox.begin(), inbox.end());
  expected_left.insert(left.begin(), left.end());
  for (const std::int64_t batch : {50, 50, 20, 0}) {
    auto done = run();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, batch);
    // The newest `batch` still queued leave the queue.
    for (std::int64_t i = 0; i < batch; ++i) {
      expected_left.erase(inbox.back());
      inbox.pop_back();
    }
    EXPECT_EQ(queue(), expected_left);
  }
  EXPECT_EQ(queue(), left);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM meanings WHERE hex(vector) = ?1", "4C66"), 120);
}

TEST_F(MeaningTest, WhatARunEmbedsAndStores) {
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // three euro signs, three bytes each
  const std::int64_t hi = mail(inbox_, 1'700'000'300, "Hi", std::nullopt, "see you at noon");
  const std::int64_t hi_text = mail(inbox_, 1'700'000'200, "Hi", "", "never used");
  const std::int64_t trip = mail(inbox_, 1'700'000'100, "Trip", std::string(2000, 'b'));
  const std::int64_t fare = mail(inbox_, 1'700'000'000, "Fare", std::string(592, 'a') + euros);
  // 600 characters: the subject part, then the text; the cut falls between two euro signs.
  const std::string fare_cut = "Fare. " + std::string(592, 'a') + euros.substr(0, 6);
  fake_->table["Hi. see you at noon"] = {1, 0};
  fake_->table["Trip. " + std::string(594, 'b')] = {};  // an empty vector: stored as none
  fake_->table[fare_cut] = {0, 2};
  auto done = run();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, 4);
  const auto texts = fake_->texts();
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()),
            (std::set<std::string>{"Hi. see you at noon", "Hi. ", "Trip. " + std::string(594, 'b'), fare_cut}));
  EXPECT_EQ(vector_hex(hi), "7F00");
  // An empty body text is text: that message is embedded from "Hi. ", which gives nothing here.
  EXPECT_EQ(vector_hex(hi_text), "");
  EXPECT_EQ(vector_hex(trip), "");
  EXPECT_EQ(vector_hex(fare), "007F");
  EXPECT_EQ(queued(), 0);
}

TEST_F(MeaningTest, OneRunAtATimeAndSearchesBesideIt) {
  fake_->otherwise = std::vector<float>{1, 0};
  fake_->table["beside"] = {1, 0};
  for (int i = 0; i < 3; ++i) mail(inbox_, 1'700'000'000 + i, "Held", "text " + std::to_string(i));
  fake_->hold = "Held. text 0";
  const std::int64_t stored = with_vector(bytes_of({127, 0}));
  auto first = std::async(std::launch::async, [this] { return run(); });
  fake_->wait_until_holding();
  // Held inside the embedder, the run holds no store lock: a second run answers 0 and a search
  // answers, both at once.
  auto second = run();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(search("beside")["ids"], Json::array({stored}));
  fake_->release();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, 3);
  // The flag was let go: the next run runs (and finds nothing).
  auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

TEST_F(MeaningTest, OffOrWithoutAnEmbedderNothingRunsAndTheSearchIsNotAvailable) {
  fake_->otherwise = std::vector<float>{1, 0};
  const Json unavailable = Json{{"available", false}, {"ids", Json::array()}};
  mail(inbox_, 1'700'000'000);
  ASSERT_TRUE(store::set_setting(store(), "search_meaning", "off"));
  auto off = run();
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, 0);
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(search("refund"), unavailable);
  EXPECT_TRUE(fake_->texts().empty());

  start({}, /*embedder=*/false);
  mail(inbox_, 1'700'000'000);
  auto none = run();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(search("refund"), unavailable);
}

TEST_F(MeaningTest, AFailingSaveEndsTheRunAndKeepsWhatWasSaved) {
  fake_->otherwise = std::vector<float>{1, 0};
  for (int i = 0; i < 10; ++i) mail(inbox_, 1'700'000'000 + i);
  // The fourth vector is refused.
  sql(store(), "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.meanings WHEN (SELECT count(*) FROM main.meanings) >= 3 "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("refused"), std::string::npos) << failed.error().message();
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM meanings WHERE ?1 = ?1", 0), 3);
  EXPECT_EQ(queued(), 7);
  sql(store(), "DROP TRIGGER temp.refuse");
  auto done = run();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 7);
}

// ---- the search

TEST_F(MeaningTest, SearchAnswersTheBestAtOrAbove06) {
  fake_->table["money back"] = {1, 0};  // quantised (127, 0): a stored (k, 0) scores k / 127
  // 100 vectors from k = 38 (0.30) to k = 114 (0.90), in a mixed order, some k twice.
  std::map<int, std::vector<std::int64_t>> by_k;
  for (int i = 0; i < 100; ++i) {
    const int k = 38 + (i * 37 % 100) * 76 / 99;
    by_k[k].push_back(with_vector(bytes_of({k, 0})));
  }
  with_vector(bytes_of({127, 0, 0}));  // another length: never compared
  const auto wanted = [&](std::size_t n) {
    std::vector<std::int64_t> ids;
    std::vector<float> scores;
    for (auto it = by_k.rbegin(); it != by_k.rend() && ids.size() < n; ++it)
      for (std::int64_t id : it->second)  // ties in the order they were stored
        if (ids.size() < n && it->first >= 77) {
          ids.push_back(id);
          scores.push_back(static_cast<float>(127 * it->first) / 16129.0f);
        }
    return std::pair(ids, scores);
  };
  const auto check = [&](const Json& got, std::size_t n) {
    const auto [ids, scores] = wanted(n);
    ASSERT_EQ(got["ids"], Json(ids)) << got.dump();
    ASSERT_EQ(got["scores"].size(), scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
      EXPECT_EQ(static_cast<float>(got["scores"][i].get<double>()), scores[i]);
      EXPECT_LE(got["scores"][i].dump().size(), 10u) << "a float's shortest decimal: " << got["scores"][i].dump();
    }
  };
  const Json five = search("  money back \n");  // trimmed before it is embedded
  EXPECT_EQ(five["available"], true);
  check(five, 5);
  EXPECT_EQ(fake_->texts().back(), "money back");
  ASSERT_GE(by_k.rbegin()->second.size(), 1u);
  ASSERT_TRUE(std::any_of(by_k.begin(), by_k.end(), [](const auto& e) { return e.first >= 100 && e.second.size() > 1; }))
      << "the fixture has a tie among the best";

  // Only three at 0.6 or more: three answered.
  sql(store(), "DELETE FROM meanings WHERE ?1 = ?1", 0);
  by_k.clear();
  for (int k : {100, 76, 90, 50, 77, 20, -127})
    if (k >= 77) by_k[k].push_back(with_vector(bytes_of({k, 0})));
    else with_vector(bytes_of({k, 0}));
  check(search("money back"), 5);
  EXPECT_EQ(search("money back")["ids"].size(), 3u);
}

TEST_F(MeaningTest, SearchAnswersForWhatTheEmbedderGives) {
  const std::int64_t id = with_vector(newmail::quantise(std::vector<float>{3, 4}));
  sql(store(), "INSERT INTO meanings (message_id, vector) VALUES (?1, 'LF')", mail(inbox_, 1'700'000'001));  // text, not a blob
  fake_->table["refund"] = {3, 4};
  fake_->table["empty"] = {};
  const auto answer = [&](const char* args) {
    auto r = engine_->call_text("search_meaning", args);
    EXPECT_TRUE(r) << args << ": " << r.error().message();
    return r ? r->dump() : std::string();
  };
  EXPECT_EQ(answer(R"({"text":"refund"})"), R"({"available":true,"ids":[)" + std::to_string(id) + R"(],"scores":[1.003162]})");
  EXPECT_EQ(answer(R"({"text":"nothing known"})"), R"({"available":true,"ids":[]})");
  EXPECT_EQ(answer(R"({"text":"empty"})"), R"({"available":true,"ids":[],"scores":[]})");
  for (const char* args : {"{}", R"({"text":5})", R"({"text":null})"}) {
    auto r = engine_->call_text("search_meaning", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().to_json_text(), CoreError::bad_request().to_json_text()) << args;
  }
}

// ---- vectors of one model are never compared with another's

TEST_F(MeaningTest, ANewModelWorksEveryMessageOutAgain) {
  start("model-a/2");
  fake_->otherwise = std::vector<float>{1, 0};
  fake_->table["refund"] = {1, 0};
  for (int i = 0; i < 60; ++i) mail(inbox_, 1'700'000'000 + i);
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(testing::get_setting(store(), "meaning_model"), "model-a/2");
  // The same model again: nothing goes back on the queue.
  restart("model-a/2");
  EXPECT_EQ(*run(), 0);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(search("refund")["ids"].size(), 5u);

  // Another model of the same length: until a run has worked them out again, the old vectors are
  // not compared; the run queues them all, drops them, and starts on the new ones.
  restart("model-b/2");
  EXPECT_EQ(search("refund"), (Json{{"available", true}, {"ids", Json::array()}, {"scores", Json::array()}}));
  auto done = run();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, 50);
  EXPECT_EQ(testing::get_setting(store(), "meaning_model"), "model-b/2");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM meanings WHERE ?1 = ?1", 0), 50);
  EXPECT_EQ(queued(), 10);
  EXPECT_EQ(search("refund")["ids"].size(), 5u);

  // Vectors from before identities were kept count as another model's; an empty identity keeps
  // whatever is stored.
  sql(store(), "DELETE FROM settings WHERE key = 'meaning_model'");
  restart("");
  EXPECT_EQ(*run(), 10);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(testing::get_setting(store(), "meaning_model"), std::nullopt);
  restart("model-b/2");
  EXPECT_EQ(*run(), 50);
  EXPECT_EQ(queued(), 10);
  EXPECT_EQ(testing::get_setting(store(), "meaning_model"), "model-b/2");
}

}  // namespace
}  // namespace velmio
