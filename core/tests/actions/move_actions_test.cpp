// Moves, deletion for good and deleting a folder through Engine::call, and the target lookup,
// against throw-away Dovecots (started here) in several configurations: special-use folders or
// none, an all-mail folder without an archive, MOVE and UIDPLUS hidden. The recording relay shows
// the commands the server received; a scripted server plays a move that leaves mail behind.
#include <gtest/gtest.h>

#include <sstream>

#include "actions/actions.h"
#include "actions/actions_desk.h"
#include "imap/connection.h"
#include "store/folders.h"
#include "support/dovecot_suite.h"
#include "support/scripted_server.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::Dovecot;
using testing::DovecotConfig;
using testing::letter;
using Box = ActionsDesk::Box;

// The lines of a text, sorted, space separated.
std::string sorted_lines(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  // Sorting makes the result independent of the order in which the server lists its folders. It
  // goes by bytes, so capitals come before small letters and "INBOX" stands between "Drafts" and
  // "Junk"; expected strings have to be written in that order.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The folders a user has on the server.
std::string server_folders(const Dovecot& server, const std::string& user) {
  return sorted_lines(server.doveadm("mailbox list -u " + user));
}

// ---------------------------------------------------------------- resolve_target

TEST(ResolveTarget, OnEachServerVariant) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> special_use;
    std::vector<std::string> more_folders;
    // Maps a folder's path to the role the user chose for it. The path need not exist on the
    // server: "Gone" and "Bin" below are choices whose folder has vanished.
    std::map<std::string, std::string> chosen_roles;
    // A vector and not a map, because the order counts and a target may be asked twice: the second
    // "trash" has to find the folder that the first one made.
    std::vector<std::pair<std::string, std::string>> targets;  // target -> answer ("!" + error text)
    // The complete list after all lookups, so a folder made without need fails the case as well as
    // a missing one.
    std::string folders_after;
  };
  const DovecotConfig defaults;
  // "work" and "ARCHIVE" in the first case show that both folder paths and the role words are
  // matched with their exact case. The last case has a plain folder "trash" and no special use;
  // the lookup takes it instead of making a second folder "Trash" beside it.
  const Case cases[] = {
      {"special-use folders",
       defaults.special_use,
       {"Work"},
       {},
       {{"inbox", "INBOX"}, {"trash", "Trash"}, {"junk", "Junk"}, {"archive", "Archive"}, {"Work", "Work"},
        {"work", "!That folder no longer exists."}, {"ARCHIVE", "!That folder no longer exists."}},
       "Archive Drafts INBOX Junk Sent Trash Work"},
      {"special-use folders and an all-mail folder beside the archive",
       [] {
         // Starts from the default special-use folders and adds one marked \All, so both
         // candidates for "archive" exist. The answer "Archive" shows that the all-mail folder is
         // only a fallback.
         auto all = DovecotConfig{}.special_use;
         all.emplace_back("All Mail", "\\All");
         return all;
       }(),
       {},
       {},
       {{"archive", "Archive"}},
       "All Mail Archive Drafts INBOX Junk Sent Trash"},
      {"no trash, junk or archive: made once each",
       {},
       {},
       {},
       {{"trash", "Trash"}, {"trash", "Trash"}, {"junk", "Junk"}, {"archive", "Archive"}, {"archive", "Archive"}},
       "Archive INBOX Junk Trash"},
      {"an all-mail folder without an archive", {{"All Mail", "\\All"}}, {}, {}, {{"archive", "All Mail"}}, "All Mail INBOX"},
      {"an all-mail folder a chosen role made plain",
       {{"All Mail", "\\All"}},
       {},
       {{"Gone", "archive"}},
       {{"archive", "All Mail"}},
       "All Mail INBOX"},
      {"a \"trash\" that lost its role to a vanished choice is reused",
       {},
       {"trash"},
       {{"Bin", "trash"}},
       {{"trash", "trash"}},
       "INBOX trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DovecotConfig config;
    config.special_use = c.special_use;
    // Each case gets its own server, because a lookup may create folders and the final list must
    // hold this case's folders alone.
    Dovecot server(config);
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("u1", "pw1");
    for (const std::string& f : c.more_folders) server.add_folder("u1", f);
    ActionsDesk desk(server);
    const Box b = desk.add("u1", "pw1");
    AccountPrefs prefs;
    prefs.folder_roles = c.chosen_roles;
    desk.set_prefs(b, prefs);
    // Read after the prefs are saved, since resolve_target is given this Account and the case's
    // chosen roles have to be in place by then.
    const Account account = testing::ok(store::account(desk.store(), b.id));
    for (const auto& [target, answer] : c.targets) {
      SCOPED_TRACE(target);
      // Each target gets a new connection, so a repeated target can't be answered from something
      // the earlier connection remembered.
      auto conn = desk.engine().connect_account(b.id);
      ASSERT_TRUE(conn) << conn.error().message();
      auto r = actions::resolve_target(*conn, account, target);
      // An answer with a leading "!" expects a failure: "!That folder no longer exists." is
      // compared, without its first character, to the not-found error. Otherwise the answer is the
      // path expected back.
      if (answer.starts_with("!")) {
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error(), CoreError::not_found(answer.substr(1)));
      } else {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, answer);
      }
      // The connection is given up by the move and must not be used after this.
      std::move(*conn).logout();
    }
    EXPECT_EQ(server_folders(server, "u1"), c.folders_after);
  }
}

