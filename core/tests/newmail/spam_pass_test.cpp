// The spam pass, the screener's hold, the AI sort and the spam move on an in-memory store, with
// the signature check and the cloud AI scripted per message.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "imap/connection.h"
#include "newmail/filters.h"
#include "newmail/pipeline.h"
#include "store/accounts.h"
#include "store/spam.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::ok;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

// The cloud AI, answering each request by its subject; every request is kept.
class ScriptedAi final : public PaidAi {
 public:
  Result<BriefAnswer> brief(BriefRequest) const override { return BriefAnswer{}; }
  Result<AskAnswer> ask(AskRequest) const override { return AskAnswer{}; }
  Result<SortAnswer> sort(SortRequest request) const override {
    std::lock_guard lock(mutex_);
    sorted.push_back(request);
    return sort_reply;
  }
  Result<SpamOpinion> spam(SpamRequest request) const override {
    std::lock_guard lock(mutex_);
    asked.push_back(request);
    if (spam_failure) return fail(*spam_failure);
    auto it = opinions.find(request.subject);
    return it == opinions.end() ? SpamOpinion{} : it->second;
  }

  std::map<std::string, SpamOpinion> opinions;
  std::optional<CoreError> spam_failure;
  Result<SortAnswer> sort_reply = SortAnswer{};
  mutable std::vector<SpamRequest> asked;
  mutable std::vector<SortRequest> sorted;

 private:
  mutable std::mutex mutex_;
};

// The real steps, but the signature check answers by subject and the cloud AI is the test's.
class ScriptedPipeline : public NewMailPipeline {
 public:
  std::shared_ptr<ScriptedAi> ai;
  std::map<std::string, std::string> signatures;  // subject -> verdict; others "none"
  std::vector<std::string> checked;               // subjects, in call order
  std::function<void(const MailToCheck&)> while_checking;
  std::vector<std::vector<BulkThread>> moves;

  std::shared_ptr<const PaidAi> paid_ai(const newmail::Context&) override { return ai; }
  Result<std::string> check_signature(const newmail::Context&, const Account&, const MailToCheck& mail) override {
    checked.push_back(mail.subject);
    if (while_checking) while_checking(mail);
    auto it = signatures.find(mail.subject);
    return it == signatures.end() ? std::string("none") : it->second;
  }
  Result<Json> bulk_threads(const newmail::Context&, const std::vector<BulkThread>& threads, std::string_view,
                            const std::optional<std::string>&) override {
    moves.push_back(threads);
    return Json::object();
  }
};

// Wording of known weight: "you have won" 25 + "lottery" 15; "!!!" in a subject adds 10, and so
// does a subject in capitals.
constexpr const char* kWon = "you have won the lottery";

class SpamPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<Store>(testing::open_store());
    account_id_ = testing::add_account(db());
    inbox_ = add_folder(db(), account_id_, "INBOX", "inbox");
    junk_ = add_folder(db(), account_id_, "Junk", "junk");
    pipeline_->ai = std::make_shared<ScriptedAi>();
  }
  void TearDown() override { testing::expect_invariants(*store_); }

  const Store& db() { return *store_; }
  Account account() { return ok(store::account(db(), account_id_)); }
  newmail::Context ctx() {
    return newmail::Context{db(), *pipeline_, gates_, nullptr, alert_sender_, listener_, nullptr, nullptr};
  }

  // A new inbox message with its signals read, waiting for its verdict; newer uids are newer.
  std::int64_t arrive(std::uint32_t uid, std::string from, std::string subject, std::string text = "",
                      std::string auth = "none", std::int64_t old_mail = 0) {
    MessageRow m;
    m.folder_id = inbox_;
    m.uid = uid;
    m.rfc_id = "m" + std::to_string(uid) + "@example.com";
    m.thread_id = "t" + std::to_string(uid);
    m.from_addr = std::move(from);
    m.from_name = "";
    m.subject = std::move(subject);
    m.snippet = std::move(text);
    m.auth = std::move(auth);
    m.date = 1'700'000'000 + uid;
    const std::int64_t id = add_message(db(), m);
    sql(db(), "UPDATE messages SET signals_done = 1, old_mail = ?2 WHERE id = ?1", id, old_mail);
    return id;
  }
  std::string key_of(std::int64_t id) {
    return sql_value<std::string>(db(), "SELECT message_key FROM messages WHERE id = ?1", id);
  }
  struct Verdict {
    std::int64_t score = -1;
    std::int64_t risk = -1;
    std::string reasons;
  };
  Verdict verdict(std::int64_t id) {
    const std::string key = key_of(id);
    auto conn = db().db();
    auto st = conn->prepare("SELECT score, risk, reasons_json FROM verdicts WHERE message_key = ?1");
    st->bind(1, key);
    auto row = ok(st->maybe_one([](db::Row& r) { return Verdict{r.i64(0), r.i64(1), r.text(2)}; }));
    return row.value_or(Verdict{});
  }
  bool held(std::int64_t id) { return sql_value<std::int64_t>(db(), "SELECT screened FROM messages WHERE id = ?1", id); }
  std::uint64_t pass() { return ok(newmail::check_new_mail(ctx(), account())); }

  std::shared_ptr<ScriptedPipeline> pipeline_ = std::make_shared<ScriptedPipeline>();
  std::unique_ptr<Store> store_;
  newmail::InboxGates gates_;
  AlertSender alert_sender_;
  NewMailListener listener_;
  std::int64_t account_id_ = 0;
  std::int64_t inbox_ = 0;
  std::int64_t junk_ = 0;
};

