// Leaving mailing lists through Engine::call on an in-memory store: the refusals, the one-click
// request against a loopback HTTPS endpoint with the test CA (reached through a table resolver,
// only its own address counting as public), the local page and the list's page through a
// recording opener, and the records of leaving with the newsletter list built from them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "newsletters/one_click.h"
#include "services/host.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "support/table_resolver.h"
#include "support/tls_peer.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

const net::IpAddress kLoopback = net::IpAddress::v4_of(127, 0, 0, 1);

// The list's one-click endpoint: answers each connection by the next scripted reply ("drop"
// closes without a word) and records every request it read.
class Endpoint {
 public:
  // The certificate is issued for list.test, the host name in the links, so the client's name
  // check can pass although the connection goes to loopback.
  explicit Endpoint(const testing::TestCa& ca)
      : server_(testing::PeerOptions{.tls = ca.issue({"list.test"}, {})}, [this](testing::PeerConn& c) { serve(c); }) {}

  // Replaces whatever replies are left over, but keeps the recorded requests. A test that scripts
  // more than once has to compare against the earlier request count.
  void script(std::vector<std::string> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  std::vector<testing::HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  // Each connection uses up one reply. With none left it is closed unread and unrecorded, just
  // like a "drop".
  void serve(testing::PeerConn& c) {
    std::string reply;
    {
      // The lock covers the queue and not the network read below, so a slow client cannot block a
      // test that calls script() or requests().
      std::lock_guard lock(mutex_);
      if (replies_.empty()) return;
      reply = replies_.front();
      replies_.pop_front();
    }
    if (reply == "drop") return;
    auto request = testing::parse_http_request(c.read_http_request());
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is written, so a caller that has received its reply will find
      // the request in requests().
      requests_.push_back(request);
    }
    // A 302 carries a Location so that a client which follows redirects has somewhere to go. The
    // tests expect the single POST and nothing after it.
    c.write(testing::http_answer(reply, "", reply.starts_with("302") ? "Location: https://list.test/bye\r\n" : ""));
  }

  std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<testing::HttpRequest> requests_;
  // Declared last, so it is built after the mutex and the queues that serve() uses and destroyed
  // before them.
  testing::LoopbackServer server_;
};

