// Recurring payments on a real store: the candidate query's 400-day boundary, folders and
// duplicates, the subject filter, bodies read in batches (HTML through its visible text) and then
// from the cache, a query failing when prepared or while stepped as an error, and the layer's
// changes: a damaged row kept aside, two changes at once both kept.
#include <gtest/gtest.h>

#include <thread>

#include "classify/derived.h"
#include "store/bodies.h"
#include "store/subscriptions.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::ok;
using testing::put_setting;
using testing::sql;

constexpr std::int64_t kNow = 1'780'000'000;
constexpr std::int64_t kWindow = 34'560'000;

struct SubscriptionsStoreTest : testing::StoreTest {
  std::int64_t one = add_account(store, "one@example.com");
  std::int64_t two = add_account(store, "two@example.com");
  std::int64_t inbox = add_folder(store, one, "INBOX", "inbox");
  std::int64_t archive = add_folder(store, one, "Archive", "archive");
  std::int64_t inbox_two = add_folder(store, two, "INBOX", "inbox");
  std::uint32_t uid = 1;

  std::int64_t message(std::int64_t folder, std::string subject, std::int64_t date,
                       std::optional<std::string> rfc_id = std::nullopt) {
    return add_message(store, {.folder_id = folder, .uid = uid++, .rfc_id = std::move(rfc_id),
                               .subject = std::move(subject), .from_name = "Acme",
                               .from_addr = "billing@acme.example", .date = date, .snippet = "the snippet"});
  }
  void body(std::int64_t id, std::optional<std::string> text, std::optional<std::string> html) {
    Body b;
    b.text = std::move(text);
    b.html = std::move(html);
    ASSERT_TRUE(store::save_body(store, id, b, derived::of_body(b)));
  }
  std::vector<std::string> subjects() {
    std::vector<std::string> out;
    for (const auto& m : ok(store::subscription_mail(store, kNow))) out.push_back(m.subject);
    return out;
  }
};

TEST_F(SubscriptionsStoreTest, CandidatesByDateFolderDuplicateAndSubject) {
  message(inbox, "Receipt at the boundary", kNow - kWindow);
  message(inbox, "Receipt a second later", kNow - kWindow + 1);
  message(inbox, "Your receipt", kNow - 100, "<same@x>");
  message(archive, "Your receipt", kNow - 100, "<same@x>");
  message(inbox_two, "Your receipt", kNow - 100, "<same@x>");
  for (const char* role : {"trash", "junk", "drafts", "sent"}) {
    message(add_folder(store, one, role, role), std::string("Receipt in ") + role, kNow - 50);
  }
  const std::int64_t draft = message(inbox, "Receipt draft", kNow - 40);
  sql(store, "UPDATE messages SET is_draft = 1 WHERE id = ?1", draft);
  // Purchase mail without a kept phrase is dropped; a subject that sells is dropped too.
  const std::int64_t order = message(inbox, "Order confirmation", kNow - 30);
  sql(store, "UPDATE messages SET purchase = 1 WHERE id = ?1", order);
  message(inbox, "Receipt: 20% off your next month", kNow - 20);
  message(inbox, "Wholesale invoice", kNow - 10);

  EXPECT_EQ(subjects(), (std::vector<std::string>{"Receipt a second later", "Your receipt", "Your receipt",
                                                  "Wholesale invoice"}));
}