// ---------------------------------------------------------------- one server for most cases

class MoveActions : public testing::DovecotSuite<MoveActions> {
 public:
  static constexpr int kUsers = 20;

 protected:
  // gtest builds a new fixture for each test, so the desk and its store start afresh while the
  // server goes on. server_ must already be set when this initializer runs.
  ActionsDesk desk_{*server_};

  // Takes a user of its own for the calling test. The tests compare whole folder contents, so two
  // of them sharing a mailbox on the one server would upset each other. Pass recorded = true when
  // the test reads desk_.lines().
  Box account(bool recorded = false) {
    auto [user, password] = next_user();
    return desk_.add(user, password, recorded);
  }
  // Looks up the thread and the source folder in the local store at the time of the call, so the
  // mail must have been synced first. "from" is a folder path, while "to" is passed on as written
  // and may be a word such as "archive" or a path. Any message of the thread will do as rfc_id,
  // even one that lies in a different folder.
  Result<Json> move(const Box& b, std::string_view rfc_id, std::string_view from, std::string_view to) {
    return desk_.call("move_thread", Json{{"account_id", b.id},
                                          {"thread_id", desk_.thread(b, rfc_id)},
                                          {"folder_id", desk_.folder(b, from)},
                                          {"to", to}});
  }
  Result<Json> delete_forever(const Box& b, std::string_view rfc_id, std::string_view from) {
    return desk_.call("delete_forever", Json{{"account_id", b.id},
                                             {"thread_id", desk_.thread(b, rfc_id)},
                                             {"folder_id", desk_.folder(b, from)}});
  }
  // Takes an id and not a path, so that a test can also ask for a folder that doesn't exist.
  Result<Json> delete_folder(const Box& b, std::int64_t folder_id) {
    return desk_.call("delete_folder", Json{{"account_id", b.id}, {"folder_id", folder_id}});
  }
  // The UID held by the store, not asked of the server. It shows whether a moved message was
  // stored under the UID it has in the target folder.
  std::uint32_t local_uid(const Box& b, std::string_view path, std::string_view rfc_id) {
    return testing::sql_value<std::uint32_t>(desk_.store(), "SELECT uid FROM messages WHERE id = ?1",
                                             desk_.message(b, path, rfc_id));
  }
  std::string local_folders(const Box& b) {
    // The inner query sorts the paths before they are joined. That is the same byte order as in
    // sorted_lines, so one expected string fits both the server's folders and the store's.
    return testing::sql_value<std::string>(
        desk_.store(),
        "SELECT group_concat(path, ' ') FROM (SELECT path FROM folders WHERE account_id = ?1 ORDER BY path)", b.id);
  }
};

