// The rule step end to end through Engine::call against a throw-away Dovecot (started here): a
// saved rule files new mail on the server before the inbox ever lists it, mail without rules shows
// at once, a rule whose folder vanished from the server says so in the sync's problems, and
// applying a rule now moves the mail already there.
#include <gtest/gtest.h>

#include "actions/actions_desk.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

using testing::ActionsDesk;
using testing::sql_value;
using Box = ActionsDesk::Box;

std::string letter(std::string_view id, std::string_view from, std::string_view subject) {
  return "From: " + std::string(from) + "\r\nTo: me@example.test\r\nSubject: " + std::string(subject) +
         "\r\nMessage-ID: <" + std::string(id) + ">\r\nDate: " + testing::rfc_date(sync::now() - 60) +
         "\r\n\r\nPlease find the amount due attached.\r\n";
}

class RulesPeer : public testing::DovecotSuite<RulesPeer> {
 public:
  static constexpr int kUsers = 4;

 protected:
  ActionsDesk desk_{*server_};

  Box account() {
    auto [user, password] = next_user();
    server_->add_folder(user, "Receipts");
    return desk_.add(user, password);
  }
  Json sync(const Box& b) {
    auto r = desk_.call("sync_account", Json{{"account_id", b.id}, {"quiet_now", true}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }
  Json save_rule(std::string_view sentence) {
    auto understood = desk_.call("rule_understand", Json{{"sentence", sentence}});
    EXPECT_TRUE(understood) << understood.error().message();
    auto saved = desk_.call("rule_save", Json{{"rule", (*understood)["rule"]}});
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? *saved : Json();
  }
  // Inbox mail still waiting for the rules (only the inbox passes them).
  std::int64_t waiting(const Box& b) {
    return sql_value<std::int64_t>(desk_.store(),
                                   "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
                                   "WHERE m.account_id = ?1 AND f.role = 'inbox' AND m.rule_done = 0",
                                   b.id);
  }
};

TEST_F(RulesPeer, NewMailIsFiledBeforeItShowsAndMailWithoutRulesShowsAtOnce) {
  const Box a = account();
  desk_.sync(a);  // the folders are known, so the rule's folder can be checked
  desk_.deliver(a, "INBOX", letter("plain@x", "Bob <bob@example.test>", "Lunch"));
  Json first = sync(a);
  // No rule acted: the one message counted is the spam pass's verdict on it.
  EXPECT_EQ(first.value("filtered", -1), 1) << first.dump();
  EXPECT_EQ(desk_.local_ids(a, "INBOX"), "plain@x") << "no rules: listed at once";
  EXPECT_EQ(waiting(a), 0);

  save_rule("Move invoices from Acme to Receipts");
  desk_.deliver(a, "INBOX", letter("inv@x", "Acme Billing <billing@acme.test>", "Your invoices for March"));
  Json second = sync(a);
  EXPECT_EQ(second.value("filtered", -1), 1) << second.dump();
  EXPECT_TRUE(second.value("errors", Json::array()).empty()) << second.dump();
  EXPECT_EQ(desk_.server(a, "INBOX").count("inv@x"), 0u);
  EXPECT_EQ(desk_.server(a, "Receipts").count("inv@x"), 1u);
  EXPECT_EQ(desk_.local_ids(a, "INBOX"), "plain@x");
  EXPECT_EQ(waiting(a), 0);
}

TEST_F(RulesPeer, ARuleWhoseFolderIsGoneFromTheServerSaysSoAndFinishesTheMail) {
  const Box a = account();
  desk_.sync(a);
  save_rule("Move invoices from Acme to Receipts");
  server_->doveadm("mailbox delete -u " + a.user + " Receipts");
  desk_.deliver(a, "INBOX", letter("inv@x", "Acme Billing <billing@acme.test>", "Your invoices for March"));
  Json r = sync(a);
  const Json errors = r.value("errors", Json::array());
  ASSERT_FALSE(errors.empty()) << r.dump();
  EXPECT_EQ(waiting(a), 0) << "finished, not retried for ever";
  EXPECT_EQ(desk_.server(a, "INBOX").count("inv@x"), 1u);
}

TEST_F(RulesPeer, ApplyNowMovesTheMailAlreadyThere) {
  const Box a = account();
  for (const char* id : {"i1@x", "i2@x"})
    desk_.deliver(a, "INBOX", letter(id, "Acme Billing <billing@acme.test>", "Your invoices"));
  desk_.deliver(a, "INBOX", letter("other@x", "Bob <bob@example.test>", "Lunch"));
  desk_.sync(a);
  const Json rule = save_rule("Move invoices from Acme to Receipts");

  auto preview = desk_.call("rule_preview", Json{{"rule", rule}});
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ((*preview)["count"], 2);
  auto applied = desk_.call("rule_apply_now", Json{{"id", rule["id"]}});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, (Json{{"done", 2}}));
  EXPECT_EQ(desk_.server(a, "Receipts").size(), 2u);
  EXPECT_EQ(desk_.local_ids(a, "INBOX"), "other@x");
  auto again = desk_.call("rule_apply_now", Json{{"id", rule["id"]}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, (Json{{"done", 0}}));
}

}  // namespace
}  // namespace velmio