TEST_F(SpamPassTest, EachSenderAndScoreGetsItsVerdict) {
  put_setting(db(), "ai_spam", "on");
  put_setting(db(), "block:both@x.example", "on");
  put_setting(db(), "safe:both@x.example", "on");
  put_setting(db(), "safe:friend@x.example", "on");
  sql(db(), "INSERT INTO contacts (address) VALUES ('pal@x.example')");
  pipeline_->signatures = {{"Failed!!!", "fail"}, {"Passed!!!", "pass"}};
  pipeline_->ai->opinions = {{"Odd", SpamOpinion{true, "The AI thinks this is a scam."}}};

  const auto blocked = arrive(1, "both@x.example", "Hi", kWon);
  const auto trusted = arrive(2, "Friend@X.example", "Hi", kWon);
  // Wording 40, caps 10, and a name showing another address (40, scam): 90.
  const auto pal = arrive(3, "pal@x.example", "HELLO", kWon);
  sql(db(), "UPDATE messages SET from_name = 'boss@bank.example' WHERE id = ?1", pal);
  const auto failed = arrive(4, "a@spam.example", "Failed!!!", kWon);    // 50 + 30
  const auto passed = arrive(5, "b@spam.example", "Passed!!!", kWon);    // 50 - 15
  const auto provider_ok = arrive(6, "c@spam.example", "Auth!!!", kWon, "pass");  // 50 - 15 by the check
  const auto odd = arrive(7, "d@spam.example", "Odd", kWon);             // 40, the AI says spam
  const auto own = arrive(8, "me@example.com", "Note", kWon);

  EXPECT_EQ(pass(), 8u);
  struct Case {
    std::int64_t id;
    std::int64_t score;
    std::int64_t risk;
    std::string reasons;
  };
  const Case cases[] = {
      {blocked, 100, 2, R"([{"text":"You blocked this sender.","scam":false}])"},
      {trusted, 0, 0, "[]"},
      {own, 0, 0, "[]"},
      {pal, 34, 1, R"([{"text":"The name shows boss@bank.example, but it was really sent by pal@x.example.","scam":true}])"},
      {failed, 80, 2,
       R"([{"text":"It uses wording common in spam.","scam":false},{"text":"The subject shouts for attention.","scam":false},)"
       R"({"text":"Its signature doesn't match spam.example.","scam":true}])"},
      {passed, 35, 0, "[]"},
      {provider_ok, 35, 0, "[]"},
      {odd, 75, 2,
       R"([{"text":"It uses wording common in spam.","scam":false},{"text":"The AI thinks this is a scam.","scam":false}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Verdict v = verdict(c.id);
    EXPECT_EQ(v.score, c.score);
    EXPECT_EQ(v.risk, c.risk);
    EXPECT_EQ(v.reasons, c.reasons);
  }
  // Newest first; only borderline mail without the provider's result is checked.
  EXPECT_EQ(pipeline_->checked, (std::vector<std::string>{"Odd", "Passed!!!", "Failed!!!"}));
  std::vector<std::string> asked;
  for (const SpamRequest& r : pipeline_->ai->asked) asked.push_back(r.subject);
  EXPECT_EQ(asked, (std::vector<std::string>{"Odd", "Auth!!!", "Passed!!!"}))
      << "a passing signature still leaves the message borderline";
  ASSERT_FALSE(pipeline_->ai->asked.empty());
  EXPECT_EQ(pipeline_->ai->asked[0].text, kWon);
  EXPECT_EQ(pipeline_->ai->asked[0].language, "English");
  EXPECT_EQ(pass(), 0u) << "each message is judged once";
}

TEST_F(SpamPassTest, ExpensiveStepsStopAtTheirLimitsAndAiNeedsTheServiceAndItsSwitches) {
  put_setting(db(), "ai_spam", "on");
  for (std::uint32_t uid = 1; uid <= 11; ++uid) arrive(uid, "s" + std::to_string(uid) + "@spam.example", "Hi", kWon);
  EXPECT_EQ(pass(), 11u);
  EXPECT_EQ(pipeline_->checked.size(), 5u);
  EXPECT_EQ(pipeline_->ai->asked.size(), 10u);

  // Encrypted mail is shown to the AI without its text.
  const auto secret = arrive(20, "enc@spam.example", "Sealed", kWon);
  sql(db(), "INSERT INTO bodies (message_id, text, html, attachments_json, pgp_json) "
            "VALUES (?1, 'you have won the lottery', NULL, '[]', '{\"encrypted\":true}')", secret);
  pass();
  ASSERT_EQ(pipeline_->ai->asked.size(), 11u);
  EXPECT_EQ(pipeline_->ai->asked.back().text, "");

  // A failed request keeps its message for the settings screen and leaves the score.
  pipeline_->ai->spam_failure = CoreError::cloud("ai_failed", "The AI service is busy.");
  const auto busy = arrive(21, "busy@spam.example", "Hi", kWon);
  pass();
  EXPECT_EQ(get_setting(db(), "ai_last_problem"), "The AI service is busy.");
  EXPECT_EQ(verdict(busy).score, 40);

  // Signed out: no request and nothing kept. The account's AI switch off: no request either.
  sql(db(), "DELETE FROM settings WHERE key = 'ai_last_problem'");
  const std::size_t before = pipeline_->ai->asked.size();
  pipeline_->ai = nullptr;
  arrive(22, "out@spam.example", "Hi", kWon);
  pass();
  EXPECT_FALSE(get_setting(db(), "ai_last_problem"));
  pipeline_->ai = std::make_shared<ScriptedAi>();
  sql(db(), "UPDATE accounts SET prefs_json = json_set(COALESCE(prefs_json, '{}'), '$.ai_allowed', json('false'))");
  arrive(23, "off@spam.example", "Hi", kWon);
  pass();
  EXPECT_TRUE(pipeline_->ai->asked.empty()) << before;
}

TEST_F(SpamPassTest, AHigherRiskSavedMeanwhileIsNotLowered) {
  const auto id = arrive(1, "a@spam.example", "Hi", kWon);
  pipeline_->while_checking = [&](const MailToCheck& mail) {
    ASSERT_TRUE(store::save_verdict(db(), mail.message_key, 99, 2, {{"You marked this as spam.", false}}));
  };
  pass();
  EXPECT_EQ(verdict(id).score, 99);
  EXPECT_EQ(verdict(id).risk, 2);
}

TEST_F(SpamPassTest, BulkMailIsFiledByTheSendersTabThenKnownSendersThenItsKind) {
  put_setting(db(), "sort:news@shop.example", "newsletters");
  sql(db(), "INSERT INTO contacts (address) VALUES ('pal@x.example')");
  const auto chosen = arrive(1, "News@shop.example", "Weekly", "");
  const auto pal = arrive(2, "pal@x.example", "Hi", "");
  sql(db(), "UPDATE messages SET category = 'mass', signals_done = 0");
  pass();
  EXPECT_EQ(sql_value<std::string>(db(), "SELECT category FROM messages WHERE id = ?1", chosen), "newsletters");
  EXPECT_EQ(sql_value<std::string>(db(), "SELECT category FROM messages WHERE id = ?1", pal), "general");
}

// A first sync brings thousands of messages at once: the pass's writes are a few commits however
// much mail it files and judges, not one (and one wait for the disk) per message.
TEST_F(SpamPassTest, APassCommitsAsOftenForManyMessagesAsForOne) {
  const auto commits_of_a_pass = [&](std::uint32_t first_uid, std::uint32_t messages) {
    for (std::uint32_t uid = first_uid; uid < first_uid + messages; ++uid) {
      const auto bulk = arrive(uid, "news" + std::to_string(uid) + "@shop.example", "Weekly", "");
      sql(db(), "UPDATE messages SET category = 'mass', signals_done = 0 WHERE id = ?1", bulk);
      arrive(uid + 1000, "s" + std::to_string(uid) + "@x.example", "Hi", kWon);
    }
    return testing::commits_during(db(), [&] { EXPECT_EQ(pass(), messages); });
  };
  const int one = commits_of_a_pass(1, 1);
  EXPECT_GT(one, 0);
  EXPECT_EQ(commits_of_a_pass(100, 60), one);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE category = 'mass'"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM verdicts"), 61);
}