TEST_F(MoveActions, AMoveStoresTheCopiesInTheTargetWithTheirNewUids) {
  const Box b = account();
  // Takes UID 1 in Archive, so the two moved messages get 2 and 3 there. In the inbox they had 1
  // and 2, so rows that merely kept their old UIDs would fail the checks below.
  desk_.deliver(b, "Archive", letter("old@x", "Old"));
  desk_.deliver(b, "INBOX", letter("m@x", "Hello", 60));
  // A reply to m@x and so part of its thread: moving by m@x has to take both messages, hence
  // "moved" is 2.
  desk_.deliver(b, "INBOX", letter("r@x", "Re: Hello", 30, "m@x"));
  desk_.sync(b);
  const std::string t = desk_.thread(b, "m@x");
  // Written straight into the store, so that there is a returned state which the move has to
  // clear.
  testing::sql(desk_.store(), "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, ?2, 100)",
               b.id, t);

  auto r = move(b, "m@x", "INBOX", "archive");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"moved", 2}}));
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "");
  EXPECT_EQ(desk_.server_ids(b, "Archive"), "m@x old@x r@x");
  EXPECT_EQ(desk_.local_ids(b, "INBOX"), "");
  EXPECT_EQ(desk_.local_ids(b, "Archive"), "m@x old@x r@x");
  EXPECT_EQ(local_uid(b, "Archive", "m@x"), 2u);
  EXPECT_EQ(local_uid(b, "Archive", "r@x"), 3u);
  EXPECT_EQ(testing::sql_value<std::int64_t>(desk_.store(), "SELECT COUNT(*) FROM thread_marks WHERE account_id = ?1",
                                             b.id),
            0)
      << "the returned state went";
}

TEST_F(MoveActions, NothingToMoveAndTheSameFolderChangeNothing) {
  const Box b = account(/*recorded=*/true);
  desk_.deliver(b, "Archive", letter("m@x", "Hello"));
  desk_.deliver(b, "INBOX", letter("i@x", "Hi"));
  desk_.sync(b);
  // Drops what the sync sent, so the lines checked below come from the moves alone.
  desk_.forget_lines();
  // The thread is known through its copy in Archive, but has none in the inbox. That is a success
  // with a count of 0, not an error.
  auto none = move(b, "m@x", "INBOX", "trash");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, (Json{{"moved", 0}}));
  EXPECT_TRUE(desk_.lines().empty()) << "no copy in the folder: no connection";

  // Here there is a copy to move, and the word "archive" has to be resolved before it turns out to
  // be the source folder itself. The connection is therefore allowed, the UID MOVE is not.
  auto same = move(b, "m@x", "Archive", "archive");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, (Json{{"moved", 0}}));
  EXPECT_EQ(desk_.server_ids(b, "Archive"), "m@x");
  EXPECT_EQ(desk_.local_ids(b, "Archive"), "m@x");
  EXPECT_EQ(testing::lines_starting(desk_.lines(), "UID MOVE"), 0);

  // "inbox" is answered after the server's folders were listed all the same.
  desk_.forget_lines();
  auto inbox = move(b, "i@x", "INBOX", "inbox");
  ASSERT_TRUE(inbox) << inbox.error().message();
  EXPECT_EQ(*inbox, (Json{{"moved", 0}}));
  const auto lines = desk_.lines();
  EXPECT_EQ(testing::lines_starting(lines, "LIST"), 1);
  // Without a SELECT the source folder was not even opened: the command stopped once the target
  // was known to be the source.
  EXPECT_EQ(testing::lines_starting(lines, "SELECT"), 0);
  EXPECT_EQ(desk_.local_ids(b, "INBOX"), "i@x");
}

TEST_F(MoveActions, AMissingTargetAndAChangedUidValidityMoveNothing) {
  const Box b = account();
  desk_.deliver(b, "INBOX", letter("m@x", "Hello"));
  desk_.sync(b);
  // The trailing space is deliberate. "archive " is neither the role word nor an existing path; it
  // is not trimmed, and no folder is made for it.
  auto missing = move(b, "m@x", "INBOX", "archive ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::not_found("That folder no longer exists."));

  // Gives the inbox a new UIDVALIDITY behind the store's back. By the rules of IMAP the UIDs from
  // the last sync then no longer name the same messages, so moving by them could hit other mail.
  // The command has to refuse and leave both sides as they were.
  server_->doveadm("mailbox update -u " + b.user + " --uid-validity 777 INBOX");
  auto renumbered = move(b, "m@x", "INBOX", "trash");
  ASSERT_FALSE(renumbered);
  EXPECT_EQ(renumbered.error(), CoreError::invalid("This folder changed on the server. Refresh and try again."));
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "m@x");
  EXPECT_EQ(desk_.server_ids(b, "Trash"), "");
  EXPECT_EQ(desk_.local_ids(b, "INBOX"), "m@x");
}

