// Tags through Engine::call on a real in-memory store: names, colours and the 200 limit, places
// on conversations of two accounts, the tag view's list, deletion, the argument records, and two
// saves of one new name racing each other.
#include <algorithm>
#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/row.h"
#include "store/tags.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "tags/commands.h"

namespace velmio {
namespace {

using testing::add_message;
using testing::MessageRow;
using testing::sql;
using testing::sql_value;

const std::string kBadRequest = R"({"code":"invalid","message":"Bad request."})";
const std::string kGone = R"({"code":"not_found","message":"Not found: That tag is gone."})";

std::string invalid(std::string_view message) {
  return R"({"code":"invalid","message":")" + std::string(message) + R"("})";
}

class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
    a1_ = testing::add_account(this->store(), "one@example.com");
    a2_ = testing::add_account(this->store(), "two@example.com");
    inbox1_ = testing::add_folder(this->store(), a1_, "INBOX", "inbox");
    inbox2_ = testing::add_folder(this->store(), a2_, "INBOX", "inbox");
  }
  void TearDown() override {
    if (engine_) testing::expect_invariants(store());
  }
  const Store& store() const { return engine_->store(); }

  // One message in its own conversation; answers the message id.
  std::int64_t mail(std::int64_t folder, std::uint32_t uid, std::string thread, std::int64_t date) {
    MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.thread_id = std::move(thread);
    m.date = date;
    m.seen = true;
    return add_message(store(), m);
  }

  Json ok(std::string_view name, const std::string& args) {
    auto r = engine_->call(name, Json::parse(args));
    EXPECT_TRUE(r) << name << " " << args << ": " << (r ? "" : r.error().to_json_text());
    return r ? *r : Json();
  }
  std::string error_of(std::string_view name, const std::string& args) {
    auto r = engine_->call(name, Json::parse(args));
    EXPECT_FALSE(r) << name << " " << args << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().to_json_text();
  }
  Json save(const std::string& name, std::string_view colour = "blue", std::optional<std::int64_t> id = {}) {
    return ok("tag_save", Json{{"id", id ? Json(*id) : Json()}, {"name", name}, {"colour", colour}}.dump());
  }
  std::string save_error(const std::string& name, std::string_view colour = "blue",
                         std::optional<std::int64_t> id = {}) {
    return error_of("tag_save", Json{{"id", id ? Json(*id) : Json()}, {"name", name}, {"colour", colour}}.dump());
  }
  static std::string place(std::int64_t account, std::string_view thread, std::int64_t tag, bool on,
                           std::optional<double> amount = {}) {
    Json a{{"account_id", account}, {"thread_id", thread}, {"tag_id", tag}, {"on", on}};
    if (amount) a["amount"] = *amount;
    return a.dump();
  }
  Json tag(std::int64_t account, std::string_view thread, std::int64_t tag_id, bool on,
           std::optional<double> amount = {}) {
    return ok("thread_tag", place(account, thread, tag_id, on, amount));
  }
  Json summary_tags(std::int64_t account, std::string_view thread) {
    Json s = ok("thread_summary", Json{{"account_id", account}, {"thread_id", thread}}.dump());
    return s.is_null() ? Json() : s["tags"];
  }
  std::vector<std::string> tagged(std::int64_t tag_id) {
    std::vector<std::string> out;
    for (const Json& s : ok("tagged_threads", Json{{"tag_id", tag_id}}.dump())) {
      out.push_back(std::to_string(s["account_id"].get<std::int64_t>()) + "/" + s["thread_id"].get<std::string>());
    }
    return out;
  }
  std::string key(std::int64_t account, std::string_view thread) {
    return std::to_string(account) + "/" + std::string(thread);
  }

  std::unique_ptr<Engine> engine_;
  std::int64_t a1_ = 0, a2_ = 0, inbox1_ = 0, inbox2_ = 0;
};

