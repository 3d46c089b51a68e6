// Read and starred state through Engine::call against a throw-away Dovecot (started here): what
// reaches the server (read back with doveadm and the recording relay), how many copies change, the
// held read states against the sync, and what a failed server step leaves for the next sync.
// A scripted server plays the failures Dovecot won't: a refusal in the second folder, a dropped
// connection and a step that never answers.
#include <gtest/gtest.h>

#include <thread>

#include "actions/actions.h"
#include "actions/actions_desk.h"
#include "imap/connection.h"
#include "store/flags.h"
#include "store/folders.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/scripted_server.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::letter;

class FlagActions : public testing::DovecotSuite<FlagActions> {
 public:
  static constexpr int kUsers = 20;

 protected:
  ActionsDesk desk_{*server_};

  // A fresh account with the conversation "c1" (c1 in INBOX, its answer c2 in INBOX and a copy
  // of c1 in Archive), synced in.
  ActionsDesk::Box with_conversation(bool recorded = false) {
    auto [user, password] = next_user();
    ActionsDesk::Box b = desk_.add(user, password, recorded);
    desk_.deliver(b, "INBOX", letter("c1@x", "Plans", 90));
    desk_.deliver(b, "Archive", letter("c1@x", "Plans", 90));
    // Copies sort by the server's receive time (whole seconds): the answer arrives later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    desk_.deliver(b, "INBOX", letter("c2@x", "Re: Plans", 30, "c1@x"));
    desk_.sync(b);
    return b;
  }
  Result<Json> seen(const ActionsDesk::Box& b, std::string_view thread, bool on) {
    return desk_.call("set_thread_seen", Json{{"account_id", b.id}, {"thread_id", thread}, {"seen", on}});
  }
  Result<Json> star(const ActionsDesk::Box& b, std::string_view thread, bool on) {
    return desk_.call("set_thread_flagged", Json{{"account_id", b.id}, {"thread_id", thread}, {"flagged", on}});
  }
  void back_from_snooze(const ActionsDesk::Box& b, std::string_view thread) {
    testing::sql(desk_.store(), "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, ?2, 100)",
                 b.id, thread);
  }
  bool returned(const ActionsDesk::Box& b, std::string_view thread) {
    return testing::sql_value<bool>(desk_.store(),
                                    "SELECT EXISTS (SELECT 1 FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2 "
                                    "AND returned_at IS NOT NULL)",
                                    b.id, thread);
  }
  // Whether the account's change counters are all cleared (the next sync reads every flag).
  bool counters_cleared(const ActionsDesk::Box& b) {
    return testing::sql_value<std::int64_t>(
               desk_.store(), "SELECT COUNT(*) FROM folders WHERE account_id = ?1 AND modseq IS NOT NULL", b.id) == 0;
  }
};

TEST_F(FlagActions, ReadUnreadStarAndUnstarReachTheServerAndCountCopies) {
  const ActionsDesk::Box b = with_conversation();
  const std::string t = desk_.thread(b, "c1@x");
  ASSERT_EQ(t, desk_.thread(b, "c2@x"));

  struct Step {
    const char* what;
    bool star;
    bool on;
    int changed;
    std::map<std::string, std::string> inbox, archive;
  };
  const Step steps[] = {
      {"read", false, true, 3, {{"c1@x", "S"}, {"c2@x", "S"}}, {{"c1@x", "S"}}},
      {"read again", false, true, 0, {{"c1@x", "S"}, {"c2@x", "S"}}, {{"c1@x", "S"}}},
      {"star: the newest copy only", true, true, 1, {{"c1@x", "S"}, {"c2@x", "SF"}}, {{"c1@x", "S"}}},
      {"star again: already starred", true, true, 0, {{"c1@x", "S"}, {"c2@x", "SF"}}, {{"c1@x", "S"}}},
      {"unread", false, false, 3, {{"c1@x", ""}, {"c2@x", "F"}}, {{"c1@x", ""}}},
      {"unstar", true, false, 1, {{"c1@x", ""}, {"c2@x", ""}}, {{"c1@x", ""}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = s.star ? star(b, t, s.on) : seen(b, t, s.on);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"changed", s.changed}}));
    EXPECT_EQ(desk_.server(b, "INBOX"), s.inbox);
    EXPECT_EQ(desk_.server(b, "Archive"), s.archive);
  }
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "00");
}

