// The store's side of the "needs you" priority: the waiting mail the rules read, decisions and
// their changes, quieting a stranger's earlier asks, the AI check's verdicts, a sender's mail
// opened again, the user's group for a conversation against the needs-you count, alert facts,
// style samples, and purchase marks in batches.
#include "store/priority.h"

#include <gtest/gtest.h>

#include "store/purchases.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::kDay;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Every test starts with one account holding an inbox and a sent folder. Ages are counted back
// from the fixed now_, so the day limits checked below can be exact to the second.
class PriorityStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    account_ = add_account(store);
    inbox_ = add_folder(store, account_, "INBOX", "inbox");
    sent_ = add_folder(store, account_, "Sent", "sent");
  }
  // A message `age` seconds before now_ in `folder`, with a spam verdict unless told otherwise.
  std::int64_t message(std::uint32_t uid, std::int64_t age, std::string thread = "t1",
                       std::string from = "ann@example.org", std::int64_t folder = 0, bool verdict = true) {
    MessageRow m;
    // A default argument cannot name a non-static member, so 0 stands for the inbox here.
    m.folder_id = folder == 0 ? inbox_ : folder;
    m.uid = uid;
    m.rfc_id = "m" + std::to_string(uid) + "@example.org";
    m.thread_id = std::move(thread);
    m.from_addr = std::move(from);
    m.date = now_ - age;
    m.snippet = "snippet " + std::to_string(uid);
    const std::int64_t id = add_message(store, m);
    // Mail starts as not old, so whether it waits depends on its verdict row; a test that wants
    // old mail sets the flag afterwards.
    sql(store, "UPDATE messages SET old_mail = 0 WHERE id = ?1", id);
    if (verdict)
      sql(store, "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 0, 0, '[]' "
                 "FROM messages WHERE id = ?1", id);
    return id;
  }
  // Reads the decision back as "group|reason|unsure|done" with '-' for null, so "-|-|0|1" is mail
  // that is done without a group. COALESCE is needed because joining with a NULL in SQL makes the
  // whole text NULL.
  std::string group_of(std::int64_t id) {
    return sql_value<std::string>(store, "SELECT COALESCE(priority, '-') || '|' || COALESCE(priority_why, '-') || "
                                         "'|' || priority_unsure || '|' || priority_done FROM messages WHERE id = ?1",
                                  id);
  }

  const std::int64_t now_ = testing::kT0;
  std::int64_t account_ = 0;
  std::int64_t inbox_ = 0;
  std::int64_t sent_ = 0;
};

TEST_F(PriorityStoreTest, WaitingMailIsJudgedOrOldInboxMailNewestFirstWithItsConversationFlags) {
  const std::int64_t asked = message(1, 3 * kDay, "t1", "Ann@Example.org");
  message(2, 2 * kDay, "t1", "bob@example.org", sent_);
  const std::int64_t again = message(3, kDay, "t1", "ann@example.org");
  // The newest mail of all, yet it must stay out of the list: it has neither a verdict nor the old
  // flag. The next one lacks a verdict too, but its old flag lets it in.
  const std::int64_t unjudged = message(4, 60, "t2", "cy@example.org", inbox_, false);
  const std::int64_t old_unjudged = message(5, 120, "t3", "cy@example.org", inbox_, false);
  sql(store, "UPDATE messages SET old_mail = 1 WHERE id = ?1", old_unjudged);
  const std::int64_t aged = message(6, 61 * kDay, "t4");

  // This call also writes: it marks mail past 60 days as done, which is why the 61-day message
  // reads as done further down without any decision saved for it.
  const auto waiting = ok(store::mail_to_prioritise(store, account_, now_));
  std::vector<std::int64_t> ids;
  for (const auto& w : waiting) ids.push_back(w.id);
  // Newest first means ages of 120 seconds, one day and three days. The mail in the sent folder is
  // not listed itself; it only feeds the i_wrote flag.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{old_unjudged, again, asked})) << "no verdict, not old: it waits";
  EXPECT_TRUE(waiting[1].i_wrote && waiting[1].sender_before) << "sent before it; Ann wrote before, any case";
  // The flags look only backwards in time. The user's mail is two days old, so it precedes the
  // one-day-old message but not this three-day-old one, which opens the conversation.
  EXPECT_FALSE(waiting[2].i_wrote || waiting[2].sender_before);
  EXPECT_EQ(waiting[1].text, "snippet 3") << "no body: the snippet";
  EXPECT_EQ(group_of(aged), "-|-|0|1") << "older than 60 days: done without a group";
  EXPECT_EQ(group_of(unjudged), "-|-|0|0");

  // The done flag alone takes mail off the list; verdicts and old flags stay as they were.
  sql(store, "UPDATE messages SET priority_done = 1");
  EXPECT_TRUE(ok(store::mail_to_prioritise(store, account_, now_)).empty());
}

