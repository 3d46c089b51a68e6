// The organizing tools on a throw-away Dovecot, through the tool calls: marking read as "read"
// is read, archiving to each kind of archive with and without MOVE, which copies of a
// conversation AI apps may move, the move refusals, deleting over two folders, deleting forever
// from spam and trash only, and marking a whole inbox read in pages with a server gone midway.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/actions_desk.h"
#include "mcp/calls.h"
#include "mcp/organize.h"
#include "mcp/tool_calls.h"
#include "services/mail_access.h"
#include "imap/connection.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::ActionsDesk;
using testing::letter;
using testing::put_setting;
using testing::sql;
using testing::sql_value;
using Box = ActionsDesk::Box;

// The tool calls over an actions desk, every organizing switch on.
struct Tools {
  explicit Tools(ActionsDesk& d) : desk(d) {
    Engine& e = desk.engine();
    agent = std::make_unique<mcp::Agent>(mcp::Agent{e.services(), e.mcp_sends(), [] { return Result<void>{}; }});
    for (const char* key : {"mcp_on", "mcp_organize", "mcp_delete", "mcp_delete_forever"}) put_setting(desk.store(), key, "on");
  }
  Json answer(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent}.answer(tool, args); }
  std::string refusal(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent}.refusal(tool, args); }
  Json conversation(const Box& b, std::string_view rfc_id, Json more = Json::object()) {
    more["account_id"] = b.id;
    more["thread_id"] = desk.thread(b, rfc_id);
    return more;
  }
  void set(std::string_view key, std::string_view value) { put_setting(desk.store(), key, value); }

  ActionsDesk& desk;
  std::unique_ptr<mcp::Agent> agent;
};

class Organize : public testing::DovecotSuite<Organize> {
 public:
  static constexpr int kUsers = 8;

 protected:
  Box account(bool recorded = false) {
    auto [user, password] = next_user();
    return desk_.add(user, password, recorded);
  }
  ActionsDesk desk_{*server_};
  Tools tools_{desk_};
};

TEST_F(Organize, MarkReadIsUnreadOnlyForFalse) {
  const Box b = account();
  desk_.deliver(b, "INBOX", letter("m@x", "Hello"));
  desk_.sync(b);
  struct Case {
    const char* name;
    Json read;  // null: not given
    int changed;
    const char* server_flags;
  };
  const Case cases[] = {
      {"missing", Json(), 1, "S"},   {"false", false, 1, ""},      {"zero", 0, 1, "S"},
      {"false again", false, 1, ""}, {"the text false", "false", 1, "S"}, {"already read", true, 0, "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = tools_.conversation(b, "m@x");
    if (!c.read.is_null()) args["read"] = c.read;
    EXPECT_EQ(tools_.answer("mark_read", args), (Json{{"changed", c.changed}}));
    EXPECT_EQ(desk_.server(b, "INBOX")["m@x"], c.server_flags);
  }
}

TEST_F(Organize, WhichCopiesMoveAndInWhatOrder) {
  const Box b = account(/*recorded=*/true);
  // One conversation in the inbox, the archive, Sent and Drafts.
  desk_.deliver(b, "INBOX", letter("c1@x", "Trip", 90));
  desk_.deliver(b, "Archive", letter("c2@x", "Re: Trip", 60, "c1@x"));
  desk_.deliver(b, "Sent", letter("c3@x", "Re: Trip", 50, "c2@x"));
  desk_.deliver(b, "Drafts", letter("c4@x", "Re: Trip", 40, "c3@x"));
  // Two with a copy in spam, one with only a copy in Sent.
  desk_.deliver(b, "INBOX", letter("s1@x", "Offer", 90));
  desk_.deliver(b, "Junk", letter("s2@x", "Re: Offer", 60, "s1@x"));
  desk_.deliver(b, "INBOX", letter("t1@x", "Deal", 90));
  desk_.deliver(b, "Junk", letter("t2@x", "Re: Deal", 60, "t1@x"));
  desk_.deliver(b, "Sent", letter("o1@x", "Mine", 30));
  desk_.sync(b);
  ASSERT_EQ(desk_.thread(b, "c1@x"), desk_.thread(b, "c4@x"));

  desk_.forget_lines();
  EXPECT_EQ(tools_.answer("delete_conversation", tools_.conversation(b, "c1@x")), (Json{{"moved", 2}}));
  EXPECT_EQ(desk_.server_ids(b, "Trash"), "c1@x c2@x");
  EXPECT_EQ(desk_.server_ids(b, "Sent"), "c3@x o1@x");
  EXPECT_EQ(desk_.server_ids(b, "Drafts"), "c4@x");
  // The folders one after the other in ascending id, each selected for its move.
  std::vector<std::string> moved_from;
  for (const std::string& l : desk_.lines()) {
    if (l.starts_with("SELECT ")) moved_from.push_back(l.substr(7));
  }
  EXPECT_EQ(testing::lines_starting(desk_.lines(), "UID MOVE"), 2);
  const bool inbox_first = desk_.folder(b, "INBOX") < desk_.folder(b, "Archive");
  EXPECT_EQ(moved_from, (inbox_first ? std::vector<std::string>{"INBOX", "Archive"}
                                     : std::vector<std::string>{"Archive", "INBOX"}));

  // Spam copies stay where they are until AI apps may see spam.
  EXPECT_EQ(tools_.answer("archive_conversation", tools_.conversation(b, "s1@x")), (Json{{"moved", 1}}));
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "s2@x t2@x");
  tools_.set("mcp_spam_trash", "on");
  EXPECT_EQ(tools_.answer("archive_conversation", tools_.conversation(b, "t1@x")), (Json{{"moved", 2}}));
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "s2@x");
  EXPECT_EQ(desk_.server_ids(b, "Archive"), "s1@x t1@x t2@x");

  // Only in Sent: nothing to move, nothing touched.
  desk_.forget_lines();
  EXPECT_EQ(tools_.answer("archive_conversation", tools_.conversation(b, "o1@x")), (Json{{"moved", 0}}));
  EXPECT_EQ(testing::lines_starting(desk_.lines(), "UID MOVE"), 0);
}

