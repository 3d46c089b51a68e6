// The rule-mail query: one message as the rule matcher and the AI filters see it, read from rows
// written directly, and which messages each fixed condition gives in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/rules.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;

// Writes rows straight into a store, reads them back through store::rule_mail_existing and
// store::rule_mail_where, and compares the fields or the order of the results. Each test starts
// with one account that has an inbox and an archive, and the store's invariants are checked once
// it is over. A row from mail() carries its uid in the subject, which subjects() reads back in
// lower case: uid 3 comes out as "s3", so a list of subjects shows which messages were taken and
// in what order.
class RuleMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_ = add_account(store_);
    inbox_ = add_folder(store_, account_, "INBOX", "inbox");
    other_ = add_folder(store_, account_, "Archive", "archive");
  }
  void TearDown() override { testing::expect_invariants(store_); }
  // Returns the id of the new row, for later statements on it. Unless told otherwise a row counts
  // as done with the rules, so a test has to ask for one that waits.
  std::int64_t mail(std::int64_t folder, std::uint32_t uid, std::int64_t date, bool rule_done = true) {
    MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.date = date;
    m.rule_done = rule_done;
    m.subject = "S" + std::to_string(uid);
    return add_message(store_, m);
  }
  // Always asks for the first account, so mail of another one appearing in the list is a failure.
  std::vector<std::string> subjects(store::RuleMailOf which, std::int64_t limit) {
    std::vector<std::string> out;
    for (const RuleMail& m : ok(store::rule_mail_where(store_, which, account_, limit))) out.push_back(m.subject);
    return out;
  }

  Store store_ = testing::open_store();
  std::int64_t account_ = 0, inbox_ = 0, other_ = 0;
};

TEST_F(RuleMailTest, ARowReadsAsTheMatcherSeesIt) {
  const std::int64_t id = add_message(store_, MessageRow{.folder_id = inbox_,
                                                          .rfc_id = "Key@Example.com",
                                                          .thread_id = "T9",
                                                          .subject = "Your RECEIPT",
                                                          .from_name = "Ann ÄNGSTRÖM",
                                                          .from_addr = "Ann@Example.com",
                                                          .date = 1234,
                                                          .size = 4321,
                                                          .body_tries = 2,
                                                          .snippet = "Snippet TEXT"});
  // Written by SQL afterwards, replacing the lists add_message stored. The second address has an
  // empty name, and name and address are joined by a blank, which is why two blanks follow the
  // comma in the expected text.
  sql(store_, "UPDATE messages SET to_json = ?2, cc_json = ?3 WHERE id = ?1", id,
      R"([{"name":"Bob \"B\"","address":"Bob@Example.com"}])", R"([{"name":"","address":"c@x.example"}])");
  // Older than the first message (1000 against 1234), so it comes second in the newest-first rows.
  const std::int64_t bare = mail(inbox_, 2, 1000);
  sql(store_, "UPDATE messages SET to_json = 'not json', cc_json = '[]' WHERE id = ?1", bare);

  auto rows = ok(store::rule_mail_existing(store_, account_, 30));
  ASSERT_EQ(rows.size(), 2u);
  const RuleMail& r = rows[0];
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.account_id, account_);
  EXPECT_EQ(r.folder_id, inbox_);
  EXPECT_EQ(r.thread_id, "T9");
  EXPECT_EQ(r.from, "ann ängström ann@example.com");
  EXPECT_EQ(r.to, "bob \"b\" bob@example.com,  c@x.example");
  EXPECT_EQ(r.subject, "your receipt");
  EXPECT_EQ(r.text, "snippet text");
  EXPECT_FALSE(r.has_attachment);
  EXPECT_FALSE(r.has_body);
  EXPECT_EQ(r.date, 1234);
  // The key keeps its capitals while the texts to match are lower-cased; a message without an
  // rfc_id gets "#" and its row id instead.
  EXPECT_EQ(r.key, "Key@Example.com");
  EXPECT_EQ(r.size, 4321u);
  EXPECT_EQ(r.body_tries, 2);
  EXPECT_EQ(rows[1].to, "") << "a list that does not read adds nothing";
  EXPECT_EQ(rows[1].key, "#" + std::to_string(bare));

  // With a body: its text (when it has one) and whether an attachment is not inline.
  sql(store_, "INSERT INTO bodies (message_id, text, attachments_json) VALUES (?1, 'Body TEXT', ?2)", id,
      R"([{"name":"a.pdf","inline":false}])");
  sql(store_, "INSERT INTO bodies (message_id, text, attachments_json) VALUES (?1, NULL, ?2)", bare,
      R"([{"name":"logo.png","inline":true}])");
  // Read again because the first result holds values taken before the bodies were there.
  rows = ok(store::rule_mail_existing(store_, account_, 30));
  EXPECT_EQ(rows[0].text, "body text");
  EXPECT_TRUE(rows[0].has_attachment);
  EXPECT_TRUE(rows[0].has_body);
  EXPECT_EQ(rows[1].text, "") << "the snippet while the body has no text";
  EXPECT_FALSE(rows[1].has_attachment);
  EXPECT_TRUE(rows[1].has_body);
}

TEST_F(RuleMailTest, EachConditionTakesItsInboxMailInItsOrderUpToTheLimit) {
  mail(inbox_, 1, 300);
  mail(inbox_, 2, 100, false);
  mail(inbox_, 3, 200, false);
  // The newest mail and still waiting, so it would show in both lists if the folder were not
  // looked at.
  mail(other_, 4, 400, false);
  const std::int64_t elsewhere = add_account(store_, "two@example.com");
  MessageRow m;
  m.folder_id = add_folder(store_, elsewhere, "INBOX", "inbox");
  m.subject = "theirs";
  add_message(store_, m);

  EXPECT_EQ(subjects(store::RuleMailOf::Newest, 30), (std::vector<std::string>{"s1", "s3", "s2"}));
  EXPECT_EQ(subjects(store::RuleMailOf::Newest, 2), (std::vector<std::string>{"s1", "s3"}));
  // Waiting mail comes oldest first (100, then 200), the reverse of Newest.
  EXPECT_EQ(subjects(store::RuleMailOf::Waiting, 30), (std::vector<std::string>{"s2", "s3"}));
  // SQLite takes a negative LIMIT as no limit at all; here it has to give nothing.
  EXPECT_TRUE(subjects(store::RuleMailOf::Newest, -1).empty());
}

}  // namespace
}  // namespace velmio