TEST_F(PriorityStoreTest, OnlyAChangedGroupCountsAndOldNoticesRetire) {
  const std::int64_t id = message(1, kDay);
  // The result tells whether an existing group was replaced. Going from no group to needs_you is
  // false, needs_you again is false, and needs_you to good_to_know is true.
  EXPECT_FALSE(ok(store::save_priority(store, id, "needs_you", "Asks you something", true))) << "first decision";
  EXPECT_EQ(group_of(id), "needs_you|Asks you something|1|1");
  EXPECT_FALSE(ok(store::save_priority(store, id, "needs_you", std::nullopt, false))) << "same group";
  EXPECT_TRUE(ok(store::save_priority(store, id, "good_to_know", std::nullopt, false)));

  const std::int64_t notice = message(2, 3 * kDay);
  // One second short of three days. With the notice at exactly three days, the pair pins the
  // limit: a notice retires once its age reaches three days, not only after it.
  const std::int64_t fresh = message(3, 3 * kDay - 1);
  // Written straight to the columns, so priority_done stays 0, and retiring a notice leaves it at
  // 0 while it clears the reason.
  sql(store, "UPDATE messages SET priority = 'needs_you', priority_why = 'May need action' WHERE id IN (?1, ?2)",
      notice, fresh);
  EXPECT_EQ(ok(store::retire_old_notices(store, account_, now_)), 1);
  EXPECT_EQ(group_of(notice), "good_to_know|-|0|0");
  EXPECT_EQ(group_of(fresh), "needs_you|May need action|0|0");
}

TEST_F(PriorityStoreTest, QuietingEarlierPitchesKeepsOtherReasonsSendersAndConversations) {
  const std::int64_t asks = message(1, 5 * kDay, "t1", "Ann@example.org");
  const std::int64_t ai = message(2, 4 * kDay, "t1", "ann@example.org");
  const std::int64_t chosen = message(3, 3 * kDay, "t1", "ann@example.org");
  const std::int64_t other_sender = message(4, 3 * kDay, "t1", "bob@example.org");
  const std::int64_t other_thread = message(5, 3 * kDay, "t2", "ann@example.org");
  const std::int64_t latest = message(6, kDay, "t1", "ann@example.org");
  // All six start alike, so each differs from the first in just one or two points. The unsure flag
  // is set to show that quieting resets it as well.
  sql(store, "UPDATE messages SET priority = 'needs_you', priority_why = 'Asks you something', priority_unsure = 1");
  sql(store, "UPDATE messages SET priority_why = 'AI thinks this needs you' WHERE id = ?1", ai);
  sql(store, "UPDATE messages SET priority_why = 'You chose this for this sender' WHERE id = ?1", chosen);
  // Two are quieted: the rule's reason, despite the capital A in the address, and the AI's reason.
  // The user's own choice, another sender, another conversation and the latest mail itself keep
  // their group.
  EXPECT_EQ(ok(store::quiet_earlier_pitches(store, latest)), 2);
  EXPECT_EQ(group_of(asks), "good_to_know|-|0|0");
  EXPECT_EQ(group_of(ai), "good_to_know|-|0|0");
  for (std::int64_t kept : {chosen, other_sender, other_thread, latest}) EXPECT_EQ(group_of(kept).substr(0, 9), "needs_you");
}