TEST_F(SpamPassTest, TheScreenerHoldsFirstTimeSendersOfNewMailOnly) {
  put_setting(db(), "screener", "on");
  put_setting(db(), "safe:friend@x.example", "on");
  sql(db(), "INSERT INTO contacts (address) VALUES ('pal@x.example')");
  const auto first = arrive(1, "new@x.example", "Hi");
  const auto old = arrive(2, "old@x.example", "Hi", "", "none", /*old_mail=*/2);
  const auto later_from_old = arrive(3, "Old@x.example", "Hi");
  const auto friend_mail = arrive(4, "friend@x.example", "Hi");
  const auto pal = arrive(5, "pal@x.example", "Hi");
  pass();
  const auto second = arrive(6, "new@x.example", "Again");
  pass();
  EXPECT_TRUE(held(first));
  EXPECT_TRUE(held(second)) << "held mail never makes its sender known";
  EXPECT_FALSE(held(old)) << "first-look mail is never held";
  EXPECT_FALSE(held(later_from_old)) << "mail that did not arrive as new makes the sender known";
  EXPECT_FALSE(held(friend_mail));
  EXPECT_FALSE(held(pal));
  EXPECT_TRUE(ok(store::is_screened(db(), "m1@example.com", account_id_)));
  EXPECT_FALSE(ok(store::is_screened(db(), "m5@example.com", account_id_)));

  // An allowed sender, a team inbox, or the screener off: nothing is held.
  put_setting(db(), "screen_ok:allowed@x.example", "on");
  EXPECT_FALSE(ok(newmail::should_screen(db(), account(), "k", "allowed@x.example", false)));
  EXPECT_TRUE(ok(newmail::should_screen(db(), account(), "k", "other@x.example", false)));
  Account team = account();
  team.prefs.team_shared = true;
  EXPECT_FALSE(ok(newmail::should_screen(db(), team, "k", "other@x.example", false)));
  put_setting(db(), "screener", "off");
  EXPECT_FALSE(ok(newmail::should_screen(db(), account(), "k", "other@x.example", false)));
}

