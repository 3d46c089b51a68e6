// The new-mail pipeline on an in-memory store, run without an engine: the order and gating of its
// steps (with recording stand-ins for single steps), its failure rules, the per-account gate, and
// a run of the real least forms over held new inbox mail.
#include "newmail/pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "classify/alerts.h"
#include "actions/actions.h"
#include "imap/connection.h"
#include "newmail/alerts.h"
#include "newmail/filters.h"
#include "newmail/replies.h"
#include "newmail/rules.h"
#include "support/recording_paid_ai.h"
#include "support/store_fixture.h"
#include "store/accounts.h"
#include "store/insert.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/rules.h"
#include "store/sorting.h"
#include "store/spam.h"
#include "classify/spam.h"

namespace velmio {
namespace {

using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

// Every replaceable step, recorded by name in call order; each answers what the test set.
struct Recorder {
  // Guards calls; recording() also takes it around its writes to moves and replies_for. Tests read
  // those two directly, which is fine once the run has returned.
  std::mutex mutex;
  std::vector<std::string> calls;  // guarded by mutex
  std::vector<std::vector<BulkThread>> moves;
  // The message ids the reply writer was asked about. Empty means the run ended before writing a
  // reply.
  std::vector<std::int64_t> replies_for;

  void note(std::string name) {
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(std::move(name));
  }
  // Returns a copy made under the lock, so a test can search it with iterators while the recorder
  // is still in use.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
};

CoreError broken(std::string_view step) { return CoreError::imap(std::string(step) + " broke"); }

// Stand-ins for single steps; an empty one leaves the real step.
struct Steps {
  std::function<Result<std::uint64_t>(const Account&)> run_rules;
  std::function<Result<LeftSenders>(const Account&)> left_senders;
  std::function<Result<void>(std::int64_t account_id)> note_contacts;
  std::function<Result<void>(std::int64_t account_id)> train_from_mail;
  std::function<Result<std::uint64_t>(const Account&)> check_new_mail;
  std::function<Result<std::uint64_t>(const Account&)> prioritise_mail;
  std::function<Result<void>()> sort_purchases;
  std::function<std::shared_ptr<const PaidAi>()> paid_ai;
  std::function<Result<void>(const Account&, const PaidAi&)> ai_sort_mail;
  std::function<Result<Json>(const std::vector<BulkThread>&, std::string_view action,
                             const std::optional<std::string>& to)>
      bulk_threads;
  std::function<Result<std::vector<NewMail>>(std::int64_t account_id, const std::vector<NewMail>&)> keep_alertable;
  std::function<Result<void>(const Account&, const std::vector<NewMail>&, bool quiet)> send_alerts;
  std::function<Result<std::string>(std::string_view feature)> ai_key_for;
  std::function<Result<std::vector<std::string>>(const std::string&, std::int64_t message_id)> write_short_replies;
};

// The pipeline every test runs: the stand-in of a step when one is set, else the real
// step. Tests change `steps` between runs, never during one.
class SteppedPipeline : public NewMailPipeline {
 public:
  // Default-constructed functions are empty, so assigning {} puts the real step back everywhere.
  Steps steps;

