// The storage side of the spam filter against an in-memory store: verdicts and their move mark,
// header signals, the word model's training, merging and ranking, and the queues of the spam
// check, the mover, the trainer, the report and the link-warning recheck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/spam.h"
#include "support/store_fixture.h"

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

// Gtest builds a new fixture object for each TEST_F, so the folders are created again and uid
// restarts at 0 every time. Tests may therefore rely on the uid and date of a message following
// from how many puts came before it.
class SpamWorld : public testing::StoreTest {
 protected:
  void SetUp() override {
    account = add_account(store);
    inbox = add_folder(store, account, "INBOX", "inbox");
    junk = add_folder(store, account, "Junk", "junk");
    archive = add_folder(store, account, "Archive", "archive");
  }
  // A message with its columns set by a list of "column = value" assignments.
  std::int64_t put(std::int64_t folder, const std::string& set = "", std::optional<std::string> rfc = std::nullopt,
                   std::string subject = "Hello") {
    MessageRow row;
    row.folder_id = folder;
    // The member is raised before use, so after the call it still holds the uid of the message put
    // last. The signals test passes it on to save_signals, so no other put may come between a
    // message and the call meant for it.
    row.uid = ++uid;
    row.rfc_id = std::move(rfc);
    row.subject = std::move(subject);
    // Each message is one second newer than the one before. The newest-first order expected from
    // mail_to_check rests on this.
    row.date = 1'767'225'600 + uid;
    const auto id = add_message(store, row);
    // The assignments are pasted into the SQL as they stand, so text values need their own single
    // quotes; only the id is bound. Running after the insert, they can also override what the row
    // was given, as the report test does with date.
    if (!set.empty()) sql(store, "UPDATE messages SET " + set + " WHERE id = ?1", id);
    return id;
  }
  std::string key(std::int64_t id) {
    return sql_value<std::string>(store, "SELECT message_key FROM messages WHERE id = ?1", id);
  }
  // When the helper has no value the pair becomes -1, -1, which no test expects, so a missing word
  // can't pass for one counted 0, 0.
  Counts word(const std::string& w) { return testing::word_counts(store, w).value_or(Counts{-1, -1}); }
  // Row order is kept, so comparing the result checks the store's sorting as well as which rows
  // came back.
  static std::vector<std::int64_t> ids(const std::vector<MailToCheck>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }

  std::int64_t account = 0;
  std::int64_t inbox = 0;
  std::int64_t junk = 0;
  std::int64_t archive = 0;
  std::uint32_t uid = 0;
};

// In a Counts pair the first number is the spam side and the second the clean side. One key is
// taught as spam, then as clean, to show that a message counts on one side at a time.
TEST_F(SpamWorld, TrainingCountsOncePerSideAndNeverGoesBelowZero) {
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{0, 0}));
  const std::set<std::string> words = {"cheap", "pills"};
  ASSERT_TRUE(store::learn(store, "k1", words, true));
  // The same key on the same side adds nothing: cheap stays at 1, 0 and the totals at 1, 0, not 2,
  // 0.
  ASSERT_TRUE(store::learn(store, "k1", words, true));
  EXPECT_EQ(word("cheap"), (Counts{1, 0}));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{1, 0}));

  // k1 is still recorded as trained on the spam side, so the switch below would take 1 from a
  // count that is already 0. The floor must hold it at 0 rather than -1.
  sql(store, "UPDATE spam_words SET spam = 0 WHERE word = 'pills'");  // as if merged from a reset device
  // Changing sides moves k1's count over: cheap goes from 1, 0 to 0, 1, and so do the totals. The
  // word fresh was not in the first training, so it has no spam count to give back and only gains
  // a clean one.
  ASSERT_TRUE(store::learn(store, "k1", {"cheap", "pills", "fresh"}, false));
  EXPECT_EQ(word("cheap"), (Counts{0, 1}));
  EXPECT_EQ(word("pills"), (Counts{0, 1}));
  EXPECT_EQ(word("fresh"), (Counts{0, 1}));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{0, 1}));
  ASSERT_TRUE(store::learn(store, "k1", words, false));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{0, 1}));

  // A second key is a second message, so cheap rises from 0, 1 to 0, 2.
  ASSERT_TRUE(store::learn(store, "k2", {"cheap"}, false));
  EXPECT_EQ(word("cheap"), (Counts{0, 2}));
  // The trained row remembers the side last taught, which is how a repeat can be told from a
  // change of side.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT spam FROM spam_trained WHERE message_key = 'k1'"), 0);
}

