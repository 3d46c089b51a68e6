// The screener through Engine::call against a throw-away Dovecot (started here): mail from new
// senders delivered after the first look is held by the spam pass of a real sync, then let in or
// blocked; the held senders, one folder's senders and one sender's conversations.
#include <gtest/gtest.h>

#include "actions/actions_desk.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::get_setting;
using testing::sql;
using testing::sql_value;
using Box = ActionsDesk::Box;

// Builds a raw message: CRLF header lines, an empty line, then the body. The display name is
// "Someone" each time, which the held senders' row is compared with. The address goes in exactly
// as given, so a test can vary its case. Date counts back from the clock at the moment of the
// call.
std::string from(std::string_view address, std::string_view id, std::string_view subject, int minutes_ago = 60) {
  return "From: Someone <" + std::string(address) + ">\r\nTo: me@example.test\r\nSubject: " + std::string(subject) +
         "\r\nMessage-ID: <" + std::string(id) + ">\r\nDate: " + testing::rfc_date(sync::now() - 60 * minutes_ago) +
         "\r\n\r\nHello, we have not met.\r\n";
}

class ScreenerPeer : public testing::DovecotSuite<ScreenerPeer> {
 public:
  static constexpr int kUsers = 6;

 protected:
  ActionsDesk desk_{*server_};

