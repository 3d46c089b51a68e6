// The spam word model as the new-mail pass uses it: when it gives an opinion and what it says,
// and its training from junk and clean inbox mail, on an in-memory store and through the folder
// sync against a throw-away Dovecot.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "newmail/word_model.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/spam.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/store_fixture.h"
#include "sync/sync.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

using Counts = std::pair<std::int64_t, std::int64_t>;

// A word with no row reads as {0, 0}, so a check for zero counts covers both a word that was never
// trained and one whose row holds zeros.
Counts counts_of(const Store& store, const std::string& word) {
  return testing::word_counts(store, word).value_or(Counts{0, 0});
}

class WordModel : public testing::StoreTest {
 protected:
  void SetUp() override {
    account = add_account(store);
    inbox = add_folder(store, account, "INBOX", "inbox");
    junk = add_folder(store, account, "Junk", "junk");
  }
  // The totals share the table with the words, under the key store::kTotalsWord. REPLACE lets a
  // test call this repeatedly on one store, and the last numbers win.
  void totals(std::int64_t spam, std::int64_t good) {
    sql(store, "INSERT OR REPLACE INTO spam_words (word, spam, good) VALUES (?1, ?2, ?3)", store::kTotalsWord, spam,
        good);
  }
  // A message with its subject and stored text, `age` seconds older than the newest.
  std::string put(std::int64_t folder, const std::string& subject, const std::string& text, std::int64_t age = 0) {
    MessageRow row;
    row.folder_id = folder;
    row.uid = ++uid;
    row.subject = subject;
    row.snippet = text;
    // A fixed base time keeps the order independent of the clock: a larger `age` gives a smaller
    // date and so an older message. Messages left at age 0 share one date.
    row.date = 1'767'225'600 - age;
    const auto id = add_message(store, row);
    // The key is returned instead of the row id because save_verdict and the spam_trained table
    // identify a message by it.
    return sql_value<std::string>(store, "SELECT message_key FROM messages WHERE id = ?1", id);
  }

  std::int64_t account = 0;
  std::int64_t inbox = 0;
  std::int64_t junk = 0;
  std::uint32_t uid = 0;
};

TEST_F(WordModel, OpinionOnlyOnceBothSidesHaveTwenty) {
  // These word counts stay the same for all the cases. What varies is the totals row and the text
  // being judged.
  sql(store, "INSERT INTO spam_words (word, spam, good) VALUES ('prize', 3, 0), ('lunch', 0, 4)");
  struct Case {
    const char* name;
    std::int64_t spam_total;
    std::int64_t good_total;
    std::string text;
    std::optional<double> want;
  };
  // The expected values fit a neutral 0.5 that weighs as much as one sighting. "prize", seen 3
  // times as spam and 0 as good, gives (0.5 + 3) / (1 + 3) = 0.875; "lunch", seen 4 times as good,
  // gives 0.5 / (1 + 4) = 0.1. Unknown words beside a known one do not pull the result back
  // towards 0.5.
  const Case cases[] = {
      {"no totals row", -1, -1, "Claim your prize", std::nullopt},
      {"19 spam", 19, 500, "Claim your prize", std::nullopt},
      {"19 good", 500, 19, "Claim your prize", std::nullopt},
      {"unknown words", 20, 20, "Hello there", 0.5},
      {"one known spam word", 100, 100, "Claim your PRIZE", 0.875},
      {"one known good word", 100, 100, "Lunch today?", 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative total skips the write. The cases share one store, so the one without a totals row
    // has to come first: after any call to totals() the row exists.
    if (c.spam_total >= 0) totals(c.spam_total, c.good_total);
    const auto got = ok(newmail::learned_opinion(store, c.text));
    // This has to be an ASSERT: if an opinion came back where none is wanted, going on would
    // dereference an empty c.want below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-12);
    }
  }
}