  Result<std::uint64_t> run_rules(const newmail::Context& e, const Account& a,
                                  std::vector<std::string>& errors) override {
    // The base call must be qualified: a plain run_rules(e, a, errors) would dispatch back to this
    // override and recurse without end. The same holds for the other overrides.
    return steps.run_rules ? steps.run_rules(a) : NewMailPipeline::run_rules(e, a, errors);
  }
  Result<LeftSenders> left_senders(const newmail::Context& e, const Account& a) override {
    // The real rule run and has_filters both reach this override through the context's pipeline,
    // which lets a test keep the real rules and replace just the left senders.
    return steps.left_senders ? steps.left_senders(a) : NewMailPipeline::left_senders(e, a);
  }
  Result<void> note_contacts(const newmail::Context& e, std::int64_t id) override {
    return steps.note_contacts ? steps.note_contacts(id) : NewMailPipeline::note_contacts(e, id);
  }
  Result<void> train_from_mail(const newmail::Context& e, std::int64_t id) override {
    return steps.train_from_mail ? steps.train_from_mail(id) : NewMailPipeline::train_from_mail(e, id);
  }
  Result<std::uint64_t> check_new_mail(const newmail::Context& e, const Account& a) override {
    return steps.check_new_mail ? steps.check_new_mail(a) : NewMailPipeline::check_new_mail(e, a);
  }
  Result<std::uint64_t> prioritise_mail(const newmail::Context& e, const Account& a) override {
    return steps.prioritise_mail ? steps.prioritise_mail(a) : NewMailPipeline::prioritise_mail(e, a);
  }
  Result<void> sort_purchases(const newmail::Context& e) override {
    return steps.sort_purchases ? steps.sort_purchases() : NewMailPipeline::sort_purchases(e);
  }
  std::shared_ptr<const PaidAi> paid_ai(const newmail::Context& e) override {
    return steps.paid_ai ? steps.paid_ai() : NewMailPipeline::paid_ai(e);
  }
  Result<void> ai_sort_mail(const newmail::Context& e, const Account& a, const PaidAi& service) override {
    return steps.ai_sort_mail ? steps.ai_sort_mail(a, service) : NewMailPipeline::ai_sort_mail(e, a, service);
  }
  Result<Json> bulk_threads(const newmail::Context& e, const std::vector<BulkThread>& threads, std::string_view action,
                            const std::optional<std::string>& to) override {
    return steps.bulk_threads ? steps.bulk_threads(threads, action, to)
                              : NewMailPipeline::bulk_threads(e, threads, action, to);
  }
  Result<std::vector<NewMail>> keep_alertable(const newmail::Context& e, std::int64_t id,
                                              const std::vector<NewMail>& mail) override {
    return steps.keep_alertable ? steps.keep_alertable(id, mail) : NewMailPipeline::keep_alertable(e, id, mail);
  }
  Result<void> send_alerts(const newmail::Context& e, const Account& a, const std::vector<NewMail>& mail,
                           bool quiet) override {
    return steps.send_alerts ? steps.send_alerts(a, mail, quiet) : NewMailPipeline::send_alerts(e, a, mail, quiet);
  }
  Result<std::string> ai_key_for(const newmail::Context& e, std::string_view feature) override {
    return steps.ai_key_for ? steps.ai_key_for(feature) : NewMailPipeline::ai_key_for(e, feature);
  }
  Result<std::vector<std::string>> write_short_replies(const newmail::Context& e, const std::string& key,
                                                       std::int64_t message_id) override {
    return steps.write_short_replies ? steps.write_short_replies(key, message_id)
                                     : NewMailPipeline::write_short_replies(e, key, message_id);
  }
};

// Steps that each record themselves and succeed; `fails` names the one step that fails.
Steps recording(Recorder& rec, std::string fails = "") {
  // The closures hold rec by reference, so the Recorder must outlive each run that uses these
  // steps.
  Steps s;
  // Copies the name into each closure, because the returned Steps outlive this call. The empty
  // default equals no step name, so then nothing fails.
  auto failing = [fails](std::string_view name) { return fails == name; };
  s.run_rules = [&rec, failing](const Account&) -> Result<std::uint64_t> {
    rec.note("run_rules");
    if (failing("run_rules")) return fail(broken("run_rules"));
    // The three counts sit in different decimal places, so a sum tells who contributed: 2 from the
    // rules, 10 from the verdicts, 100 from the priorities. Together they make 112, and one moved
    // spam message makes it 113.
    return 2;
  };
  s.note_contacts = [&rec, failing](std::int64_t) -> Result<void> {
    rec.note("note_contacts");
    if (failing("note_contacts")) return fail(broken("note_contacts"));
    return {};
  };
  s.train_from_mail = [&rec, failing](std::int64_t) -> Result<void> {
    rec.note("train_from_mail");
    if (failing("train_from_mail")) return fail(broken("train_from_mail"));
    return {};
  };
  s.check_new_mail = [&rec, failing](const Account&) -> Result<std::uint64_t> {
    rec.note("check_new_mail");
    if (failing("check_new_mail")) return fail(broken("check_new_mail"));
    return 10;
  };
  s.prioritise_mail = [&rec, failing](const Account&) -> Result<std::uint64_t> {
    rec.note("prioritise_mail");
    if (failing("prioritise_mail")) return fail(broken("prioritise_mail"));
    return 100;
  };
  s.sort_purchases = [&rec, failing]() -> Result<void> {
    rec.note("sort_purchases");
    if (failing("sort_purchases")) return fail(broken("sort_purchases"));
    return {};
  };
  // Has no failing form: the step returns a pointer, not a Result, so naming it in `fails` changes
  // nothing.
  s.paid_ai = [&rec]() {
    rec.note("paid_ai");
    return std::make_shared<const testing::RecordingPaidAi>();
  };
  s.ai_sort_mail = [&rec, failing](const Account&, const PaidAi&) -> Result<void> {
    rec.note("ai_sort_mail");
    // The message matters here: the pipeline stores it as the setting ai_last_problem, and a test
    // compares it word for word.
    if (failing("ai_sort_mail")) return fail(CoreError::cloud("ai_failed", "The AI service is busy."));
    return {};
  };
  s.bulk_threads = [&rec, failing](const std::vector<BulkThread>& threads, std::string_view action,
                                   const std::optional<std::string>& to) -> Result<Json> {
    // The action and target become part of the recorded name, with "-" for no target, so a spam
    // move reads "bulk_threads move junk". It is noted before the failure check, so a failed
    // attempt is visible too.
    rec.note("bulk_threads " + std::string(action) + " " + to.value_or("-"));
    if (failing("bulk_threads")) return fail(broken("bulk_threads"));
    {
      // note() above takes the same mutex, which is not recursive, so this lock may start only
      // after note() has returned.
      std::lock_guard<std::mutex> hold(rec.mutex);
      rec.moves.push_back(threads);
    }
    // The same shape as the real step's answer, which is {"done":1} for one thread.
    return Json{{"done", threads.size()}};
  };
  s.keep_alertable = [&rec, failing](std::int64_t, const std::vector<NewMail>& mail) -> Result<std::vector<NewMail>> {
    rec.note("keep_alertable");
    if (failing("keep_alertable")) return fail(broken("keep_alertable"));
    // Passes the list on unfiltered, so send_alerts runs with whatever the pass brought, made-up
    // mail included.
    return mail;
  };
  s.send_alerts = [&rec, failing](const Account&, const std::vector<NewMail>&, bool quiet) -> Result<void> {
    // The quiet flag is put into the name, so a test of the call order also proves that the flag
    // was handed through.
    rec.note(quiet ? "send_alerts quiet" : "send_alerts");
    if (failing("send_alerts")) return fail(broken("send_alerts"));
    return {};
  };
  s.ai_key_for = [&rec, failing](std::string_view feature) -> Result<std::string> {
    rec.note("ai_key_for " + std::string(feature));
    if (failing("ai_key_for")) return fail(CoreError::ai("ai_off", "off"));
    return std::string{"test"};
  };
  // Has no failing form either; tests that need refusals or timeouts put in their own writer.
  s.write_short_replies = [&rec](const std::string&, std::int64_t message_id) -> Result<std::vector<std::string>> {
    rec.note("write_short_replies");
    std::lock_guard<std::mutex> hold(rec.mutex);
    rec.replies_for.push_back(message_id);
    return std::vector<std::string>{"Thanks!"};
  };
  return s;
}

// Runs the pipeline without an engine: SetUp makes an in-memory store with one account, an inbox
// and a junk folder, and ctx() lends these to a run together with the gates and the hooks. A test
// sets pipeline_->steps, calls act_on_new_mail, then reads the stats, the recorders and the
// tables. TearDown checks the store's invariants after each test.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::make_unique<Store>(std::move(*store));
    // Notes into the fixture's rec_, whatever recorder the steps use. A test with a Recorder of
    // its own therefore finds no "listener" among its calls and has to look at listened_.
    new_mail_listener_ = [this](std::int64_t id) {
      rec_.note("listener");
      listened_.push_back(id);
    };
    // Every test's notifications land in alerts_; tests that raise none never look.
    alert_sender_ = [this](const Alert& a) { alerts_.push_back(a); };
    account_id_ = testing::add_account(db());
    inbox_ = add_folder(db(), account_id_, "INBOX", "inbox");
    junk_ = add_folder(db(), account_id_, "Junk", "junk");
  }

  // Whatever the pipeline held, screened, sorted or moved, the store keeps its rules.
  void TearDown() override {
    // The pointer is still null when opening the store failed: the ASSERT leaves SetUp, but
    // TearDown runs all the same.
    if (store_) testing::expect_invariants(*store_);
  }
  const Store& db() { return *store_; }
  // What an engine lends the pipeline. No account has a password, so every connection fails
  // before it reaches a server, as it would through the engine.
  newmail::Context ctx() {
    // Each call builds a new Context, but they all work on the same gates_. That is what makes
    // runs started from several threads with separate contexts take turns.
    return newmail::Context{*store_, *pipeline_, gates_,
                            [](std::int64_t) -> Result<ImapConnection> {
                              return fail(CoreError::not_found("No password is stored for this account."));
                            },
                            alert_sender_, new_mail_listener_, nullptr};
  }
  // Read from the store each time and returned as a copy; changing its prefs in a test leaves the
  // stored account as it was.
  Account account() { return ok(store::account(db(), account_id_)); }
  Account team_account(bool shared_ai_allowed) {
    // Only this copy is marked as shared. The steps see the team flags because the account is
    // passed to them as an argument; the stored row remains an ordinary account.
    Account a = account();
    a.prefs.team_shared = true;
    a.prefs.shared_ai_allowed = shared_ai_allowed;
    return a;
  }