TEST_F(PriorityStoreTest, TheAiVerdictKeepsOrRaisesTheGroupAndAlwaysStoresLineAndDue) {
  struct Case {
    const char* name;
    const char* stored;  // group, or null
    std::optional<std::string> group;
    const char* want;
  };
  // Each case starts with the reason 'rule' and unsure 1, and the wanted text is
  // "group|reason|unsure". The closing 0 shows that a verdict settles the doubt even when it
  // leaves the group alone; the AI's own reason appears only when good_to_know is raised.
  const Case cases[] = {
      {"rest keeps the group", "good_to_know", "rest", "good_to_know|rule|0"},
      {"none keeps the group", "needs_you", std::nullopt, "needs_you|rule|0"},
      {"needs_you over good_to_know", "good_to_know", "needs_you", "needs_you|AI thinks this needs you|0"},
      {"needs_you over no group keeps the reason", nullptr, "needs_you", "needs_you|rule|0"},
      {"needs_you over needs_you keeps the reason", "needs_you", "needs_you", "needs_you|rule|0"},
      {"good_to_know clears the reason", "needs_you", "good_to_know", "good_to_know|-|0"},
  };
  std::uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = message(uid++, kDay);
    // A std::string must not be built from a null pointer, so a case without a stored group is
    // passed as an empty optional and becomes NULL.
    sql(store, "UPDATE messages SET priority = ?2, priority_why = 'rule', priority_unsure = 1 WHERE id = ?1", id,
        c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
    ASSERT_TRUE(store::save_ai_priority(store, id, c.group, "Pay the bill", now_ + kDay));
    EXPECT_EQ(sql_value<std::string>(store, "SELECT COALESCE(priority, '-') || '|' || COALESCE(priority_why, '-') "
                                            "|| '|' || priority_unsure FROM messages WHERE id = ?1", id),
              c.want);
    EXPECT_EQ(sql_value<std::string>(store, "SELECT ai_line FROM messages WHERE id = ?1", id), "Pay the bill");
    EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT due_at FROM messages WHERE id = ?1", id), now_ + kDay);
  }
  // The six cases used uids 1 to 6, so this message gets 7. An empty line reads back as NULL
  // rather than as empty text, and so does an absent due time.
  const std::int64_t id = message(uid, kDay);
  ASSERT_TRUE(store::save_ai_priority(store, id, std::nullopt, "", std::nullopt));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT ai_line IS NULL AND due_at IS NULL FROM messages WHERE id = ?1", id),
            1);
}

TEST_F(PriorityStoreTest, ASendersMailOpensAgainWhateverTheCaseOfItsLetters) {
  // The accented capital matters: SQLite's built-in lower() folds only ASCII letters by default,
  // so matching this address to its lower-case form takes wider case folding.
  const std::int64_t accented = message(1, kDay, "t1", "\u00c9lodie@Example.org");
  const std::int64_t lower = message(2, kDay, "t2", "\u00e9lodie@example.org");
  const std::int64_t old = message(3, 61 * kDay, "t3", "\u00e9lodie@example.org");
  const std::int64_t other = message(4, kDay, "t4", "ann@example.org");
  sql(store, "UPDATE messages SET priority_done = 1");
  // The second argument is the earliest date to reopen. Of the sender's three messages, the
  // 61-day-old one lies before it and stays done, which leaves two.
  EXPECT_EQ(ok(store::reopen_sender(store, "\u00e9lodie@example.org", now_ - 60 * kDay)), 2);
  EXPECT_EQ(group_of(accented), "-|-|0|0");
  EXPECT_EQ(group_of(lower), "-|-|0|0");
  EXPECT_EQ(group_of(old), "-|-|0|1");
  EXPECT_EQ(group_of(other), "-|-|0|1");
}

