// Team tables: teams and members, never-lower counters, conversation states, comments and
// templates with their deleted markers, draft records, last incoming date and removing a team.
#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "store/team.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::ok;
using testing::sql_value;

using StoreTeam = testing::StoreTest;
using P = store::TeamPerson;

// The store's order is kept, so the comparisons below check the order of members too.
std::vector<std::int64_t> member_ids(const Store& store, std::int64_t team) {
  std::vector<std::int64_t> ids;
  for (const P& p : ok(store::team_members(store, team))) ids.push_back(p.user_id);
  return ids;
}

TEST_F(StoreTeam, SavingATeamReplacesMembersInOrderAndKeepsCounters) {
  EXPECT_EQ(*store::team_seq(store, 1), 0);
  // The first star unwraps the query's result and the value inside says whether a row exists. A
  // team that isn't stored is thus an empty success, not an error, and its seq reads as 0.
  EXPECT_FALSE(*store::team_info(store, 1));
  const std::vector<P> three{{1, "a@x.com", "owner"}, {2, "b@x.com", "member"}, {3, "c@x.com", "member"}};
  ASSERT_TRUE(store::save_team_info(store, 1, "Support", 1, "owner", 4, three));
  ASSERT_TRUE(store::advance_team_seq(store, 1, 10));
  // A lower value is accepted but has no effect: seq stays at 10 here, and the vault counter stays
  // at 6 after the later call with 2.
  ASSERT_TRUE(store::advance_team_seq(store, 1, 7));
  ASSERT_TRUE(store::set_team_vault_seen(store, 1, 6));
  ASSERT_TRUE(store::set_team_vault_seen(store, 1, 2));
  ASSERT_TRUE(store::advance_team_seq(store, 2, 99));  // not stored: nothing happens

  const std::vector<P> two{{3, "c@x.com", "owner"}, {1, "a@x.com", "member"}};
  // Name, role, version and members are replaced, and user 2 is gone because the new list lacks
  // him. The two counters aren't part of the save and must come through unchanged.
  ASSERT_TRUE(store::save_team_info(store, 1, "Help desk", 3, "member", 5, two));
  // Members come back in the order given, 3 then 1, not sorted by user id.
  EXPECT_EQ(member_ids(store, 1), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(*store::team_seq(store, 1), 10);
  EXPECT_EQ(*store::team_vault_seen(store, 1), 6);
  EXPECT_EQ(*store::team_members_version(store, 1), 5);
  EXPECT_EQ(*store::team_number(store, 1, store::TeamCounter::Seq), 10);
  EXPECT_EQ(*store::team_seq(store, 2), 0);
  EXPECT_EQ(**store::team_info(store, 1), (store::TeamInfo{1, "Help desk", 3, "member"}));
  EXPECT_EQ(**store::team_member_email(store, 1, 3), "c@x.com");
  EXPECT_FALSE(*store::team_member_email(store, 1, 2));
  EXPECT_EQ(store::team_member_emails(store, 1)->at(1), "a@x.com");

  // A repeated user id fails the whole save: team row and members stay as they were.
  const std::vector<P> twice{{5, "e@x.com", "member"}, {5, "e@x.com", "member"}};
  // The first of the two equal rows could be stored before the second fails, so the team row and
  // the member list have to change in one transaction. Otherwise the new name or a half-filled
  // list would remain.
  auto bad = store::save_team_info(store, 1, "Renamed", 5, "member", 6, twice);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ((*store::team_info(store, 1))->name, "Help desk");
  EXPECT_EQ(member_ids(store, 1), (std::vector<std::int64_t>{3, 1}));

  // A team may be saved without members.
  ASSERT_TRUE(store::save_team_info(store, 2, "Sales", 1, "member", 1, {}));
  auto infos = store::team_infos(store);
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ(infos->at(0).team_id, 1);
}

TEST_F(StoreTeam, DeletedCommentsAreHiddenButKeepTheirSeq) {
  // The comments are saved out of order on purpose. By date they run 50, 100, 100, 200, and the
  // two with equal dates come back as c1, c2 although c2 was saved first.
  ASSERT_TRUE(store::save_team_comment(store, 1, "c2", "t", 7, std::string("second"), 100, 2));
  ASSERT_TRUE(store::save_team_comment(store, 1, "c1", "t", 7, std::string("first"), 100, 1));
  ASSERT_TRUE(store::save_team_comment(store, 1, "c0", "t", 8, std::string("later"), 200, 3));
  ASSERT_TRUE(store::save_team_comment(store, 1, "c9", "t", 8, std::string("earliest"), 50, 4));
  ASSERT_TRUE(store::save_team_comment(store, 1, "o", "other", 8, std::string("x"), 1, 5));
  std::vector<std::string> ids;
  for (const auto& c : ok(store::team_comments_on(store, "t"))) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c9", "c1", "c2", "c0"}));
  EXPECT_EQ(store::team_comment_counts(store)->at("t"), 4);

  // Saving without text marks a comment as deleted. The row stays with its new seq, 6, while the
  // list and the count for t drop from 4 to 3.
  ASSERT_TRUE(store::save_team_comment(store, 1, "c1", "t", 7, std::nullopt, 100, 6));
  ASSERT_TRUE(store::save_team_comment(store, 1, "o", "other", 8, std::nullopt, 1, 7));
  EXPECT_EQ(store::team_comments_on(store, "t")->size(), 3u);
  auto counts = store::team_comment_counts(store);
  EXPECT_EQ(counts->at("t"), 3);
  // A thread whose comments are all deleted has no entry at all rather than a 0, so callers must
  // allow for a missing key.
  EXPECT_FALSE(counts->contains("other"));
  // Seq and team can still be read after the deletion, so a copy arriving later can be compared
  // with what is stored.
  EXPECT_EQ(**store::team_comment_seq(store, "c1"), 6);
  EXPECT_EQ(**store::team_comment_team(store, "c1"), 1);
  EXPECT_FALSE(*store::team_comment_seq(store, "nope"));
}

TEST_F(StoreTeam, TemplatesListLiveOnesByNameIgnoringCase) {
  ASSERT_TRUE(store::save_team_template(store, 1, "a", std::string("beta"), std::string("B"), 1, 1));
  ASSERT_TRUE(store::save_team_template(store, 2, "b", std::string("Alpha"), std::string("A"), 1, 2));
  ASSERT_TRUE(store::save_team_template(store, 1, "c", std::string("Gamma"), std::string("G"), 1, 3));
  ASSERT_TRUE(store::save_team_template(store, 1, "d", std::string("delta"), std::string("D"), 1, 4));
  // Null name and body together mark the template as deleted; it leaves the lists but its seq, now
  // 5, can still be read.
  ASSERT_TRUE(store::save_team_template(store, 1, "d", std::nullopt, std::nullopt, 2, 5));
  auto names = [&](std::optional<std::int64_t> team) {
    std::vector<std::string> out;
    for (const auto& t : ok(store::team_templates(store, team))) out.push_back(t.name);
    return out;
  };
  // No team means the templates of every team. Plain byte order would put Gamma before beta, since
  // capitals sort first.
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_EQ(names(1), (std::vector<std::string>{"beta", "Gamma"}));
  EXPECT_EQ(**store::team_template_seq(store, 1, "d"), 5);
  // The lookup takes team and id together, so team 1's template d isn't found under team 2.
  EXPECT_FALSE(*store::team_template_seq(store, 2, "d"));
  EXPECT_EQ(store::team_templates(store, 2)->at(0), (store::TeamTemplate{2, "b", "Alpha", "A", 1}));

  // A live name without a body is a damaged row.
  ASSERT_TRUE(store::save_team_template(store, 2, "e", std::string("Eps"), std::nullopt, 1, 6));
  // One such row fails the whole list: team 2's good template is not returned without a sign that
  // something is wrong.
  EXPECT_FALSE(store::team_templates(store, 2));
}

TEST_F(StoreTeam, ThreadStatesDraftRecordsAndWipingOneTeam) {
  const store::TeamThreadRow row{"k1", 3, "open", 10, 2, 4, 11, std::nullopt, 9, 0};
  ASSERT_TRUE(store::save_team_thread(store, 1, row));
  EXPECT_EQ(**store::team_thread(store, "k1"), row);
  // The copy has a lower seq and no assignee, and it still replaces the stored row whole, which
  // includes clearing the assignee.
  store::TeamThreadRow older = row;
  older.seq = 1;
  older.assignee = std::nullopt;
  ASSERT_TRUE(store::save_team_thread(store, 1, older));  // the store replaces; the caller compares seq
  EXPECT_EQ(**store::team_thread(store, "k1"), older);
  EXPECT_FALSE(*store::team_thread(store, "k2"));

  ASSERT_TRUE(store::save_draft_team_base(store, 1, 50, "k1", 2));
  EXPECT_EQ(**store::draft_team_base(store, 50), (std::pair<std::string, std::int64_t>{"k1", 2}));
  ASSERT_TRUE(store::clear_draft_team_base(store, 50));
  // Clearing a record that is already gone succeeds, so callers needn't check first.
  ASSERT_TRUE(store::clear_draft_team_base(store, 50));
  EXPECT_FALSE(*store::draft_team_base(store, 50));

  // Two teams with a row in each table; wiping one leaves the other whole.
  for (std::int64_t team : {1, 2}) {
    const std::string k = std::string("t").append(std::to_string(team));
    ASSERT_TRUE(store::save_team_info(store, team, k, 1, "owner", 1, std::vector<P>{{1, "a@x.com", "owner"}}));
    ASSERT_TRUE(
        store::save_team_thread(store, team, {k, std::nullopt, "open", 1, 0, std::nullopt, 0, std::nullopt, 1, 0}));
    ASSERT_TRUE(store::save_team_comment(store, team, "c" + k, k, 1, std::string("hi"), 1, 1));
    ASSERT_TRUE(store::save_team_template(store, team, "x", std::string("T"), std::string("B"), 1, 1));
    ASSERT_TRUE(store::save_draft_team_base(store, team, team * 100, k, 0));
  }
  ASSERT_TRUE(store::wipe_team(store, 1));
  EXPECT_FALSE(*store::team_info(store, 1));
  EXPECT_TRUE(store::team_members(store, 1)->empty());
  EXPECT_FALSE(*store::team_thread(store, "t1"));
  // This row was saved at the start of the test under team 1, so the wipe must clear every thread
  // of the team, not just the one from the loop.
  EXPECT_FALSE(*store::team_thread(store, "k1"));
  EXPECT_FALSE(*store::team_comment_seq(store, "ct1"));
  EXPECT_TRUE(store::team_templates(store, 1)->empty());
  EXPECT_FALSE(*store::draft_team_base(store, 100));
  EXPECT_TRUE(*store::team_info(store, 2));
  EXPECT_EQ(store::team_members(store, 2)->size(), 1u);
  EXPECT_TRUE(*store::team_thread(store, "t2"));
  EXPECT_TRUE(*store::team_comment_seq(store, "ct2"));
  EXPECT_EQ(store::team_templates(store, 2)->size(), 1u);
  EXPECT_TRUE(*store::draft_team_base(store, 200));
}

// Two kinds of mail must not count: the account's own sent mail and mail of another account that
// has the same thread id.
TEST_F(StoreTeam, LastIncomingIgnoresSentMail) {
  const std::int64_t a = add_account(store);
  const std::int64_t b = add_account(store, "b@example.com");
  const std::int64_t sent = add_folder(store, a, "Sent", "sent");
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  const std::int64_t other_inbox = add_folder(store, b, "INBOX", "inbox");
  add_message(store, {.folder_id = sent, .uid = 1, .thread_id = "t", .date = 500});
  add_message(store, {.folder_id = other_inbox, .uid = 1, .thread_id = "t", .date = 900});
  // The thread already has dates 500 and 900, but one is sent mail and the other belongs to
  // account b, so the answer is 0, the same as for an unknown thread.
  EXPECT_EQ(*store::thread_last_incoming(store, a, "t"), 0);
  add_message(store, {.folder_id = inbox, .uid = 1, .thread_id = "t", .date = 300});
  add_message(store, {.folder_id = inbox, .uid = 2, .thread_id = "t", .date = 600});
  // Sent later than the newest incoming mail, this one would turn the answer from 600 into 700 if
  // folders were ignored.
  add_message(store, {.folder_id = sent, .uid = 2, .thread_id = "t", .date = 700});
  EXPECT_EQ(*store::thread_last_incoming(store, a, "t"), 600);
  EXPECT_EQ(*store::thread_last_incoming(store, a, "none"), 0);
}

}  // namespace
}  // namespace velmio