TEST_F(TagsTest, NamesAndColours) {
  const Json paid = save("  Paid \t  in   full ", "green");
  EXPECT_EQ(paid, Json::parse(R"({"id":1,"name":"Paid in full","colour":"green","count":0})"));
  const std::int64_t id = paid["id"];
  save("Waiting", "teal");

  struct Case {
    std::string name;
    std::string colour;
    std::optional<std::int64_t> id;
    std::string error;
  };
  const std::string forty(40, 'x');
  const Case refused[] = {
      {"paid IN full", "blue", std::nullopt, invalid("There's already a tag called paid IN full.")},
      {"WAITING", "blue", id, invalid("There's already a tag called WAITING.")},  // another tag's name
      {forty + "y", "blue", std::nullopt, invalid("Keep the name under 40 letters.")},
      {" \t ", "blue", std::nullopt, invalid("Give the tag a name.")},
      {"Fine", "Blue", std::nullopt, invalid("Pick one of the colours.")},
      {"Fine", "", std::nullopt, invalid("Pick one of the colours.")},
      {"Fine", "blue", 99, kGone},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name + "|" + c.colour);
    EXPECT_EQ(save_error(c.name, c.colour, c.id), c.error);
  }

  // Its own name in another case and another colour, under its own id.
  EXPECT_EQ(save("PAID IN FULL", "red", id), Json::parse(R"({"id":1,"name":"PAID IN FULL","colour":"red","count":0})"));
  EXPECT_EQ(save(forty)["name"], forty);
  // Ordered ignoring case, each with its count.
  const std::int64_t waiting = 2;
  mail(inbox1_, 1, "t1", 100);
  tag(a1_, "t1", waiting, true);
  const Json list = ok("tags_list", "{}");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "PAID IN FULL");
  EXPECT_EQ(list[1], Json::parse(R"({"id":2,"name":"Waiting","colour":"teal","count":1})"));
  EXPECT_EQ(list[2]["name"], forty);

  EXPECT_EQ(ok("tag_delete", R"({"tag_id":1})"), Json::parse(R"({"deleted":true})"));
  EXPECT_EQ(ok("tag_delete", R"({"tag_id":1})"), Json::parse(R"({"deleted":true})"));
  EXPECT_EQ(save_error("Back", "blue", id), kGone);
}

TEST_F(TagsTest, AtMostTwoHundredTags) {
  for (int i = 1; i <= 200; ++i) save("t" + std::to_string(i));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM tags"), 200);
  EXPECT_EQ(save_error("one more"), invalid("You can have up to 200 tags."));
  // A rename and a recolour at the limit are no new tag.
  EXPECT_EQ(save("renamed", "pink", 7)["name"], "renamed");
  EXPECT_EQ(save("renamed", "gray", 7)["colour"], "gray");
  EXPECT_EQ(save_error("t8", "blue", 7), invalid("There's already a tag called t8."));
  ok("tag_delete", R"({"tag_id":3})");
  EXPECT_EQ(save("one more")["id"], 201);
}