// The holds are written with the pass's verdicts: a commit per held message waited for the disk
// for every first-time sender of a sync.
TEST_F(SpamPassTest, TheScreenersHoldsShareThePassesCommit) {
  const auto commits_of_a_pass = [&](bool screener, std::uint32_t first_uid, std::uint32_t messages) {
    put_setting(db(), "screener", screener ? "on" : "off");
    std::vector<std::int64_t> ids;
    for (std::uint32_t uid = first_uid; uid < first_uid + messages; ++uid)
      ids.push_back(arrive(uid, "new" + std::to_string(uid) + "@x.example", "Hi"));
    const int commits = testing::commits_during(db(), [&] { EXPECT_EQ(pass(), messages); });
    for (const std::int64_t id : ids) EXPECT_EQ(held(id), screener) << id;
    return commits;
  };
  const int unheld = commits_of_a_pass(false, 1, 1);
  EXPECT_EQ(commits_of_a_pass(true, 100, 1), unheld);
  EXPECT_EQ(commits_of_a_pass(true, 200, 60), unheld);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM verdicts"), 62);
}

TEST_F(SpamPassTest, MailShownBeforeTheCheckerIsJudgedButNeverHeld) {
  put_setting(db(), "screener", "on");
  const auto shown = arrive(1, "new@x.example", "Hi", kWon);
  const auto shown_spam = arrive(2, "s@spam.example", "WIN!!!", "you have won the lottery, claim your prize");
  sql(db(), "UPDATE messages SET from_name = 'x@bank.example' WHERE id = ?1", shown_spam);  // 60 + 40
  put_setting(db(), "spam_shown_through", std::to_string(shown_spam));
  const auto fresh = arrive(3, "fresh@x.example", "Hi");
  EXPECT_EQ(pass(), 3u);
  EXPECT_FALSE(held(shown));
  EXPECT_FALSE(held(shown_spam));
  EXPECT_TRUE(held(fresh));
  EXPECT_EQ(verdict(shown).score, 40);
  EXPECT_EQ(verdict(shown_spam).risk, 2) << "trial mode: a warning, not a hold";
}

// ---- the spam move ----

TEST_F(SpamPassTest, TheSpamMoveTakesSingleMessagesByModeAndNeverTwice) {
  auto judged = [&](std::uint32_t uid, std::int64_t score, std::int64_t risk, std::int64_t old_mail,
                    std::string thread) {
    const auto id = arrive(uid, "x@spam.example", "Hi", "", "none", old_mail);
    sql(db(), "UPDATE messages SET thread_id = ?2 WHERE id = ?1", id, thread);
    EXPECT_TRUE(store::save_verdict(db(), key_of(id), score, risk, {}));
    return id;
  };
  const auto blocked = judged(1, 100, 2, 0, "conv");
  const auto neighbour = judged(2, 0, 0, 0, "conv");
  const auto risky = judged(3, 80, 2, 0, "r");
  const auto first_look = judged(4, 80, 2, 2, "f");
  (void)neighbour;
  auto msg = [](std::int64_t id) { return "msg:" + std::to_string(id); };

  EXPECT_EQ(ok(newmail::move_spam(ctx(), account())), 1u) << "trial: only score 100";
  ASSERT_EQ(pipeline_->moves.size(), 1u);
  EXPECT_EQ(pipeline_->moves[0], (std::vector<BulkThread>{{account_id_, msg(blocked), inbox_}}))
      << "one message, not its conversation";

  put_setting(db(), "spam_mode", "move");
  EXPECT_EQ(ok(newmail::move_spam(ctx(), account())), 1u);
  EXPECT_EQ(pipeline_->moves[1], (std::vector<BulkThread>{{account_id_, msg(risky), inbox_}}));

  ASSERT_TRUE(store::first_look_is_news(db()));
  EXPECT_EQ(ok(newmail::move_spam(ctx(), account())), 1u);
  EXPECT_EQ(pipeline_->moves[2], (std::vector<BulkThread>{{account_id_, msg(first_look), inbox_}}));

  // Still in the inbox (the stand-in moves nothing), as if moved back: never moved again.
  EXPECT_EQ(ok(newmail::move_spam(ctx(), account())), 0u);

  // A team inbox keeps its spam.
  const auto team_spam = judged(5, 100, 2, 0, "t");
  (void)team_spam;
  Account team = account();
  team.prefs.team_shared = true;
  ASSERT_TRUE(newmail::run_filters(ctx(), team));
  EXPECT_EQ(pipeline_->moves.size(), 3u);
}