TEST_F(FlagActions, TwoFoldersGoOverOneConnectionArchiveFirstWithTheExactFlagTexts) {
  const ActionsDesk::Box b = with_conversation(/*recorded=*/true);
  const std::string t = desk_.thread(b, "c1@x");
  desk_.forget_lines();
  ASSERT_TRUE(seen(b, t, true));
  const auto lines = desk_.lines();
  EXPECT_EQ(testing::lines_starting(lines, "LOGIN"), 1);
  const int archive = testing::line_at(lines, "SELECT Archive"), inbox = testing::line_at(lines, "SELECT INBOX");
  ASSERT_GE(archive, 0);
  ASSERT_GT(inbox, archive) << "byte order puts \"Archive\" before \"INBOX\"";
  EXPECT_EQ(lines[static_cast<std::size_t>(archive + 1)], "UID STORE 1 +FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(lines[static_cast<std::size_t>(inbox + 1)], "UID STORE 1:2 +FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(testing::lines_starting(lines, "LOGOUT"), 1);

  // The other three texts, byte for byte.
  desk_.forget_lines();
  ASSERT_TRUE(seen(b, t, false));
  ASSERT_TRUE(star(b, t, true));
  ASSERT_TRUE(star(b, t, false));
  std::vector<std::string> stores;
  for (const std::string& l : desk_.lines())
    if (l.starts_with("UID STORE")) stores.push_back(l);
  EXPECT_EQ(stores, (std::vector<std::string>{"UID STORE 1 -FLAGS.SILENT (\\Seen)", "UID STORE 1:2 -FLAGS.SILENT (\\Seen)",
                                              "UID STORE 2 +FLAGS.SILENT (\\Flagged)",
                                              "UID STORE 2 -FLAGS.SILENT (\\Flagged)"}));
}

TEST_F(FlagActions, AnUnchangedConversationOpensNoConnectionYetReadingItClearsItsReturnedState) {
  const ActionsDesk::Box b = with_conversation(/*recorded=*/true);
  const std::string t = desk_.thread(b, "c1@x");
  ASSERT_TRUE(seen(b, t, true));
  back_from_snooze(b, t);
  desk_.forget_lines();

  auto unread_kept = seen(b, "nothing-here", false);
  ASSERT_TRUE(unread_kept);
  EXPECT_EQ(*unread_kept, (Json{{"changed", 0}}));
  auto again = seen(b, t, true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, (Json{{"changed", 0}}));
  EXPECT_TRUE(desk_.lines().empty()) << "no connection for nothing to change";
  EXPECT_FALSE(returned(b, t));

  // Marking unread leaves the returned state alone.
  back_from_snooze(b, t);
  ASSERT_TRUE(seen(b, t, false));
  EXPECT_TRUE(returned(b, t));
}

TEST_F(FlagActions, MessageKeys) {
  const ActionsDesk::Box b = with_conversation();
  const std::string key = "msg:" + std::to_string(desk_.message(b, "INBOX", "c1@x"));
  // The message and its copy with the same Message-ID in Archive.
  auto r = seen(b, key, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"changed", 2}}));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"c1@x", "S"}, {"c2@x", ""}}));
  EXPECT_EQ(desk_.server(b, "Archive"), (std::map<std::string, std::string>{{"c1@x", "S"}}));

  auto unknown_unread = seen(b, "msg:999999", false);
  ASSERT_TRUE(unknown_unread);
  EXPECT_EQ(*unknown_unread, (Json{{"changed", 0}}));
  auto unknown_read = seen(b, "msg:999999", true);
  ASSERT_FALSE(unknown_read);
  EXPECT_EQ(unknown_read.error(), CoreError::not_found("message"));
}