// Runs the real engine with its outside contacts replaced: names resolve through a table, TLS
// trusts the test CA, and opened URLs are collected in a list. A test stores a message, calls
// "unsubscribe" and then compares the reply, the endpoint's requests, the opened URLs and the
// settings row.
class Unsubscribing : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }

  // Calling this again replaces the engine together with its in-memory store, so messages and
  // records made before are gone and account_ and inbox_ refer to the new store.
  void start(bool with_opener) {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    if (with_opener) {
      host.url_opener = [this](std::string_view url) -> Result<void> {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        return {};
      };
    }
    Seams seams;
    seams.one_click.resolver = &dns_;
    // Without the exemption for kLoopback the endpoint itself would be refused as a private
    // address and no one-click request could reach it.
    seams.one_click.is_private = [](const net::IpAddress& ip) { return ip != kLoopback && net::private_address(ip); };
    seams.one_click.tls = tls::Options{ca_.cert_pem()};
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(),
                                       std::move(host), sync::Limits{}, std::move(seams));
    // Capitals in the account address, and in the sender's below, make the tests depend on
    // addresses being lowered before they go into a record's key.
    account_ = add_account(store(), "Me@Example.com");
    inbox_ = add_folder(store(), account_, "INBOX", "inbox");
  }
  const Store& store() { return engine_->store(); }

  // The port is known once the endpoint is running, so links have to be built at run time.
  std::string link(const std::string& path = "/u?id=7&list=9") {
    return "https://list.test:" + std::to_string(endpoint_.port()) + path;
  }
  // A stored message of news@list.test with this way out; `risk` gives it a verdict.
  std::int64_t message(const std::optional<std::string>& way_out, bool one_click, std::optional<int> risk = {}) {
    MessageRow m;
    m.folder_id = inbox_;
    m.uid = next_uid_++;
    m.from_addr = "News@List.test";
    m.from_name = "List News";
    m.unsubscribe = way_out;
    const auto id = add_message(store(), m);
    sql(store(), "UPDATE messages SET unsubscribe_one_click = ?2 WHERE id = ?1", id, one_click);
    if (risk) give_risk(id, *risk);
    return id;
  }
  // Verdicts hang on the message key, so the key is copied from the message row. Just the risk
  // varies; the score stays 0 and the reasons stay empty.
  void give_risk(std::int64_t id, int risk) {
    sql(store(),
        "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 0, ?2, '[]' FROM messages "
        "WHERE id = ?1",
        id, risk);
  }
  Result<Json> unsubscribe(std::int64_t id, bool quietly = false) {
    return engine_->call("unsubscribe", Json{{"message_id", id}, {"quietly", quietly}});
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The key is "unsub:", the account's address, a space and the sender's address, both in lower
  // case. The space is what separates the two addresses.
  std::optional<std::string> left_row() { return get_setting(store(), "unsub:me@example.com news@list.test"); }
  std::optional<Json> left() {
    auto row = left_row();
    if (!row) return std::nullopt;
    return Json::parse(*row);
  }

  // The order of these members matters: endpoint_ takes its certificate from ca_, and engine_ is
  // given a pointer to dns_, so each must be declared after what it uses.
  testing::TestCa ca_{"Velmio unsubscribe test CA"};
  testing::TableResolver dns_{{{"list.test", {kLoopback}}, {"inside.test", {net::IpAddress::v4_of(10, 0, 0, 5)}}}};
  Endpoint endpoint_{ca_};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
  std::int64_t inbox_ = 0;
  std::uint32_t next_uid_ = 1;
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Turns success into the text "ok", so a call that should have been refused shows up as a readable
// mismatch.
std::string message_of(const Result<Json>& r) { return r ? "ok" : r.error().message(); }

const std::string kNoWayOut = "This sender doesn't offer a way to unsubscribe.";
const std::string kRisky =
    "This email looks suspicious, so unsubscribing could confirm your address to a spammer. Mark it as spam "
    "instead.";
const std::string kUnsafe = "This sender doesn't offer a safe way to unsubscribe.";

TEST_F(Unsubscribing, RefusalsComeBeforeAnyNetworkAndRecordNothing) {
  // A reply is ready on purpose: if a request did get through, it would be answered and recorded,
  // and the empty-requests check below would fail.
  endpoint_.script({"200 OK"});
  struct Case {
    const char* name;
    std::optional<std::string> link;
    bool one_click;
    std::optional<int> risk;
    std::string want;
  };
  // The first two rows fix the order of the checks: risk outweighs a valid link, but a missing
  // link is reported before risk. The rows in capitals show that the scheme is matched in lower
  // case, so "HTTPS:" is refused like plain http.
  const Case cases[] = {
      {"risky with a valid one-click link", link(), true, 1, kRisky},
      {"no link, even when risky", std::nullopt, false, 2, kNoWayOut},
      {"mailto in capitals", "MAILTO:leave@list.test", false, {}, kUnsafe},
      {"https in capitals", "HTTPS://list.test/u", true, {}, kUnsafe},
      {"plain http", "http://list.test/u", true, {}, kUnsafe},
      {"mailto that is no address", "mailto:?to=leave@list.test", false, {}, kUnsafe},
      {"one-click to a loopback literal", "https://127.0.0.2/u", true, {}, kUnsafe},
      {"one-click to a private address", "https://inside.test/u", true, {}, kUnsafe},
      {"one-click with a user name and password", "https://user:pw@list.test/u", true, {}, kUnsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking quietly must not get round a refusal, so both modes have to give the same message.
    for (bool quietly : {false, true}) {
      EXPECT_EQ(message_of(unsubscribe(message(c.link, c.one_click, c.risk), quietly)), c.want);
    }
  }
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(left_row(), std::nullopt);
  // left_row() looks at one sender's key. This count also catches a record written under some
  // other key.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM settings WHERE key LIKE 'unsub:%'"), 0);

  auto missing = unsubscribe(9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "db");
}

TEST_F(Unsubscribing, OneClickAcceptedIsDoneWithExactlyTheFormBody) {
  // A redirect counts as accepted just like a 200, and it is not followed: each round expects
  // exactly one new request.
  for (const char* status : {"200 OK", "302 Found"}) {
    SCOPED_TRACE(status);
    endpoint_.script({status});
    const auto before = endpoint_.requests().size();
    auto done = unsubscribe(message(link(), true));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (Json{{"kind", "done"}}));
    const auto requests = endpoint_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& post = requests.back();
    EXPECT_EQ(post.method, "POST");
    // The query string has to survive, since it is the part of the link that tells the list who is
    // leaving.
    EXPECT_EQ(post.path, "/u?id=7&list=9");
    EXPECT_EQ(post.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.body, "List-Unsubscribe=One-Click");
    // 16 characters for "List-Unsubscribe", 1 for the equals sign and 9 for "One-Click" make 26,
    // with no line break at the end.
    EXPECT_EQ(post.body.size(), 26u);
    ASSERT_TRUE(left());
    EXPECT_EQ((*left())["how"], "done");
    EXPECT_EQ((*left())["name"], "List News");
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(Unsubscribing, DroppedFirstConnectionIsTriedOnceMoreAfterTwoSeconds) {
  endpoint_.script({"drop", "200 OK"});
  const auto start = std::chrono::steady_clock::now();
  auto done = unsubscribe(message(link(), true));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, (Json{{"kind", "done"}}));
  // The lower bound proves the pause before the second attempt. It also means this test takes at
  // least two seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The dropped connection was closed before its request was read, so just the second attempt is
  // on record.
  EXPECT_EQ(endpoint_.requests().size(), 1u);
}

TEST_F(Unsubscribing, RefusedOneClickOpensTheLocalPage) {
  for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
    SCOPED_TRACE(status);
    endpoint_.script({status});
    // The link holds an ampersand so that the page's markup must show it escaped as &amp;.
    const auto id = message(link("/u?a=1&b=2"), true);
    auto done = unsubscribe(id);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (Json{{"kind", "opened"}}));
    // An ASSERT, because back() on an empty list would be undefined behaviour.
    ASSERT_FALSE(opened().empty());
    const std::string url = opened().back();
    // The file name starts with the message id; what follows the last dash differs from file to
    // file and is not checked here.
    const std::string prefix = "file://" + std::filesystem::temp_directory_path().string() + "/velmio-unsubscribe-" +
                               std::to_string(id) + "-";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const std::filesystem::path page = url.substr(7);
    struct stat st {};
    // lstat does not follow a symbolic link, so the mode checked next belongs to the entry at that
    // path itself.
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits as well as the permissions. The result must
    // be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600);
    const std::string markup = testing::file_bytes(page);
    // The page sends the same field as the one-click request, this time from the user's browser.
    // The script submits it on loading, and the button is there for a browser that does not run
    // the script.
    EXPECT_EQ(markup,
              "<!doctype html><meta charset=\"utf-8\"><title>Unsubscribe</title><form method=\"post\" action=\"" +
                  link("/u?a=1&amp;b=2") +
                  "\"><input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\"><button>Unsubscribe"
                  "</button></form><script>document.forms[0].submit()</script>");
    // Opening a page does not show that the list accepted anything, so the record says "opened"
    // and not "done".
    EXPECT_EQ((*left())["how"], "opened");
    std::filesystem::remove(page);
  }
}