TEST_F(MoveActions, DeleteForGoodOnlyFromTheBinOrSpam) {
  const Box b = account(/*recorded=*/true);
  desk_.deliver(b, "Archive", letter("a@x", "Kept"));
  desk_.deliver(b, "Trash", letter("t@x", "Gone"));
  desk_.deliver(b, "Junk", letter("j@x", "Spam"));
  desk_.sync(b);
  desk_.forget_lines();
  // The refusal depends on the folder the mail is in, which the store already knows, so the server
  // need not be asked.
  auto refused = delete_forever(b, "a@x", "Archive");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::invalid("Move this to the bin first. Only mail in the bin or spam can be deleted for good."));
  EXPECT_TRUE(desk_.lines().empty()) << "refused before connecting";
  EXPECT_EQ(desk_.server_ids(b, "Archive"), "a@x");

  // Both folders allow deletion for good. The message has to be gone from the server and from the
  // store, since a row left in either would bring the two out of step.
  for (const char* folder : {"Trash", "Junk"}) {
    SCOPED_TRACE(folder);
    const std::string id = std::string(folder) == "Trash" ? "t@x" : "j@x";
    auto r = delete_forever(b, id, folder);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"deleted", 1}}));
    EXPECT_EQ(desk_.server_ids(b, folder), "");
    EXPECT_EQ(desk_.local_ids(b, folder), "");
  }
}

TEST_F(MoveActions, DeleteFolderRefusalsComeBeforeConnecting) {
  const Box b = account(/*recorded=*/true);
  desk_.sync(b);
  // Adds the folder to the store only, after the sync. The server doesn't have these folders,
  // which does no harm as long as each refusal is decided from the store.
  const auto id = [&](std::string_view path) { return testing::add_folder(desk_.store(), b.id, path); };
  const std::int64_t work = id("Work"), deep = id("Deep"), dotted = id("Dotted");
  // One child for each of the two separators, "/" and ".", that can mark a folder inside another.
  id("Deep/Down");
  id("Dotted.Down");
  id("Workshop");  // not inside "Work"
  (void)work;
  struct Case {
    const char* what;
    std::int64_t folder;
    CoreError error;
  };
  const Case cases[] = {
      {"the inbox", desk_.folder(b, "INBOX"), CoreError::invalid("Only folders you made can be deleted.")},
      {"the archive", desk_.folder(b, "Archive"), CoreError::invalid("Only folders you made can be deleted.")},
      {"a folder under \"/\"", deep, CoreError::invalid("This folder has folders inside it. Delete those first.")},
      {"a folder under \".\"", dotted, CoreError::invalid("This folder has folders inside it. Delete those first.")},
      {"a folder that is gone", 987654, CoreError::not_found("That folder no longer exists.")},
  };
  desk_.forget_lines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = delete_folder(b, c.folder);
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), c.error);
  }
  AccountPrefs team;
  // Set after the other cases, so that they are judged as a personal account. "Work" has no role
  // and no folders inside it, which leaves the team flag as the one reason to refuse it.
  team.team_shared = true;
  desk_.set_prefs(b, team);
  auto shared = delete_folder(b, work);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), CoreError::invalid("A shared inbox's folders belong to the whole team."));
  // Covers everything since forget_lines above: the five cases and the shared inbox.
  EXPECT_TRUE(desk_.lines().empty());
}