// Four situations meet here: junk mail needs no verdict to count as spam, inbox mail judged 0, 0
// counts as good, and inbox mail with a warning or with no verdict counts as neither.
TEST_F(WordModel, TrainsJunkAsSpamAndCleanInboxAsGoodOnce) {
  put(junk, "Cheap pills", "cheap offer");
  put(junk, "Prize", "claim now", 10);
  const auto clean = put(inbox, "Lunch", "see you at noon");
  ASSERT_TRUE(store::save_verdict(store, clean, 0, 0, {}));
  const auto warned = put(inbox, "Bank", "verify your account");
  ASSERT_TRUE(store::save_verdict(store, warned, 40, 1, {}));
  put(inbox, "Unjudged", "not checked yet");

  // The second run must add nothing. If it counted the same mail again, the totals would be {4, 2}
  // instead of {2, 1}.
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(newmail::train_from_mail(store, account));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{2, 1}));
  EXPECT_EQ(counts_of(store, "cheap"), (Counts{1, 0}));  // in the subject and the text: once
  EXPECT_EQ(counts_of(store, "claim"), (Counts{1, 0}));
  EXPECT_EQ(counts_of(store, "noon"), (Counts{0, 1}));
  EXPECT_EQ(counts_of(store, "verify"), (Counts{0, 0}));
  EXPECT_EQ(counts_of(store, "checked"), (Counts{0, 0}));

  // Judged clean later: trained on the next run.
  ASSERT_TRUE(store::save_verdict(store, warned, 0, 0, {}));
  ASSERT_TRUE(newmail::train_from_mail(store, account));
  // Being passed over while warned left no mark on the message, so the new verdict makes it
  // eligible. The good total goes from 1 to 2 and the spam total stays at 2.
  EXPECT_EQ(counts_of(store, "verify"), (Counts{0, 1}));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{2, 2}));
}

TEST_F(WordModel, TwoHundredOfEachKindAPassNewestFirst) {
  // The index doubles as the age, so word0 is in the newest message and word200 in the oldest.
  // Each text has a word of its own, which shows exactly which messages a pass took.
  for (int i = 0; i < 201; ++i) put(junk, "Offer " + std::to_string(i), "word" + std::to_string(i), i);
  ASSERT_TRUE(newmail::train_from_mail(store, account));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{200, 0}));
  EXPECT_EQ(counts_of(store, "word199"), (Counts{1, 0}));
  EXPECT_EQ(counts_of(store, "word200"), (Counts{0, 0}));  // the oldest waits for the next pass
  ASSERT_TRUE(newmail::train_from_mail(store, account));
  EXPECT_EQ(counts_of(store, "word200"), (Counts{1, 0}));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{201, 0}));
}

// A pass after a first sync trains a full batch of each kind: a commit per message wrote the
// words' pages again (and waited for the disk) every time.
TEST_F(WordModel, EachKindsBatchIsTrainedInOneCommit) {
  // Thirty of each kind stays below the 200 a pass takes, so a single run trains everything.
  for (int i = 0; i < 30; ++i) {
    put(junk, "Offer " + std::to_string(i), "cheap word" + std::to_string(i), i);
    const auto clean = put(inbox, "Lunch " + std::to_string(i), "noon talk" + std::to_string(i), i);
    ASSERT_TRUE(store::save_verdict(store, clean, 0, 0, {}));
  }
  // The ASSERT inside the lambda leaves just the lambda when it fails; the checks after it still
  // run.
  const int commits = testing::commits_during(store, [&] { ASSERT_TRUE(newmail::train_from_mail(store, account)); });
  EXPECT_EQ(commits, 2);  // the junk batch and the clean inbox batch
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{30, 30}));
  EXPECT_EQ(counts_of(store, "cheap"), (Counts{30, 0}));
  EXPECT_EQ(counts_of(store, "noon"), (Counts{0, 30}));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM spam_trained"), 60);
  // Trained once: a second run finds nothing and changes nothing.
  ASSERT_TRUE(newmail::train_from_mail(store, account));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{30, 30}));
}