TEST_F(PriorityStoreTest, AGoodToKnowChoiceHoldsUntilNewerNeedsYouMail) {
  // The conversation rule counts against the real clock: mail of the last few days.
  const std::int64_t real_now = store::now_seconds();
  // Dates are passed in whole because message() counts from the fixed now_, which this rule does
  // not use. Each mail is marked needs_you, the sent one included, so the counts below turn on
  // dates, folders and the user's choice.
  auto add = [&](std::uint32_t uid, std::int64_t date, std::int64_t folder) {
    MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.thread_id = "t";
    m.date = date;
    const std::int64_t id = add_message(store, m);
    sql(store, "UPDATE messages SET priority = 'needs_you', priority_why = 'Asks you something' WHERE id = ?1", id);
    return id;
  };
  add(1, real_now - 2 * kDay, inbox_);
  auto count = [&] { return ok(store::needs_you_count(store, inbox_, false)); };
  EXPECT_EQ(count(), 1);
  // The mark exists before the choice is made, so setting the group has to update this row and
  // clear its returned state.
  sql(store, "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, 't', ?2)", account_, real_now);

  ASSERT_TRUE(store::set_thread_priority(store, account_, "t", "good_to_know"));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT returned_at IS NULL FROM thread_marks WHERE thread_id = 't'"), 1)
      << "good_to_know clears the returned state";
  // The choice covers mail up to the newest message at that moment, here two days old. The one
  // added next is a day old, so it falls outside and the conversation counts again.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT priority_upto FROM thread_marks WHERE thread_id = 't'"),
            real_now - 2 * kDay);

  add(2, real_now - kDay, inbox_);
  EXPECT_EQ(count(), 1) << "newer needs-you mail than the choice";
  add(3, real_now - 60, sent_);
  EXPECT_EQ(count(), 0) << "the user answered since";

  // An explicit needs_you counts even though the user's own mail is the latest in the
  // conversation.
  ASSERT_TRUE(store::set_thread_priority(store, account_, "t", "needs_you"));
  EXPECT_EQ(count(), 1);
  ASSERT_TRUE(store::set_thread_priority(store, account_, "t", std::nullopt));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT priority IS NULL FROM thread_marks WHERE thread_id = 't'"), 1);

  // "rest" is a valid AI verdict but not a group the user can choose.
  EXPECT_EQ(store::set_thread_priority(store, account_, "t", "rest").error().message(), "Bad request.");
  ASSERT_TRUE(store::set_thread_priority(store, account_, "empty", "good_to_know"));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT priority_upto FROM thread_marks WHERE thread_id = 'empty'"), 0)
      << "a conversation without messages holds from 0";
  EXPECT_FALSE(store::set_thread_priority(store, account_, "msg:999", "needs_you"));
}

TEST_F(PriorityStoreTest, AlertFactsByMessageId) {
  const std::int64_t id = message(1, kDay);
  sql(store, "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", id);
  EXPECT_TRUE(ok(store::is_needs_you(store, account_, "m1@example.org")));
  // The same message id under another account does not match, and an unknown id is a plain false
  // rather than an error.
  EXPECT_FALSE(ok(store::is_needs_you(store, account_ + 1, "m1@example.org")));
  EXPECT_FALSE(ok(store::is_needs_you(store, account_, "missing@example.org")));
  EXPECT_EQ(store::preview_of(store, account_, "m1@example.org"), "snippet 1");
  EXPECT_EQ(store::preview_of(store, account_, "missing@example.org"), "");
  // Renaming the column makes the preview's query fail. The preview comes back as bare text with
  // no error beside it, so the caller sees only an empty string.
  sql(store, "ALTER TABLE messages RENAME COLUMN snippet TO snippet_gone");
  EXPECT_EQ(store::preview_of(store, account_, "m1@example.org"), "") << "a failure is an empty preview";
  sql(store, "ALTER TABLE messages RENAME COLUMN snippet_gone TO snippet");
}