TEST_F(MoveActions, DeleteFolderMovesTheMailOutThenDeletesTheFolderEverywhere) {
  const Box b = account(/*recorded=*/true);
  server_->add_folder(b.user, "Work");
  desk_.deliver(b, "Work", letter("w1@x", "One"));
  desk_.deliver(b, "Work", letter("w2@x", "Two"));
  // Shares its first letters with "Work" but is a folder of its own, so it must neither block the
  // deletion nor be deleted along with it.
  server_->add_folder(b.user, "Workshop");
  server_->doveadm("mailbox subscribe -u " + b.user + " Work");
  // Asks the server anew at each call, as it is compared before and after the deletion.
  const auto subscribed = [&] { return sorted_lines(server_->doveadm("mailbox list -s -u " + b.user)); };
  // Makes sure that "Work" really is subscribed, or the later check that the subscription went
  // would prove nothing.
  ASSERT_EQ(subscribed(), "Archive Drafts Junk Sent Trash Work");
  desk_.sync(b);
  desk_.forget_lines();

  auto r = delete_folder(b, desk_.folder(b, "Work"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"moved", 2}}));
  EXPECT_EQ(desk_.server_ids(b, "Archive"), "w1@x w2@x");
  EXPECT_EQ(server_folders(*server_, b.user), "Archive Drafts INBOX Junk Sent Trash Workshop");
  EXPECT_EQ(subscribed(), "Archive Drafts Junk Sent Trash");
  EXPECT_EQ(local_folders(b), "Archive Drafts INBOX Junk Sent Trash Workshop");

  const std::vector<std::string> lines = desk_.lines();
  std::vector<std::string> steps;
  // Leaves out the login, the capability questions and the folder lists, so that the comparison
  // below is about the order of the steps that touch mail and folders.
  for (const std::string& l : lines)
    if (!l.starts_with("LOGIN") && !l.starts_with("CAPABILITY") && !l.starts_with("LIST")) steps.push_back(l);
  // The first search finds the UIDs to move, here 1 and 2, written as 1:2. After the move the
  // folder is opened and searched again to see that nothing stayed behind, because DELETE would
  // take remaining mail with it. SELECT INBOX then leaves "Work", so it isn't the open folder when
  // it is deleted.
  EXPECT_EQ(steps, (std::vector<std::string>{"SELECT Work", "UID SEARCH ALL", "SELECT Work", "UID MOVE 1:2 Archive",
                                             "SELECT Work", "UID SEARCH ALL", "SELECT INBOX", "UNSUBSCRIBE Work",
                                             "DELETE Work", "LOGOUT"}));
  // The folders are listed again between DELETE and LOGOUT, and that list is what the store keeps.
  const int deleted = testing::line_at(lines, "DELETE");
  // An assertion that ends the test, because the position is used as an index next: with -1 for
  // "not found" the line below would compare the very first command.
  ASSERT_GE(deleted, 0);
  EXPECT_EQ(lines[static_cast<std::size_t>(deleted + 1)], "LIST \"\" *");
}

TEST_F(MoveActions, AnEmptyFolderIsDeletedWithoutAMove) {
  const Box b = account(/*recorded=*/true);
  server_->add_folder(b.user, "Empty");
  desk_.sync(b);
  desk_.forget_lines();
  auto r = delete_folder(b, desk_.folder(b, "Empty"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"moved", 0}}));
  // IMAP has no way to write an empty set of UIDs, so with nothing found the move has to be left
  // out altogether.
  EXPECT_EQ(testing::lines_starting(desk_.lines(), "UID MOVE"), 0);
  EXPECT_EQ(server_folders(*server_, b.user), "Archive Drafts INBOX Junk Sent Trash");
  EXPECT_EQ(local_folders(b), "Archive Drafts INBOX Junk Sent Trash");
}

// ---------------------------------------------------------------- hidden capabilities