  // A stored inbox message with a spam verdict; returns its message id.
  std::int64_t with_verdict(std::uint32_t uid, std::int64_t score, std::int64_t risk, std::int64_t old_mail = 0) {
    MessageRow m;
    m.folder_id = inbox_;
    m.uid = uid;
    m.rfc_id = "m" + std::to_string(uid) + "@example.com";
    m.thread_id = "t" + std::to_string(uid);
    const std::int64_t id = add_message(db(), m);
    sql(db(), "UPDATE messages SET old_mail = ?2 WHERE id = ?1", id, old_mail);
    // Verdicts are kept by message key, not by row id, so the key has to be read back after the
    // insert.
    auto key = sql_value<std::string>(db(), "SELECT message_key FROM messages WHERE id = ?1", id);
    EXPECT_TRUE(store::save_verdict(db(), key, score, risk, {}));
    return id;
  }

  // Recent inbox mail that needs the user, each the newest of its own conversation.
  std::int64_t needing_reply(std::uint32_t uid, std::int64_t age_seconds) {
    MessageRow m;
    m.folder_id = inbox_;
    m.uid = uid;
    // A thread for each uid, because a second message in the same conversation would leave the
    // earlier one no longer the newest.
    m.thread_id = "reply" + std::to_string(uid);
    m.from_addr = "boss@example.org";
    // A larger age is an older message: ages 100, 200 and 300 are offered for replies in that
    // order.
    m.date = store::now_seconds() - age_seconds;
    const std::int64_t id = add_message(db(), m);
    sql(db(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", id);
    return id;
  }

  static SyncStats with_new_mail(std::int64_t account_id) {
    SyncStats stats;
    NewMail m;
    m.thread_id = "t";
    m.message_key = "k";
    m.message_id = "id@example.com";
    m.account_id = account_id;
    stats.new_mail.push_back(m);
    return stats;
  }

  std::shared_ptr<SteppedPipeline> pipeline_ = std::make_shared<SteppedPipeline>();
  std::unique_ptr<Store> store_;
  // Lives in the fixture, not in a context, so that runs of one account share their gate.
  newmail::InboxGates gates_;
  AlertSender alert_sender_;
  NewMailListener new_mail_listener_;
  Recorder rec_;
  std::vector<std::int64_t> listened_;
  std::vector<Alert> alerts_;
  std::int64_t account_id_ = 0;
  std::int64_t inbox_ = 0;
  std::int64_t junk_ = 0;
};

// The setup makes the optional parts run as well: the setting makes the AI round due, the score of
// 100 gives the spam move something to move, and the new message gets the listener told.
TEST_F(PipelineTest, StepsRunInOrderAndFilteredAddsTheCounts) {
  pipeline_->steps = recording(rec_);
  put_setting(db(), "ai_auto", "everything");
  with_verdict(7, 100, 2);
  SyncStats stats = with_new_mail(account_id_);
  stats.filtered = 99;  // replaced by the rules' count, not added to

  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
  // No write_short_replies at the end, although a key is given: no stored message has the priority
  // that asks for a reply. left_senders is absent because the rule run that would ask for it is
  // replaced.
  const std::vector<std::string> order = {
      "run_rules",       "note_contacts", "train_from_mail",        "check_new_mail", "prioritise_mail",
      "sort_purchases",  "paid_ai",       "ai_sort_mail",           "bulk_threads move junk",
      "listener",        "keep_alertable", "send_alerts",           "ai_key_for ai_replies"};
  EXPECT_EQ(rec_.seen(), order);
  // 2 + 10 + 100 + 1 = 113; the 99 set beforehand is gone.
  EXPECT_EQ(stats.filtered, 2u + 10u + 100u + 1u);  // rules, verdicts, priority, one spam moved
  EXPECT_TRUE(stats.errors.empty());
  EXPECT_EQ(listened_, std::vector<std::int64_t>{account_id_});
}

// An empty new_mail silences only the listener. Rules, filters and both notification steps still
// run, because they may have work left from earlier passes.
TEST_F(PipelineTest, APassWithoutNewMailRunsRulesAndFiltersButNotTheListener) {
  pipeline_->steps = recording(rec_);
  SyncStats stats;
  // The quiet flag does not skip send_alerts; it is handed to it, as the recorded "send_alerts
  // quiet" shows.
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, true));
  const std::vector<std::string> order = {"run_rules",      "note_contacts",  "train_from_mail",
                                          "check_new_mail", "prioritise_mail", "sort_purchases",
                                          "keep_alertable", "send_alerts quiet", "ai_key_for ai_replies"};
  EXPECT_EQ(rec_.seen(), order) << "no AI round (not due by default), nothing to move, no listener";
  EXPECT_TRUE(listened_.empty());
  EXPECT_EQ(stats.filtered, 112u);
}

// Fails one step at a time and checks three things: the error is reported in stats.errors, the
// counts that remain, and which steps still follow.
TEST_F(PipelineTest, RuleAndFilterFailuresAreRecordedAndThePipelineGoesOn) {
  struct Case {
    std::string fails;
    std::string last_filter_step;  // the filter step's last recorded call
    // A failure inside the filter step loses that step's whole count. With sort_purchases failing,
    // the 10 and 100 were already answered, yet only the rules' 2 remains.
    std::uint64_t filtered;
  };
  const Case cases[] = {
      {"run_rules", "bulk_threads move junk", 0 + 10 + 100 + 1},  // filtered keeps the caller's 0
      {"note_contacts", "note_contacts", 2},
      {"train_from_mail", "train_from_mail", 2},
      {"check_new_mail", "check_new_mail", 2},
      {"prioritise_mail", "prioritise_mail", 2},
      {"sort_purchases", "sort_purchases", 2},
      {"bulk_threads", "bulk_threads move junk", 2},
  };
  put_setting(db(), "ai_auto", "everything");
  with_verdict(7, 100, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    // The first case moves the message and so marks its verdict as acted on. Without this reset
    // the later bulk_threads case would find nothing to move and could not fail.
    sql(db(), "UPDATE verdicts SET auto_moved = 0");
    Recorder rec;
    pipeline_->steps = recording(rec, c.fails);
    SyncStats stats = with_new_mail(account_id_);
    ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
    // Exactly one entry: the failure is reported once, and the steps after it add none.
    EXPECT_EQ(stats.errors, std::vector<std::string>{broken(c.fails).message()});
    EXPECT_EQ(stats.filtered, c.filtered);

    const auto calls = rec.seen();
    auto last = std::find(calls.begin(), calls.end(), c.last_filter_step);
    ASSERT_NE(last, calls.end());
    // After the failing filter sub-step nothing of the filter step runs; the rest goes on.
    const std::vector<std::string> after(last + 1, calls.end());
    // The listener runs here too, but it is noted in rec_ and not in this case's recorder; the
    // count after the loop covers it.
    EXPECT_EQ(after, (std::vector<std::string>{"keep_alertable", "send_alerts", "ai_key_for ai_replies"}));
  }
  EXPECT_EQ(listened_.size(), std::size(cases)) << "the listener is told every time";
}