TEST_F(SpamWorld, MergeRankAndLookUpWords) {
  ASSERT_TRUE(store::learn(store, "k1", {"alpha", "beta"}, true));
  ASSERT_TRUE(store::learn(store, "k2", {"beta"}, false));
  // Merging keeps the larger number on each side instead of adding. Local beta 1, 1 with received
  // 5, 0 gives 5, 1, where a sum would give 6, 1. The totals travel as an ordinary entry under
  // kTotalsWord and follow the same rule: 1, 1 with 1, 9 gives 1, 9.
  const std::vector<WordCount> received = {{"alpha", 0, 7}, {"beta", 5, 0}, {"gamma", 2, 2}, {store::kTotalsWord, 1, 9}};
  ASSERT_TRUE(store::merge_words(store, received));
  EXPECT_EQ(word("alpha"), (Counts{1, 7}));
  EXPECT_EQ(word("beta"), (Counts{5, 1}));
  EXPECT_EQ(word("gamma"), (Counts{2, 2}));
  EXPECT_EQ(ok(store::learned_totals(store)), (Counts{1, 9}));

  // Unknown words are left out and the pairs don't follow the order asked for: gamma was asked
  // first but alpha's 1, 7 leads. A caller can't match results to words by position.
  EXPECT_EQ(ok(store::word_counts(store, {"gamma", "missing", "alpha"})), (std::vector<Counts>{{1, 7}, {2, 2}}));
  EXPECT_TRUE(ok(store::word_counts(store, {})).empty());

  // The totals entry comes first and uses up one place of the limit, leaving two for words. Adding
  // both sides gives alpha 8, beta 6 and gamma 4, so gamma is the one cut.
  const auto top = ok(store::top_words(store, 3));
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (WordCount{store::kTotalsWord, 1, 9}));
  EXPECT_EQ(top[1].word, "alpha");
  EXPECT_EQ(top[2].word, "beta");
  EXPECT_EQ(ok(store::top_words(store, 1)), (std::vector<WordCount>{{store::kTotalsWord, 1, 9}}));
}

