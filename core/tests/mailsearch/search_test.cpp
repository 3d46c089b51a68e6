// The search commands through Engine::call: the argument record and the filters it stands for,
// the local search's page and answer, and the search on the mail servers against a throw-away
// Dovecot (two accounts) and a scripted server that signs in and then never answers its search.
// The recording relay of the fixture shows which FETCHes reached the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

#include "engine/engine.h"
#include "engine/seams.h"
#include "search/search.h"
#include "secrets/secrets.h"
#include "services/hooks.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/store.h"
#include "support/dovecot_suite.h"
#include "support/memory_secret_store.h"
#include "support/scripted_server.h"
#include "sync/sync.h"

namespace velmio {
namespace {

using testing::rfc_date;

std::string bad_request() { return CoreError::bad_request().to_json_text(); }

// A message with its own Message-ID; `reply_to` threads it under another one's id.
std::string mail(const std::string& id, const std::string& subject, std::int64_t age = 3600,
                 const std::string& reply_to = "") {
  std::string m = "From: Ann Lee <ann@example.test>\r\nTo: me@example.test\r\nMessage-ID: <" + id +
                  "@example.test>\r\nDate: " + rfc_date(sync::now() - age) + "\r\nSubject: " + subject + "\r\n";
  if (!reply_to.empty()) m += "In-Reply-To: <" + reply_to + "@example.test>\r\n";
  return m + "\r\nThe text of " + id + ".\r\n";
}

std::set<std::string> subjects(const Json& answer) {
  std::set<std::string> out;
  for (const auto& t : answer["threads"]) out.insert(t["subject"].get<std::string>());
  return out;
}

std::int64_t sql_count(const Store& store, std::string_view text, std::int64_t arg) {
  auto v = store.db()->scalar<std::int64_t>(text, arg);
  EXPECT_TRUE(v) << text;
  return v ? *v : -1;
}

// ---- the record and the local search ----

class SearchCommandTest : public testing::DovecotSuite<SearchCommandTest> {
 public:
  static constexpr int kUsers = 8;

 protected:
  struct Box {
    Account account;
    std::string user;
  };

  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    host_.alert_sender = [this](const Alert&) { ++alerts_; };
    host_.new_mail_listener = [this](std::int64_t) { ++new_mail_; };
    store_ = std::make_unique<Store>(std::move(*store));
  }
  // An account on the test server through the recording relay, its password stored.
  Box add_box() {
    auto [user, password] = next_user();
    const Account where = server_->recorded_account(user);
    auto account = store::insert_account(*store_, user + "@example.test", "Me", where.imap_host, where.imap_port,
                                         Security::Plain, user);
    EXPECT_TRUE(account) << account.error().message();
    EXPECT_TRUE(secrets_->set(secrets::account_secret(account->id), password));
    return {*account, user};
  }
  void start(Seams seams = {}) {
    engine_ = std::make_unique<Engine>(std::move(*store_), secrets_, host_, sync::Limits{}, std::move(seams));
  }
  void sync(const Box& box) {
    auto r = engine_->call("sync_account", Json{{"account_id", box.account.id}, {"quiet_now", true}});
    ASSERT_TRUE(r) << r.error().message();
  }
  Json ok(std::string_view name, Json args) {
    auto r = engine_->call(name, std::move(args));
    EXPECT_TRUE(r) << name << " " << r.error().message();
    return r ? *r : Json{};
  }
  const Store& store() const { return engine_->store(); }
  // Messages of a folder (by role) stored with their body.
  std::int64_t with_body(const Box& box, std::string_view role) {
    return sql_count(store(),
                     "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id JOIN bodies b ON b.message_id = m.id "
                     "WHERE f.account_id = ?1 AND f.role = '" + std::string(role) + "'",
                     box.account.id);
  }