// ---- the AI sort ----

TEST_F(SpamPassTest, TheAiSortKeepsTheUsersChoicesAndOnlyKnownWords) {
  put_setting(db(), "sort:chosen@x.example", "promotions");
  put_setting(db(), "priority:boss@x.example", "rest");
  sql(db(), "INSERT INTO contacts (address) VALUES ('pal@x.example')");
  std::vector<std::int64_t> ids;
  for (auto [uid, from] : std::vector<std::pair<std::uint32_t, std::string>>{
           {1, "plain@x.example"}, {2, "odd@x.example"}, {3, "chosen@x.example"},
           {4, "pal@x.example"}, {5, "boss@x.example"}, {6, "silent@x.example"}}) {
    const auto id = arrive(uid, from, "Hi " + std::to_string(uid));
    EXPECT_TRUE(store::save_verdict(db(), key_of(id), 0, 0, {}));
    sql(db(), "UPDATE messages SET category = 'rest', ai_label = 'old', priority = 'rest' WHERE id = ?1", id);
    ids.push_back(id);
  }
  // Sent newest first: index 0 is uid 6.
  auto index_of = [&](std::int64_t id) {
    return static_cast<std::uint64_t>(ids.rend() - std::find(ids.rbegin(), ids.rend(), id) - 1);
  };
  (void)index_of;
  SortAnswer answer;
  answer.items = {
      SortResult{5, "promotions", "receipt", "needs_you", "  Pay it  ", "2030-01-02"},  // uid 1
      SortResult{4, "spam", "bogus", "", "", ""},                                        // uid 2
      SortResult{3, "general", "needs_reply", "", "", ""},                               // uid 3: sort: row
      SortResult{2, "newsletters", "", "", "", ""},                                      // uid 4: correspondent
      SortResult{1, "general", "", "needs_you", "", ""},                                 // uid 5: priority: row
      SortResult{9, "general", "receipt", "needs_you", "", ""},                          // beyond the batch
  };
  pipeline_->ai->sort_reply = answer;
  ASSERT_TRUE(newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai));

  ASSERT_EQ(pipeline_->ai->sorted.size(), 1u);
  ASSERT_EQ(pipeline_->ai->sorted[0].items.size(), 6u);
  EXPECT_EQ(pipeline_->ai->sorted[0].items[0].from, "silent@x.example");
  EXPECT_EQ(pipeline_->ai->sorted[0].language, "English");
  auto text = [&](std::string_view column, std::int64_t id) {
    return sql_value<std::optional<std::string>>(db(), "SELECT " + std::string(column) + " FROM messages WHERE id = ?1",
                                                 id);
  };
  EXPECT_EQ(text("category", ids[0]), "promotions");
  EXPECT_EQ(text("ai_label", ids[0]), "receipt");
  EXPECT_EQ(text("priority", ids[0]), "needs_you");
  EXPECT_EQ(text("ai_line", ids[0]), "Pay it");
  EXPECT_EQ(text("category", ids[1]), "rest") << "not one of the three tabs";
  EXPECT_EQ(text("ai_label", ids[1]), std::nullopt) << "an unknown label clears it";
  EXPECT_EQ(text("category", ids[2]), "rest") << "the user's tab for the sender";
  EXPECT_EQ(text("ai_label", ids[2]), "needs_reply");
  EXPECT_EQ(text("category", ids[3]), "rest") << "a correspondent keeps the tab";
  EXPECT_EQ(text("priority", ids[4]), "rest") << "the user's group for the sender";
  EXPECT_EQ(text("ai_label", ids[5]), "old") << "no answer, no change";
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE ai_checked = 1"), 6)
      << "every sent row is checked, answered or not";

  // A failure marks nothing; "important" sends only unsure or needs-you mail.
  const auto waiting = arrive(7, "w@x.example", "Later");
  EXPECT_TRUE(store::save_verdict(db(), key_of(waiting), 0, 0, {}));
  const auto unsure = arrive(8, "u@x.example", "Unsure");
  EXPECT_TRUE(store::save_verdict(db(), key_of(unsure), 0, 0, {}));
  sql(db(), "UPDATE messages SET priority_unsure = 1 WHERE id = ?1", unsure);
  pipeline_->ai->sort_reply = fail(CoreError::cloud("ai_failed", "busy"));
  EXPECT_FALSE(newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai));
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT ai_checked FROM messages WHERE id = ?1", waiting), 0);
  put_setting(db(), "ai_auto", "important");
  pipeline_->ai->sort_reply = SortAnswer{};
  ASSERT_TRUE(newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai));
  ASSERT_EQ(pipeline_->ai->sorted.back().items.size(), 1u);
  EXPECT_EQ(pipeline_->ai->sorted.back().items[0].from, "u@x.example");

  // Mail the AI may not read is never sent.
  sql(db(), "UPDATE accounts SET prefs_json = json_set(COALESCE(prefs_json, '{}'), '$.ai_skip_folders', json('[\"INBOX\"]'))");
  put_setting(db(), "ai_auto", "everything");
  const std::size_t rounds = pipeline_->ai->sorted.size();
  ASSERT_TRUE(newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai));
  EXPECT_EQ(pipeline_->ai->sorted.size(), rounds);
}