// A verdict may be marked as moved only after the move succeeded. Marked earlier, a failed move
// would leave the spam in the inbox for good, since a marked verdict is not picked up again.
TEST_F(PipelineTest, AFailedMoveLeavesTheVerdictToActOnAgain) {
  const std::int64_t spam = with_verdict(7, 100, 2);
  pipeline_->steps = recording(rec_, "bulk_threads");
  // No new mail in this pass: the spam move works from the stored verdicts, not from what has just
  // arrived.
  SyncStats stats;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
  EXPECT_EQ(sql_value<std::int64_t>(db(),
                                    "SELECT auto_moved FROM verdicts WHERE message_key = "
                                    "(SELECT message_key FROM messages WHERE id = ?1)",
                                    spam),
            0);
}

// Unlike the other parts of the filter step, a failed AI sort neither ends the step nor costs its
// counts: the move still follows and the sum is the full 113.
TEST_F(PipelineTest, AFailedAiSortIsKeptAsTheLastProblemAndTheSpamMoveStillRuns) {
  pipeline_->steps = recording(rec_, "ai_sort_mail");
  put_setting(db(), "ai_auto", "important");
  with_verdict(7, 100, 2);
  SyncStats stats;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
  EXPECT_TRUE(stats.errors.empty()) << "an AI sort failure is not a sync problem";
  // Only the error's message is stored, without its code.
  EXPECT_EQ(testing::get_setting(db(), "ai_last_problem"), "The AI service is busy.");
  const auto calls = rec_.seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "bulk_threads move junk"), calls.end());
  EXPECT_EQ(stats.filtered, 2u + 10u + 100u + 1u);
}

TEST_F(PipelineTest, WithoutTheCloudServiceNoAiRoundRunsAndNoProblemIsWritten) {
  // The sorter is set to fail on purpose: if it were called by mistake, the failure would also
  // leave a stored problem, so both checks below would notice.
  Steps steps = recording(rec_, "ai_sort_mail");
  steps.paid_ai = nullptr;  // the real one: nobody is signed in to the service account
  pipeline_->steps = std::move(steps);
  put_setting(db(), "ai_auto", "everything");
  SyncStats stats;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
  const auto calls = rec_.seen();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "ai_sort_mail"), calls.end());
  EXPECT_FALSE(testing::get_setting(db(), "ai_last_problem"));
}

// Shows that the service object reaches the sorter itself and is not replaced by another one on
// the way.
TEST_F(PipelineTest, TheRealServiceStepGivesTheRunsServiceToTheSorter) {
  Steps steps = recording(rec_);
  steps.paid_ai = nullptr;  // the real step: the context's service
  // Keeps the address, so the check below is about identity and not about equal content.
  const PaidAi* sorted_with = nullptr;
  steps.ai_sort_mail = [&sorted_with](const Account&, const PaidAi& service) -> Result<void> {
    sorted_with = &service;
    return {};
  };
  pipeline_->steps = std::move(steps);
  // With ai_auto unset, this setting alone makes the AI round due.
  put_setting(db(), "ai_sort", "on");
  const auto service = std::make_shared<const testing::RecordingPaidAi>();
  int asked = 0;
  // A changed copy of the context; the shared pipeline and the other tests' contexts keep having
  // no service.
  newmail::Context with_service = ctx();
  with_service.paid_ai = [&] {
    ++asked;
    return service;
  };
  SyncStats stats;
  ASSERT_TRUE(newmail::act_on_new_mail(with_service, account(), stats, false));
  EXPECT_EQ(sorted_with, service.get());
  // The service is asked for once per run, so one run cannot end up with two different services.
  EXPECT_EQ(asked, 1);
}

TEST_F(PipelineTest, TheAiRoundIsDueUnlessAutomaticSortingIsOffAndSortingIsNotOn) {
  struct Case {
    std::optional<std::string> ai_auto, ai_sort;
    bool due;
  };
  // An unset value counts as off, and "on" in ai_sort wins over "off" in ai_auto. The values are
  // compared exactly: "Everything" with a capital is not one of the known ones, so no round is
  // due.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"off", "off", false},     {"off", "on", true},
      {"important", "off", true},          {"everything", "off", true}, {"Everything", "off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ai_auto.value_or("-") + "/" + c.ai_sort.value_or("-"));
    // Clears what the case before wrote, since a case with no value needs the setting to be absent
    // and not just different.
    sql(db(), "DELETE FROM settings");
    if (c.ai_auto) put_setting(db(), "ai_auto", *c.ai_auto);
    if (c.ai_sort) put_setting(db(), "ai_sort", *c.ai_sort);
    EXPECT_EQ(newmail::ai_round_due(db()), c.due);
  }
}

// Three runs over the same four messages: the default mode, then "move", then nothing left. What
// one run moved must be missing from the next.
TEST_F(PipelineTest, SpamModeMoveWidensTheSpamMove) {
  pipeline_->steps = recording(rec_);
  const std::int64_t certain = with_verdict(1, 100, 2);  // moved in every mode
  const std::int64_t likely = with_verdict(2, 60, 2);    // new mail: only with "move"
  with_verdict(3, 60, 2, /*old_mail=*/2);  // likely, but first-look mail: stays
  with_verdict(4, 20, 1);                // suspicious: stays

  SyncStats first;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), first, false));
  ASSERT_EQ(rec_.moves.size(), 1u);
  // The move names single messages as "msg:" and the row id, not by their thread, so other mail in
  // the same conversation stays where it is.
  EXPECT_EQ(rec_.moves[0], (std::vector<BulkThread>{{account_id_, "msg:" + std::to_string(certain), inbox_}}));
  EXPECT_EQ(first.filtered, 2u + 10u + 100u + 1u);

  // The likely one was passed over, not marked, in the first run, so a change of the setting takes
  // effect on mail that is already stored.
  put_setting(db(), "spam_mode", "move");
  SyncStats second;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), second, false));
  ASSERT_EQ(rec_.moves.size(), 2u);
  EXPECT_EQ(rec_.moves[1], (std::vector<BulkThread>{{account_id_, "msg:" + std::to_string(likely), inbox_}}))
      << "the certain one was acted on already";

  SyncStats third;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), third, false));
  EXPECT_EQ(rec_.moves.size(), 2u) << "nothing left to move: no move at all";
  // 2 + 10 + 100: without a move nothing is added to the count.
  EXPECT_EQ(third.filtered, 112u);
}