TEST_F(Unsubscribing, PageWayOpensTheLinkOrHandsItBack) {
  const std::string page_link = link("/prefs");
  // Without the one-click flag the link is never POSTed.
  auto opened_way = unsubscribe(message(page_link, false));
  ASSERT_TRUE(opened_way) << opened_way.error().message();
  EXPECT_EQ(*opened_way, (Json{{"kind", "opened"}}));
  EXPECT_EQ(opened(), std::vector<std::string>{page_link});
  EXPECT_EQ((*left())["how"], "opened");
  EXPECT_TRUE(endpoint_.requests().empty());

  // Quietly: handed back, nothing opened or recorded, also after a failed one-click.
  sql(store(), "DELETE FROM settings WHERE key LIKE 'unsub:%'");
  // One reply is enough for the two rounds: the round without the one-click flag sends no request.
  endpoint_.script({"500 Internal Server Error"});
  for (bool one_click : {false, true}) {
    auto quiet = unsubscribe(message(page_link, one_click), true);
    ASSERT_TRUE(quiet) << quiet.error().message();
    EXPECT_EQ(*quiet, (Json{{"kind", "page"}, {"url", page_link}}));
  }
  EXPECT_EQ(endpoint_.requests().size(), 1u);
  // The single URL is the one opened in the first half, so neither quiet call used the opener.
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_EQ(left_row(), std::nullopt);

  // A look-up that fails says nothing against the address: the page way stays.
  auto unknown = unsubscribe(message("https://nowhere.test/u", true), true);
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ((*unknown)["kind"], "page");
}