TEST_F(SpamWorld, VerdictsKeepTheMoveMark) {
  EXPECT_FALSE(ok(store::has_verdict(store, "k")));
  // No verdict reads as nullopt, which must stay distinct from the stored risk of 0 checked
  // further down.
  EXPECT_EQ(ok(store::verdict_risk(store, "k")), std::nullopt);
  ASSERT_TRUE(store::save_verdict(store, "k", 100, 2, {{"Blocked sender", false}}));
  ASSERT_TRUE(store::mark_auto_moved(store, "k"));
  // Marking a key that has no verdict succeeds without creating a row; the count of 1 at the end
  // proves it.
  ASSERT_TRUE(store::mark_auto_moved(store, "no verdict"));
  // Saving again replaces score, risk and reasons but must leave auto_moved at 1. Were the mark
  // reset, spam_to_move could offer the same message a second time.
  ASSERT_TRUE(store::save_verdict(store, "k", 0, 0, {}));
  EXPECT_TRUE(ok(store::has_verdict(store, "k")));
  EXPECT_EQ(ok(store::verdict_risk(store, "k")), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT auto_moved FROM verdicts WHERE message_key = 'k'"), 1);
  EXPECT_EQ(sql_value<std::string>(store, "SELECT reasons_json FROM verdicts WHERE message_key = 'k'"), "[]");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM verdicts"), 1);
}

// A pass's verdicts go in one commit; one that fails leaves none of them half-written.
TEST_F(SpamWorld, VerdictsOfAPassSaveTogether) {
  ASSERT_TRUE(store::save_verdict(store, "b", 100, 2, {}));
  ASSERT_TRUE(store::mark_auto_moved(store, "b"));
  // The pass mixes new keys with one already stored: a and c are inserted while b is updated,
  // giving 3 rows. For b the risk drops from 2 to 1 and the move mark survives, as with a single
  // save.
  const std::vector<store::NewVerdict> pass = {{"a", 0, 0, {}}, {"b", 0, 1, {{"Blocked sender", false}}}, {"c", 5, 0, {}}};
  ASSERT_TRUE(store::save_verdicts(store, pass));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM verdicts"), 3);
  EXPECT_EQ(ok(store::verdict_risk(store, "b")), 1);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT auto_moved FROM verdicts WHERE message_key = 'b'"), 1);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT score FROM verdicts WHERE message_key = 'c'"), 5);
  ASSERT_TRUE(store::save_verdicts(store, {}));

  // The second row breaks a rule of the table: the whole pass is rolled back.
  sql(store, "CREATE TRIGGER no_e BEFORE INSERT ON verdicts WHEN new.message_key = 'e' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The order matters: d is written before e is refused, so its absence afterwards shows a real
  // rollback. RAISE(ABORT) undoes only its own statement, so the store has to roll back the
  // earlier insert itself.
  const std::vector<store::NewVerdict> failing = {{"d", 0, 0, {}}, {"e", 0, 0, {}}};
  EXPECT_FALSE(store::save_verdicts(store, failing));
  EXPECT_FALSE(ok(store::has_verdict(store, "d")));
}

TEST_F(SpamWorld, SignalsKeepAChosenTabAndAnEarlierLink) {
  // With tab_chosen set, the category must stay promotions although both saves below bring mass.
  const auto id = put(inbox, "tab_chosen = 1, category = 'promotions'");
  ASSERT_TRUE(store::save_signals(store, inbox, uid, {"mass", "https://x.test/u", true, "pass", false}));
  // A later reading without a link keeps the stored link and its one-click flag, while auth and
  // the provider's spam flag take the new values: pass becomes fail and 0 becomes 1.
  ASSERT_TRUE(store::save_signals(store, inbox, uid, {"mass", std::nullopt, false, "fail", true}));
  ASSERT_TRUE(store::save_signals(store, inbox, 4000, {}));  // no such message: nothing changes
  // Joining the columns checks all six in one comparison. In SQL a null in any of them would make
  // the whole string null.
  EXPECT_EQ(sql_value<std::string>(
                store,
                "SELECT category || ' ' || unsubscribe || ' ' || unsubscribe_one_click || ' ' || auth || ' ' || "
                "provider_spam || ' ' || signals_done FROM messages WHERE id = ?1",
                id),
            "promotions https://x.test/u 1 fail 1 1");
  // This put also moves uid on, so the next save reaches the new message, whose tab was not chosen
  // and may change.
  const auto free_tab = put(inbox);
  ASSERT_TRUE(store::save_signals(store, inbox, uid, {"mass", std::nullopt, false, "pass", false}));
  EXPECT_EQ(sql_value<std::string>(store, "SELECT category FROM messages WHERE id = ?1", free_tab), "mass");

  // The two earlier messages have had signals saved, so only this one's uid is still listed.
  const auto waiting = put(inbox);
  EXPECT_EQ(ok(store::uids_missing_signals(store, inbox, 10)), std::vector<std::uint32_t>{uid});
  (void)waiting;
}