// Goes through own and shared accounts, with shared AI off and on. Replies are written in three of
// the four rounds; the shared inbox without shared AI gets none.
TEST_F(PipelineTest, ATeamsSharedInboxGetsNoSpamMoveNoLeftSendersAndRepliesOnlyWithSharedAi) {
  with_verdict(1, 100, 2);
  MessageRow waiting;
  waiting.folder_id = inbox_;
  waiting.uid = 50;
  waiting.thread_id = "waiting";
  // Mail still waiting for the rules. It is added again in each round, because the real rule run
  // marks it as done.
  waiting.rule_done = false;
  needing_reply(60, 100);

  for (bool team : {false, true}) {
    for (bool shared_ai : {false, true}) {
      SCOPED_TRACE(std::string(team ? "team" : "own") + (shared_ai ? ", shared AI" : ""));
      // Stored replies keep a message from being asked about again, so they are removed for the
      // next round; the same goes for the moved mark below.
      sql(db(), "DELETE FROM quick_replies");
      sql(db(), "UPDATE verdicts SET auto_moved = 0");
      add_message(db(), waiting);  // mail for the real rule run, so it looks at the left senders
      Recorder rec;
      Steps steps = recording(rec);
      // An empty function means the real rules here, the part that asks for the left senders.
      steps.run_rules = nullptr;
      steps.left_senders = [&rec](const Account&) -> Result<LeftSenders> {
        rec.note("left_senders");
        return LeftSenders{{"news@example.com", 1}};
      };
      pipeline_->steps = std::move(steps);

      Account a = team ? team_account(shared_ai) : account();
      SyncStats stats;
      ASSERT_TRUE(newmail::act_on_new_mail(ctx(), a, stats, false));
      const auto calls = rec.seen();
      const auto called = [&](std::string_view name) {
        return std::find(calls.begin(), calls.end(), name) != calls.end();
      };
      // For a shared inbox the left senders are not even looked up, which is more than ignoring
      // what they contain.
      EXPECT_EQ(called("left_senders"), !team);
      EXPECT_EQ(called("bulk_threads move junk"), !team);
      EXPECT_EQ(called("write_short_replies"), team ? shared_ai : true) << "an own account uses ai_allowed";
      if (team) {
        EXPECT_FALSE(newmail::has_filters(ctx(), a)) << "a shared inbox never has filters";
      }
      // Makes room for the next round, which inserts a row with the same folder, uid and thread.
      sql(db(), "DELETE FROM messages WHERE thread_id = 'waiting'");
    }
  }
  // Everything else is real here and the store holds no rules, so a true answer can come only from
  // the left sender.
  Steps left_only;
  left_only.left_senders = [](const Account&) -> Result<LeftSenders> {
    return LeftSenders{{"news@example.com", 1}};
  };
  pipeline_->steps = std::move(left_only);
  EXPECT_TRUE(newmail::has_filters(ctx(), account())) << "left senders alone make filters";
  pipeline_->steps = {};
  EXPECT_FALSE(newmail::has_filters(ctx(), account())) << "no rules and no left senders: none";
}

// Two kinds of failure: a refusal by the AI is final for that message and the step goes on, while
// another failure, such as a timeout, ends the step and leaves its message for the next run.
TEST_F(PipelineTest, ShortRepliesGiveUpOnAiRefusalsAndRetryOtherFailures) {
  const std::int64_t newest = needing_reply(1, 100);
  const std::int64_t middle = needing_reply(2, 200);
  const std::int64_t oldest = needing_reply(3, 300);
  const std::int64_t fourth = needing_reply(4, 400);

  std::vector<std::int64_t> asked;
  Steps steps = recording(rec_);
  bool second_run = false;
  // In the first run the newest is refused and the middle one times out, so the last answer is not
  // reached. In the second run each message asked about gets two replies.
  steps.write_short_replies = [&](const std::string&, std::int64_t id) -> Result<std::vector<std::string>> {
    asked.push_back(id);
    if (second_run) return std::vector<std::string>{"Yes.", "No."};
    if (id == newest) return fail(CoreError::ai("ai_blocked", "The AI service refused this message."));
    if (id == middle) return fail(CoreError::network("timed out"));
    return std::vector<std::string>{"never here"};
  };
  pipeline_->steps = std::move(steps);

  SyncStats first;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), first, false));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{newest, middle})) << "another failure ends the step";
  // A stored empty list marks the refused message as dealt with. The timed-out one has nothing
  // stored at all, and that difference decides who is asked again.
  EXPECT_EQ(ok(store::quick_replies(db(), newest)), std::vector<std::string>{});
  EXPECT_FALSE(ok(store::quick_replies(db(), middle)));
  EXPECT_TRUE(first.errors.empty()) << "reply failures are never reported";

  asked.clear();
  second_run = true;
  SyncStats second;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), second, false));
  // The second run starts at the message that timed out and then goes on to the older ones, newest
  // first.
  EXPECT_EQ(asked, (std::vector<std::int64_t>{middle, oldest, fourth})) << "at most three, refused one not again";
  EXPECT_EQ(ok(store::quick_replies(db(), middle)), (std::vector<std::string>{"Yes.", "No."}));
}

// Each part has a message waiting for a reply, so an empty replies_for comes from the refusal and
// not from a lack of mail.
TEST_F(PipelineTest, RepliesStopSilentlyWhenTheFeatureIsRefusedOrAiMayNotRead) {
  needing_reply(1, 100);
  {
    pipeline_->steps = recording(rec_, "ai_key_for");
    SyncStats stats;
    ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
    EXPECT_TRUE(rec_.replies_for.empty());
  }
  {
    pipeline_->steps = recording(rec_);
    Account a = account();
    // On an account of one's own this switch decides; shared_ai_allowed counts for shared inboxes.
    a.prefs.ai_allowed = false;
    SyncStats stats;
    ASSERT_TRUE(newmail::act_on_new_mail(ctx(), a, stats, false));
    EXPECT_TRUE(rec_.replies_for.empty());
  }
  // The real credential lookup refuses, in the words the user sees: the feature is off, or no AI
  // is set up in this build.
  pipeline_->steps = {};
  put_setting(db(), "ai_replies", "off");
  // The switch is looked at before the key: no key exists here either, but while the feature is
  // off the user is told that, and hears about the missing key only once it is on.
  EXPECT_EQ(pipeline_->ai_key_for(ctx(), "ai_replies").error(),
            CoreError::ai("ai_off", "This is turned off in Settings › AI."));
  put_setting(db(), "ai_replies", "on");
  EXPECT_EQ(pipeline_->ai_key_for(ctx(), "ai_replies").error(),
            CoreError::ai("ai_key", "Connect an AI plan or key in Settings › AI first."));
}