TEST_F(Unsubscribing, WithoutAnOpenerTheCallerIsToldToOpenTheLink) {
  // Replaces the engine from SetUp with one whose host has no opener. It has to come before
  // message(), because the new store starts empty.
  start(false);
  const std::string page_link = link("/prefs");
  auto open = unsubscribe(message(page_link, false));
  ASSERT_TRUE(open) << open.error().message();
  // "open" asks the caller to open the URL, while "opened" reports that it was done. The record
  // reads "opened" in both cases.
  EXPECT_EQ(*open, (Json{{"kind", "open"}, {"url", page_link}}));
  EXPECT_EQ((*left())["how"], "opened");
}

TEST_F(Unsubscribing, AFailedRecordIsTheCommandsError) {
  const auto id = message(link("/prefs"), false);
  // The trigger refuses just the keys that begin with "unsub:", so the failure comes from
  // recording the leave and from no other setting.
  sql(store(), "CREATE TRIGGER no_left BEFORE INSERT ON settings WHEN NEW.key LIKE 'unsub:%' BEGIN "
               "SELECT RAISE(ABORT, 'no'); END");
  auto refused = unsubscribe(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "db");
}

TEST(OneClickPage, EscapesTheActionAndNeverReusesAFile) {
  // The link holds the characters that matter inside a double-quoted attribute. The ampersand, the
  // quotes and the less-than sign must be escaped; the apostrophe and the greater-than sign may
  // stay as they are.
  const std::string link = "https://list.test/u?a=1&b=\"2\"<x>'y'";
  const auto first = spam::one_click_page(42, link);
  const auto second = spam::one_click_page(42, link);
  ASSERT_TRUE(first && second);
  // The same message and the same link still give two files, so a second attempt does not write
  // over a page that may be open.
  EXPECT_NE(*first, *second);
  for (const auto& url : {*first, *second}) {
    const std::string markup = testing::file_bytes(url.substr(7));
    EXPECT_NE(markup.find("action=\"https://list.test/u?a=1&amp;b=&quot;2&quot;&lt;x>'y'\">"), std::string::npos)
        << markup;
    std::filesystem::remove(url.substr(7));
  }
}

// ---------------------------------------------------------------- records and the list

class Newsletters : public Unsubscribing {
 protected:
  // ASSERT cannot be used in a function that returns a value. A failed call is noted by EXPECT,
  // and the empty array then fails the caller's size check.
  Json list() {
    auto r = engine_->call("newsletters", Json::object());
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json::array();
  }
  // Folder 0 stands for the inbox. The name and the subject are made from the address and the
  // date, so a row in the list shows which message it was taken from.
  std::int64_t mail(const std::string& from, std::int64_t date, std::optional<int> risk = {},
                    std::int64_t folder = 0, const std::string& thread = "t1") {
    MessageRow m;
    m.folder_id = folder == 0 ? inbox_ : folder;
    m.uid = next_uid_++;
    m.from_addr = from;
    m.from_name = "Name of " + from;
    m.date = date;
    m.thread_id = thread;
    m.subject = "Issue " + std::to_string(date);
    m.unsubscribe = "mailto:leave@list.test";
    const auto id = add_message(store(), m);
    if (risk) give_risk(id, *risk);
    return id;
  }
};

TEST_F(Newsletters, RowsAreTheNewestCleanMailPerSenderCaseBlind) {
  // Two spellings of one address in two threads must merge into one row with 2 threads, which
  // takes its name, subject and message id from the newer mail.
  mail("Weekly@Paper.test", 100, {}, 0, "a");
  const auto newest = mail("weekly@paper.test", 300, {}, 0, "b");
  mail("risky@spam.test", 100);
  mail("risky@spam.test", 200, 1);  // its newest message is risky: the sender is left out
  mail("me@example.com", 400);      // the user's own mail
  const auto junk = add_folder(store(), account_, "Junk", "junk");
  // This mail and the screened one below are newer than the expected row, so they would come first
  // if the list did not leave them out.
  mail("junked@paper.test", 500, {}, junk);
  mail("held@paper.test", 600);
  sql(store(), "UPDATE messages SET screened = 1 WHERE from_addr = 'held@paper.test'");

  const Json rows = list();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0], (Json{{"address", "weekly@paper.test"},
                           {"name", "Name of weekly@paper.test"},
                           {"account_id", account_},
                           {"folder_id", inbox_},
                           {"threads", 2},
                           {"last_date", 300},
                           {"subject", "Issue 300"},
                           {"message_id", newest},
                           {"how", "mail"},
                           {"left", nullptr},
                           {"still_sending", false}}));
}

