// Folder sync, new mail and body download against a throw-away Dovecot (started here), with the
// commands the server received checked through the fixture's recording relay. What Dovecot will
// not show (HIGHESTMODSEQ on EXAMINE, an empty SEARCH for a folder with mail, a batch answered
// with nothing whose first message still comes alone) is played by the scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "classify/alerts.h"
#include "support/dovecot_fixture.h"
#include "support/counted_calls.h"
#include "support/dovecot_suite.h"
#include "support/gpg_home.h"
#include "support/imap_account.h"
#include "support/scripted_server.h"
#include "support/signals_printer.h"
#include "classify/signals.h"
#include "parse/parse.h"
#include "sync/pass.h"
#include "sync/sync.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/db.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/insert.h"
#include "store/messages.h"
#include "store/pgp_keys.h"
#include "store/spam.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::rfc_date;
using testing::expect;
using testing::ScriptedServer;
using testing::send;
using testing::close_connection;


// A message dated `age` seconds ago (none: no Date header).
std::string mail(int n, std::optional<std::int64_t> age = 0, std::string extra = "", std::size_t body_bytes = 0) {
  std::string m = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.test>\r\n" +
                  "To: me@example.test\r\nSubject: message " + std::to_string(n) + "\r\nMessage-ID: <" +
                  std::to_string(n) + "@example.test>\r\n";
  if (age) m += "Date: " + rfc_date(sync::now() - *age) + "\r\n";
  m += extra + "\r\nBody of message " + std::to_string(n) + ".\r\n";
  if (body_bytes) m += std::string(body_bytes, 'x') + "\r\n";
  return m;
}