TEST_F(SubscriptionsStoreTest, TextsFromBodiesInBatchesThenFromTheCache) {
  const std::int64_t html_only = message(inbox, "Your receipt html", kNow - 5000);
  body(html_only, "   \n", "<p>Thanks for your <b>subscription</b></p><script>hidden()</script>");
  const std::int64_t long_text = message(inbox, "Your receipt long", kNow - 4000);
  body(long_text, std::string(10'000, 'x'), std::nullopt);
  message(inbox, "Your receipt no body", kNow - 3000);
  for (int i = 0; i < 1'197; ++i) {
    body(message(inbox, "Your receipt " + std::to_string(i), kNow - 2000 + i), "text " + std::to_string(i),
         std::nullopt);
  }

  const std::uint64_t before = store::subscription_body_queries();
  const auto mails = ok(store::subscription_mail(store, kNow));
  EXPECT_EQ(store::subscription_body_queries() - before, 3u);  // 1,200 ids: 500, 500, 200
  ASSERT_EQ(mails.size(), 1'200u);
  EXPECT_EQ(mails[0].text, "Thanks for your subscription");
  EXPECT_EQ(mails[1].text, std::string(8'000, 'x'));
  EXPECT_EQ(mails[2].text, "the snippet");
  EXPECT_EQ(mails[3].text, "text 0");

  // The second call reads no body but the one that has none.
  const auto again = ok(store::subscription_mail(store, kNow));
  EXPECT_EQ(store::subscription_body_queries() - before, 4u);
  EXPECT_EQ(again[0].text, mails[0].text);
}

TEST_F(SubscriptionsStoreTest, AFailingQueryIsAnErrorNotAShorterList) {
  message(inbox, "Your receipt", kNow - 100);
  sql(store, "ALTER TABLE messages RENAME COLUMN unsubscribe TO unsubscribe_gone");
  const auto r = store::subscription_mail(store, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Db);
}

TEST_F(SubscriptionsStoreTest, AQueryFailingWhileSteppingIsAnErrorNotAShorterList) {
  message(inbox, "Your receipt", kNow - 300);
  message(inbox, "Your receipt that breaks", kNow - 200);
  message(inbox, "Your receipt after it", kNow - 100);
  // The query prepares as always; working out one row's snippet fails (malformed JSON), so the
  // failure comes from a step, not from preparing.
  sql(store, "ALTER TABLE messages RENAME TO messages_kept");
  sql(store,
      "CREATE VIEW messages AS SELECT id, account_id, folder_id, rfc_id, subject, from_name, from_addr, date,"
      " CASE WHEN subject = 'Your receipt that breaks' THEN json('{') ELSE snippet END AS snippet,"
      " category, unsubscribe, is_draft, purchase FROM messages_kept");
  const auto r = store::subscription_mail(store, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Db);
  EXPECT_NE(r.error().message().find("malformed JSON"), std::string::npos) << r.error().message();
  // The table back, for the fixture's checks of the store at the end.
  sql(store, "DROP VIEW messages");
  sql(store, "ALTER TABLE messages_kept RENAME TO messages");
}

TEST_F(SubscriptionsStoreTest, WorkedOutWithTheLayer) {
  for (int month = 0; month < 3; ++month) {
    body(message(inbox, "Your receipt", kNow - (3 - month) * 30 * 86'400),
         "Your monthly subscription. Total: $9.99", std::nullopt);
  }
  ASSERT_TRUE(store::add_subscription(store, "Gym", 30, "eur", subscriptions::Period::Month, std::nullopt));
  auto list = ok(store::subscriptions(store, kNow));
  ASSERT_EQ(list.items.size(), 2u);
  const std::string key = list.items[0].manual ? list.items[1].key : list.items[0].key;
  EXPECT_EQ(key, std::to_string(one) + ":acme.example");

  subscriptions::Change hide;
  hide.hidden = true;
  ASSERT_TRUE(store::edit_subscription(store, key, hide));
  list = ok(store::subscriptions(store, kNow));
  ASSERT_EQ(list.items.size(), 1u);
  ASSERT_EQ(list.hidden.size(), 1u);
  EXPECT_TRUE(list.hidden[0].edited);
}

TEST_F(SubscriptionsStoreTest, LayerChanges) {
  // Refusals read and write nothing.
  put_setting(store, "subscriptions", R"({"manual":[]})");
  EXPECT_EQ(store::add_subscription(store, " ", 5, "EUR", subscriptions::Period::Month, std::nullopt).error().text(),
            "Add a name and a price.");
  subscriptions::Change far;
  far.next = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(store::edit_subscription(store, "k", far).error().text(), "Bad request.");
  EXPECT_EQ(get_setting(store, "subscriptions"), R"({"manual":[]})");

  // A damaged row reads as empty and is kept aside before the first write over it.
  const std::string damaged =
      R"({"manual":[{"key":"manual:0000000000000001","name":"Gym","amount":30,"currency":"EUR","period":"fortnight"}]})";
  put_setting(store, "subscriptions", damaged);
  EXPECT_EQ(ok(store::saved_subscriptions(store)), subscriptions::Saved{});
  ASSERT_TRUE(store::remove_subscription(store, "x"));
  EXPECT_EQ(get_setting(store, "subscriptions"), R"({"edits":{},"manual":[]})");
  EXPECT_EQ(testing::sql_value<std::string>(
                store, "SELECT value FROM settings WHERE key LIKE 'subscriptions.unreadable-%'"),
            damaged);

  // Two threads adding at once: every entry kept.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(store::add_subscription(store, "Gym", 30, "EUR", subscriptions::Period::Month, std::nullopt));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok(store::saved_subscriptions(store)).manual.size(), 40u);
}

}  // namespace
}  // namespace velmio