TEST_F(WordModel, TheFirstStoreErrorEndsTheRunAndKeepsWhatWasTrained) {
  const auto newest = put(junk, "First", "alpha");
  const auto failing = put(junk, "Second", "bravo", 10);
  put(junk, "Third", "charlie", 20);
  const auto clean = put(inbox, "Clean", "delta");
  ASSERT_TRUE(store::save_verdict(store, clean, 0, 0, {}));
  // The trigger refuses the training record of the second message alone. Its key is pasted into
  // the SQL text because SQLite does not accept bound parameters inside a trigger.
  sql(store, "CREATE TRIGGER refuse BEFORE INSERT ON spam_trained WHEN NEW.message_key = '" + failing +
                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const auto trained = newmail::train_from_mail(store, account);
  ASSERT_FALSE(trained);
  EXPECT_EQ(trained.error().kind(), CoreError::Kind::Db) << trained.error().message();
  // Newest first means "alpha" was finished before the failure, and its counts survive although a
  // batch normally shares one commit.
  EXPECT_EQ(counts_of(store, "alpha"), (Counts{1, 0}));
  EXPECT_EQ(counts_of(store, "bravo"), (Counts{0, 0}));    // its transaction rolled back
  EXPECT_EQ(counts_of(store, "charlie"), (Counts{0, 0}));  // not reached
  // Junk is handled before the clean inbox mail, so an error in the junk batch also keeps this
  // message from being trained.
  EXPECT_EQ(counts_of(store, "delta"), (Counts{0, 0}));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM spam_trained"), 1);
  EXPECT_EQ(sql_value<std::string>(store, "SELECT message_key FROM spam_trained"), newest);
  // The totals agree with the single row in spam_trained: the failed message left neither word
  // counts nor a share in the totals.
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{1, 0}));
}

// ---- through the folder sync ----

class WordModelOnTheServer : public testing::DovecotSuite<WordModelOnTheServer> {
 public:
  static constexpr int kUsers = 1;
};

TEST_F(WordModelOnTheServer, MailMovedToJunkIsTrainedOnceEach) {
  const auto [user, password] = next_user();
  // Both messages share "claim" and "prize" but carry their own lottery word, so the counts can
  // tell two trained messages from one trained twice.
  for (int n = 1; n <= 2; ++n)
    server_->add_message(user, "INBOX",
                         "From: Prize Desk <desk" + std::to_string(n) + "@winner.test>\r\nTo: me@example.test\r\n"
                         "Subject: Claim prize " + std::to_string(n) + "\r\nMessage-ID: <p" + std::to_string(n) +
                             "@winner.test>\r\n\r\nYou won lottery" + std::to_string(n) + " today.\r\n");
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  auto account = store::insert_account(*store, user + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                       Security::Plain, user);
  ASSERT_TRUE(account) << account.error().message();
  const std::vector<store::ServerFolder> listed{{"INBOX", "Inbox", "inbox"}, {"Junk", "Junk", "junk"}};
  auto folders = store::replace_folders(*store, account->id, listed);
  ASSERT_TRUE(folders) << folders.error().message();

  auto conn = testing::connect_as(server_->account(user, false), password, false);
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->select_folder("INBOX"));
  // The move happens on the server before the first sync, so the store meets both messages in
  // Junk. UIDs 1 and 2 are the two messages just added to this user's INBOX.
  ASSERT_TRUE(conn->move_uids({1, 2}, "Junk"));
  // Training reads the store and not the server, so both folders have to be synced before it runs.
  for (const auto& f : *folders) {
    SyncStats stats;
    auto synced = sync::sync_folder(*conn, *store, *account, store::StoredFolder{f.id, f.path, f.role}, {}, nullptr,
                                    stats);
    ASSERT_TRUE(synced) << synced.error().message();
  }
  std::move(*conn).logout();

  for (int run = 0; run < 3; ++run) ASSERT_TRUE(newmail::train_from_mail(*store, account->id));
  EXPECT_EQ(ok(store::learned_totals(*store)), (Counts{2, 0}));
  // "prize" stands in the sender's name and in the subject of each message, yet counts once per
  // message: 2, not 4.
  EXPECT_EQ(counts_of(*store, "prize"), (Counts{2, 0}));
  EXPECT_EQ(counts_of(*store, "claim"), (Counts{2, 0}));
  // This word occurs in the body alone, so a count of 1 also shows that the sync stored the text
  // for training to read.
  EXPECT_EQ(counts_of(*store, "lottery1"), (Counts{1, 0}));
  EXPECT_EQ(counts_of(*store, "lottery2"), (Counts{1, 0}));
}

}  // namespace
}  // namespace velmio