TEST_F(FlagActions, AStarSkipsDraftsAndUnstarClearsEveryCopyDraftsIncluded) {
  auto [user, password] = next_user();
  const ActionsDesk::Box b = desk_.add(user, password);
  desk_.deliver(b, "INBOX", letter("d1@x", "Trip", 90));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  desk_.deliver(b, "INBOX", letter("d2@x", "Re: Trip", 60, "d1@x"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  desk_.deliver(b, "Drafts", letter("d3@x", "Re: Trip", 10, "d2@x"));
  desk_.sync(b);
  const std::string t = desk_.thread(b, "d1@x");
  ASSERT_EQ(t, desk_.thread(b, "d3@x"));

  auto starred = star(b, t, true);
  ASSERT_TRUE(starred) << starred.error().message();
  EXPECT_EQ(*starred, (Json{{"changed", 1}}));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"d1@x", ""}, {"d2@x", "F"}}));
  EXPECT_EQ(desk_.server(b, "Drafts"), (std::map<std::string, std::string>{{"d3@x", ""}}));

  // Stars put on the draft and the oldest elsewhere: unstarring clears all three.
  server_->doveadm("flags add -u " + b.user + " '\\Flagged' mailbox '*' all");
  desk_.sync(b);
  auto unstarred = star(b, t, false);
  ASSERT_TRUE(unstarred) << unstarred.error().message();
  EXPECT_EQ(*unstarred, (Json{{"changed", 3}}));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"d1@x", ""}, {"d2@x", ""}}));
  EXPECT_EQ(desk_.server(b, "Drafts"), (std::map<std::string, std::string>{{"d3@x", ""}}));
}

TEST_F(FlagActions, AChangedUidValidityChangesNothing) {
  const ActionsDesk::Box b = with_conversation();
  const std::string t = desk_.thread(b, "c1@x");
  server_->doveadm("mailbox update -u " + b.user + " --uid-validity 4242 INBOX");
  auto r = seen(b, t, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::invalid("This folder changed on the server. Refresh and try again."));
  // "Archive" came first and stays changed; nothing was stored in the renumbered folder.
  EXPECT_EQ(desk_.server(b, "Archive"), (std::map<std::string, std::string>{{"c1@x", "S"}}));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"c1@x", ""}, {"c2@x", ""}}));
  EXPECT_TRUE(counters_cleared(b));
}

TEST_F(FlagActions, AHeldReadStateSurvivesASyncAndAFailedServerStepLetsTheServerStateBack) {
  const ActionsDesk::Box b = with_conversation();
  const std::string t = desk_.thread(b, "c1@x");
  const Json item = Json::array({b.id, t, desk_.folder(b, "INBOX")});

  // The local step alone: held against the sync, which now sees a star put on elsewhere.
  auto here = desk_.call("bulk_threads", Json{{"threads", {item}}, {"action", "seen"}, {"step", "here"}});
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(*here, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"c1@x", ""}, {"c2@x", ""}}));
  server_->doveadm("flags add -u " + b.user + " '\\Flagged' mailbox INBOX all");
  desk_.sync(b);
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "11") << "read kept, the star came in";

  // The injected clock: the hold runs out 300 s after the change.
  const auto inbox = desk_.folder(b, "INBOX");
  const std::uint32_t uid = testing::sql_value<std::uint32_t>(
      desk_.store(), "SELECT uid FROM messages WHERE id = ?1", desk_.message(b, "INBOX", "c2@x"));
  const std::vector<RemoteFlags> unread{{uid, false, true}};
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(store::apply_flags_at(desk_.store(), inbox, unread, false, now + std::chrono::seconds(290)));
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "11");

  // The server step fails: the holds go at once and the next sync brings the server's state.
  desk_.break_login(b);
  auto servers = desk_.call("bulk_threads", Json{{"threads", {item}}, {"action", "seen"}, {"step", "servers"}});
  ASSERT_TRUE(servers) << servers.error().message();
  EXPECT_EQ(servers->at("done"), 1);
  EXPECT_TRUE(servers->contains("problem")) << servers->dump();
  EXPECT_TRUE(counters_cleared(b));
  desk_.heal(b);
  desk_.sync(b);
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "01");
  EXPECT_EQ(desk_.local_flags(b, "Archive", "c1@x"), "00");
}