TEST_F(PriorityStoreTest, StyleSamplesAreTheNewPartOfSentMailOutsideSkippedFoldersAndNotEncrypted) {
  const std::int64_t private_sent = add_folder(store, account_, "Private/Sent", "sent");
  auto sent = [&](std::uint32_t uid, std::int64_t age, std::int64_t folder, std::string text,
                  std::optional<std::string> pgp = std::nullopt) {
    const std::int64_t id = message(uid, age, "s" + std::to_string(uid), "me@example.com", folder);
    sql(store, "INSERT INTO bodies (message_id, text, attachments_json, pgp_json) VALUES (?1, ?2, '[]', ?3)", id, text,
        pgp);
  };
  sent(1, 5 * kDay, sent_, "Oldest");
  // Long enough to show the cut: the quoted line goes first, then the 500 characters are shortened
  // to 400.
  sent(2, 4 * kDay, sent_, std::string(500, 'x') + "\n> quoted");
  sent(3, 3 * kDay, private_sent, "Private");
  sent(4, 2 * kDay, sent_, "Secret", R"({"encrypted":true,"signed":false})");
  sent(5, kDay, sent_, "Sure, Friday works.\n\nOn Mon, Ann wrote:\n> Friday?");
  sent(6, 60, sent_, "> only a quote");

  // Going from the newest: the quote-only mail leaves nothing, "Sure, Friday works." is the first
  // sample, the encrypted and private ones are passed over, and the long one is second. The limit
  // of 2 is then met, so "Oldest" is not reached.
  const auto samples = ok(store::how_they_write_where(store, account_, 2, {"Private/Sent"}));
  EXPECT_EQ(samples, (std::vector<std::string>{"Sure, Friday works.", std::string(400, 'x')}));
  EXPECT_EQ(ok(store::how_they_write_where(store, account_, 1, {})), (std::vector<std::string>{"Sure, Friday works."}))
      << "the empty sample is skipped";
  EXPECT_EQ(ok(store::how_they_write_where(store, account_, 10, {"\xff"})).size(), 4u)
      << "an unwritable path skips nothing; the encrypted body and the quote-only one stay out";
}

TEST_F(PriorityStoreTest, PurchasesAreMarkedInBatchesOfTwoThousandUpToTwentyThousandACall) {
  // Uids run from 1 to 25,000 and every even one has the receipt subject, which gives the 12,500
  // purchases summed below.
  sql(store,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
      "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, cc_json, "
      "date, seen, flagged, size) SELECT ?1, ?2, i, 't', CASE WHEN i % 2 = 0 THEN 'Your receipt' ELSE 'Hello' END, "
      "'Shop', 'shop@example.org', '[]', '[]', i, 1, 0, 1 FROM n",
      account_, inbox_);
  // NULL means not sorted yet; sorting writes 0 or 1, so a sorted message is not picked up again.
  sql(store, "UPDATE messages SET purchase = NULL");
  auto is_purchase = [](std::string_view subject, std::string_view) { return subject == "Your receipt"; };
  EXPECT_EQ(ok(store::sort_purchases(store, is_purchase)), 20'000);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages WHERE purchase IS NULL"), 5'000);
  EXPECT_EQ(ok(store::sort_purchases(store, is_purchase)), 5'000);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT SUM(purchase) FROM messages"), 12'500);
  EXPECT_EQ(ok(store::sort_purchases(store, is_purchase)), 0);

  // A batch that fails is rolled back; the batches before it stay marked.
  sql(store, "UPDATE messages SET purchase = NULL");
  // Created after the reset above, which it would otherwise refuse too. Uid 3000 falls in the
  // second batch of 2,000. ABORT undoes only the failing statement, so a count of exactly 2,000
  // shows that the batch's own transaction took back the rest.
  sql(store, "CREATE TRIGGER no_marks BEFORE UPDATE OF purchase ON messages WHEN new.uid = 3000 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store::sort_purchases(store, is_purchase));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages WHERE purchase IS NOT NULL"), 2'000)
      << "the first batch stays, the second is rolled back whole";
  sql(store, "DROP TRIGGER no_marks");
}

}  // namespace
}  // namespace velmio
