// Marking spam and not spam through Engine::call against a throw-away Dovecot (started here): the
// mail moves on the server, and the verdicts, sender rows and word counts the marks leave behind,
// also when one account's move fails and the mark is run again.
#include <gtest/gtest.h>

#include "actions/actions_desk.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::get_setting;
using testing::sql_value;
using Box = ActionsDesk::Box;

// One date for every letter, so the same letter delivered to two users is the same message.
std::string from_sales(std::string_view id, std::string_view subject, std::string_view answers = {}) {
  static const std::int64_t when = sync::now() - 3600;
  std::string text = "From: Sales <Sales@Example.COM>\r\nTo: me@example.test\r\nSubject: " + std::string(subject) +
                     "\r\nMessage-ID: <" + std::string(id) + ">\r\nDate: " + testing::rfc_date(when) + "\r\n";
  if (!answers.empty()) text += "In-Reply-To: <" + std::string(answers) + ">\r\n";
  return text + "\r\nAmazing discount offer just for you\r\n";
}

class SpamPeer : public testing::DovecotSuite<SpamPeer> {
 public:
  static constexpr int kUsers = 7;

 protected:
  ActionsDesk desk_{*server_};

  Box account() {
    auto [user, password] = next_user();
    return desk_.add(user, password);
  }
  Json item(const Box& b, std::string_view rfc_id, std::string_view folder) {
    return Json{{"account_id", b.id}, {"thread_id", desk_.thread(b, rfc_id)}, {"folder_id", desk_.folder(b, folder)}};
  }
  // "score/risk/reasons/auto_moved" of the message's verdict.
  std::string verdict(std::string_view rfc_id) {
    return sql_value<std::string>(desk_.store(),
                                  "SELECT v.score || '/' || v.risk || '/' || v.reasons_json || '/' || v.auto_moved "
                                  "FROM verdicts v WHERE v.message_key = (SELECT message_key FROM messages "
                                  "WHERE rfc_id = ?1 LIMIT 1)",
                                  rfc_id);
  }
  // Every word count but the totals, "word spam good" joined by commas, in word order.
  std::string words() {
    return sql_value<std::string>(desk_.store(),
                                  "SELECT group_concat(word || ' ' || spam || ' ' || good, ',') FROM "
                                  "(SELECT * FROM spam_words WHERE word <> char(1) || 'total' ORDER BY word)");
  }
  std::string totals() {
    return sql_value<std::string>(desk_.store(),
                                  "SELECT spam || ' ' || good FROM spam_words WHERE word = char(1) || 'total'");
  }
  std::optional<std::string> setting(std::string_view key) { return get_setting(desk_.store(), key); }
};