// Rule and filter failures end up in stats.errors and the run succeeds; a failure of the two
// notification steps is returned as the run's own error, and the replies after them are skipped.
TEST_F(PipelineTest, ANotificationFailureIsThePipelinesErrorAndSkipsReplies) {
  // Without mail that wants a reply, the empty replies_for below would prove nothing.
  needing_reply(1, 100);
  for (std::string step : {"keep_alertable", "send_alerts"}) {
    SCOPED_TRACE(step);
    Recorder rec;
    pipeline_->steps = recording(rec, step);
    SyncStats stats = with_new_mail(account_id_);
    auto r = newmail::act_on_new_mail(ctx(), account(), stats, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), broken(step));
    const auto calls = rec.seen();
    EXPECT_EQ(calls.back(), step) << "nothing after the failing notification step";
    EXPECT_TRUE(rec.replies_for.empty());
  }
}

// run_rules stand-in that waits inside until released, counting how many runs are inside per
// account.
struct RuleGate {
  std::mutex mutex;
  std::condition_variable changed;
  // Runs inside at this moment; it goes down again when a run leaves.
  std::map<std::int64_t, int> inside;      // guarded by mutex
  // The highest value `inside` has reached. It stays after the runs have left, so an overlap can
  // still be seen at the end.
  std::map<std::int64_t, int> most_inside;  // guarded by mutex
  std::map<std::int64_t, int> entered;      // guarded by mutex
  bool released = false;                    // guarded by mutex

  Result<std::uint64_t> run(std::int64_t account_id) {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered[account_id];
    // Counts the entry first, then keeps the larger number. A missing account starts at 0, so a
    // first run gives 1, and a second one beside it would give 2.
    most_inside[account_id] = std::max(most_inside[account_id], ++inside[account_id]);
    changed.notify_all();
    // Waiting gives the mutex back, so runs of other accounts can enter and be counted meanwhile.
    // The lock is held again when this returns, which the count below needs.
    changed.wait(lock, [&] { return released; });
    --inside[account_id];
    return 0;
  }
  // Waits (bounded) until `account_id` has entered `n` times.
  bool wait_entered(std::int64_t account_id, int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The limit turns a run that does not get in into a failed check after 20 seconds, where a
    // plain wait would hang the whole test program.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered[account_id] >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex);
    // Stays true, so a run that enters later passes straight through; one release is enough for
    // the run still waiting at the account's gate.
    released = true;
    // Held runs and wait_entered share this one condition variable, so waking a single waiter
    // could reach the wrong one.
    changed.notify_all();
  }
};

TEST_F(PipelineTest, RunsOfOneAccountTakeTurnsAndOtherAccountsDoNotWait) {
  const std::int64_t other_id = testing::add_account(db(), "other@example.com");
  const Account other = ok(store::account(db(), other_id));
  RuleGate gate;
  Steps steps = recording(rec_);
  steps.run_rules = [&gate](const Account& a) { return gate.run(a.id); };
  pipeline_->steps = std::move(steps);

  // Read before any thread starts; each thread then works on its own copy of the account.
  const Account mine = account();
  auto run = [this](Account a) {
    SyncStats stats;
    EXPECT_TRUE(newmail::act_on_new_mail(ctx(), a, stats, true));
  };
  std::thread first(run, mine);
  // The first run must be inside before the second starts, otherwise it would be open which of the
  // two holds the gate.
  ASSERT_TRUE(gate.wait_entered(mine.id, 1));
  std::thread second(run, mine);
  std::thread elsewhere(run, other);
  // The other account gets in while the first run of this one is still inside its rules.
  EXPECT_TRUE(gate.wait_entered(other_id, 1));
  // Give the second run of this account time to reach the gate; it must not get in.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> hold(gate.mutex);
    // Still one entry: the second run waits in front of the rules, not inside them.
    EXPECT_EQ(gate.entered[mine.id], 1);
  }
  // Must come before the joins, because the held runs end only after it.
  gate.release();
  first.join();
  second.join();
  elsewhere.join();
  // Both runs did get through in the end, and the highest count of 1 shows that they did so one
  // after the other.
  EXPECT_EQ(gate.entered[mine.id], 2);
  EXPECT_EQ(gate.most_inside[mine.id], 1);
}

// ---- the real least forms ----

IncomingMessage incoming(std::uint32_t uid, std::string subject, std::string from_name, std::string from_addr) {
  IncomingMessage m;
  m.uid = uid;
  // A minute ago, so it counts as recent mail; the header date is set to the same time.
  m.internal_date = store::now_seconds() - 60;
  m.headers.from = Addr{std::move(from_name), std::move(from_addr)};
  m.headers.subject = std::move(subject);
  m.headers.date = m.internal_date;
  m.headers.message_id = "new" + std::to_string(uid) + "@example.com";
  m.signals = spam::Signals{};
  return m;
}

// One pass from arrival to notification with the real steps: the messages are inserted and held,
// the rules let them go, two get verdicts, the spam one is handed to the move, and the other two
// raise alerts.
TEST_F(PipelineTest, HeldNewInboxMailReachesTheListsWithVerdictsMovesAndNotifications) {
  std::vector<Alert>& alerts = alerts_;
  Steps steps;
  // Takes one closure out of a temporary set of steps. That is fine, because the closure refers to
  // rec_ and not to the set.
  steps.bulk_threads = recording(rec_).bulk_threads;  // the only stand-in: no server here
  pipeline_->steps = std::move(steps);

  const std::vector<IncomingMessage> arrived = {
      incoming(1, "Lunch?", "Ann", "ann@example.com"),
      incoming(2, "Your receipt", "", "billing@shop.example"),
      incoming(3, "You won", "Prize", "prize@spam.example"),
  };
  ASSERT_EQ(ok(store::insert_new_mail(db(), account_id_, inbox_, arrived)).size(), 3u);
  auto listed = [&] { return ok(store::list_threads_filtered(db(), inbox_, 50, 0, true, std::nullopt, false)).size(); };
  ASSERT_EQ(listed(), 0u) << "new inbox mail is held for the rules";

  SyncStats stats;
  for (const IncomingMessage& m : arrived) {
    // The store chose the key and the thread at the insert, so they are read back by folder and
    // uid.
    const auto [key, thread] = ok(store::key_and_thread(db(), inbox_, m.uid));
    NewMail n;
    n.thread_id = thread;
    n.message_key = key;
    n.from = *m.headers.from;
    n.subject = m.headers.subject;
    n.message_id = m.headers.message_id;
    n.account_id = account_id_;
    n.from_person = true;
    stats.new_mail.push_back(n);
  }
  // The third one was judged spam by an earlier pass.
  ASSERT_TRUE(store::save_verdict(db(), stats.new_mail[2].message_key, 100, 2, {}));
  // Gives the purchase step work to do: NULL means not looked at yet, and the checks below expect
  // a value in every row and 1 for the receipt.
  sql(db(), "UPDATE messages SET purchase = NULL");  // stored before the purchase test, say

  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), stats, false));
  EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
  EXPECT_EQ(listed(), 3u) << "through the rules, no longer held";
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE rule_done = 0"), 0);
  // One was saved above and two come from this run; the message already judged is not counted as
  // judged again.
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM verdicts"), 3) << "each judged once";
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE purchase IS NULL"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT purchase FROM messages WHERE uid = 2"), 1);
  // 2 judged + 1 moved = 3.
  EXPECT_EQ(stats.filtered, 3u) << "two messages judged and one moved: no rules, no priority";
  ASSERT_EQ(rec_.moves.size(), 1u);
  const auto spam_id = sql_value<std::int64_t>(db(), "SELECT id FROM messages WHERE uid = 3");
  EXPECT_EQ(rec_.moves[0], (std::vector<BulkThread>{{account_id_, "msg:" + std::to_string(spam_id), inbox_}}));
  EXPECT_EQ(listened_, std::vector<std::int64_t>{account_id_});

  // The real keep_alertable drops the third message for its score of 100, so the alerts come in
  // the order of the remaining new mail.
  ASSERT_EQ(alerts.size(), 2u) << "the spam is not announced";
  EXPECT_EQ(alerts[0].title, "Ann");
  EXPECT_EQ(alerts[0].subtitle, "Lunch?");
  EXPECT_EQ(alerts[0].body, "") << "previews are off by default";
  EXPECT_TRUE(alerts[0].sound);
  EXPECT_EQ(alerts[0].opens, (AlertTarget{account_id_, stats.new_mail[0].thread_id}));
  EXPECT_EQ(alerts[1].title, "billing@shop.example") << "no name: the address";

  // Run again over the same pass: nothing is waiting any more, but the listener hears again.
  alerts.clear();
  // Keeps the same new_mail, which is why the listener is told a second time although the store
  // has nothing left to do.
  SyncStats again = stats;
  again.filtered = 0;
  ASSERT_TRUE(newmail::act_on_new_mail(ctx(), account(), again, true));
  EXPECT_EQ(again.filtered, 0u);
  EXPECT_EQ(rec_.moves.size(), 1u);
  EXPECT_TRUE(alerts.empty()) << "quiet";
  EXPECT_EQ(listened_.size(), 2u);
}