// What the AI round writes on a message.
struct AiRow {
  std::string category;
  std::optional<std::string> label;
  std::string priority;
  std::optional<std::string> line;
  std::int64_t checked = 0;
  bool operator==(const AiRow&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const AiRow& r) {
    return out << r.category << " " << r.label.value_or("-") << " " << r.priority << " " << r.line.value_or("-") << " "
               << r.checked;
  }
};

// A round's answers and checked marks are one commit (a commit per write waited for the disk up to
// three times per message); a store error keeps the messages written before it.
TEST_F(SpamPassTest, AnAiRoundIsOneCommitAndAStoreErrorKeepsTheAnswersBeforeIt) {
  const auto waiting = [&](std::uint32_t first_uid, std::uint32_t messages) {
    std::vector<std::int64_t> ids;  // newest first, as the round sends them
    for (std::uint32_t uid = first_uid + messages - 1; uid >= first_uid; --uid) {
      const auto id = arrive(uid, "s" + std::to_string(uid) + "@x.example", "Hi " + std::to_string(uid));
      EXPECT_TRUE(store::save_verdict(db(), key_of(id), 0, 0, {}));
      sql(db(), "UPDATE messages SET category = 'rest', priority = 'rest' WHERE id = ?1", id);
      ids.push_back(id);
    }
    return ids;
  };
  const auto row = [&](std::int64_t id) {
    auto conn = db().db();
    auto st = conn->prepare("SELECT category, ai_label, priority, ai_line, ai_checked FROM messages WHERE id = ?1");
    st->bind(1, id);
    return ok(st->one([](db::Row& r) { return AiRow{r.text(0), r.opt_text(1), r.text(2), r.opt_text(3), r.i64(4)}; }));
  };
  const AiRow answered{"promotions", "receipt", "needs_you", "Pay it", 1};
  const AiRow unanswered{"rest", std::nullopt, "rest", std::nullopt, 1};
  const AiRow untouched{"rest", std::nullopt, "rest", std::nullopt, 0};
  const auto answers = [](std::uint64_t count, std::uint64_t step) {
    SortAnswer a;
    for (std::uint64_t i = 0; i < count; i += step)
      a.items.push_back(SortResult{i, "promotions", "receipt", "needs_you", " Pay it ", ""});
    return a;
  };

  const auto full = waiting(1, 20);
  pipeline_->ai->sort_reply = answers(20, 2);
  EXPECT_EQ(testing::commits_during(db(), [&] { ASSERT_TRUE(newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai)); }),
            1);
  for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ(row(full[i]), i % 2 == 0 ? answered : unanswered) << i;

  // The third answer cannot be written: the two before it stay, it and the rest wait for a round.
  const auto next = waiting(100, 5);
  sql(db(), "CREATE TRIGGER refuse BEFORE UPDATE OF ai_checked ON messages WHEN NEW.id = " + std::to_string(next[2]) +
                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  pipeline_->ai->sort_reply = answers(5, 1);
  const auto failed = newmail::ai_sort_mail(ctx(), account(), *pipeline_->ai);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Db) << failed.error().message();
  const AiRow expected[] = {answered, answered, untouched, untouched, untouched};
  for (std::size_t i = 0; i < next.size(); ++i) EXPECT_EQ(row(next[i]), expected[i]) << i;
}