TEST_F(SpamPeer, BlockThenNotSpam) {
  const Box a = account();
  desk_.deliver(a, "INBOX", from_sales("s1@x", "Big sale"));
  desk_.deliver(a, "INBOX", from_sales("s2@x", "Re: Big sale", "s1@x"));
  desk_.sync(a);
  ASSERT_EQ(desk_.thread(a, "s1@x"), desk_.thread(a, "s2@x")) << "one conversation";
  testing::put_setting(desk_.store(), "safe:sales@example.com", "on");

  auto marked = desk_.call("spam_mark", Json{{"threads", Json::array({item(a, "s1@x", "INBOX")})}, {"block", true}});
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_EQ(*marked, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "s1@x s2@x");
  EXPECT_EQ(desk_.local_ids(a, "Junk"), "s1@x s2@x");
  for (const char* id : {"s1@x", "s2@x"})
    EXPECT_EQ(verdict(id), R"(99/2/[{"text":"You blocked this sender.","scam":false}]/1)") << id;
  EXPECT_EQ(setting("block:sales@example.com"), "on");
  EXPECT_EQ(setting("safe:sales@example.com"), std::nullopt);
  EXPECT_EQ(totals(), "2 0");
  EXPECT_EQ(words(), "amazing 2 0,big 2 0,discount 2 0,for 2 0,just 2 0,offer 2 0,sale 2 0,you 2 0");
  const Json snapshot = Json::parse(setting("filter:words").value_or("null"));
  ASSERT_TRUE(snapshot.is_array() && !snapshot.empty()) << snapshot.dump();
  EXPECT_EQ(snapshot[0], (Json::array({std::string("\x01") + "total", 2, 0})));
  EXPECT_EQ(snapshot.size(), 9u);

  // Again, now on the conversation in Junk: nothing counts twice.
  const std::string counted = words();
  auto again = desk_.call("spam_mark", Json{{"threads", Json::array({item(a, "s1@x", "Junk")})}, {"block", true}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(words(), counted);
  EXPECT_EQ(totals(), "2 0");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "s1@x s2@x");

  auto cleared = desk_.call("spam_clear", Json{{"threads", Json::array({item(a, "s1@x", "Junk")})}});
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "s1@x s2@x");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "");
  EXPECT_EQ(desk_.local_ids(a, "INBOX"), "s1@x s2@x");
  for (const char* id : {"s1@x", "s2@x"}) EXPECT_EQ(verdict(id), "0/0/[]/1") << id;
  EXPECT_EQ(setting("block:sales@example.com"), std::nullopt);
  EXPECT_EQ(setting("safe:sales@example.com"), "on");
  EXPECT_EQ(totals(), "0 2");
  EXPECT_EQ(words(), "amazing 0 2,big 0 2,discount 0 2,for 0 2,just 0 2,offer 0 2,sale 0 2,you 0 2");
  EXPECT_EQ(Json::parse(setting("filter:words").value_or("null"))[0],
            (Json::array({std::string("\x01") + "total", 0, 2})));

  // Not spam again, now in the inbox: nothing moves, nothing counts twice.
  auto in_inbox = desk_.call("spam_clear", Json{{"threads", Json::array({item(a, "s1@x", "INBOX")})}});
  ASSERT_TRUE(in_inbox) << in_inbox.error().message();
  EXPECT_EQ(*in_inbox, (Json{{"done", 0}}));
  EXPECT_EQ(totals(), "0 2");
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "s1@x s2@x");
}

TEST_F(SpamPeer, NotSpamOnARowThatMovedToJunkSinceItWasListedStillBringsItBack) {
  const Box a = account();
  desk_.deliver(a, "INBOX", from_sales("s1@x", "Big sale"));
  desk_.sync(a);
  // The row as the list showed it, in the inbox; then the conversation goes to Junk before the
  // press (the spam move of a pass, standing in here as the user's own mark).
  const Json listed = item(a, "s1@x", "INBOX");
  auto marked = desk_.call("spam_mark", Json{{"threads", Json::array({listed})}, {"block", false}});
  ASSERT_TRUE(marked) << marked.error().message();
  ASSERT_EQ(desk_.server_ids(a, "Junk"), "s1@x");

  auto cleared = desk_.call("spam_clear", Json{{"threads", Json::array({listed})}});
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "s1@x");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "");
  EXPECT_EQ(verdict("s1@x"), "0/0/[]/1");
  EXPECT_EQ(setting("safe:sales@example.com"), "on");
}