  void SetUp() override {
    // Switched on before a test adds its accounts, so each sync in the test runs with the screener
    // on. A failure here is fatal, since the checks on held mail would mean nothing without it.
    auto on = desk_.call("set_setting", Json{{"key", "screener"}, {"value", "on"}});
    ASSERT_TRUE(on) << on.error().message();
  }
  // An account whose first look is over, so what arrives next is new mail.
  Box account() {
    auto [user, password] = next_user();
    Box b = desk_.add(user, password);
    desk_.sync(b);
    return b;
  }
  // A fatal assertion can't be used in a function that returns a value, so a failed command is
  // recorded as a test failure and gives null. Null also counts as empty, so an empty() check on
  // the result may pass, but the test has failed by then.
  Json call(std::string_view name, Json args) {
    auto r = desk_.call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  // Looks at every stored copy with this Message-ID: 1 means at least one copy is still held, 0
  // that none is.
  std::int64_t held(std::string_view rfc_id) {
    return sql_value<std::int64_t>(desk_.store(), "SELECT max(screened) FROM messages WHERE rfc_id = ?1", rfc_id);
  }
  std::string verdict(std::string_view rfc_id) {
    // Verdicts hang on the message key, not on a row of messages, hence the join. The result reads
    // "score/risk/reasons", as in 99/2/[...].
    return sql_value<std::string>(desk_.store(),
                                  "SELECT v.score || '/' || v.risk || '/' || v.reasons_json FROM verdicts v "
                                  "JOIN messages m ON m.message_key = v.message_key WHERE m.rfc_id = ?1 LIMIT 1",
                                  rfc_id);
  }
  // The subjects of a "list_from" answer, in order.
  std::vector<std::string> subjects(const Json& threads) {
    std::vector<std::string> out;
    // A conversation without a subject gives an empty string instead of being skipped, so the
    // length still equals the number of conversations.
    for (const Json& t : threads) out.push_back(t.value("subject", ""));
    return out;
  }
};

TEST_F(ScreenerPeer, LettingInReleasesTheHeldMailAndTheNextMessageIsNotHeld) {
  const Box a = account();
  // Upper case on purpose: the sender's row and the stored decision below are both expected in
  // lower case.
  desk_.deliver(a, "INBOX", from("NEW@sender.example", "n1@x", "Hello there"));
  desk_.deliver(a, "INBOX", from("known@sender.example", "k1@x", "Old friend"));
  // Written before the sync, because the spam pass inside the sync decides what is held. This
  // sender is the control: its mail must come through.
  testing::put_setting(desk_.store(), "screen_ok:known@sender.example", "on");
  desk_.sync(a);
  ASSERT_EQ(held("n1@x"), 1) << "the first message of a new sender waits";
  EXPECT_EQ(held("k1@x"), 0);
  const std::int64_t inbox = desk_.folder(a, "INBOX");

  const Json waiting = call("screener_list", Json::object());
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  // The date comes from the clock, so last_date is copied from the answer itself. Everything else
  // is compared exactly, and an additional field would fail the test too.
  EXPECT_EQ(waiting[0], (Json{{"address", "new@sender.example"}, {"name", "Someone"}, {"threads", 1}, {"unread", 1},
                              {"last_date", waiting[0]["last_date"]}, {"subject", "Hello there"},
                              {"account_id", a.id}, {"folder_id", inbox}}));
  EXPECT_EQ(subjects(call("list_from", Json{{"folder_id", inbox}, {"address", "new@sender.example"},
                                            {"screened", true}})),
            std::vector<std::string>{"Hello there"});
  // Without "screened" the same question covers only mail that is not held, so the new sender has
  // nothing to show.
  EXPECT_TRUE(call("list_from", Json{{"folder_id", inbox}, {"address", "new@sender.example"}}).empty());
  const Json senders = call("list_senders", Json{{"folder_id", inbox}});
  ASSERT_EQ(senders.size(), 1u) << "held mail is not among the folder's senders: " << senders.dump();
  EXPECT_EQ(senders[0]["address"], "known@sender.example");

  // Spaces and mixed case check that the address is trimmed and lower-cased both for the stored
  // key and for finding the held mail.
  EXPECT_EQ(call("screener_decide", Json{{"address", "  New@Sender.Example "}, {"allow", true}}),
            (Json{{"allowed", true}}));
  EXPECT_EQ(get_setting(desk_.store(), "screen_ok:new@sender.example"), "on");
  EXPECT_EQ(held("n1@x"), 0);
  EXPECT_TRUE(call("screener_list", Json::object()).empty());
  EXPECT_EQ(call("list_senders", Json{{"folder_id", inbox}}).size(), 2u);

  // A separate Message-ID, so held() below looks at this later message alone and not at the one
  // already released.
  desk_.deliver(a, "INBOX", from("new@sender.example", "n2@x", "Again", 1));
  desk_.sync(a);
  EXPECT_EQ(held("n2@x"), 0) << "a sender let in is never held again";
}

TEST_F(ScreenerPeer, BlockingMovesTheHeldMailOfEveryAccountToJunkAsSpam) {
  const Box a = account(), b = account();
  desk_.deliver(a, "INBOX", from("pushy@sender.example", "p1@x", "Buy now"));
  // The same sender in another case and another account, with its own Message-ID so that each copy
  // can be followed separately.
  desk_.deliver(b, "INBOX", from("Pushy@Sender.Example", "p2@x", "Buy now, really"));
  desk_.sync(a);
  desk_.sync(b);
  ASSERT_EQ(held("p1@x"), 1);
  ASSERT_EQ(held("p2@x"), 1);

  // The command names no account: one decision has to cover the held mail of both.
  EXPECT_EQ(call("screener_decide", Json{{"address", "pushy@sender.example"}, {"allow", false}}),
            (Json{{"allowed", false}}));
  EXPECT_EQ(desk_.server_ids(a, "INBOX"), "");
  EXPECT_EQ(desk_.server_ids(a, "Junk"), "p1@x");
  EXPECT_EQ(desk_.server_ids(b, "INBOX"), "");
  EXPECT_EQ(desk_.server_ids(b, "Junk"), "p2@x");
  for (const char* id : {"p1@x", "p2@x"}) {
    EXPECT_EQ(verdict(id), R"(99/2/[{"text":"You blocked this sender.","scam":false}])") << id;
    // The copies now in Junk are no longer held, which is why the screener's list is empty
    // afterwards.
    EXPECT_EQ(held(id), 0) << id;
  }
  EXPECT_EQ(get_setting(desk_.store(), "block:pushy@sender.example"), "on");
  EXPECT_TRUE(call("screener_list", Json::object()).empty());
}

TEST_F(ScreenerPeer, BlockingWithNothingHeldAndBadAddresses) {
  // Removed first, so that finding the note afterwards proves this command wrote it and not an
  // earlier settings change.
  sql(desk_.store(), "DELETE FROM settings WHERE key = 'settings_changed_at'");
  EXPECT_EQ(call("screener_decide", Json{{"address", "Quiet@Sender.Example"}, {"allow", false}}),
            (Json{{"allowed", false}}));
  EXPECT_EQ(get_setting(desk_.store(), "block:quiet@sender.example"), "on");
  EXPECT_TRUE(get_setting(desk_.store(), "settings_changed_at").has_value());

  // Once trimmed, both addresses are empty. One is sent as an allow and the other as a block, so
  // neither path may accept a blank sender.
  for (const Json& args : {Json{{"address", " "}, {"allow", true}}, Json{{"address", ""}, {"allow", false}}}) {
    auto refused = desk_.call("screener_decide", args);
    ASSERT_FALSE(refused) << args.dump();
    EXPECT_EQ(refused.error().message(), "Bad request.");
  }
}

}  // namespace
}  // namespace velmio