TEST_F(Organize, AConversationMovesOnlyToAFolderAiAppsMayRead) {
  auto [user, password] = next_user();
  server_->add_folder(user, "Projects");
  server_->add_folder(user, "Private");
  const Box b = desk_.add(user, password);
  AccountPrefs prefs;
  prefs.ai_skip_folders = {"Private"};
  desk_.set_prefs(b, prefs);
  desk_.deliver(b, "INBOX", letter("m@x", "Plans"));
  desk_.sync(b);
  for (const char* folder : {"projects", "Sent", "Drafts", "Junk", "Trash", "Private", "Nowhere", ""}) {
    EXPECT_EQ(tools_.refusal("move_conversation", tools_.conversation(b, "m@x", {{"folder", folder}})),
              "It can't be moved to that folder.")
        << folder;
  }
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "m@x");
  EXPECT_EQ(tools_.answer("move_conversation", tools_.conversation(b, "m@x", {{"folder", "Projects"}})),
            (Json{{"moved", 1}}));
  EXPECT_EQ(desk_.server_ids(b, "Projects"), "m@x");
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "");
}

TEST_F(Organize, DeletingForeverTakesOnlySpamAndTrashCopies) {
  const Box b = account();
  desk_.deliver(b, "INBOX", letter("k1@x", "Keep"));
  desk_.deliver(b, "INBOX", letter("d1@x", "Old", 90));
  desk_.deliver(b, "Trash", letter("d2@x", "Re: Old", 60, "d1@x"));
  desk_.deliver(b, "Junk", letter("d3@x", "Re: Old", 30, "d2@x"));
  desk_.sync(b);
  EXPECT_EQ(tools_.refusal("delete_forever", tools_.conversation(b, "k1@x")),
            "Only a conversation in the trash or spam can be deleted forever.");
  // Without leave to read spam and trash: still both copies, and the inbox copy stays.
  EXPECT_EQ(tools_.answer("delete_forever", tools_.conversation(b, "d1@x")), (Json{{"deleted", 2}}));
  EXPECT_EQ(desk_.server_ids(b, "Trash"), "");
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "");
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "d1@x k1@x");
  EXPECT_EQ(tools_.refusal("delete_forever", Json{{"account_id", 999}, {"thread_id", "x"}}), "Not found: account");
}

TEST_F(Organize, MarkAllReadNeedsAnInboxAiAppsMayChange) {
  const Box b = account();
  EXPECT_EQ(tools_.refusal("mark_all_read", Json{{"account_id", b.id + 100}}),
            "There's no inbox here that you may change.");
  AccountPrefs prefs;
  prefs.ai_allowed = false;
  desk_.set_prefs(b, prefs);
  EXPECT_EQ(tools_.refusal("mark_all_read", Json()), "There's no inbox here that you may change.");
}