TEST_F(PipelineTest, TheRulesTakeTheAccountsWaitingMailOldestFirstAndMarkOnlyThat) {
  const std::int64_t other_id = testing::add_account(db(), "other@example.com");
  const std::int64_t other_inbox = add_folder(db(), other_id, "INBOX", "inbox");
  auto row = [](std::int64_t folder, std::uint32_t uid, std::int64_t date, bool done) {
    MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.thread_id = "r" + std::to_string(uid);
    m.date = date;
    m.rule_done = done;
    // Waiting mail is held for another 120 seconds, so it is the rule run that lets it go and not
    // the time running out.
    m.held_until = done ? std::nullopt : std::optional<std::int64_t>(store::now_seconds() + 120);
    return m;
  };
  const std::int64_t newest = add_message(db(), row(inbox_, 1, 3000, false));
  // The oldest waiting mail of the account lies in the junk folder on purpose: if the folder were
  // ignored, it would come first in the list.
  const std::int64_t oldest = add_message(db(), row(junk_, 2, 1000, false));
  const std::int64_t middle = add_message(db(), row(inbox_, 3, 2000, false));
  add_message(db(), row(inbox_, 4, 500, true));          // through the rules already
  add_message(db(), row(other_inbox, 5, 100, false));   // another account's

  std::vector<std::int64_t> ids;
  // Collects the ids in the order the store returns them: dates 2000, then 3000.
  for (const RuleMail& m : ok(store::rule_mail_new(db(), account_id_, 2))) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{middle, newest})) << "inbox mail only, oldest first";

  std::vector<std::string> errors;
  // Mail is marked as through the rules even when there are none; otherwise it would stay held.
  EXPECT_EQ(ok(newmail::run_rules(ctx(), account(), errors)), 0u) << "no rules: nothing acted on";
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE rule_done = 0"), 2)
      << "the junk folder's and the other account's mail still wait";
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT rule_done FROM messages WHERE id = ?1", oldest), 0);
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT rule_done FROM messages WHERE id = ?1", newest), 1);
}

// Each case differs from the "clean" one in what its name says, so a wrong answer points to one
// condition.
TEST_F(PipelineTest, KeepAlertableKeepsJudgedMailThatIsNotSpamMutedOrScreened) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> score;  // none: no verdict
    std::int64_t risk;
    bool muted, screened, message_id, kept;
  };
  // The risk alone does not decide: risk 1 is kept with a score of 30 and dropped with 100. A
  // missing verdict drops the mail as well, so nothing is announced before it was judged.
  const Case cases[] = {
      {"clean", 0, 0, false, false, true, true},
      {"suspicious", 30, 1, false, false, true, true},
      {"not judged yet", std::nullopt, 0, false, false, true, false},
      {"likely spam", 60, 2, false, false, true, false},
      {"certain spam", 100, 1, false, false, true, false},
      {"muted", 0, 0, true, false, true, false},
      {"screened", 0, 0, false, true, true, false},
      {"no Message-ID", 0, 0, false, false, false, false},
  };
  std::uint32_t uid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRow row;
    row.folder_id = inbox_;
    row.uid = ++uid;
    row.rfc_id = "a" + std::to_string(uid) + "@example.com";
    row.thread_id = "alert" + std::to_string(uid);
    row.screened = c.screened;
    row.snippet = "preview " + c.name;
    const std::int64_t id = add_message(db(), row);
    // Set on each row so that the kept mail can show needs_you, a value the NewMail below does not
    // bring along.
    sql(db(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", id);
    const auto key = sql_value<std::string>(db(), "SELECT message_key FROM messages WHERE id = ?1", id);
    if (c.score) {
      ASSERT_TRUE(store::save_verdict(db(), key, *c.score, c.risk, {}));
    }
    if (c.muted)
      sql(db(), "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, ?2, 1)", account_id_,
          row.thread_id);
    NewMail n;
    n.thread_id = row.thread_id;
    n.message_key = key;
    // The stored row has its Message-ID in every case; what is tested is the NewMail that lacks
    // one.
    if (c.message_id) n.message_id = *row.rfc_id;
    n.account_id = account_id_;

    const auto kept = ok(newmail::keep_alertable(db(), account_id_, {n}));
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      // The preview and needs_you were not set in the NewMail passed in; keep_alertable fills them
      // from the store.
      EXPECT_EQ(kept[0].preview, "preview " + c.name);
      EXPECT_TRUE(kept[0].needs_you);
    }
  }
}