TEST_F(SpamWorld, MailToCheckNeedsSignalsAndSkipsOldMail) {
  const auto fresh = put(inbox, "signals_done = 1, old_mail = 0");
  // An old_mail of 2 is still checked, like 0; only the value 1 keeps a message out. This one was
  // put after fresh, so it is newer and comes first.
  const auto first_look = put(inbox, "signals_done = 1, old_mail = 2");
  put(inbox, "signals_done = 1, old_mail = 1");             // old mail
  put(inbox, "signals_done = 0, old_mail = 0");             // signals not read yet
  put(archive, "signals_done = 1, old_mail = 0");           // not the inbox
  // It meets the other conditions, so the verdict saved next is the only thing that keeps it off
  // the list.
  const auto judged = put(inbox, "signals_done = 1, old_mail = 0");
  ASSERT_TRUE(store::save_verdict(store, key(judged), 0, 0, {}));
  sql(store, "INSERT INTO bodies (message_id, text, html, attachments_json, pgp_json) VALUES "
             "(?1, 'body text', '<p>hi</p>', '[]', '{\"encrypted\":true}')", fresh);
  sql(store, "UPDATE messages SET reply_to_json = '[{\"name\":\"R\",\"address\":\"r@x.test\"}]', snippet = 'snip' "
             "WHERE id IN (?1, ?2)", fresh, first_look);

  const auto rows = ok(store::mail_to_check(store, account, 500));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{first_look, fresh}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "body text");
  EXPECT_EQ(rows[1].html, "<p>hi</p>");
  EXPECT_TRUE(rows[1].encrypted);
  // Without a body row the text falls back to the snippet, html is empty and encrypted is false.
  // The other message has the same snippet, yet its body text wins.
  EXPECT_EQ(rows[0].text, "snip");
  EXPECT_EQ(rows[0].html, "");
  EXPECT_FALSE(rows[0].encrypted);
  EXPECT_EQ(rows[0].reply_to, (std::vector<Addr>{{"R", "r@x.test"}}));
  EXPECT_EQ(rows[0].folder_path, "INBOX");
  EXPECT_EQ(ids(ok(store::mail_to_check(store, account, 1))), std::vector<std::int64_t>{first_look});
}

TEST_F(SpamWorld, MailToMoveAndItsWidening) {
  // Each case states whether the message is expected from spam_to_move with its last argument
  // false (narrow) and true (wide).
  struct Case {
    const char* name;
    std::int64_t score;
    std::int64_t risk;
    std::int64_t old_mail;
    bool moved;
    std::int64_t folder;
    bool narrow;
    bool wide;
  };
  // New spam and first-look spam differ only in old_mail, 0 against 2, and that alone decides the
  // wide list. The blocked sender also has old_mail 2 but is taken both times with its score of
  // 100.
  const std::vector<Case> cases = {
      {"blocked sender", 100, 2, 2, false, inbox, true, true},
      {"new spam", 70, 2, 0, false, inbox, false, true},
      {"first-look spam", 70, 2, 2, false, inbox, false, false},
      {"old spam", 70, 2, 1, false, inbox, false, false},
      {"already moved", 100, 2, 0, true, inbox, false, false},
      {"warning only", 60, 1, 0, false, inbox, false, false},
      {"not in the inbox", 100, 2, 0, false, archive, false, false},
  };
  std::vector<std::int64_t> narrow;
  std::vector<std::int64_t> wide;
  for (const auto& c : cases) {
    const auto id = put(c.folder, "old_mail = " + std::to_string(c.old_mail));
    ASSERT_TRUE(store::save_verdict(store, key(id), c.score, c.risk, {}));
    // The mark must follow save_verdict, since marking a key without a verdict does nothing.
    if (c.moved) {
      ASSERT_TRUE(store::mark_auto_moved(store, key(id)));
    }
    if (c.narrow) narrow.push_back(id);
    if (c.wide) wide.push_back(id);
  }
  // The expected lists are filled in insertion order, so ids rise; sorting a copy of the result
  // makes them comparable and leaves the store's own order unchecked.
  auto sorted = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ids(ok(store::spam_to_move(store, account, false)))), narrow);
  EXPECT_EQ(sorted(ids(ok(store::spam_to_move(store, account, true)))), wide);
}

