// The command "bulk_threads" through Engine::call against a throw-away Dovecot (started here) with
// accounts of several users: the six actions, what each account's failure does to the answer,
// the two read steps, the argument rules, and the refusal of deletion outside the bin and spam.
#include <gtest/gtest.h>

#include "actions/actions_desk.h"
#include "actions/commands.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::letter;
using Box = ActionsDesk::Box;
using Flags = std::map<std::string, std::string>;

class BulkActions : public testing::DovecotSuite<BulkActions> {
 public:
  static constexpr int kUsers = 30;

 protected:
  ActionsDesk desk_{*server_};

  Box account(bool recorded = false) {
    auto [user, password] = next_user();
    return desk_.add(user, password, recorded);
  }
  Json item(const Box& b, std::string_view rfc_id, std::string_view folder) {
    return Json{{"account_id", b.id}, {"thread_id", desk_.thread(b, rfc_id)}, {"folder_id", desk_.folder(b, folder)}};
  }
  Result<Json> bulk(Json threads, std::string_view action, std::optional<std::string> to = std::nullopt,
                    std::optional<std::string> step = std::nullopt) {
    Json args{{"threads", std::move(threads)}, {"action", action}};
    if (to) args["to"] = *to;
    if (step) args["step"] = *step;
    return desk_.call("bulk_threads", std::move(args));
  }
  void back_from_snooze(const Box& b, std::string_view thread) {
    testing::sql(desk_.store(), "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, ?2, 100)",
                 b.id, thread);
  }
  bool returned(const Box& b, std::string_view thread) {
    return testing::sql_value<bool>(desk_.store(),
                                    "SELECT EXISTS (SELECT 1 FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2 "
                                    "AND returned_at IS NOT NULL)",
                                    b.id, thread);
  }
};

TEST_F(BulkActions, TheSixActionsOverTwoAccounts) {
  struct Case {
    const char* action;
    const char* folder;  // where the conversation lies and is shown
    const char* server_flags;  // put on before the sync
    std::optional<std::string> to;
    Flags after_inbox, after_archive, after_trash;
  };
  const Case cases[] = {
      {"seen", "INBOX", "", std::nullopt, {{"m@x", "S"}}, {}, {}},
      {"unseen", "INBOX", "\\Seen", std::nullopt, {{"m@x", ""}}, {}, {}},
      {"star", "INBOX", "", std::nullopt, {{"m@x", "F"}}, {}, {}},
      {"unstar", "INBOX", "\\Flagged", std::nullopt, {{"m@x", ""}}, {}, {}},
      {"move", "INBOX", "", "archive", {}, {{"m@x", ""}}, {}},
      {"delete_forever", "Trash", "", std::nullopt, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const Box a = account(), b = account();
    Json items = Json::array();
    for (const Box& x : {a, b}) {
      desk_.deliver(x, c.folder, letter("m@x", "Hello"));
      if (*c.server_flags)
        server_->doveadm("flags add -u " + x.user + " '" + c.server_flags + "' mailbox " + c.folder + " all");
      desk_.sync(x);
      items.push_back(item(x, "m@x", c.folder));
    }
    auto r = bulk(items, c.action, c.to);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"done", 2}}));
    for (const Box& x : {a, b}) {
      EXPECT_EQ(desk_.server(x, "INBOX"), c.after_inbox);
      EXPECT_EQ(desk_.server(x, "Archive"), c.after_archive);
      EXPECT_EQ(desk_.server(x, "Trash"), c.after_trash);
    }
    if (std::string_view(c.action) == "move") {
      // The moved copies are stored in the target under their new UIDs; the old rows went.
      EXPECT_EQ(desk_.local_ids(a, "INBOX"), "");
      EXPECT_EQ(desk_.local_ids(a, "Archive"), "m@x");
    }
    if (std::string_view(c.action) == "delete_forever") {
      EXPECT_EQ(desk_.local_ids(b, "Trash"), "");
    }
  }
}