// The moved mail's marks are one commit, however much a pass moves.
TEST_F(SpamPassTest, TheSpamMovesMarksAreOneCommit) {
  for (std::uint32_t uid = 1; uid <= 30; ++uid) {
    const auto id = arrive(uid, "x" + std::to_string(uid) + "@spam.example", "Hi");
    ASSERT_TRUE(store::save_verdict(db(), key_of(id), 100, 2, {}));
  }
  std::uint64_t moved = 0;
  EXPECT_EQ(testing::commits_during(db(), [&] { moved = ok(newmail::move_spam(ctx(), account())); }), 1);
  EXPECT_EQ(moved, 30u);
  ASSERT_EQ(pipeline_->moves.size(), 1u);
  EXPECT_EQ(pipeline_->moves[0].size(), 30u);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM verdicts WHERE auto_moved = 1"), 30);
  EXPECT_EQ(ok(newmail::move_spam(ctx(), account())), 0u) << "never moved twice";
}

// ---- which new mail may raise a notification ----

TEST_F(SpamPassTest, MutedHeldSpamAndUnjudgedMailRaiseNoNotification) {
  auto news = [&](std::uint32_t uid) {
    const auto id = arrive(uid, "a@x.example", "Hi");
    NewMail n;
    n.message_key = key_of(id);
    n.message_id = "m" + std::to_string(uid) + "@example.com";
    n.thread_id = "t" + std::to_string(uid);
    n.account_id = account_id_;
    return std::pair{id, n};
  };
  auto [fine, fine_mail] = news(1);
  auto [muted, muted_mail] = news(2);
  auto [held_id, held_mail] = news(3);
  auto [spam, spam_mail] = news(4);
  auto [unjudged, unjudged_mail] = news(5);
  (void)unjudged;
  for (auto id : {fine, muted, held_id}) EXPECT_TRUE(store::save_verdict(db(), key_of(id), 0, 0, {}));
  EXPECT_TRUE(store::save_verdict(db(), key_of(spam), 80, 2, {}));
  sql(db(), "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, 't2', 1)", account_id_);
  ASSERT_TRUE(store::set_screened(db(), held_id));
  const auto kept = ok(pipeline_->keep_alertable(ctx(), account_id_,
                                                 {fine_mail, muted_mail, held_mail, spam_mail, unjudged_mail}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message_key, fine_mail.message_key);
}

}  // namespace
}  // namespace velmio