// First which messages raise an alert, then what the alert says, then what happens without a hook
// or without readable settings.
TEST_F(PipelineTest, AlertsFollowQuietTheSettingsAndLeaveTheAccountsOwnMailOut) {
  std::vector<Alert>& alerts = alerts_;
  NewMail person;
  person.thread_id = "p";
  person.from = Addr{"Ann", "ann@example.com"};
  person.subject = "Hi";
  person.preview = "See you";
  person.account_id = account_id_;
  person.from_person = true;
  // A copy of `person` with both marks swapped, so "people only" and "important only" each pick a
  // different one.
  NewMail important = person;
  important.thread_id = "i";
  important.from_person = false;
  important.needs_you = true;
  NewMail mine = person;
  mine.thread_id = "mine";
  // The same address as the account's in other letter case; the alias below differs in case too,
  // so the comparison has to ignore it.
  mine.from = Addr{"Me", "ME@Example.com"};
  NewMail from_alias = person;
  from_alias.thread_id = "alias";
  from_alias.from = Addr{"", "Alias@example.com"};
  const std::vector<NewMail> mail = {person, mine, important, from_alias};
  Account me = account();
  me.prefs.aliases = {Addr{"", "alias@EXAMPLE.com"}};

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings;
    bool quiet;
    std::vector<std::string> threads;  // alerts raised, by thread
  };
  const Case cases[] = {
      {"defaults: the account's own and its alias's mail left out", {}, false, {"p", "i"}},
      {"quiet now", {}, true, {}},
      {"alerts off", {{"alerts", "off"}}, false, {}},
      {"people only", {{"alert_which", "people"}}, false, {"p"}},
      {"important only", {{"alert_which", "important"}}, false, {"i"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults, so that a case does not inherit the switches of the one before.
    sql(db(), "DELETE FROM settings");
    for (const auto& [k, v] : c.settings) put_setting(db(), k, v);
    alerts.clear();
    ASSERT_TRUE(newmail::send_alerts(db(), alert_sender_, me, mail, c.quiet));
    std::vector<std::string> threads;
    for (const Alert& a : alerts) threads.push_back(a.opens->thread_id);
    EXPECT_EQ(threads, c.threads);
  }

  sql(db(), "DELETE FROM settings");
  put_setting(db(), "alert_details", "off");
  put_setting(db(), "alert_preview", "on");
  put_setting(db(), "alert_sound", "off");
  alerts.clear();
  ASSERT_TRUE(newmail::send_alerts(db(), alert_sender_, me, {person}, false));
  // With details off, sender and subject give way to "New email", and the preview "See you" stays
  // out although previews are on. The body names the account instead, and the last value is the
  // sound, switched off.
  EXPECT_EQ(alerts, (std::vector<Alert>{{"New email", "", "me@example.com", AlertTarget{account_id_, "p"}, false}}))
      << "no label: the address names the account";
  me.prefs.label = "Work";
  alerts.clear();
  ASSERT_TRUE(newmail::send_alerts(db(), alert_sender_, me, {person}, false));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, "Work");

  // Without a hook nothing is read or raised; a settings failure fails the batch, alerting nothing.
  EXPECT_TRUE(newmail::send_alerts(db(), nullptr, me, {person}, false));
  alerts.clear();
  // Without its table a settings read fails, which shows which calls read the settings at all.
  sql(db(), "ALTER TABLE settings RENAME TO settings_gone");
  EXPECT_FALSE(newmail::send_alerts(db(), alert_sender_, me, {person}, false));
  // The account's own mail is taken out before the settings are read, so an empty rest succeeds
  // even now.
  EXPECT_TRUE(newmail::send_alerts(db(), alert_sender_, me, {mine}, false)) << "nothing left to alert: no reading";
  EXPECT_FALSE(newmail::send_team_alert(db(), alert_sender_, "Team", "x"));
  // Puts the table back before TearDown examines the store.
  sql(db(), "ALTER TABLE settings_gone RENAME TO settings");
  EXPECT_TRUE(alerts.empty());
}

// send_team_alert takes no quiet flag, so the caller has none to pass; the alerts setting is still
// read.
TEST_F(PipelineTest, TeamAlertsIgnoreQuietHoursButNotTheAlertsSwitch) {
  ASSERT_TRUE(newmail::send_team_alert(db(), alert_sender_, "Ann assigned you", "Invoice 12"));
  // A team alert has no conversation to open, hence the empty target; the sound is on by default.
  EXPECT_EQ(alerts_, (std::vector<Alert>{{"Ann assigned you", "", "Invoice 12", std::nullopt, true}}));
  put_setting(db(), "alerts", "off");
  ASSERT_TRUE(newmail::send_team_alert(db(), alert_sender_, "Ann assigned you", "Invoice 12"));
  // With alerts off the call still succeeds; it just raises nothing.
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_TRUE(newmail::send_team_alert(db(), nullptr, "x", "y"));
}

TEST_F(PipelineTest, BulkMovesRefuseOtherActionsAndNeedNoServerWhenNothingLiesThere) {
  // No password is stored for the account: any connection attempt would fail.
  EXPECT_EQ(*NewMailPipeline{}.bulk_threads(ctx(), {}, "anything", std::nullopt), Json::parse(R"({"done":0})"));
  // No stored message belongs to this thread, so the calls below finish without a connection.
  const std::vector<BulkThread> items = {{account_id_, "nowhere", inbox_}};
  // The action is checked as soon as there is an item; with the empty list above, even an unknown
  // action was accepted.
  EXPECT_EQ(NewMailPipeline{}.bulk_threads(ctx(), items, "anything", "junk").error(), CoreError::bad_request());
  // The count is of the threads handed in, not of messages changed: one thread without mail still
  // gives 1.
  EXPECT_EQ(*NewMailPipeline{}.bulk_threads(ctx(), items, "star", "junk"), Json::parse(R"({"done":1})"));
  EXPECT_EQ(*NewMailPipeline{}.bulk_threads(ctx(), items, "move", "junk"), Json::parse(R"({"done":1})"));
  with_verdict(1, 100, 2);
  // The thread of the message stored just above, so from here on there is real mail and a
  // connection is needed.
  const std::vector<BulkThread> real = {{account_id_, "t1", inbox_}};
  // A move without a target is refused only once connected; here the connection fails first.
  auto no_target = NewMailPipeline{}.bulk_threads(ctx(), real, "move", std::nullopt);
  ASSERT_FALSE(no_target);
  // Any other error will do: it proves that the run stopped before it looked at the missing
  // target.
  EXPECT_NE(no_target.error(), CoreError::bad_request());
  auto failed = NewMailPipeline{}.bulk_threads(ctx(), real, "move", "junk");
  ASSERT_FALSE(failed) << "the only account failed: the failure itself";
  // The local row may go only after the server has moved the message. Removed earlier, it would
  // vanish from the lists while still lying in the inbox on the server.
  EXPECT_EQ(sql_value<std::int64_t>(db(), "SELECT COUNT(*) FROM messages WHERE thread_id = 't1'"), 1)
      << "nothing deleted locally";
}

}  // namespace
}  // namespace velmio