  Host host_;
  std::atomic<int> alerts_{0};
  std::atomic<int> new_mail_{0};
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(SearchCommandTest, RecordGivesTheFilters) {
  start();
  struct Case {
    std::string args;
    std::optional<std::string> filters;  // the answer's filters; none: "Bad request."
  };
  const std::string empty = to_json(SearchFilters{}).dump();
  SearchFilters ann;
  ann.from = {"ann"};
  ann.account = 2;
  SearchFilters words;
  words.words = {"a"};
  const Case cases[] = {
      {"{}", empty},
      {"[]", empty},
      {R"({"text":null})", empty},
      {R"({"extra_ids":null})", std::nullopt},
      {R"({"most":"5"})", std::nullopt},
      {R"({"most":5.0})", std::nullopt},
      {R"({"text":"from:ann","account":2})", to_json(ann).dump()},
      // Given filters are taken whole: the record's text and account play no part.
      {R"({"filters":{"words":["a"]},"text":"b","account":2})", to_json(words).dump()},
      {R"({"account":3})", empty},
      {R"({"filters":{"words":["a"],"words":["b"]}})", std::nullopt},
      {R"({"filters":{"words":["a"]},"filters":{"words":["a"]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const char* name : {"search_mail", "search_servers"}) {
      auto r = engine_->call_text(name, c.args);
      if (c.filters) {
        ASSERT_TRUE(r) << name << " " << c.args << ": " << r.error().message();
        EXPECT_EQ((*r)["filters"].dump(), *c.filters) << name << " " << c.args;
      } else {
        ASSERT_FALSE(r) << name << " " << c.args;
        EXPECT_EQ(r.error().to_json_text(), bad_request()) << name << " " << c.args;
      }
    }
  }
  // Other rows keep the later value of a repeated key, as before.
  EXPECT_TRUE(engine_->call_text("list_accounts", R"({"a":1,"a":2})"));
}

// Without an embedder every text gets the answer that ends the front end's meaning stage, and
// the record still wants its text.
TEST_F(SearchCommandTest, MeaningSearchAnswersNotAvailable) {
  start();
  for (const char* args : {R"({"text":"budget plan"})", R"({"text":""})", R"({"text":"x","extra":1})"}) {
    auto r = engine_->call_text("search_meaning", args);
    ASSERT_TRUE(r) << args << ": " << r.error().message();
    EXPECT_EQ(r->dump(), R"({"available":false,"ids":[]})") << args;
  }
  for (const char* args : {"{}", R"({"text":null})", R"({"text":5})"}) {
    auto r = engine_->call_text("search_meaning", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().to_json_text(), bad_request()) << args;
  }
}

TEST_F(SearchCommandTest, LocalSearchPageGroupingAndBin) {
  const Box box = add_box();
  for (const auto& m : {mail("p1", "budget plan", 7200), mail("p2", "Re: budget plan", 3600, "p1"),
                        mail("p3", "budget numbers", 600)})
    server_->add_message(box.user, "INBOX", m);
  server_->add_message(box.user, "Trash", mail("t1", "old budget"));
  server_->add_message(box.user, "Junk", mail("j1", "budget offer"));
  start();
  sync(box);

  const Json all = ok("search_mail", Json{{"text", "budget"}});
  EXPECT_EQ(subjects(all), (std::set<std::string>{"budget plan", "budget numbers"}));
  EXPECT_EQ(all["in_bin"], 2);
  EXPECT_EQ(all.dump().substr(0, 11), R"({"filters":)");
  EXPECT_LT(all.dump().find(R"("in_bin":)"), all.dump().find(R"("threads":)"));
  for (int most : {0, -3, 1}) EXPECT_EQ(ok("search_mail", Json{{"text", "budget"}, {"most", most}})["threads"].size(), 1u);
  EXPECT_EQ(ok("search_mail", Json{{"text", "budget in:bin"}})["in_bin"], 0);
  EXPECT_EQ(ok("search_mail", Json{{"text", "budget in:inbox"}})["in_bin"], 0);
  const Json with_bin = ok("search_mail", Json{{"text", "budget"}, {"filters", {{"words", {"budget"}}, {"include_bin", true}}}});
  EXPECT_EQ(with_bin["in_bin"], 0);
  EXPECT_EQ(with_bin["threads"].size(), 4u);

  ok("set_setting", Json{{"key", "conversations"}, {"value", "off"}});
  EXPECT_EQ(ok("search_mail", Json{{"text", "budget"}})["threads"].size(), 3u);
}

TEST_F(SearchCommandTest, ServerHitsAreStoredAndFoundLocally) {
  const Box box = add_box();
  server_->add_message(box.user, "INBOX", mail("seen1", "known mail"));
  start();
  sync(box);
  // After the sync: mail that lives on the server only, some of it years old.
  std::vector<std::string> late;
  for (int i = 0; i < 80; ++i) late.push_back(mail("z" + std::to_string(i), "zebracorn " + std::to_string(i),
                                                  i < 10 ? 3 * 365 * 86'400 : 3600 + i));
  for (const auto& m : late) server_->add_message(box.user, "INBOX", m);
  server_->add_message(box.user, "Trash", mail("zt", "zebracorn in trash"));
  server_->add_message(box.user, "Junk", mail("zj", "zebracorn in junk"));
  server_->add_message(box.user, "Drafts", mail("zd", "zebracorn draft"));
  ASSERT_EQ(ok("search_mail", Json{{"text", "zebracorn"}})["threads"].size(), 0u);

  const Json found = ok("search_servers", Json{{"text", "zebracorn"}});
  EXPECT_EQ(found["unreached"], Json::array());
  EXPECT_EQ(found["extra_ids"].size(), 50u);
  // The 50 highest UIDs: the messages saved last.
  std::set<std::string> newest;
  for (int i = 30; i < 80; ++i) newest.insert("zebracorn " + std::to_string(i));
  EXPECT_EQ(subjects(found), newest);
  EXPECT_EQ(with_body(box, "inbox"), 1 + 25);  // the synced one and at most 25 found ones
  EXPECT_EQ(alerts_.load(), 0);
  EXPECT_EQ(new_mail_.load(), 0);
  // Stored as old mail and not held for the rules.
  EXPECT_EQ(sql_count(store(),
                      "SELECT count(*) FROM messages WHERE account_id = ?1 AND subject LIKE 'zebracorn%' "
                      "AND old_mail = 1 AND rule_done = 1",
                      box.account.id),
            50);

  // Found once, found locally from then on.
  EXPECT_EQ(subjects(ok("search_mail", Json{{"text", "zebracorn"}})), newest);

  // The bin only when asked; drafts never.
  const Json bin = ok("search_servers", Json{{"filters", {{"words", {"zebracorn"}}, {"include_bin", true}}}});
  EXPECT_EQ(bin["extra_ids"].size(), 52u);
  EXPECT_TRUE(subjects(bin).contains("zebracorn in trash"));
  EXPECT_TRUE(subjects(bin).contains("zebracorn in junk"));
  EXPECT_FALSE(subjects(bin).contains("zebracorn draft"));
}

TEST_F(SearchCommandTest, StoredHitsAreNotFetchedAgain) {
  const Box box = add_box();
  start();
  sync(box);
  for (int i = 0; i < 3; ++i) server_->add_message(box.user, "INBOX", mail("q" + std::to_string(i), "quokka " + std::to_string(i)));
  EXPECT_EQ(ok("search_servers", Json{{"text", "quokka"}})["extra_ids"].size(), 3u);
  server_->clear_client_lines();
  const Json again = ok("search_servers", Json{{"text", "quokka"}});
  EXPECT_EQ(again["extra_ids"].size(), 3u);
  bool searched = false;
  for (const auto& line : server_->client_lines()) {
    EXPECT_EQ(line.find("FETCH"), std::string::npos) << line;
    searched = searched || line.find("UID SEARCH TEXT \"quokka\"") != std::string::npos;
  }
  EXPECT_TRUE(searched);
}

TEST_F(SearchCommandTest, UidValidityGuardsAFolder) {
  const Box box = add_box();
  server_->add_folder(box.user, "Projects");
  server_->add_folder(box.user, "Notes");
  start();
  sync(box);
  // Projects is made again (a new UIDVALIDITY); Notes has never had its UIDVALIDITY stored.
  server_->doveadm("mailbox delete -u " + box.user + " Projects");
  server_->add_message(box.user, "Projects", mail("pr", "wombat project"));
  server_->add_message(box.user, "Notes", mail("no", "wombat note"));
  ASSERT_TRUE(store().db()->exec("UPDATE folders SET uid_validity = NULL WHERE path = 'Notes'"));
  const Json found = ok("search_servers", Json{{"text", "wombat"}});
  EXPECT_EQ(subjects(found), (std::set<std::string>{"wombat note"}));
}

TEST_F(SearchCommandTest, CriteriaOnlyFromWordsPeopleOrDates) {
  const Box box = add_box();
  start();
  sync(box);
  server_->clear_client_lines();
  for (const char* text : {"is:unread", "has:file", "in:sent"}) {
    const Json r = ok("search_servers", Json{{"text", text}});
    EXPECT_EQ(r["extra_ids"], Json::array()) << text;
    EXPECT_EQ(r["unreached"], Json::array()) << text;
  }
  // An account id that does not exist: nobody is asked.
  EXPECT_EQ(ok("search_servers", Json{{"text", "x"}, {"account", 999}})["extra_ids"], Json::array());
  EXPECT_TRUE(server_->client_lines().empty());
  ok("search_servers", Json{{"filters", {{"after", 0}}}});
  bool since = false;
  for (const auto& line : server_->client_lines()) since = since || line.find("UID SEARCH SINCE 1-Jan-1970") != std::string::npos;
  EXPECT_TRUE(since);
}

TEST_F(SearchCommandTest, AStalledServerIsNamedAndLeftBehind) {
  const Box box = add_box();
  using testing::expect;
  using testing::send;
  testing::ScriptedServer slow{{send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect("a1 LOGIN me pw"),
                                send("a1 OK in\r\n"), expect("a2 EXAMINE INBOX"),
                                send("* OK [UIDVALIDITY 5] ok\r\na2 OK [READ-ONLY] done\r\n"),
                                expect("a3 UID SEARCH TEXT \"kiwi\""), testing::hold()}};
  auto stalled = store::insert_account(*store_, "slow@example.test", "Me", "127.0.0.1", slow.port(), Security::Plain, "me");
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(secrets_->set(secrets::account_secret(stalled->id), "pw"));
  const store::ServerFolder inbox{"INBOX", "Inbox", "inbox"};
  ASSERT_TRUE(store::replace_folders(*store_, stalled->id, std::span(&inbox, 1)));
  Seams seams;
  seams.server_search_budget = std::chrono::milliseconds(1500);
  start(std::move(seams));
  sync(box);
  server_->add_message(box.user, "INBOX", mail("k1", "kiwi season"));

  const Json r = ok("search_servers", Json{{"text", "kiwi"}});
  EXPECT_EQ(r["unreached"], Json::array({"slow@example.test"}));
  EXPECT_EQ(subjects(r), (std::set<std::string>{"kiwi season"}));
  // The stalled connection was dropped by the time of the answer, without LOGOUT.
  EXPECT_TRUE(slow.done()) << slow.report();
}

}  // namespace
}  // namespace velmio