TEST_F(FlagActions, AFailingCounterResetIsTheResultAndTheHoldsRunOut) {
  const ActionsDesk::Box b = with_conversation();
  const std::string t = desk_.thread(b, "c1@x");
  testing::sql(desk_.store(),
               "CREATE TRIGGER keep_counters BEFORE UPDATE OF modseq ON folders WHEN NEW.modseq IS NULL "
               "BEGIN SELECT RAISE(ABORT, 'counters stay'); END");
  desk_.break_login(b);
  auto r = seen(b, t, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Db) << r.error().message();
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "10") << "the local change stays";

  // Still held (not dropped): a sync within 300 s keeps it, one after takes the server's.
  const auto inbox = desk_.folder(b, "INBOX");
  const std::uint32_t uid = testing::sql_value<std::uint32_t>(
      desk_.store(), "SELECT uid FROM messages WHERE id = ?1", desk_.message(b, "INBOX", "c2@x"));
  const std::vector<RemoteFlags> unread{{uid, false, false}};
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(store::apply_flags_at(desk_.store(), inbox, unread, false, now + std::chrono::seconds(10)));
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "10");
  ASSERT_TRUE(store::apply_flags_at(desk_.store(), inbox, unread, false, now + std::chrono::seconds(301)));
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "c2@x"), "00");
}

TEST_F(FlagActions, ATeamSharedInboxKeepsReadStateHereButStarsReachTheServer) {
  auto [user, password] = next_user();
  const ActionsDesk::Box b = desk_.add(user, password, /*recorded=*/true);
  desk_.deliver(b, "INBOX", letter("s1@x", "Shared", 30));
  desk_.sync(b);
  AccountPrefs prefs;
  prefs.team_shared = true;
  desk_.set_prefs(b, prefs);
  const std::string t = desk_.thread(b, "s1@x");
  desk_.forget_lines();

  auto r = seen(b, t, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"changed", 1}}));
  EXPECT_TRUE(desk_.lines().empty());
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "s1@x"), "10");
  auto bulk = desk_.call("bulk_threads", Json{{"threads", {{b.id, t, desk_.folder(b, "INBOX")}}}, {"action", "unseen"}});
  ASSERT_TRUE(bulk) << bulk.error().message();
  EXPECT_TRUE(desk_.lines().empty());
  EXPECT_EQ(desk_.local_flags(b, "INBOX", "s1@x"), "00");

  ASSERT_TRUE(star(b, t, true));
  EXPECT_EQ(desk_.server(b, "INBOX"), (std::map<std::string, std::string>{{"s1@x", "F"}}));
}

// ---------------------------------------------------------------- scripted failures

// Two copies, in "Archive" (UID 1) and "INBOX" (UID 2), both folders with UIDVALIDITY 7 and a
// change counter; the account signs in to the scripted server as "me" with "pw".
struct ScriptedDesk {
  explicit ScriptedDesk(std::uint16_t port, std::chrono::milliseconds step = std::chrono::seconds(20)) {
    auto opened = Store::open_in_memory();
    EXPECT_TRUE(opened);
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    Seams seams;
    seams.connect = [step](const Account& who, const Seams::Secret& secret) -> Result<ImapConnection> {
      auto password = secret();
      if (!password) return fail(password.error());
      ImapOptions options;
      options.timeouts.operation = step;
      return testing::connect_as(who, *password, false, options);
    };
    engine = std::make_unique<Engine>(std::move(*opened), secrets, Host{}, sync::Limits{}, std::move(seams));
    const Store& s = engine->store();
    account = testing::ok(store::insert_account(s, "me@example.test", "Me", "127.0.0.1", port, Security::Plain, "me")).id;
    EXPECT_TRUE(secrets->set(secrets::account_secret(account), "pw"));
    archive = testing::add_folder(s, account, "Archive", "archive");
    inbox = testing::add_folder(s, account, "INBOX", "inbox");
    for (std::int64_t f : {archive, inbox}) {
      EXPECT_TRUE(store::mark_folder_synced(s, f, 7));
      testing::sql(s, "UPDATE folders SET modseq = 10 WHERE id = ?1", f);
    }
    testing::add_message(s, {.folder_id = archive, .uid = 1, .rfc_id = "a@x", .date = 100});
    testing::add_message(s, {.folder_id = inbox, .uid = 2, .rfc_id = "a@x", .date = 100});
  }
  bool counters_cleared() {
    return testing::sql_value<std::int64_t>(engine->store(), "SELECT COUNT(*) FROM folders WHERE modseq IS NOT NULL") == 0;
  }
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0, archive = 0, inbox = 0;
};