TEST_F(TagsTest, PlacesOnConversations) {
  const std::int64_t m1 = mail(inbox1_, 1, "t1", 100);
  mail(inbox2_, 1, "t1", 100);  // the same thread id in the other account is another conversation
  const std::int64_t other = mail(inbox2_, 2, "t9", 100);
  const std::int64_t paid = save("Paid")["id"];
  const std::int64_t owed = save("Owed")["id"];

  EXPECT_EQ(tag(a1_, "t1", owed, true, 12.5), Json::parse(R"([{"tag_id":2,"amount":12.5}])"));
  // The answer omits an amount that is not there, and comes by tag id.
  EXPECT_EQ(tag(a1_, "t1", paid, true), Json::parse(R"([{"tag_id":1},{"tag_id":2,"amount":12.5}])"));
  sql(store(), "UPDATE thread_tags SET tagged_at = 5");
  EXPECT_EQ(tag(a1_, "t1", owed, true, 40), Json::parse(R"([{"tag_id":1},{"tag_id":2,"amount":40.0}])"));
  EXPECT_EQ(tag(a1_, "t1", owed, true), Json::parse(R"([{"tag_id":1},{"tag_id":2}])"));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM thread_tags"), 2);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT MAX(tagged_at) FROM thread_tags"), 5) << "first tagging kept";

  // Off: gone; off again, or a tag never there: the places unchanged.
  EXPECT_EQ(tag(a1_, "t1", owed, false), Json::parse(R"([{"tag_id":1}])"));
  EXPECT_EQ(tag(a1_, "t1", owed, false), Json::parse(R"([{"tag_id":1}])"));
  EXPECT_EQ(tag(a1_, "t1", 77, false), Json::parse(R"([{"tag_id":1}])"));
  EXPECT_EQ(summary_tags(a1_, "t1"), Json::parse(R"([{"tag_id":1}])"));
  EXPECT_EQ(summary_tags(a2_, "t1"), Json::array());

  EXPECT_EQ(error_of("thread_tag", place(a1_, "t1", 77, true)), kGone);
  for (double odd : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto r = store::set_thread_tag(store(), a1_, "t1", paid, true, odd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json_text(), invalid("That amount isn't a number."));
  }

  // A message key names a message of the account it is given with, and only such.
  EXPECT_EQ(tag(a1_, "msg:" + std::to_string(m1), owed, true, 3), Json::parse(R"([{"tag_id":1},{"tag_id":2,"amount":3.0}])"));
  EXPECT_EQ(error_of("thread_tag", place(a1_, "msg:" + std::to_string(other), owed, true)),
            R"({"code":"not_found","message":"Not found: message"})");
  EXPECT_EQ(summary_tags(a2_, "t9"), Json::array());
  EXPECT_EQ(tag(a2_, "msg:" + std::to_string(other), owed, true), Json::parse(R"([{"tag_id":2}])"));
}

TEST_F(TagsTest, TagViewsAndDeletion) {
  // Tagged in the order t1, t2, t3, t4, t5; the newest mail is in t3, then t1; t2 and t4 share a date.
  mail(inbox1_, 1, "t1", 400);
  mail(inbox1_, 2, "t2", 200);
  mail(inbox2_, 1, "t3", 500);
  mail(inbox2_, 2, "t4", 200);
  mail(inbox1_, 3, "t5", 300);
  const std::int64_t paid = save("Paid")["id"];
  const std::int64_t owed = save("Owed")["id"];
  const std::pair<std::int64_t, std::string> order[] = {{a1_, "t1"}, {a1_, "t2"}, {a2_, "t3"}, {a2_, "t4"}, {a1_, "t5"}};
  std::int64_t at = 1000;
  for (const auto& [account, thread] : order) {
    tag(account, thread, paid, true);
    sql(store(), "UPDATE thread_tags SET tagged_at = ?1 WHERE account_id = ?2 AND thread_id = ?3", at++, account,
        thread);
  }
  tag(a1_, "t1", owed, true, 9);
  EXPECT_EQ(tagged(paid),
            (std::vector<std::string>{key(a2_, "t3"), key(a1_, "t1"), key(a1_, "t5"), key(a2_, "t4"), key(a1_, "t2")}));

  // A conversation whose mail is all gone is skipped; its place stays.
  sql(store(), "DELETE FROM messages WHERE account_id = ?1 AND thread_id = 't5'", a1_);
  EXPECT_EQ(tagged(paid), (std::vector<std::string>{key(a2_, "t3"), key(a1_, "t1"), key(a2_, "t4"), key(a1_, "t2")}));
  EXPECT_EQ(ok("tags_list", "{}")[1]["count"], 5);

  // Removing an account takes its places with it.
  ok("remove_account", Json{{"account_id", a2_}}.dump());
  EXPECT_EQ(tagged(paid), (std::vector<std::string>{key(a1_, "t1"), key(a1_, "t2")}));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM thread_tags WHERE account_id = ?1", a2_), 0);

  // Deleting a tag takes it off every conversation, and nothing else.
  ok("tag_delete", Json{{"tag_id", paid}}.dump());
  EXPECT_EQ(summary_tags(a1_, "t1"), Json::parse(R"([{"tag_id":2,"amount":9.0}])"));
  EXPECT_EQ(summary_tags(a1_, "t2"), Json::array());
  EXPECT_EQ(tagged(paid), std::vector<std::string>{});
  EXPECT_EQ(tagged(owed), std::vector<std::string>{key(a1_, "t1")});
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(TagsTest, TagViewHoldsTheFiveHundredLastTagged) {
  const std::int64_t paid = save("Paid")["id"];
  {
    auto conn = store().db();
    auto tx = conn->begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < 501; ++i) {
      const std::string thread = "t" + std::to_string(i);
      MessageRow m;
      m.folder_id = inbox1_;
      m.uid = static_cast<std::uint32_t>(i + 1);
      m.thread_id = thread;
      m.date = 10'000 - i;
      ASSERT_TRUE(conn->execute(
          "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, "
          "cc_json, date, seen, flagged, size, auth) VALUES (?1, ?2, ?3, ?4, 's', 'A', 'a@x.org', '[]', '[]', ?5, 1, "
          "0, 10, 'none')",
          a1_, inbox1_, m.uid, thread, m.date));
      // t0 was tagged first, so it is the one left out.
      ASSERT_TRUE(conn->execute("INSERT INTO thread_tags (account_id, thread_id, tag_id, tagged_at) VALUES (?1, ?2, ?3, ?4)",
                                a1_, thread, paid, 1000 + i));
    }
    ASSERT_TRUE(tx->commit());
  }
  const auto listed = tagged(paid);
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front(), key(a1_, "t1"));
  EXPECT_EQ(listed.back(), key(a1_, "t500"));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), key(a1_, "t0")), 0);
}