TEST_F(BulkActions, OneAccountFailingIsAProblemBothFailingIsTheError) {
  struct Case {
    const char* what;
    bool first_fails, second_fails;
  };
  for (const Case& c : {Case{"the first fails", true, false}, Case{"the second fails", false, true},
                        Case{"both fail", true, true}}) {
    SCOPED_TRACE(c.what);
    const Box a = account(), b = account();
    Json items = Json::array();
    for (const Box& x : {a, b}) {
      desk_.deliver(x, "INBOX", letter("m@x", "Hello"));
      desk_.deliver(x, "INBOX", letter("n@x", "Other"));
      desk_.sync(x);
      items.push_back(item(x, "m@x", "INBOX"));
    }
    items.push_back(item(b, "n@x", "INBOX"));  // the second account has two items
    if (c.first_fails) desk_.break_login(a);
    if (c.second_fails) desk_.break_login(b);
    auto r = bulk(items, "move", "archive");
    const CoreError failure = desk_.connection_error(c.first_fails ? a : b);
    if (c.first_fails && c.second_fails) {
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), failure);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("done"), c.first_fails ? 2 : 1);
    EXPECT_EQ(r->at("problem"), failure.message());
    const Box& moved = c.first_fails ? b : a;
    const Box& kept = c.first_fails ? a : b;
    EXPECT_EQ(desk_.server_ids(moved, "INBOX"), moved.id == b.id ? "" : "n@x");
    EXPECT_EQ(desk_.server_ids(kept, "INBOX"), "m@x n@x");
    EXPECT_EQ(desk_.local_ids(kept, "INBOX"), "m@x n@x");
  }
}

TEST_F(BulkActions, HereThenServers) {
  const Box a = account(), b = account();
  Json items = Json::array();
  for (const Box& x : {a, b}) {
    desk_.deliver(x, "INBOX", letter("m@x", "Hello"));
    desk_.sync(x);
    items.push_back(item(x, "m@x", "INBOX"));
    back_from_snooze(x, desk_.thread(x, "m@x"));
  }
  // Unread, locally: the returned state stays.
  auto here_unseen = bulk(items, "unseen", std::nullopt, "here");
  ASSERT_TRUE(here_unseen) << here_unseen.error().message();
  EXPECT_TRUE(returned(a, desk_.thread(a, "m@x")));

  // Read, the servers step alone: the servers learn of nothing yet the local step has not done.
  auto servers_first = bulk(items, "seen", std::nullopt, "servers");
  ASSERT_TRUE(servers_first) << servers_first.error().message();
  EXPECT_EQ(*servers_first, (Json{{"done", 2}}));
  EXPECT_EQ(desk_.server(a, "INBOX"), (Flags{{"m@x", ""}}));
  EXPECT_TRUE(returned(a, desk_.thread(a, "m@x"))) << "the servers step leaves the returned state";

  auto here = bulk(items, "seen", std::nullopt, "here");
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_EQ(*here, (Json{{"done", 2}}));
  for (const Box& x : {a, b}) {
    EXPECT_EQ(desk_.local_flags(x, "INBOX", "m@x"), "10");
    EXPECT_EQ(desk_.server(x, "INBOX"), (Flags{{"m@x", ""}}));
    EXPECT_FALSE(returned(x, desk_.thread(x, "m@x")));
  }
  auto servers = bulk(items, "seen", std::nullopt, "servers");
  ASSERT_TRUE(servers) << servers.error().message();
  EXPECT_EQ(*servers, (Json{{"done", 2}}));
  for (const Box& x : {a, b}) EXPECT_EQ(desk_.server(x, "INBOX"), (Flags{{"m@x", "S"}}));
}

TEST_F(BulkActions, ArgumentRules) {
  for (const char* action : {"seen", "unseen", "star", "unstar", "move", "delete_forever", "frobnicate"}) {
    SCOPED_TRACE(action);
    auto r = bulk(Json::array(), action);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"done", 0}}));
  }
  for (const char* step : {"here", "servers"}) {
    auto r = bulk(Json::array(), "unseen", std::nullopt, step);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"done", 0}}));
  }
  const CoreError steps_only = CoreError::invalid("Only read and unread are done in steps.");
  for (auto [action, step] : {std::pair{"seen", "done"}, std::pair{"move", "here"}, std::pair{"star", "servers"}}) {
    SCOPED_TRACE(std::string(action) + " " + step);
    auto r = bulk(Json::array(), action, std::nullopt, step);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), steps_only);
  }

  // The strict reader: object and array forms; a repeated key, a missing key or a wrong array
  // length refuses the whole request.
  auto read = [](std::string_view text) { return rd::from_text<BulkArg>(text); };
  auto both = read(R"({"threads": [{"account_id": 1, "thread_id": "t", "folder_id": 2, "extra": 0}, [3, "u", 4]],
                       "action": "move", "to": "archive"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->threads, (std::vector<BulkThread>{{1, "t", 2}, {3, "u", 4}}));
  EXPECT_FALSE(read(R"({"threads": [{"account_id": 1, "account_id": 1, "thread_id": "t", "folder_id": 2}],
                        "action": "seen"})"));
  EXPECT_FALSE(read(R"({"threads": [{"account_id": 1, "thread_id": "t"}], "action": "seen"})"));
  for (const Json& wrong : {Json::array({1, "t"}), Json::array({1, "t", 2, 3}), Json::array({"1", "t", 2})}) {
    SCOPED_TRACE(wrong.dump());
    auto r = bulk(Json::array({wrong}), "seen");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::bad_request());
  }
}