TEST(FlagActionsScripted, TheFirstFailureEndsTheWorkClearsTheCountersAndIsNeverSuccess) {
  using testing::close_connection;
  using testing::expect;
  using testing::hold;
  using testing::send;
  const std::vector<testing::ScriptStep> opening = {
      send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect("a1 LOGIN me pw"), send("a1 OK in\r\n"),
      expect("a2 SELECT Archive"), send("* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-WRITE] done\r\n"),
      expect("a3 UID STORE 1 +FLAGS.SILENT (\\Seen)"), send("a3 OK stored\r\n"),
      expect("a4 SELECT INBOX"), send("* OK [UIDVALIDITY 7] ok\r\na4 OK [READ-WRITE] done\r\n"),
      expect("a5 UID STORE 2 +FLAGS.SILENT (\\Seen)")};
  struct Case {
    const char* what;
    std::vector<testing::ScriptStep> ending;
    CoreError error;
  };
  const Case cases[] = {
      {"a refusal in the second folder", {send("a5 NO [SERVERBUG] not now\r\n")},
       CoreError::imap("no response: [SERVERBUG] not now")},
      {"a dropped connection", {close_connection()}, CoreError::network("the connection was lost")},
      {"a step that never answers", {hold()}, CoreError::network("Updating mail timed out")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<testing::ScriptStep> script = opening;
    script.insert(script.end(), c.ending.begin(), c.ending.end());
    testing::ScriptedServer srv(script);
    ScriptedDesk desk(srv.port(), std::chrono::milliseconds(500));
    auto r = desk.engine->call("set_thread_seen", Json{{"account_id", desk.account}, {"thread_id", "t1"}, {"seen", true}});
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().kind(), c.error.kind()) << r.error().message();
    if (c.error.kind() == CoreError::Kind::Network) {
      EXPECT_EQ(r.error().message(), c.error.message());
    }
    EXPECT_TRUE(srv.done()) << srv.report();  // no LOGOUT after the failure
    EXPECT_TRUE(desk.counters_cleared());
    // The holds were dropped: a sync now takes the server's read state at once.
    const std::vector<RemoteFlags> unread{{2, false, false}};
    ASSERT_TRUE(store::apply_flags(desk.engine->store(), desk.inbox, unread, false));
    EXPECT_FALSE(testing::seen_of(desk.engine->store(), desk.inbox, 2));
    EXPECT_TRUE(testing::seen_of(desk.engine->store(), desk.archive, 1)) << "the first folder stays changed";
  }
}

// ---------------------------------------------------------------- folder groups

TEST(FolderGroups, PathsInByteOrderWithTheFirstCopysUidValidity) {
  auto copy = [](std::string path, std::optional<std::uint32_t> validity, std::uint32_t uid) {
    ThreadCopy c;
    c.path = std::move(path);
    c.uid_validity = validity;
    c.uid = uid;
    return c;
  };
  const std::vector<ThreadCopy> copies = {copy("INBOX", 5, 9), copy("Archive", std::nullopt, 3),
                                          copy("INBOX", 6, 4), copy("archive", 1, 1)};
  const auto groups = actions::by_folder(copies);
  std::vector<std::string> order;
  for (const auto& [path, group] : groups) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"Archive", "INBOX", "archive"}));
  EXPECT_EQ(groups.at("INBOX"), (actions::FolderGroup{5, {9, 4}}));
  EXPECT_EQ(groups.at("Archive"), (actions::FolderGroup{std::nullopt, {3}}));
}

}  // namespace
}  // namespace velmio