TEST(MoveWithoutMove, TheCopyPaths) {
  struct Case {
    const char* capabilities;
    std::vector<std::string> steps;
  };
  // Neither list offers MOVE, so the mail is copied, flagged as deleted and expunged. With UIDPLUS
  // the expunge can name UID 1 alone. Without it only the plain EXPUNGE is left, which removes
  // whatever is flagged as deleted in the open folder.
  const Case cases[] = {
      {"IMAP4rev1 LITERAL+ SASL-IR UIDPLUS",
       {"UID COPY 1 Trash", "UID STORE 1 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 1"}},
      {"IMAP4rev1 LITERAL+ SASL-IR", {"UID COPY 1 Trash", "UID STORE 1 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    DovecotConfig config;
    config.capabilities = c.capabilities;
    Dovecot server(config);
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("u1", "pw1");
    ActionsDesk desk(server);
    const Box b = desk.add("u1", "pw1", /*recorded=*/true);
    desk.deliver(b, "INBOX", letter("m@x", "Hello"));
    desk.sync(b);
    desk.forget_lines();
    auto r = desk.call("move_thread", Json{{"account_id", b.id},
                                           {"thread_id", desk.thread(b, "m@x")},
                                           {"folder_id", desk.folder(b, "INBOX")},
                                           {"to", "trash"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"moved", 1}}));
    std::vector<std::string> steps;
    // Keeps UID MOVE too, so that using the hidden command would show up as a step too many.
    // Searching for EXPUNGE anywhere in the line catches both the plain form and UID EXPUNGE.
    for (const std::string& l : desk.lines())
      if (l.starts_with("UID COPY") || l.starts_with("UID STORE") || l.find("EXPUNGE") != std::string::npos ||
          l.starts_with("UID MOVE"))
        steps.push_back(l);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(desk.server_ids(b, "INBOX"), "");
    EXPECT_EQ(desk.server_ids(b, "Trash"), "m@x");
    EXPECT_EQ(desk.local_ids(b, "Trash"), "m@x");
  }
}

// ---------------------------------------------------------------- mail left behind

TEST(DeleteFolderScripted, MailLeftBehindKeepsTheFolderOnBothSides) {
  using testing::expect;
  using testing::send;
  const std::string listed =
      "* LIST (\\HasNoChildren \\Archive) \"/\" Archive\r\n* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
      "* LIST (\\HasNoChildren) \"/\" Work\r\n";
  // The answer to all three SELECTs. The UIDVALIDITY stays 7 throughout, so the folder doesn't
  // look renumbered between the steps.
  const std::string selected = "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
  // The tags a1 to a10 fix the exact order of the commands. The server answers the move with OK,
  // yet the search after it still finds UID 2. The OK alone therefore must not count as proof that
  // the folder is empty: the engine has to go from that search straight to LOGOUT, without
  // UNSUBSCRIBE or DELETE.
  testing::ScriptedServer srv{{send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect("a1 LOGIN me pw"),
                               send("a1 OK in\r\n"), expect("a2 SELECT Work"), send(selected + "a2 OK [READ-WRITE] ok\r\n"),
                               expect("a3 UID SEARCH ALL"), send("* SEARCH 1 2\r\na3 OK done\r\n"),
                               expect("a4 LIST \"\" *"), send(listed + "a4 OK done\r\n"), expect("a5 SELECT Work"),
                               send(selected + "a5 OK [READ-WRITE] ok\r\n"), expect("a6 CAPABILITY"),
                               send("* CAPABILITY IMAP4rev1 MOVE\r\na6 OK done\r\n"),
                               expect("a7 UID MOVE 1:2 Archive"), send("a7 OK moved, mostly\r\n"),
                               expect("a8 SELECT Work"), send(selected + "a8 OK [READ-WRITE] ok\r\n"),
                               expect("a9 UID SEARCH ALL"), send("* SEARCH 2\r\na9 OK done\r\n"), expect("a10 LOGOUT"),
                               send("* BYE\r\na10 OK bye\r\n")}};
  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  Engine engine(std::move(*opened), secrets);
  // Taken from the engine, because the store opened above has been moved into it.
  const Store& s = engine.store();
  const std::int64_t id =
      testing::ok(store::insert_account(s, "me@example.test", "Me", "127.0.0.1", srv.port(), Security::Plain, "me")).id;
  // The password is filed under the account's id, so it can be set only after the account is
  // inserted. That works because the test shares the secret store with the engine.
  ASSERT_TRUE(secrets->set(secrets::account_secret(id), "pw"));
  testing::add_folder(s, id, "INBOX", "inbox");
  testing::add_folder(s, id, "Archive", "archive");
  const std::int64_t work = testing::add_folder(s, id, "Work");

  auto r = engine.call("delete_folder", Json{{"account_id", id}, {"folder_id", work}});
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error(), CoreError::network("Some emails couldn't be moved out, so the folder was kept."));
  // The script was played to its end, LOGOUT included, so the connection is closed properly on
  // failure too.
  EXPECT_TRUE(srv.done()) << srv.report();
  // Inbox, Archive and Work: the store keeps the folder just as the server does.
  EXPECT_EQ(testing::ok(store::list_folders(s, id)).size(), 3u);
}

}  // namespace
}  // namespace velmio