TEST_F(TagsTest, ArgumentRecords) {
  struct Case {
    std::string_view args;
    bool read;
    std::optional<double> amount;
  };
  const Case cases[] = {
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":true})", true, std::nullopt},
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":true,"amount":null})", true, std::nullopt},
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":true,"amount":12})", true, 12.0},
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":false,"amount":-0.5})", true, -0.5},
      {R"([1,"t",2,true])", true, std::nullopt},
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":true,"amount":"12"})", false, std::nullopt},
      {R"({"account_id":1,"thread_id":"t","tag_id":2,"on":1})", false, std::nullopt},
      {R"({"account_id":1,"thread_id":"t","tag_id":2})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args));
    auto r = from_json<ThreadTagArg>(Json::parse(c.args));
    ASSERT_EQ(r.has_value(), c.read);
    if (r) {
      EXPECT_EQ(r->amount, c.amount);
    } else {
      EXPECT_EQ(r.error().to_json_text(), kBadRequest);
      EXPECT_EQ(error_of("thread_tag", std::string(c.args)), kBadRequest);
    }
  }

  // The array form of a tag to save names all three, the id first (null for a new tag).
  EXPECT_EQ(ok("tag_save", R"([null,"Paid","green"])")["id"], 1);
  EXPECT_EQ(ok("tag_save", R"([1,"Paid","red"])")["colour"], "red");
  for (std::string_view args : {R"(["Paid","red"])", R"([1,"Paid"])", R"(["1","Paid","red"])", R"({"name":"Paid"})",
                                R"({"id":1,"name":"Paid","colour":null})"}) {
    SCOPED_TRACE(std::string(args));
    EXPECT_EQ(error_of("tag_save", std::string(args)), kBadRequest);
  }
  EXPECT_EQ(ok("tag_save", R"({"name":"Owed","colour":"red"})")["id"], 2) << "the object form may leave the id out";
  EXPECT_EQ(error_of("tagged_threads", R"({"tag_id":"1"})"), kBadRequest);
}

TEST_F(TagsTest, SavesOfOneNewNameAtOnceMakeOneTag) {
  // Several threads released together per round widen the window a save without its hold would
  // lose in: between the name lookup and the insert.
  constexpr int kRounds = 30;
  constexpr int kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "Race " + std::to_string(round);
    std::vector<std::string> answers(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto r = engine_->call("tag_save", Json{{"id", nullptr}, {"name", i % 2 ? name : "  " + name}, {"colour", "blue"}});
        answers[i] = r ? std::string("saved") : r.error().to_json_text();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "saved"), 1) << name;
    EXPECT_EQ(std::count(answers.begin(), answers.end(), invalid("There's already a tag called " + name + ".")),
              kThreads - 1)
        << name;
  }
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM tags"), kRounds);
}

}  // namespace
}  // namespace velmio