// The Spam page's row names one message by its id; the spam move of the next pass deletes that
// inbox copy and stores the mail in Junk under a new id. Not spam pressed on the row drawn before
// still finds it there, brings it back and trusts the sender.
TEST_F(SpamPeer, NotSpamOnAReportRowTheSpamMoveTookStillBringsItBack) {
  const Box a = account();
  desk_.deliver(a, "INBOX", from_sales("w1@x", "Big sale"));
  desk_.sync(a);
  testing::sql(desk_.store(),
               "INSERT OR REPLACE INTO verdicts (message_key, score, risk, reasons_json, auto_moved) "
               "SELECT message_key, 80, 2, '[]', 0 FROM messages WHERE rfc_id = 'w1@x'");
  testing::sql(desk_.store(), "UPDATE messages SET old_mail = 0 WHERE rfc_id = 'w1@x'");
  testing::put_setting(desk_.store(), "spam_mode", "move");
  auto report = desk_.call("spam_report", Json::object());
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ((*report)["would_move"].size(), 1u) << report->dump();
  const Json& row = (*report)["would_move"][0];
  const Json listed{{"account_id", row["account_id"]}, {"thread_id", row["thread_id"]}, {"folder_id", row["folder_id"]}};

  desk_.sync(a);
  ASSERT_EQ(desk_.server_ids(a, "Junk"), "w1@x") << "the pass moved it";
  ASSERT_EQ(desk_.local_ids(a, "INBOX"), "");

  auto cleared = desk_.call("spam_clear", Json{{"threads", Json::array({listed})}});
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "w1@x");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "");
  EXPECT_EQ(verdict("w1@x"), "0/0/[]/1");
  EXPECT_EQ(setting("safe:sales@example.com"), "on");

  // Synced again, the mail stays in the inbox: its verdict no longer moves it.
  desk_.sync(a);
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "w1@x");
}

TEST_F(SpamPeer, OneAccountsMoveFailingIsAProblemAndMarkingAgainFinishes) {
  const Box a = account(), b = account();
  for (const Box& x : {a, b}) {
    desk_.deliver(x, "INBOX", from_sales("m@x", "Big sale"));
    desk_.sync(x);
  }
  const Json items = Json::array({item(a, "m@x", "INBOX"), item(b, "m@x", "INBOX")});
  desk_.break_login(b);
  const CoreError failure = desk_.connection_error(b);

  auto first = desk_.call("spam_mark", Json{{"threads", items}});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Json{{"done", 1}, {"problem", failure.message()}}));
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "m@x");
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "m@x");
  // Both accounts' copies are judged, though b's did not move.
  EXPECT_EQ(sql_value<std::int64_t>(desk_.store(),
                                    "SELECT count(*) FROM messages m LEFT JOIN verdicts v ON v.message_key = "
                                    "m.message_key WHERE v.score IS NOT 99"),
            0);
  const std::string counted = words(), counted_totals = totals();

  desk_.heal(b);
  auto second = desk_.call("spam_mark", Json{{"threads", Json::array({item(b, "m@x", "INBOX")})}});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, (Json{{"done", 1}}));
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "");
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "m@x");
  EXPECT_EQ(words(), counted);
  EXPECT_EQ(totals(), counted_totals);
}

TEST_F(SpamPeer, TheCommandsThroughTheTable) {
  const Box a = account();
  auto lists = desk_.call("spam_lists", Json::object());
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_EQ(*lists, Json::parse(R"({"blocked": [], "sorted": {}, "trusted": []})"));
  auto sorted = desk_.call("sort_sender", Json{{"address", "News@Example.com"}, {"category", "newsletters"}});
  ASSERT_TRUE(sorted) << sorted.error().message();
  EXPECT_EQ(*sorted, (Json{{"saved", true}}));
  auto after = desk_.call("spam_unlist", Json{{"address", "news@example.com"}, {"kind", "sorted"}});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*after, Json::parse(R"({"blocked": [], "sorted": {}, "trusted": []})"));
  auto refused = desk_.call("spam_unlist", Json{{"address", "news@example.com"}, {"kind", "safe"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::bad_request());
  auto report = desk_.call("spam_report", Json::object());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, Json::parse(R"({"mode": "trial", "would_move": [], "ai_problem": null,
      "examples": {"spam": 0, "good": 0, "needed": 20}})"));
  auto unknown = desk_.call("spam_mark", Json{{"threads", Json::array({Json::array({a.id + 9, "t", 1})})}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), CoreError::not_found("account"));
}

}  // namespace
}  // namespace velmio