TEST_F(Newsletters, RecordsJoinTheirRowsOrStandAlone) {
  // The same number is written as "at":1000000 in the records below, so changing it here means
  // changing it there too.
  const std::int64_t left_at = 1'000'000;
  // 1,209,600 seconds are 14 days of 86,400. Mail exactly 14 days after leaving does not yet count
  // as still sending; mail one second later does.
  mail("exact@paper.test", left_at + 1'209'600);
  mail("later@paper.test", left_at + 1'209'601);
  put_setting(store(), "unsub:me@example.com exact@paper.test", R"({"at":1000000,"how":"sent","name":"Exact"})");
  // The account part of this key is in capitals and must still join its row, so the comparison has
  // to ignore case.
  put_setting(store(), "unsub:ME@EXAMPLE.COM later@paper.test", R"({"at":1000000,"how":"done","name":"Later"})");
  put_setting(store(), "unsub:me@example.com gone@paper.test", R"({"at":5,"how":"opened","name":"Gone"})");
  // Rows that do not read change nothing.
  put_setting(store(), "unsub:me@example.com broken@paper.test", "{not json");
  // Each of these rows fails in its own way: this key has no space and so no sender, the next
  // names an account that is not in the store, and the last lacks a name.
  put_setting(store(), "unsub:me@example.com", R"({"at":1,"how":"sent","name":"No space"})");
  put_setting(store(), "unsub:other@example.com exact@paper.test", R"({"at":1,"how":"sent","name":"Nobody"})");
  put_setting(store(), "unsub:me@example.com half@paper.test", R"({"at":1,"how":"sent"})");

  const Json rows = list();
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // Rows come newest mail first: "later" is one second ahead of "exact", and "gone", with no mail
  // and a last date of 0, comes last.
  EXPECT_EQ(rows[0]["address"], "later@paper.test");
  EXPECT_EQ(rows[0]["still_sending"], true);
  EXPECT_EQ(rows[1]["address"], "exact@paper.test");
  EXPECT_EQ(rows[1]["still_sending"], false);
  EXPECT_EQ(rows[1]["left"], (Json{{"at", left_at}, {"how", "sent"}, {"name", "Exact"}}));
  // With no message behind it, the row takes its name from the record and fills the rest with
  // zeros, empty text and a null message id.
  EXPECT_EQ(rows[2], (Json{{"address", "gone@paper.test"},
                           {"name", "Gone"},
                           {"account_id", account_},
                           {"folder_id", 0},
                           {"threads", 0},
                           {"last_date", 0},
                           {"subject", ""},
                           {"message_id", nullptr},
                           {"how", ""},
                           {"left", {{"at", 5}, {"how", "opened"}, {"name", "Gone"}}},
                           {"still_sending", false}}));
}

TEST_F(Newsletters, LeavingTwiceKeepsTheSecondAndForgettingIsAlwaysOk) {
  const auto id = message(link("/prefs"), false);
  ASSERT_TRUE(unsubscribe(id, false));
  // Setting the time back to 1 makes the second leave visibly newer without waiting for the clock
  // to move on.
  sql(store(), "UPDATE settings SET value = '{\"at\":1,\"how\":\"opened\",\"name\":\"List News\"}' "
               "WHERE key = 'unsub:me@example.com news@list.test'");
  ASSERT_TRUE(unsubscribe(id, false));
  ASSERT_TRUE(left());
  EXPECT_GT((*left())["at"].get<std::int64_t>(), 1);
  // Compared as text, because the stored form is fixed as well: no spaces, and the fields in the
  // order at, how, name.
  EXPECT_EQ(*left_row(), "{\"at\":" + std::to_string((*left())["at"].get<std::int64_t>()) +
                             ",\"how\":\"opened\",\"name\":\"List News\"}");

  // The address is given in capitals while the stored key is in lower case, and forgetting must
  // still find it.
  auto forgot = engine_->call("newsletter_forget", Json{{"account_id", account_}, {"address", "NEWS@list.test"}});
  ASSERT_TRUE(forgot) << forgot.error().message();
  EXPECT_EQ(*forgot, (Json{{"ok", true}}));
  EXPECT_EQ(left_row(), std::nullopt);
  auto again = engine_->call("newsletter_forget", Json{{"account_id", account_}, {"address", "never@list.test"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Json{{"ok", true}}));

  // An unknown sender is fine, but an unknown account is an error, since the key cannot be built
  // without the account's address.
  auto nobody = engine_->call("newsletter_forget", Json{{"account_id", 999}, {"address", "a@b.test"}});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code(), "not_found");
}

}  // namespace
}  // namespace velmio