TEST_F(BulkActions, AMoveWithoutATarget) {
  const Box a = account(/*recorded=*/true);
  desk_.deliver(a, "INBOX", letter("m@x", "Hello"));
  desk_.sync(a);
  desk_.forget_lines();
  // Nothing lies in the folder named: done, without a connection.
  auto nothing = bulk(Json::array({item(a, "m@x", "Archive")}), "move");
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_EQ(*nothing, (Json{{"done", 1}}));
  EXPECT_TRUE(desk_.lines().empty());

  auto r = bulk(Json::array({item(a, "m@x", "INBOX")}), "move");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::bad_request());
  const auto lines = desk_.lines();
  EXPECT_EQ(testing::lines_starting(lines, "LOGIN"), 1) << "refused after connecting";
  EXPECT_EQ(testing::lines_starting(lines, "LOGOUT"), 0);
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "m@x");
}

TEST_F(BulkActions, DeleteForGoodOutsideTheBinRefusesThatAccountOnlyAndKeepsItsReturnedState) {
  const Box a = account(), b = account();
  desk_.deliver(a, "Trash", letter("x@x", "Old"));
  desk_.deliver(a, "INBOX", letter("y@x", "New"));
  desk_.deliver(b, "Trash", letter("z@x", "Old"));
  desk_.deliver(b, "Junk", letter("s@x", "Spam"));
  desk_.sync(a);
  desk_.sync(b);
  for (const char* id : {"x@x", "y@x"}) back_from_snooze(a, desk_.thread(a, id));
  const std::string z = desk_.thread(b, "z@x");
  back_from_snooze(b, z);

  auto r = bulk(Json::array({item(a, "x@x", "Trash"), item(a, "y@x", "INBOX"), item(b, "z@x", "Trash"),
                             item(b, "s@x", "Junk")}),
                "delete_forever");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"done", 2},
                      {"problem", "Move these to the bin first. Only mail in the bin or spam can be deleted for good."}}));
  EXPECT_EQ(desk_.server_ids(a, "Trash"), "x@x");
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "y@x");
  EXPECT_EQ(desk_.local_ids(a, "Trash"), "x@x");
  EXPECT_TRUE(returned(a, desk_.thread(a, "x@x")));
  EXPECT_TRUE(returned(a, desk_.thread(a, "y@x")));
  EXPECT_EQ(desk_.server_ids(b, "Trash"), "");
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "");
  EXPECT_EQ(desk_.local_ids(b, "Trash"), "");
  EXPECT_FALSE(returned(b, z));
}

TEST_F(BulkActions, CopiesAlreadyInTheTargetCountAsDone) {
  const Box a = account(/*recorded=*/true);
  desk_.deliver(a, "Archive", letter("m@x", "Hello"));
  desk_.sync(a);
  desk_.forget_lines();
  auto r = bulk(Json::array({item(a, "m@x", "Archive")}), "move", "archive");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(a, "Archive"), "m@x");
  EXPECT_EQ(desk_.local_ids(a, "Archive"), "m@x");
  const auto lines = desk_.lines();
  EXPECT_EQ(testing::lines_starting(lines, "SELECT"), 0);
  EXPECT_EQ(testing::lines_starting(lines, "UID MOVE"), 0);
}

TEST_F(BulkActions, ItemsOfAnUnknownAccount) {
  const Json items = Json::array({Json::array({424242, "t", 1}), Json::array({424242, "u", 1})});
  for (const char* action : {"move", "star"}) {
    SCOPED_TRACE(action);
    auto r = bulk(items, action, "archive");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"done", 2}}));
  }
  for (const char* action : {"seen", "unseen"}) {
    SCOPED_TRACE(action);
    auto r = bulk(items, action);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::not_found("account"));
  }
}

}  // namespace
}  // namespace velmio