std::vector<std::string> commands(const std::vector<std::string>& lines, std::string_view contains) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(contains) != std::string::npos) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SyncTest : public testing::DovecotSuite<SyncTest> {
 public:
  static constexpr int kUsers = 20;

 protected:
  void SetUp() override {
    std::tie(user_, password_) = next_user();
    for (const char* f : {"Archive", "Trash"}) server_->add_folder(user_, f);
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s) << s.error().message();
    store_.emplace(std::move(*s));
    auto a = store::insert_account(store(), user_ + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                   Security::Plain, user_);
    ASSERT_TRUE(a) << a.error().message();
    account_ = *a;
    const std::vector<store::ServerFolder> listed{
        {"INBOX", "Inbox", "inbox"}, {"Archive", "Archive", "archive"}, {"Trash", "Trash", "trash"}};
    auto stored = store::replace_folders(store(), account_.id, listed);
    ASSERT_TRUE(stored) << stored.error().message();
    for (const auto& f : *stored) folders_[f.path] = store::StoredFolder{f.id, f.path, f.role};
  }

  const Store& store() const { return *store_; }
  const store::StoredFolder& folder(const std::string& path) { return folders_.at(path); }

  // A session whose commands the relay records.
  ImapConnection recorded() {
    auto c = testing::connect_as(server_->recorded_account(user_), password_, false);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  // A session for changing the server's side (not recorded).
  ImapConnection direct() {
    auto c = testing::connect_as(server_->account(user_, false), password_, false);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  void on_server(const std::string& path, imap::FlagChange change, std::vector<std::uint32_t> uids) {
    auto c = direct();
    ASSERT_TRUE(c.select_folder(path));
    ASSERT_TRUE(c.store_flags(std::move(uids), change));
    std::move(c).logout();
  }
  void expunge(const std::string& path, std::vector<std::uint32_t> uids) {
    auto c = direct();
    ASSERT_TRUE(c.select_folder(path));
    ASSERT_TRUE(c.delete_uids(uids));
    std::move(c).logout();
  }

  SyncStats pass_as(const Account& account, const std::string& path, sync::Limits options = {}) {
    auto c = recorded();
    SyncStats stats;
    auto r = sync::sync_folder(c, store(), account, folder(path), options, nullptr, stats);
    EXPECT_TRUE(r) << r.error().message();
    std::move(c).logout();
    return stats;
  }
  SyncStats pass(const std::string& path, sync::Limits options = {}) { return pass_as(account_, path, options); }
  std::vector<std::uint32_t> local(const std::string& path) {
    auto u = store::local_uids(store(), folder(path).id);
    EXPECT_TRUE(u);
    return sorted(u ? *u : std::vector<std::uint32_t>{});
  }
  std::vector<std::string> lines_after(const std::function<void()>& work) {
    server_->clear_client_lines();
    work();
    return server_->client_lines();
  }

  // The header signals stored in a message's columns, and whether they were read.
  std::pair<spam::Signals, bool> stored_signals(const std::string& path, std::uint32_t uid) {
    auto conn = store().db();
    auto st = conn->prepare(
        "SELECT category, unsubscribe, unsubscribe_one_click, auth, provider_spam, signals_done FROM messages "
        "WHERE folder_id = ?1 AND uid = ?2");
    EXPECT_TRUE(st);
    st->bind(1, folder(path).id).bind(2, uid);
    auto row = st->one([](db::Row& r) {
      return std::pair{spam::Signals{r.text(0), r.opt_text(1), r.flag(2), r.text(3), r.flag(4)}, r.flag(5)};
    });
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : std::pair<spam::Signals, bool>{};
  }
  // The same account on a provider that writes its own Authentication-Results header.
  Account on_google() const {
    Account a = account_;
    a.imap_host = "imap.gmail.com";
    return a;
  }

  std::string user_, password_;
  std::optional<Store> store_;
  Account account_;
  std::map<std::string, store::StoredFolder> folders_;
};

TEST(SyncRules, BackfillAndFirstLookChoice) {
  std::vector<std::uint32_t> server;
  for (std::uint32_t u = 1; u <= 11; ++u) server.push_back(u);
  EXPECT_EQ(sync::backfill(server, 10, {5, 6, 7, 8, 9, 10}), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(sync::backfill({9, 3, 12, 1}, 10, {1}), (std::vector<std::uint32_t>{9, 3}));  // given order kept
  EXPECT_TRUE(sync::backfill(server, 0, {}).empty());

  struct Case {
    std::set<std::uint32_t> uids;
    std::size_t count;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {{1, 5, 9, 30}, 2, {30, 9}}, {{1, 5}, 10, {5, 1}}, {{}, 3, {}}, {{4, 2}, 0, {}}};
  for (const auto& c : cases) EXPECT_EQ(sync::first_look_uids(c.uids, c.count), c.want);
}

TEST(SyncRules, HeaderSignalsAndPersonTest) {
  struct Case {
    std::string header;
    std::string from;
    spam::Signals signals;
    bool person;
  };
  auto sig = [](std::string category, std::optional<std::string> unsub, bool one_click, std::string auth, bool spam) {
    return spam::Signals{std::move(category), std::move(unsub), one_click, std::move(auth), spam};
  };
  const Case cases[] = {
      {"From: a@x.test\r\nSubject: hi\r\n", "a@x.test", sig("general", {}, false, "none", false), true},
      {"From: news@x.test\r\nList-Unsubscribe: <mailto:u@x.test>,\r\n <https://x.test/u?1>\r\n"
       "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n",
       "news@x.test", sig("mass", "https://x.test/u?1", true, "none", false), false},
      // An automated sender's mail is bulk only with list headers.
      {"From: a@x.test\r\nList-Id: <l.x.test>\r\n", "a@x.test", sig("mass", {}, false, "none", false), false},
      // A list header on the very first line has no line feed before it: not a list mark for alerts.
      {"List-Id: <l.x.test>\r\n", "a@x.test", sig("mass", {}, false, "none", false), true},
      {"From: a@x.test\r\nPrecedence: Bulk\r\n", "a@x.test", sig("mass", {}, false, "none", false), false},
      {"From: a@x.test\r\nAuto-Submitted: auto-replied\r\n", "a@x.test", sig("general", {}, false, "none", false), false},
      {"Auto-Submitted: no\r\n", "a@x.test", sig("general", {}, false, "none", false), true},
      {"From: x\r\n", "No-Reply@x.test", sig("general", {}, false, "none", false), false},
      {"Authentication-Results: mx.test; spf=pass smtp.mailfrom=x.test; dkim=pass; dmarc=pass\r\n", "a@x.test",
       sig("general", {}, false, "pass", false), true},
      {"Authentication-Results: mx.test; spf=pass; dmarc=fail\r\n", "a@x.test", sig("general", {}, false, "fail", false), true},
      {"Authentication-Results: mx.test; spf=softfail\r\nX-Spam-Flag: YES\r\n", "a@x.test",
       sig("general", {}, false, "weak", true), true},
      // Fields after the header section are not read as signals; the person test is handed the
      // header section alone by the sync, so it reads whatever bytes it gets.
      {"Subject: x\r\n\r\nList-Id: <l.x.test>\r\n", "a@x.test", sig("general", {}, false, "none", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(spam::read_signals(c.header, c.from, {}), c.signals);
    EXPECT_EQ(alerts::looks_like_a_person(c.header, c.from), c.person);
  }
}

TEST(SyncRules, StoreRowCarriesThePurchaseMark) {
  const auto purchase = [](std::string header) {
    RemoteHeader h;
    h.uid = 7;
    h.header = std::move(header);
    return sync::to_incoming(h, {}).purchase;
  };
  EXPECT_EQ(purchase("From: Shop <billing@shop.test>\r\nSubject: Your receipt\r\n"), true);
  EXPECT_EQ(purchase("From: ann@x.test\r\nSubject: Lunch?\r\n"), false);
}

TEST(SyncRules, BodyReaderUsesTheMimeReader) {
  const std::string raw =
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b--\r\n";
  EXPECT_EQ(pgp::read_body(raw, nullptr), parse::parse_body(raw));
}

TEST_F(SyncTest, FirstLookThenAnnouncedNewMail) {
  for (int i = 1; i <= 5; ++i) server_->add_message(user_, "INBOX", mail(i));
  sync::Limits options;
  options.first_look_inbox = 3;
  options.inbox_bodies = 0;
  auto first = pass("INBOX", options);
  EXPECT_EQ(first.new_messages, 3u);
  EXPECT_TRUE(first.new_mail.empty());  // a first look announces nothing
  EXPECT_EQ(local("INBOX"), (std::vector<std::uint32_t>{3, 4, 5}));

  server_->add_message(user_, "INBOX", mail(6));                                     // 6: announced
  server_->add_message(user_, "INBOX", mail(7));                                     // 7: read elsewhere
  server_->add_message(user_, "INBOX", mail(8, 3 * 86'400));                         // 8: three days old
  server_->add_message(user_, "INBOX", mail(9, std::nullopt));                       // 9: no Date, announced
  server_->add_message(user_, "INBOX", mail(10, 0, "List-Id: <news.example.test>\r\n"));  // 10: not a person
  on_server("INBOX", imap::FlagChange::AddSeen, {7});
  auto second = pass("INBOX", options);
  EXPECT_EQ(second.new_messages, 5u);
  ASSERT_EQ(second.new_mail.size(), 3u);
  const NewMail& six = second.new_mail[0];
  EXPECT_EQ(six.subject, "message 6");
  EXPECT_EQ(six.from, (Addr{"Sender 6", "sender6@example.test"}));
  EXPECT_EQ(six.message_id, "6@example.test");
  EXPECT_EQ(six.account_id, account_.id);
  EXPECT_TRUE(six.from_person);
  EXPECT_FALSE(six.needs_you);
  EXPECT_TRUE(six.preview.empty());
  auto key = store::key_and_thread(store(), folder("INBOX").id, 6);
  ASSERT_TRUE(key);
  EXPECT_EQ(six.message_key, key->first);
  EXPECT_EQ(six.thread_id, key->second);
  EXPECT_EQ(second.new_mail[1].subject, "message 9");
  EXPECT_EQ(second.new_mail[2].subject, "message 10");
  EXPECT_FALSE(second.new_mail[2].from_person);
  EXPECT_EQ(local("INBOX"), (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SyncTest, OtherFoldersStoreNewMailWithoutAnnouncing) {
  server_->add_message(user_, "Archive", mail(1));
  EXPECT_EQ(pass("Archive").new_messages, 1u);
  server_->add_message(user_, "Archive", mail(2));
  auto s = pass("Archive");
  EXPECT_EQ(s.new_messages, 1u);
  EXPECT_TRUE(s.new_mail.empty());
  EXPECT_EQ(local("Archive"), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(SyncTest, EmptyFolderThenMailIsNewNotFirstLook) {
  auto empty = pass("Archive");
  EXPECT_EQ(empty, SyncStats{});
  auto state = store::folder_state(store(), folder("Archive").id);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->uid_validity);
  auto counters = store::folder_server_state(store(), folder("Archive").id);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->total, 0u);

  // It was empty before, so everything in it now is new mail, beyond any first-look count.
  for (int i = 1; i <= 3; ++i) server_->add_message(user_, "Archive", mail(i));
  sync::Limits options;
  options.first_look_other = 1;
  EXPECT_EQ(pass("Archive", options).new_messages, 3u);

  // Emptied on the server: every stored message goes and the total 0 is kept.
  expunge("Archive", {1, 2, 3});
  auto gone = pass("Archive");
  EXPECT_EQ(gone.removed_messages, 3u);
  EXPECT_TRUE(local("Archive").empty());
  counters = store::folder_server_state(store(), folder("Archive").id);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->total, 0u);
}

TEST_F(SyncTest, GoneMailFlagsAndUidValidityReset) {
  for (int i = 1; i <= 4; ++i) server_->add_message(user_, "INBOX", mail(i));
  sync::Limits options;
  options.inbox_bodies = 0;
  pass("INBOX", options);
  expunge("INBOX", {2});
  server_->add_message(user_, "INBOX", mail(5));
  on_server("INBOX", imap::FlagChange::AddFlagged, {3});
  on_server("INBOX", imap::FlagChange::AddSeen, {4});
  auto s = pass("INBOX", options);
  EXPECT_EQ(s.removed_messages, 1u);
  EXPECT_EQ(s.new_messages, 1u);
  EXPECT_EQ(s.flags_changed, 2u);
  EXPECT_EQ(local("INBOX"), (std::vector<std::uint32_t>{1, 3, 4, 5}));

  // The server's folder was recreated: the stored copy starts over with a first look.
  ASSERT_TRUE(store::mark_folder_synced(store(), folder("INBOX").id, 1));
  options.first_look_inbox = 2;
  auto reset = pass("INBOX", options);
  EXPECT_EQ(reset.removed_messages, 4u);
  EXPECT_EQ(reset.new_messages, 2u);
  EXPECT_TRUE(reset.new_mail.empty());
  EXPECT_EQ(local("INBOX"), (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(SyncTest, TeamSharedInboxTakesOnlyTheFlag) {
  server_->add_message(user_, "INBOX", mail(1));
  sync::Limits options;
  options.inbox_bodies = 0;
  pass("INBOX", options);
  account_.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store(), account_));
  on_server("INBOX", imap::FlagChange::AddSeen, {1});
  on_server("INBOX", imap::FlagChange::AddFlagged, {1});
  EXPECT_EQ(pass("INBOX", options).flags_changed, 1u);
  auto ids = store::message_ids_for_uids(store(), folder("INBOX").id, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  auto detail = store::message_detail(store(), ids->front());
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_FALSE(detail->seen);  // a teammate's reading stays theirs
  EXPECT_TRUE(detail->flagged);
}

TEST_F(SyncTest, FullFlagPassInRangesOf5000) {
  std::vector<std::string> many;
  for (int i = 1; i <= 5'001; ++i) many.push_back(mail(i));
  server_->add_maildir_messages(user_, "Archive", many);
  sync::Limits options;
  options.first_look_other = 6'000;
  options.folder_bodies = 0;
  EXPECT_EQ(pass("Archive", options).new_messages, 5'001u);
  // Without CONDSTORE every pass compares all stored flags, 5,000 UIDs per FETCH.
  auto lines = lines_after([&] { pass("Archive", options); });
  EXPECT_EQ(commands(lines, "(UID FLAGS)").size(), 2u);
}

TEST_F(SyncTest, BodiesInBatches) {
  for (int i = 1; i <= 25; ++i) server_->add_message(user_, "Archive", mail(i));
  sync::Limits options;
  options.folder_bodies = 0;
  pass("Archive", options);
  options.folder_bodies = 100;
  SyncStats stats;
  auto lines = lines_after([&] { stats = pass("Archive", options); });
  EXPECT_EQ(stats.bodies_fetched, 25u);
  EXPECT_EQ(commands(lines, "BODY.PEEK[])").size(), 3u);  // 10, 10 and 5
  auto wanted = store::bodies_wanted(store(), folder("Archive").id, 0, 5'000'000, 100);
  ASSERT_TRUE(wanted);
  EXPECT_TRUE(wanted->empty());
}

// Every row of a table (all columns but those the clock fills), each as one text, sorted.
std::vector<std::string> dump(const Store& s, const std::string& table) {
  auto conn = s.db();
  auto cols = conn->prepare("SELECT name FROM pragma_table_info(?1)");
  EXPECT_TRUE(cols);
  cols->bind(1, table);
  auto names = cols->all([](db::Row& r) { return r.text(0); });
  EXPECT_TRUE(names);
  std::string select;
  for (const auto& n : *names) {
    if (n == "fetched_at") continue;
    select += (select.empty() ? "" : " || '|' || ") + std::string("quote(") + n + ")";
  }
  auto rows = conn->prepare("SELECT " + select + " FROM " + table);
  EXPECT_TRUE(rows);
  auto out = rows->all([](db::Row& r) { return r.text(0); });
  EXPECT_TRUE(out);
  std::sort(out->begin(), out->end());
  return *out;
}

// The UIDs named by the sets of the commands holding `items` ("UID FETCH 1:3,7 items").
std::multiset<std::uint32_t> uids_sent(const std::vector<std::string>& lines, std::string_view items) {
  std::multiset<std::uint32_t> out;
  for (const auto& l : lines) {
    const auto at = l.find("UID FETCH ");
    if (at == std::string::npos || !l.ends_with(items)) continue;
    std::string set = l.substr(at + 10, l.size() - items.size() - at - 11);
    std::stringstream parts(set);
    for (std::string part; std::getline(parts, part, ',');) {
      const auto colon = part.find(':');
      const auto low = static_cast<std::uint32_t>(std::stoul(part.substr(0, colon)));
      const auto high = colon == std::string::npos ? low : static_cast<std::uint32_t>(std::stoul(part.substr(colon + 1)));
      for (auto u = low; u <= high; ++u) out.insert(u);
    }
  }
  return out;
}

// New mail whose body the same pass downloads comes whole, once, and the store ends up holding
// exactly what fetching each header first and the body after gives.
TEST_F(SyncTest, WholeNewMailStoresTheSameRowsWithOneFetchEach) {
  // Dates out of UID order, some beyond body_days, some too large for a body, HTML and a list.
  auto age_of = [](int i) { return static_cast<std::int64_t>((i * 7) % 40 + 1) * 3 * 86'400; };
  std::vector<std::string> first;
  for (int i = 1; i <= 40; ++i) {
    std::string extra = i % 4 == 0 ? "List-Unsubscribe: <https://news.example.test/u?" + std::to_string(i) + ">\r\n" : "";
    if (i % 5 == 0) extra += "Content-Type: text/html; charset=utf-8\r\n";
    first.push_back(mail(i, age_of(i), extra, i % 9 == 0 ? 6000 : 0));
  }
  server_->add_maildir_messages(user_, "Archive", first);
  // A Maildir message's internal date is its file's time.
  for (const auto& e : std::filesystem::directory_iterator(server_->dir() / "mail" / user_ / ".Archive" / "cur")) {
    const std::string name = e.path().filename().string();
    const int i = std::stoi(name.substr(name.find(".M") + 2)) + 1;
    std::filesystem::last_write_time(
        e.path(), std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_of(i)));
  }

  auto other = Store::open_in_memory();
  ASSERT_TRUE(other);
  auto other_account = store::insert_account(*other, user_ + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                              Security::Plain, user_);
  ASSERT_TRUE(other_account);
  const std::vector<store::ServerFolder> listed{
      {"INBOX", "Inbox", "inbox"}, {"Archive", "Archive", "archive"}, {"Trash", "Trash", "trash"}};
  auto other_folders = store::replace_folders(*other, other_account->id, listed);
  ASSERT_TRUE(other_folders);
  store::StoredFolder other_archive;
  for (const auto& f : *other_folders)
    if (f.path == "Archive") other_archive = store::StoredFolder{f.id, f.path, f.role};

  sync::Limits options;
  options.folder_bodies = 12;
  options.header_chunk = 16;
  options.max_body_bytes = 5000;
  options.held_bytes = 1500;  // room for some of the twelve only: the rest come as plain bodies
  sync::Limits header_first = options;
  header_first.whole_new_mail = false;
  auto both_ways = [&](std::uint64_t expect_new) {
    SyncStats whole_stats, plain_stats;
    auto whole_lines = lines_after([&] { whole_stats = pass("Archive", options); });
    auto plain_lines = lines_after([&] {
      auto c = recorded();
      auto r = sync::sync_folder(c, *other, *other_account, other_archive, header_first, nullptr, plain_stats);
      EXPECT_TRUE(r) << r.error().message();
      std::move(c).logout();
    });
    EXPECT_EQ(whole_stats.new_messages, expect_new);
    EXPECT_EQ(plain_stats.new_messages, expect_new);
    EXPECT_EQ(whole_stats.bodies_fetched, plain_stats.bodies_fetched);
    EXPECT_GT(whole_stats.bodies_fetched, 0u);
    for (const char* table : {"messages", "bodies", "facts"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(dump(store(), table), dump(*other, table));
    }
    // Header first: every header, then every body again. Whole: each message once, in one form.
    const auto headers = uids_sent(whole_lines, "BODY.PEEK[HEADER])");
    const auto whole = uids_sent(whole_lines, "RFC822.SIZE BODY.PEEK[])");
    const auto bodies = uids_sent(whole_lines, "(UID BODY.PEEK[])");
    EXPECT_EQ(uids_sent(plain_lines, "BODY.PEEK[HEADER])").size(), expect_new);
    EXPECT_EQ(uids_sent(plain_lines, "(UID BODY.PEEK[])").size(), plain_stats.bodies_fetched);
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(headers.size() + whole.size(), expect_new);
    EXPECT_EQ(whole.size() + bodies.size(), whole_stats.bodies_fetched);
    for (auto uid : whole) {
      EXPECT_FALSE(headers.contains(uid)) << uid;
      EXPECT_FALSE(bodies.contains(uid)) << uid;
    }
  };
  {
    SCOPED_TRACE("first look");
    both_ways(40);
  }
  // Then new mail above the first look, dated now.
  for (int i = 41; i <= 50; ++i) server_->add_message(user_, "Archive", mail(i, 0, "", i == 45 ? 6000 : 0));
  {
    SCOPED_TRACE("new mail");
    both_ways(10);
  }
}

// The back-fill moves the bulk of the bodies in batches of its own size, one FETCH and one store
// transaction each (here a hundred).
TEST_F(SyncTest, BackfillBodiesInItsOwnBatches) {
  std::vector<std::string> many;
  for (int i = 1; i <= 130; ++i) many.push_back(mail(i));
  server_->add_maildir_messages(user_, "Archive", many);
  sync::Limits options;
  options.folder_bodies = 0;  // every body is left to the back-fill
  options.backfill_batch_messages = 100;
  auto first = pass("Archive", options);
  EXPECT_EQ(first.new_messages, 130u);
  EXPECT_EQ(first.bodies_fetched, 0u);

  options.backfill_secs = 600;
  const std::vector<store::StoredFolder> folders{folder("Archive")};
  SyncStats stats;
  auto lines = lines_after([&] {
    auto c = recorded();
    const pgp::Ring ring;
    auto done = sync::backfill_folders(c, store(), account_, folders, options, ring,
                                       [] { return std::chrono::steady_clock::now(); }, stats);
    EXPECT_TRUE(done) << done.error().message();
    std::move(c).logout();
  });
  EXPECT_EQ(stats.bodies_fetched, 130u);
  EXPECT_FALSE(stats.more_to_download);
  const auto fetches = commands(lines, "(UID BODY.PEEK[])");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(std::count(fetches[0].begin(), fetches[0].end(), ','), 99);
  EXPECT_EQ(std::count(fetches[1].begin(), fetches[1].end(), ','), 29);
}

TEST_F(SyncTest, LargeFirstBodyIsABatchOfOne) {
  for (int i = 1; i <= 3; ++i) server_->add_message(user_, "Archive", mail(i));
  sync::Limits options;
  options.folder_bodies = 0;
  pass("Archive", options);
  auto c = recorded();
  ASSERT_TRUE(c.open_folder("Archive"));
  SyncStats stats;
  std::vector<std::string> lines = lines_after([&] {
    auto done = sync::fetch_bodies(c, store(), folder("Archive").id, {{3, 6'000'000}, {2, 100}, {1, 100}}, std::nullopt,
                                   sync::Limits{}, nullptr, stats);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
  });
  EXPECT_EQ(commands(lines, "BODY.PEEK[])"), (std::vector<std::string>{"UID FETCH 3 (UID BODY.PEEK[])", "UID FETCH 2,1 (UID BODY.PEEK[])"}));
  EXPECT_EQ(stats.bodies_fetched, 3u);

  // A deadline already passed fetches nothing and says there is more.
  SyncStats late;
  auto r = sync::fetch_bodies(c, store(), folder("Archive").id, {{1, 100}}, std::chrono::steady_clock::now(),
                              sync::Limits{}, nullptr, late);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(late.more_to_download);
  EXPECT_EQ(late.bodies_fetched, 0u);
  std::move(c).logout();
}

TEST_F(SyncTest, UndeliveredBodyStopsAfterThreeTries) {
  server_->add_message(user_, "Archive", mail(1));
  sync::Limits options;
  options.folder_bodies = 0;
  pass("Archive", options);
  expunge("Archive", {1});  // stored here, gone there: the server returns nothing for it
  const auto id = folder("Archive").id;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto wanted = store::bodies_wanted(store(), id, 0, 5'000'000, 10);
    ASSERT_TRUE(wanted);
    ASSERT_EQ(wanted->size(), 1u);
    auto c = recorded();
    ASSERT_TRUE(c.open_folder("Archive"));
    SyncStats stats;
    std::vector<std::string> lines = lines_after([&] {
      auto done = sync::fetch_bodies(c, store(), id, *wanted, std::nullopt, sync::Limits{}, nullptr, stats);
      ASSERT_TRUE(done);
      EXPECT_FALSE(*done);
    });
    std::move(c).logout();
    // The batch, then its first UID alone.
    EXPECT_EQ(commands(lines, "BODY.PEEK[])"), (std::vector<std::string>{"UID FETCH 1 (UID BODY.PEEK[])", "UID FETCH 1 (UID BODY.PEEK[])"}));
  }
  auto left = store::bodies_wanted(store(), id, 0, 5'000'000, 10);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());  // three tries: no longer asked for
}

TEST_F(SyncTest, TwinBodiesAfterAMoveWithoutDownload) {
  server_->add_message(user_, "INBOX", mail(1));
  pass("INBOX");  // stores the header and downloads the body
  auto c = direct();
  ASSERT_TRUE(c.select_folder("INBOX"));
  ASSERT_TRUE(c.move_uids({1}, "Archive"));
  std::move(c).logout();

  auto lines = lines_after([&] {
    auto r = recorded();
    ASSERT_TRUE(sync::pull_folder(r, store(), account_.id, "Archive"));
    ASSERT_TRUE(sync::pull_folder(r, store(), account_.id, "archive"));  // not a stored path: nothing
    std::move(r).logout();
  });
  EXPECT_TRUE(commands(lines, "BODY.PEEK[]").empty());
  EXPECT_EQ(commands(lines, "EXAMINE").size(), 1u);
  auto ids = store::message_ids_for_uids(store(), folder("Archive").id, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  auto body = store::body(store(), ids->front());
  ASSERT_TRUE(body);
  ASSERT_TRUE(*body);
  EXPECT_NE((*body)->text.value_or("").find("Body of message 1."), std::string::npos);
}

// The back-fill reads the next rounds ahead while one is stored. A message gone from the server
// comes back in every round's list until its third try, so the guess of the next round is wrong
// each time it reappears: what was read ahead is dropped, and every body is stored once.
TEST_F(SyncTest, BackfillReadAheadAcrossRoundsStoresEachBodyOnce) {
  std::vector<std::string> many;
  for (int i = 1; i <= 60; ++i) many.push_back(mail(i));
  server_->add_maildir_messages(user_, "Archive", many);
  sync::Limits options;
  options.folder_bodies = 0;
  pass("Archive", options);
  expunge("Archive", {30});

  options.backfill_secs = 600;
  options.backfill_bodies = 20;
  options.backfill_batch_messages = 10;
  options.read_ahead_fetches = 4;  // several batches ahead, all dropped when a guess fails
  SyncStats stats;
  auto lines = lines_after([&] {
    auto c = recorded();
    const pgp::Ring ring;
    auto done = sync::backfill_folders(c, store(), account_, {folder("Archive")}, options, ring,
                                       [] { return std::chrono::steady_clock::now(); }, stats);
    EXPECT_TRUE(done) << done.error().message();
    std::move(c).logout();
  });
  EXPECT_EQ(stats.bodies_fetched, 59u);
  EXPECT_FALSE(stats.more_to_download);
  auto conn = store().db();
  auto st = conn->prepare(
      "SELECT uid, body_tries, EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id) FROM messages m "
      "WHERE folder_id = ?1 ORDER BY uid");
  ASSERT_TRUE(st);
  st->bind(1, folder("Archive").id);
  auto rows = st->all([](db::Row& r) { return std::tuple{r.u32(0), r.i64(1), r.flag(2)}; });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 60u);
  for (const auto& [uid, tries, has_body] : *rows) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(has_body, uid != 30);
    EXPECT_EQ(tries, uid == 30 ? 3 : 0);
  }
  // Every body was asked for; 30 alone as often as its tries and once in each batch it was in.
  const auto asked = uids_sent(lines, "(UID BODY.PEEK[])");
  for (std::uint32_t uid = 1; uid <= 60; ++uid) EXPECT_GE(asked.count(uid), 1u) << uid;
}

TEST_F(SyncTest, QuickLookAtTheInbox) {
  const store::StoredFolder& inbox = folder("INBOX");
  server_->add_message(user_, "INBOX", mail(1));
  sync::Limits options;
  {  // Never synced: nothing to compare with.
    auto c = recorded();
    auto s = sync::look_for_new_mail(c, store(), account_, inbox, options, nullptr);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, SyncStats{});
    std::move(c).logout();
  }
  options.inbox_bodies = 0;
  pass("INBOX", options);

  auto look = [&](const sync::Limits& o) {
    auto c = recorded();
    auto s = sync::look_for_new_mail(c, store(), account_, inbox, o, nullptr);
    EXPECT_TRUE(s) << s.error().message();
    std::move(c).logout();
    return s ? *s : SyncStats{};
  };
  // UIDNEXT is the last saved UID + 1: no SEARCH at all.
  auto lines = lines_after([&] { EXPECT_EQ(look(options), SyncStats{}); });
  EXPECT_TRUE(commands(lines, "SEARCH").empty());

  // Three new messages; bodies capped by inbox_bodies.
  for (int i = 2; i <= 4; ++i) server_->add_message(user_, "INBOX", mail(i));
  options.inbox_bodies = 2;
  SyncStats found;
  lines = lines_after([&] { found = look(options); });
  EXPECT_EQ(commands(lines, "SEARCH"), (std::vector<std::string>{"UID SEARCH UID 2:*"}));
  EXPECT_EQ(found.new_messages, 3u);
  EXPECT_EQ(found.new_mail.size(), 3u);
  EXPECT_EQ(found.bodies_fetched, 2u);
  EXPECT_FALSE(found.more_to_download);

  // The newest message came and went (saved up to 4, UIDNEXT 6): "UID 5:*" is answered with the highest UID, 4, which is
  // not new.
  server_->add_message(user_, "INBOX", mail(5));
  expunge("INBOX", {5});
  lines = lines_after([&] { EXPECT_EQ(look(options), SyncStats{}); });
  EXPECT_EQ(commands(lines, "SEARCH"), (std::vector<std::string>{"UID SEARCH UID 5:*"}));
}

// The inbox pass: the quick look alone (before a full sync), or the look then the inbox's folder
// step (the light sync). The caller's pipeline gets the look's new mail, after the logout when the
// look is all, else before the folder step; the light sync hands it the folder step's too, after
// the logout.
TEST_F(SyncTest, InboxPassRunsThePipelineAroundTheFolderStep) {
  struct Case {
    std::string_view name;
    sync::InboxPass how;
    std::vector<std::pair<std::uint64_t, bool>> calls;  // (new messages handed over, signed out by then)
    std::size_t folder_searches;
  };
  const Case cases[] = {
      {"look only", sync::InboxPass::LookOnly, {{2, true}}, 0},
      {"look then folder", sync::InboxPass::LookThenFolder, {{2, false}, {0, true}}, 1},
  };
  sync::Limits options;
  options.inbox_bodies = 0;
  const pgp::Ring ring;
  int n = 1;
  server_->add_message(user_, "INBOX", mail(n));
  pass("INBOX", options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 2; ++i) server_->add_message(user_, "INBOX", mail(++n));
    std::vector<std::pair<std::uint64_t, bool>> calls;
    auto lines = lines_after([&] {
      auto r = sync::inbox_pass(
          store(), account_, options, ring, [&]() -> Result<ImapConnection> { return recorded(); }, c.how,
          [&](SyncStats& s) -> Result<void> {
            calls.emplace_back(s.new_messages, !commands(server_->client_lines(), "LOGOUT").empty());
            return {};
          });
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->new_messages, 2u);
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(commands(lines, "SEARCH ALL").size(), c.folder_searches);
    EXPECT_EQ(local("INBOX").size(), static_cast<std::size_t>(n));
  }
}

// What the folder sync reads from each new header lands in the message's columns; the first
// Authentication-Results header counts for a loopback server whoever wrote it, and for an account
// on a provider with its own authserv-id only when that provider wrote it.
TEST_F(SyncTest, HeaderSignalsReachTheirColumnsWithTheAccountsAuthservGate) {
  const std::string listed =
      "Authentication-Results: mx.example.test; dkim=pass header.d=example.test; spf=pass; dmarc=pass\r\n"
      "List-Unsubscribe: <mailto:out@example.test>,\r\n <https://example.test/out?u=1>\r\n"
      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
  const std::string forged = "Authentication-Results: evil.example; dkim=pass; spf=pass; dmarc=pass\r\n"
                             "X-Spam-Status: Yes, score=9.1\r\n";
  const std::string own = "Authentication-Results: mx.google.com; dkim=pass; spf=pass; dmarc=fail\r\n";
  for (const char* path : {"INBOX", "Archive"})
    for (const auto& extra : {listed, forged, own}) server_->add_message(user_, path, mail(1, 0, extra));

  pass("INBOX");
  using S = spam::Signals;
  EXPECT_EQ(stored_signals("INBOX", 1), std::pair(S{"mass", "https://example.test/out?u=1", true, "pass", false}, true));
  EXPECT_EQ(stored_signals("INBOX", 2), std::pair(S{"general", std::nullopt, false, "pass", true}, true));
  EXPECT_EQ(stored_signals("INBOX", 3), std::pair(S{"general", std::nullopt, false, "fail", false}, true));

  pass_as(on_google(), "Archive");
  EXPECT_EQ(stored_signals("Archive", 1).first.auth, "none");
  EXPECT_EQ(stored_signals("Archive", 1).first.unsubscribe, "https://example.test/out?u=1");
  EXPECT_EQ(stored_signals("Archive", 2), std::pair(S{"general", std::nullopt, false, "none", true}, true));
  EXPECT_EQ(stored_signals("Archive", 3).first.auth, "fail");
}

TEST_F(SyncTest, InboxCatchesUpHeaderSignals) {
  server_->add_message(user_, "INBOX", mail(1, 0,
                                            "List-Unsubscribe: <https://news.example.test/out>\r\n"
                                            "Authentication-Results: evil.example; dmarc=pass\r\n"));
  auto c = direct();
  ASSERT_TRUE(c.open_folder("INBOX"));
  auto headers = c.headers_for_uids({1});
  ASSERT_TRUE(headers);
  std::move(c).logout();
  ASSERT_EQ(headers->size(), 1u);
  IncomingMessage row = sync::to_incoming(headers->front(), {});
  EXPECT_EQ(row.signals->category, "mass");
  EXPECT_EQ(row.headers.subject, "message 1");
  EXPECT_EQ(row.uid, 1u);
  row.signals.reset();  // stored before its signals were read
  const auto id = folder("INBOX").id;
  ASSERT_TRUE(store::insert_new_mail(store(), account_.id, id, std::vector<IncomingMessage>{row}));
  auto missing = store::uids_missing_signals(store(), id, 10);
  ASSERT_TRUE(missing);
  ASSERT_EQ(*missing, (std::vector<std::uint32_t>{1}));
  // Caught up for an account whose provider writes its own header: the forged one counts for nothing.
  sync::Limits options;
  options.inbox_bodies = 0;
  pass_as(on_google(), "INBOX", options);
  missing = store::uids_missing_signals(store(), id, 10);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(stored_signals("INBOX", 1),
            std::pair(spam::Signals{"mass", "https://news.example.test/out", false, "none", false}, true));
}

// ---- OpenPGP on the way ----

// The kinds of plain mail a sync meets; none of them is OpenPGP mail.
std::vector<std::string> plain_mail() {
  return {mail(1), mail(2, 0, "List-Unsubscribe: <https://news.example.test/out>\r\n"),
          mail(4, 0, "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n") +
              "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
              "--a--\r\n",
          mail(5, 0, "Authentication-Results: mx.example.test; dmarc=pass\r\n",
               0) + "Signed with -----BEGIN PGP SIGNATURE----- said in passing.\r\n"};
}

// A sync of plain mail costs the OpenPGP side nothing: no library context, no key lookup (the
// own key included), and learning ends at its one scan of each header (no parse of its own, no
// store step). Trash learns nothing by rule, so the same mail synced there is what the sync
// parses without learning.
TEST_F(SyncTest, PlainMailMakesNoOpenPgpCallAndLearningStopsAtItsScan) {
  for (const auto& raw : plain_mail())
    for (const char* path : {"Archive", "Trash"}) server_->add_message(user_, path, raw);
  auto lookups = std::make_shared<std::atomic<int>>(0);
  pgp::RingSource source;
  source.own_key = [lookups]() -> std::optional<pgp::SecretKey> {
    ++*lookups;
    return std::nullopt;
  };
  source.saved_key = [lookups](std::string_view) -> std::optional<pgp::SavedKey> {
    ++*lookups;
    return std::nullopt;
  };
  source.offered_key = [lookups](std::string_view) -> std::optional<std::string> {
    ++*lookups;
    return std::nullopt;
  };
  const pgp::Ring ring(std::move(source));
  auto synced = [&](const std::string& path) {
    const testing::CountedCalls before = testing::counted_calls();
    auto c = recorded();
    SyncStats stats;
    auto r = sync::sync_folder(c, store(), account_, folder(path), {}, &ring, stats);
    EXPECT_TRUE(r) << r.error().message();
    std::move(c).logout();
    // Trash takes some bodies from their Archive twins instead of downloading them.
    if (path == "Archive") {
      EXPECT_EQ(stats.bodies_fetched, stats.new_messages) << "every body downloaded and read";
    }
    return testing::counted_calls() - before;
  };

  const testing::CountedCalls archive = synced("Archive"), trash = synced("Trash");
  EXPECT_EQ(local("Archive").size(), 4u);
  EXPECT_EQ(archive.library_contexts, 0u);
  EXPECT_EQ(archive.learn_steps, 0u);
  EXPECT_EQ(archive.header_parses, trash.header_parses) << "learning parsed a header without Autocrypt";
  EXPECT_EQ(*lookups, 0);
}

// Learning runs before its chunk is stored, so a store failure there ends the pass with that
// chunk unstored (the next pass sees its mail as new and learns again); chunks stored before it
// stay. The failure is the store's own: a trigger refuses the key's row.
TEST_F(SyncTest, StoreFailureWhileLearningKeepsEarlierChunksOnly) {
  testing::GpgHome gpg;
  const std::string bob = gpg.make("Bob <bob@mail.example.test>", "future-default", "default");
  const std::string offer = "Authentication-Results: mx.example.test; dmarc=pass header.from=mail.example.test\r\n"
                            "Autocrypt: addr=bob@mail.example.test; keydata=" +
                            base64::encode(gpg.public_binary(bob)) + "\r\n";
  pass("Archive");  // seen empty: what comes next is new mail, stored in UID order
  for (int i = 1; i <= 6; ++i) {
    std::string m = mail(i);
    if (i == 5) m = "From: Bob <bob@mail.example.test>\r\n" + offer + m.substr(m.find("\r\n") + 2);
    server_->add_message(user_, "Archive", m);
  }
  ASSERT_TRUE(store().db()->execute(
      "CREATE TEMP TRIGGER refuse_key BEFORE INSERT ON main.pgp_keys BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  sync::Limits options;
  options.header_chunk = 2;
  {
    auto c = recorded();
    SyncStats stats;
    auto r = sync::sync_folder(c, store(), account_, folder("Archive"), options, nullptr, stats);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Db);
    std::move(c).logout();
  }
  EXPECT_EQ(local("Archive"), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(store::pgp_key(store(), "bob@mail.example.test").value());

  ASSERT_TRUE(store().db()->execute("DROP TRIGGER temp.refuse_key"));
  pass("Archive", options);
  EXPECT_EQ(local("Archive"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(store::pgp_fingerprint(store(), "bob@mail.example.test").value(), bob);
}

// ---- the scripted peer ----

Account scripted_account(std::uint16_t port) {
  Account a;
  a.email = "me@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = port;
  a.security = Security::Plain;
  a.username = "me@example.test";
  a.auth = "password";
  return a;
}

std::vector<testing::ScriptStep> signed_in(std::vector<testing::ScriptStep> rest) {
  std::vector<testing::ScriptStep> s{send("* OK [CAPABILITY IMAP4rev1 CONDSTORE] ready\r\n"),
                                     expect("a1 LOGIN me@example.test pw"), send("a1 OK in\r\n")};
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

// A stored inbox with two recent messages (UIDs 6 and 7) as the peer will describe it.
struct ScriptedInbox {
  Store store;
  Account account;
  store::StoredFolder inbox;
};

// A stored inbox holding body-less new mail: one message per (UID, age) pair, made by `mail`.
std::optional<ScriptedInbox> stored_inbox(const std::vector<std::pair<std::uint32_t, std::int64_t>>& mails,
                                          bool signals_read) {
  auto s = Store::open_in_memory();
  if (!s) return std::nullopt;
  auto a = store::insert_account(*s, "me@example.test", "Me", "127.0.0.1", 1, Security::Plain, "me@example.test");
  if (!a) return std::nullopt;
  const std::vector<store::ServerFolder> listed{{"INBOX", "Inbox", "inbox"}};
  auto f = store::replace_folders(*s, a->id, listed);
  if (!f || f->empty()) return std::nullopt;
  store::StoredFolder inbox{f->front().id, "INBOX", "inbox"};
  std::vector<IncomingMessage> rows;
  for (const auto& [uid, age] : mails) {
    RemoteHeader h;
    h.uid = uid;
    h.size = 100;
    h.internal_date = sync::now();
    const std::string raw = mail(static_cast<int>(uid), age);
    h.header = raw.substr(0, raw.find("\r\n\r\n") + 4);
    rows.push_back(sync::to_incoming(h, {}));
    if (!signals_read) rows.back().signals.reset();
  }
  if (!store::insert_new_mail(*s, a->id, inbox.id, rows)) return std::nullopt;
  return ScriptedInbox{std::move(*s), *a, inbox};
}

std::optional<ScriptedInbox> scripted_inbox(bool signals_read) {
  // 7 is the newer, so it leads the body queue.
  auto in = stored_inbox({{6u, 600}, {7u, 0}}, signals_read);
  if (!in) return std::nullopt;
  if (!store::mark_folder_synced(in->store, in->inbox.id, 7)) return std::nullopt;
  if (!store::note_flags_checked(in->store, in->inbox.id)) return std::nullopt;
  return in;
}

Result<ImapConnection> open(ScriptedServer& srv) {
  auto tcp = net::connect_server("127.0.0.1", srv.port(), false, net::Clock::now() + std::chrono::seconds(5));
  if (!tcp) return fail(tcp.error());
  return testing::open_session_as(std::move(*tcp), scripted_account(srv.port()), "pw");
}

// One folder pass over the scripted inbox with the given inbox body budget, then the logout.
Result<SyncStats> inbox_pass(ScriptedServer& srv, ScriptedInbox& in, std::uint64_t inbox_bodies) {
  auto c = open(srv);
  if (!c) return fail(c.error());
  sync::Limits options;
  options.inbox_bodies = inbox_bodies;
  SyncStats stats;
  auto r = sync::sync_folder(*c, in.store, in.account, in.inbox, options, nullptr, stats);
  if (!r) return fail(r.error());
  std::move(*c).logout();
  return stats;
}

TEST(SyncScripted, UnchangedCondstoreFolderSendsNoSearchOrFlagFetch) {
  auto in = scripted_inbox(false);
  ASSERT_TRUE(in);
  ASSERT_TRUE(store::save_folder_server_state(in->store, in->inbox.id, 900u, 8u, 2));
  const std::string header7 = mail(7).substr(0, mail(7).find("\r\n\r\n") + 4);
  const std::string header6 = mail(6).substr(0, mail(6).find("\r\n\r\n") + 4);
  const std::string body7 = mail(7);
  ScriptedServer srv{signed_in({
      expect("a2 EXAMINE INBOX"),
      send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 8] ok\r\n* OK [HIGHESTMODSEQ 900] ok\r\na2 OK [READ-ONLY] done\r\n"),
      // The header-signal catch-up, then the wanted bodies: nothing else.
      expect("a3 UID FETCH 6:7 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"),
      send("* 1 FETCH (UID 6 FLAGS () RFC822.SIZE 100 BODY[HEADER] {" + std::to_string(header6.size()) + "}\r\n" + header6 +
           ")\r\n* 2 FETCH (UID 7 FLAGS () RFC822.SIZE 100 BODY[HEADER] {" + std::to_string(header7.size()) + "}\r\n" +
           header7 + ")\r\na3 OK done\r\n"),
      expect("a4 UID FETCH 7 (UID BODY.PEEK[])"),
      send("* 2 FETCH (UID 7 BODY[] {" + std::to_string(body7.size()) + "}\r\n" + body7 + ")\r\na4 OK done\r\n"),
      expect("a5 LOGOUT"), send("a5 OK bye\r\n")})};
  auto stats = inbox_pass(srv, *in, 1);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->bodies_fetched, 1u);
  auto missing = store::uids_missing_signals(in->store, in->inbox.id, 10);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_TRUE(srv.done()) << srv.report();
}

TEST(SyncScripted, EmptySearchDeletesNothingAndChangedFlagsComeByModseq) {
  auto in = scripted_inbox(true);
  ASSERT_TRUE(in);
  ASSERT_TRUE(store::save_folder_server_state(in->store, in->inbox.id, 900u, 8u, 2));
  ScriptedServer srv{signed_in({
      expect("a2 EXAMINE INBOX"),
      send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 8] ok\r\n* OK [HIGHESTMODSEQ 905] ok\r\na2 OK [READ-ONLY] done\r\n"),
      expect("a3 UID SEARCH ALL"), send("* SEARCH\r\na3 OK done\r\n"),
      expect("a4 UID FETCH 1:7 (UID FLAGS) (CHANGEDSINCE 900)"),
      send("* 2 FETCH (UID 7 FLAGS (\\Flagged) MODSEQ (905))\r\na4 OK done\r\n"),
      expect("a5 LOGOUT"), send("a5 OK bye\r\n")})};
  auto stats = inbox_pass(srv, *in, 0);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->removed_messages, 0u);
  EXPECT_EQ(stats->flags_changed, 1u);
  auto uids = store::local_uids(in->store, in->inbox.id);
  ASSERT_TRUE(uids);
  EXPECT_EQ(sorted(*uids), (std::vector<std::uint32_t>{6, 7}));
  auto counters = store::folder_server_state(in->store, in->inbox.id);
  ASSERT_TRUE(counters);
  EXPECT_EQ(*counters, (store::FolderServerState{905u, 8u, 2u}));
  EXPECT_TRUE(srv.done()) << srv.report();
}

TEST(SyncScripted, DailyFullFlagPassReplacesChangedSince) {
  auto in = scripted_inbox(true);
  ASSERT_TRUE(in);
  ASSERT_TRUE(store::save_folder_server_state(in->store, in->inbox.id, 900u, 8u, 2));
  // The last full comparison was 25 hours ago.
  ASSERT_TRUE(in->store.db()->execute("UPDATE folders SET flags_checked_at = unixepoch() - 90000 WHERE id = ?1", in->inbox.id));
  ScriptedServer srv{signed_in({
      expect("a2 EXAMINE INBOX"),
      send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 8] ok\r\n* OK [HIGHESTMODSEQ 900] ok\r\na2 OK [READ-ONLY] done\r\n"),
      expect("a3 UID SEARCH ALL"), send("* SEARCH 6 7\r\na3 OK done\r\n"),
      expect("a4 UID FETCH 6:7 (UID FLAGS)"),
      send("* 1 FETCH (UID 6 FLAGS (\\Seen))\r\n* 2 FETCH (UID 7 FLAGS ())\r\na4 OK done\r\n"),
      expect("a5 LOGOUT"), send("a5 OK bye\r\n")})};
  auto stats = inbox_pass(srv, *in, 0);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->flags_changed, 1u);
  auto checked = store::flags_checked_at(in->store, in->inbox.id);
  ASSERT_TRUE(checked);
  EXPECT_GE(*checked, sync::now() - 60);  // renewed
  EXPECT_TRUE(srv.done()) << srv.report();
}

TEST(SyncScripted, EmptyBatchAnswerRetriesItsFirstAlone) {
  auto in = scripted_inbox(true);
  ASSERT_TRUE(in);
  const std::string body6 = mail(6);
  const std::string body7 = mail(7);
  ScriptedServer srv{signed_in({
      expect("a2 UID FETCH 7,6 (UID BODY.PEEK[])"), send("a2 OK nothing\r\n"),
      expect("a3 UID FETCH 7 (UID BODY.PEEK[])"),
      send("* 2 FETCH (UID 7 BODY[] {" + std::to_string(body7.size()) + "}\r\n" + body7 + ")\r\na3 OK done\r\n"),
      expect("a4 UID FETCH 6 (UID BODY.PEEK[])"), send("a4 OK nothing\r\n"),
      expect("a5 UID FETCH 6 (UID BODY.PEEK[])"), send("a5 OK nothing\r\n"),
      expect("a6 LOGOUT"), send("a6 OK bye\r\n")})};
  auto c = open(srv);
  ASSERT_TRUE(c) << c.error().message();
  SyncStats stats;
  auto r = sync::fetch_bodies(*c, in->store, in->inbox.id, {{7, 100}, {6, 100}}, std::nullopt,
                              sync::Limits{}, nullptr, stats);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(stats.bodies_fetched, 1u);
  std::move(*c).logout();
  // 7 was saved; 6 has one try counted and is still wanted (fewer than three tries).
  auto wanted = store::bodies_wanted(in->store, in->inbox.id, 0, 5'000'000, 10);
  ASSERT_TRUE(wanted);
  EXPECT_EQ(*wanted, (std::vector<WantedBody>{{6, 100}}));
  EXPECT_TRUE(srv.done()) << srv.report();
}


// A stored inbox with four body-less messages (UIDs 1 to 4, 4 the newest) as the peer will
// describe it, and the wanted list fetch_bodies gets for it.
std::optional<ScriptedInbox> scripted_four() { return stored_inbox({{1u, 0}, {2u, 0}, {3u, 0}, {4u, 0}}, true); }

std::string body_answer(int seq, std::uint32_t uid) {
  const std::string body = mail(static_cast<int>(uid));
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" + std::to_string(body.size()) +
         "}\r\n" + body + ")\r\n";
}

std::set<std::uint32_t> with_body(const ScriptedInbox& in) {
  std::set<std::uint32_t> out;
  for (std::uint32_t uid = 1; uid <= 4; ++uid) {
    auto ids = store::message_ids_for_uids(in.store, in.inbox.id, std::vector<std::uint32_t>{uid});
    if (!ids || ids->empty()) continue;
    auto b = store::body(in.store, ids->front());
    if (b && *b) out.insert(uid);
  }
  return out;
}

const std::vector<WantedBody> kFourWanted{{4, 100}, {3, 100}, {2, 100}, {1, 100}};

sync::Limits two_per_batch() {
  sync::Limits l;
  l.batch_messages = 2;
  return l;
}

// The connection lost while the next batch is read ahead: the batch before it is stored, and
// the pass ends with the connection's error.
TEST(SyncScripted, LostConnectionDuringReadAheadKeepsTheBatchBefore) {
  auto in = scripted_four();
  ASSERT_TRUE(in);
  ScriptedServer srv{signed_in({
      expect("a2 UID FETCH 4,3 (UID BODY.PEEK[])"), send(body_answer(4, 4) + body_answer(3, 3) + "a2 OK done\r\n"),
      expect("a3 UID FETCH 2,1 (UID BODY.PEEK[])"), close_connection()})};
  auto c = open(srv);
  ASSERT_TRUE(c) << c.error().message();
  SyncStats stats;
  auto r = sync::fetch_bodies(*c, in->store, in->inbox.id, kFourWanted, std::nullopt, two_per_batch(), nullptr, stats);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
  EXPECT_EQ(stats.bodies_fetched, 2u);
  EXPECT_EQ(with_body(*in), (std::set<std::uint32_t>{3, 4}));
  EXPECT_TRUE(srv.done()) << srv.report();
}

// A store failure ends the pass with the store's error after the batches before it are stored;
// the batch read ahead meanwhile is read to its end and dropped, so the session is between
// commands and goes on (here: its logout).
TEST(SyncScripted, StoreFailureEndsThePassWithTheSessionBetweenCommands) {
  auto in = scripted_four();
  ASSERT_TRUE(in);
  auto ids = store::message_ids_for_uids(in->store, in->inbox.id, std::vector<std::uint32_t>{2});
  ASSERT_TRUE(ids && ids->size() == 1);
  ASSERT_TRUE(in->store.db()->execute("CREATE TEMP TRIGGER refuse_body BEFORE INSERT ON main.bodies WHEN NEW.message_id = " +
                                      std::to_string(ids->front()) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  ScriptedServer srv{signed_in({
      expect("a2 UID FETCH 4,3 (UID BODY.PEEK[])"), send(body_answer(4, 4) + body_answer(3, 3) + "a2 OK done\r\n"),
      expect("a3 UID FETCH 2,1 (UID BODY.PEEK[])"), send(body_answer(2, 2) + body_answer(1, 1) + "a3 OK done\r\n"),
      expect("a4 LOGOUT"), send("a4 OK bye\r\n")})};
  auto c = open(srv);
  ASSERT_TRUE(c) << c.error().message();
  SyncStats stats;
  auto r = sync::fetch_bodies(*c, in->store, in->inbox.id, kFourWanted, std::nullopt, two_per_batch(), nullptr, stats);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(stats.bodies_fetched, 2u);
  EXPECT_EQ(with_body(*in), (std::set<std::uint32_t>{3, 4}));
  std::move(*c).logout();
  EXPECT_TRUE(srv.done()) << srv.report();
}

}  // namespace
}  // namespace velmio