TEST_F(SpamWorld, MailToLearnAndTheReport) {
  // With no body stored, the learned text is the subject, a space and the snippet: "Offer cheap
  // pills". Junk mail needs no verdict to be learned from.
  const auto spam_a = put(junk, "snippet = 'cheap pills'", std::nullopt, "Offer");
  // Already trained, so it must not be handed out again.
  const auto spam_trained = put(junk);
  ASSERT_TRUE(store::learn(store, key(spam_trained), {"x"}, true));
  const auto clean = put(inbox, "", std::nullopt, "Minutes");
  sql(store, "INSERT INTO bodies (message_id, text, attachments_json) VALUES (?1, 'see notes', '[]')", clean);
  ASSERT_TRUE(store::save_verdict(store, key(clean), 0, 0, {}));
  // A verdict with risk 1 is enough to keep inbox mail out of the clean side, and it doesn't reach
  // the report either.
  const auto warned = put(inbox);
  ASSERT_TRUE(store::save_verdict(store, key(warned), 40, 1, {}));

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ok(store::mail_to_learn(store, account, LearnFrom::Junk, 200)),
            (Pairs{{key(spam_a), "Offer cheap pills"}}));
  EXPECT_EQ(ok(store::mail_to_learn(store, account, LearnFrom::CleanInbox, 200)),
            (Pairs{{key(clean), "Minutes see notes"}}));

  const auto copy_a = put(inbox, "", "r-spam", "Win");
  // A plain put would date this copy one second later, so the date is taken from the first. The
  // two are meant to share one message key, which the assertion below confirms before the report
  // relies on it.
  const auto copy_b = put(inbox, "date = (SELECT date FROM messages WHERE id = " + std::to_string(copy_a) + ")",
                          "r-spam", "Win");
  ASSERT_EQ(key(copy_a), key(copy_b));
  ASSERT_TRUE(store::save_verdict(store, key(copy_a), 95, 2, {{"Scam words", true}, {"Odd link", false}}));
  // One verdict matches two messages, yet the report must hold a single entry. Its reasons are
  // reduced to their texts, without the flags.
  const auto report = ok(store::spam_report(store, 100));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["reasons"], (nlohmann::json{"Scam words", "Odd link"}));
  EXPECT_EQ(report[0]["score"], 95);
  EXPECT_EQ(report[0]["subject"], "Win");
  const std::string thread = report[0]["thread_id"];
  // With no thread id the entry is named after a message, and either copy will do.
  EXPECT_TRUE(thread == "msg:" + std::to_string(copy_a) || thread == "msg:" + std::to_string(copy_b)) << thread;
}

TEST_F(SpamWorld, LinkWarningsAndThreadMail) {
  const auto a = put(inbox, "thread_id = 'lw', auth = 'pass'");
  const auto b = put(archive, "thread_id = 'lw'");
  // Both messages carry the same score and risk; this one has the link reason and a stored body,
  // and only it is returned for rechecking.
  ASSERT_TRUE(store::save_verdict(store, key(a), 30, 1, {{"A link shows x but goes to y", false}}));
  ASSERT_TRUE(store::save_verdict(store, key(b), 30, 1, {{"Something else", false}}));
  sql(store, "INSERT INTO bodies (message_id, html, attachments_json) VALUES (?1, '<a>x</a>', '[]')", a);
  const auto rows = ok(store::link_warnings(store));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message_key, key(a));
  EXPECT_EQ(rows[0].html, "<a>x</a>");
  EXPECT_EQ(rows[0].auth, "pass");

  // Both messages are in thread lw, but each call returns only the one in the folder asked for.
  EXPECT_EQ(ids(ok(store::thread_mail(store, account, "lw", archive))), std::vector<std::int64_t>{b});
  EXPECT_EQ(ids(ok(store::thread_mail(store, account, "lw", inbox))), std::vector<std::int64_t>{a});
}

}  // namespace
}  // namespace velmio