// 12,000 unread conversations and three older suspicious ones: pages of 5,000, the hidden ones
// passed over, and the server unreachable after the first page.
TEST_F(Organize, MarkAllReadInPagesAndSaysWhenAServerWasGone) {
  auto [user, password] = next_user();
  constexpr int kHidden = 3;
  constexpr int kShown = 12'000;
  std::vector<std::string> mail;
  for (int i = 0; i < kHidden + kShown; ++i) {
    const std::string id = (i < kHidden ? "hidden-" : "bulk-") + std::to_string(i) + "@x";
    mail.push_back("From: Bulk <bulk@example.org>\r\nTo: " + user + "@example.test\r\nSubject: Bulk " +
                   std::to_string(i) + "\r\nMessage-ID: <" + id + ">\r\n\r\nNumber " + std::to_string(i) + ".\r\n");
  }
  server_->add_maildir_messages(user, "INBOX", mail);
  // The hidden ones arrived long before: they sort last.
  for (int i = 0; i < kHidden; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%010d.M%dP1.velmio:2,", 1'700'000'000 + i, i);
    std::filesystem::last_write_time(server_->maildir_of(user, "INBOX") / "cur" / name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  }
  const Box b = desk_.add(user, password);
  desk_.sync(b);
  sql(desk_.store(),
      "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE rfc_id LIKE 'hidden-%'");
  const auto unread = [&] { return sql_value<std::int64_t>(desk_.store(), "SELECT count(*) FROM messages WHERE seen = 0"); };
  ASSERT_EQ(unread(), kHidden + kShown);

  // Each page is marked here first, then told to the server: the unread count as the server is
  // reached tells the batch. After the first, the server can't be reached.
  std::vector<std::int64_t> unread_at_connect;
  const actions::Connect real = mcp::connector(desk_.engine().services());
  const actions::Connect connect = [&](std::int64_t id) {
    unread_at_connect.push_back(unread());
    if (unread_at_connect.size() == 2) desk_.break_login(b);
    return real(id);
  };
  const Json done = testing::ok(mcp::mcp_mark_all_read(desk_.store(), connect, std::nullopt));
  desk_.heal(b);
  EXPECT_EQ(unread_at_connect, (std::vector<std::int64_t>{kHidden + 7'000, kHidden + 2'000, kHidden}));
  EXPECT_EQ(done["marked_read"], kShown);
  ASSERT_TRUE(done.contains("problem")) << done.dump();
  EXPECT_NE(done["problem"].get<std::string>(), "");
  EXPECT_EQ(unread(), kHidden);
  const std::string status = server_->doveadm("mailbox status -u " + user + " unseen INBOX");
  EXPECT_EQ(status, "INBOX unseen=" + std::to_string(kHidden + 7'000) + "\n");
}

// ---------------------------------------------------------------- the kinds of archive

TEST(OrganizeArchive, ToTheArchiveToAllMailOrToACreatedArchiveWithAndWithoutMove) {
  const auto without_archive = [] {
    auto folders = testing::DovecotConfig{}.special_use;
    std::erase_if(folders, [](const auto& f) { return f.second == "\\Archive"; });
    return folders;
  };
  const std::string no_move = "IMAP4rev1 LITERAL+ SASL-IR UIDPLUS";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> special_use;
    std::string capabilities;
    const char* archive;
  };
  const Case cases[] = {
      {"the archive folder, with MOVE", testing::DovecotConfig{}.special_use, "", "Archive"},
      {"the all-mail folder, without MOVE",
       [&] {
         auto f = without_archive();
         f.emplace_back("All Mail", "\\All");
         return f;
       }(),
       no_move, "All Mail"},
      {"an Archive made for it, without MOVE", without_archive(), no_move, "Archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DovecotConfig config;
    config.special_use = c.special_use;
    config.capabilities = c.capabilities;
    testing::Dovecot server(config);
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("u1", "pw1");
    ActionsDesk desk(server);
    Tools tools(desk);
    const Box b = desk.add("u1", "pw1");
    desk.deliver(b, "INBOX", letter("m@x", "Hello"));
    desk.sync(b);
    EXPECT_EQ(tools.answer("archive_conversation", tools.conversation(b, "m@x")), (Json{{"moved", 1}}));
    EXPECT_EQ(desk.server_ids(b, c.archive), "m@x");
    EXPECT_EQ(desk.server_ids(b, "INBOX"), "");
  }
}

}  // namespace
}  // namespace velmio
