// The rule step, the rule actions, the left senders, and the preview and "apply now" of a rule on
// an in-memory store, with a pipeline that records every bulk action (and carries out moves in
// the store, as the server's answer would) and a clock the tests set.
#include "newmail/rules.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "newmail/pipeline.h"
#include "store/accounts.h"
#include "store/later.h"
#include "store/rules.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

// Checks which actions the rule code asks for, in what order and on which messages, and which mail
// it leaves waiting. A test stores rules and mail through the fixture, runs the rule code with a
// context built over that store, then compares the recorded calls and the rule_done marks. The
// pipeline works on the same store, so a local move changes what a later run reads. Failures and
// hooks must be set on the pipeline before the run they are meant for. Message ages count back
// from this fixed time, which is also the clock's starting value.
constexpr std::int64_t kNow = 1'800'000'000;

// One bulk action as the pipeline was asked for it: "seen", "star" or "move <target>", and the
// message ids of its items in order.
struct Call {
  std::string what;
  std::vector<std::int64_t> ids;
  // Order counts: the same ids in another order make a different call, so a comparison also proves
  // the oldest-first or newest-first order of a list.
  bool operator==(const Call&) const = default;
};

// Stands in for the server side of the rule step. Bulk actions end here and succeed unless their
// action word is in `failing`; the sender and AI lookups go to a hook when one is set and to the
// real base class otherwise.
class RecordingPipeline : public NewMailPipeline {
 public:
  std::vector<Call> calls;
  int published = 0;
  // The action word that fails next ("move", "star"...), with the error it fails with.
  std::map<std::string, CoreError> failing;
  // Not owned. SetUp points it at the fixture's store; it has to be set before a move whose target
  // is in `folder_of`, because that move dereferences it.
  const Store* store = nullptr;
  std::map<std::string, std::int64_t> folder_of;  // move target -> folder id, for the local move
  // This hook and the two below are empty by default, and an empty one means the base class
  // answers. So tests that set none still run the real left-sender lookup against the store.
  std::function<Result<LeftSenders>(const Account&)> left;
  std::function<Result<std::string>()> key;
  std::function<Result<std::string>(const std::string& user)> model;

  Result<Json> bulk_threads(const newmail::Context&, const std::vector<BulkThread>& items, std::string_view action,
                            const std::optional<std::string>& to) override {
    Call c{std::string(action) + (to ? " " + *to : ""), {}};
    // The message id is the number after a four-character prefix of the thread id. An item without
    // a number there would make stoll throw, so the rule code must name single messages, not
    // conversations.
    for (const BulkThread& t : items) c.ids.push_back(std::stoll(t.thread_id.substr(4)));
    // Recorded before the failure check, so a refused action still shows up in `calls`. The
    // failing-star case relies on it: it expects "seen" and "star" even though the star fails.
    calls.push_back(c);
    if (auto f = failing.find(std::string(action)); f != failing.end()) return fail(f->second);
    // A target missing from the map is still recorded and answered as done, but its messages stay
    // where they are. The action is tested first because `to` may be empty for other actions.
    if (action == "move" && folder_of.contains(*to)) {
      for (std::int64_t id : c.ids)
        sql(*store, "UPDATE messages SET folder_id = ?2 WHERE id = ?1", id, folder_of.at(*to));
    }
    return Json{{"done", items.size()}};
  }
  Result<void> marks_changed(const newmail::Context&) override {
    ++published;
    return {};
  }
  Result<LeftSenders> left_senders(const newmail::Context& ctx, const Account& a) override {
    return left ? left(a) : NewMailPipeline::left_senders(ctx, a);
  }
  Result<std::string> ai_key_for(const newmail::Context& ctx, std::string_view feature) override {
    return key ? key() : NewMailPipeline::ai_key_for(ctx, feature);
  }
  Result<std::string> ask_ai(const newmail::AskAi& ask, const std::string& k, const std::string& system,
                             const std::string& user, const Json& schema) override {
    return model ? model(user) : NewMailPipeline::ask_ai(ask, k, system, user, schema);
  }
};

// Leaves the switch, the inbox and the AI text at their defaults; tests that need them set them on
// the returned rule before saving it.
Rule rule(std::string id, RuleWhen when, RuleThen then) {
  Rule r;
  r.id = std::move(id);
  r.when = std::move(when);
  r.then = std::move(then);
  return r;
}
RuleWhen from(std::string term) { return RuleWhen{.from = {std::move(term)}}; }
RuleWhen words(std::string term) { return RuleWhen{.words = {std::move(term)}}; }
RuleThen move_to(std::string folder) { return RuleThen{.move_to = std::move(folder)}; }
RuleThen read() { return RuleThen{.mark_read = true}; }
RuleThen star() { return RuleThen{.star = true}; }
RuleThen archive() { return RuleThen{.archive = true}; }

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline_->store = &store_;
    account_id_ = add_account(store_, "Me@Example.com");
    inbox_ = add_folder(store_, account_id_, "INBOX", "inbox", "Inbox");
    receipts_ = add_folder(store_, account_id_, "Receipts");
    archive_ = add_folder(store_, account_id_, "Archive", "archive");
    work_ = add_folder(store_, account_id_, "Work");
    pipeline_->folder_of = {{"Receipts", receipts_}, {"archive", archive_}, {"Work", work_}};
  }
  // Runs after each test of the fixture, so a test has to leave the store in a state that passes
  // the shared store checks, whatever it did in between.
  void TearDown() override { testing::expect_invariants(store_); }

  // The context refers to members of the fixture and must not outlive it. The clock reads now_
  // when it is called, so a change to now_ also reaches a context made earlier.
  newmail::Context ctx() {
    return newmail::Context{store_, *pipeline_, gates_, nullptr, alert_sender_, listener_, [this] { return now_; }};
  }
  Account account() { return ok(store::account(store_, account_id_)); }
  // The rule's id is part of the setting's key, so saving a second rule with the same id writes to
  // the same key.
  void save(const Rule& r) { put_setting(store_, "rule:" + r.id, stored_text(r)); }

  // A new inbox message waiting for the rules, `age` seconds old at kNow.
  std::int64_t waiting(std::uint32_t uid, std::string from_addr = "ann@acme.test", std::int64_t age = 60,
                       std::string subject = "hello", std::string snippet = "") {
    MessageRow m;
    m.folder_id = inbox_;
    m.uid = uid;
    m.rfc_id = "m" + std::to_string(uid) + "@acme.test";
    m.thread_id = "t" + std::to_string(uid);
    m.from_addr = std::move(from_addr);
    m.subject = std::move(subject);
    m.snippet = std::move(snippet);
    m.date = kNow - age;
    m.rule_done = false;
    m.held_until = kNow + 120;
    return add_message(store_, m);
  }
  void body(std::int64_t id, std::string_view text) {
    // The presence of this row is what lets a held message be judged on its text; there is no HTML
    // part and the attachment list is empty.
    sql(store_, "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, NULL, '[]')", id, text);
  }
  std::int64_t done(std::int64_t id) {
    return sql_value<std::int64_t>(store_, "SELECT rule_done FROM messages WHERE id = ?1", id);
  }
  std::int64_t waiting_count() {
    return sql_value<std::int64_t>(store_, "SELECT COUNT(*) FROM messages WHERE rule_done = 0");
  }
  Result<std::uint64_t> run() {
    // Starts from an empty list so that what a test finds in errors_ belongs to the latest run and
    // not to an earlier one.
    errors_.clear();
    return newmail::run_rules(ctx(), account(), errors_);
  }

  // Declared first, so it is destroyed last: the pipeline below keeps a plain pointer to it.
  Store store_ = std::move(Store::open_in_memory().value());
  std::shared_ptr<RecordingPipeline> pipeline_ = std::make_shared<RecordingPipeline>();
  newmail::InboxGates gates_;
  AlertSender alert_sender_;
  NewMailListener listener_;
  std::int64_t now_ = kNow;
  std::int64_t account_id_ = 0, inbox_ = 0, receipts_ = 0, archive_ = 0, work_ = 0;
  std::vector<std::string> errors_;
};

TEST_F(RulesTest, StoreRemembersFinishedKeysAndReadsOnlyWaitingInboxMail) {
  const std::int64_t a = waiting(1);
  EXPECT_FALSE(ok(store::rule_already_saw(store_, "m1@acme.test")));
  // One call does two things: it sets the row's rule_done and remembers the key, so the same
  // letter is recognised later even under a different row.
  ASSERT_TRUE(store::mark_rule_done(store_, a, "m1@acme.test"));
  EXPECT_EQ(done(a), 1);
  EXPECT_TRUE(ok(store::rule_already_saw(store_, "m1@acme.test")));
  EXPECT_FALSE(ok(store::rule_already_saw(store_, "other@acme.test")));

  // A waiting row outside the inbox of the same account. The read below must skip it, and must
  // also skip message 1, which is already done, leaving message 2 alone.
  MessageRow elsewhere;
  elsewhere.folder_id = receipts_;
  elsewhere.rule_done = false;
  add_message(store_, elsewhere);
  const std::int64_t b = waiting(2);
  const auto got = ok(store::rule_mail_new(store_, account_id_, 500));
  ASSERT_EQ(got.size(), 1u) << "inbox mail only";
  EXPECT_EQ(got[0].id, b);
  EXPECT_EQ(got[0].key, "m2@acme.test");
  // The Receipts row and message 2 are still waiting at this point; this settles them before
  // TearDown checks the store.
  sql(store_, "UPDATE messages SET rule_done = 1");
}

TEST_F(RulesTest, TheStepOnNewMail) {
  // Each case starts from an empty inbox and no rules; `set` stores its mail and rules and
  // answers the ids; `check` looks at the outcome.
  struct Case {
    std::string name;
    std::function<std::vector<std::int64_t>()> set;
    std::vector<Call> calls;  // ids given as positions into set's answer
    // Counts messages per action that succeeded, not distinct messages: one message both starred
    // and moved counts 2, and ten messages in a single move count 10.
    std::uint64_t acted;
    std::vector<bool> finished;  // per message of set's answer
  };
  const std::vector<Case> cases = {
      {"no new mail", [&] { return std::vector<std::int64_t>{}; }, {}, 0, {}},
      {"no rules: finished, nothing done", [&] { return std::vector{waiting(1)}; }, {}, 0, {true}},
      {"three days old: finished without rules",
       [&] {
         // The rule matches the sender, so age alone must keep it from acting: 3 * 86,400 =
         // 259,200 seconds is already too old for rules, yet the message is still finished.
         save(rule("1", from("acme"), move_to("Receipts")));
         return std::vector{waiting(1, "ann@acme.test", 3 * 86'400)};
       },
       {}, 0, {true}},
      {"a move, then archive-and-star: moved and starred, not archived",
       [&] {
         save(rule("1", from("acme"), move_to("Receipts")));
         // The first rule that picks a folder wins, so this archive is dropped. The star is no
         // folder choice and survives, which gives two actions on one message, hence 2.
         save(rule("2", from("acme"), RuleThen{.archive = true, .star = true}));
         return std::vector{waiting(1)};
       },
       {{"star", {0}}, {"move Receipts", {0}}}, 2, {true}},
      {"a later rule's folder is dropped once moved, its read mark kept",
       [&] {
         // The mirror of the case above: here the archive comes first and takes the place of
         // Receipts. The second rule still adds its read mark, and that runs before the move.
         save(rule("1", from("acme"), archive()));
         save(rule("2", from("acme"), RuleThen{.move_to = "Receipts", .mark_read = true}));
         return std::vector{waiting(1)};
       },
       {{"seen", {0}}, {"move archive", {0}}}, 2, {true}},
      {"read before the move, whatever the rule order",
       [&] {
         save(rule("1", from("acme"), move_to("Receipts")));
         save(rule("2", from("acme"), read()));
         return std::vector{waiting(1)};
       },
       {{"seen", {0}}, {"move Receipts", {0}}}, 2, {true}},
      {"ten of one sender: one move",
       [&] {
         save(rule("1", from("acme"), move_to("Receipts")));
         std::vector<std::int64_t> ids;
         // All ten have the same date, so the expected order 0 to 9 also shows that equal dates
         // keep the order in which the mail was stored.
         for (std::uint32_t uid = 1; uid <= 10; ++uid) ids.push_back(waiting(uid));
         return ids;
       },
       {{"move Receipts", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}, 10, std::vector<bool>(10, true)},
      {"groups made as move, read, archive, star run as read, star, move, archive",
       [&] {
         save(rule("1", from("w"), move_to("Work")));
         save(rule("2", from("r"), read()));
         save(rule("3", from("a"), archive()));
         // The addresses all end in "x.test", which contains an "s", yet just message 3 is
         // starred. A sender term is therefore not matched in the middle of a word.
         save(rule("4", from("s"), star()));
         return std::vector{waiting(1, "w@x.test"), waiting(2, "r@x.test"), waiting(3, "a@x.test"),
                            waiting(4, "s@x.test")};
       },
       {{"seen", {1}}, {"star", {3}}, {"move Work", {0}}, {"move archive", {2}}}, 4, {true, true, true, true}},
      {"a left sender after leaving: archived, no rule; at the time of leaving: rules",
       [&] {
         save(rule("1", from("news"), read()));
         // The time of leaving is kNow - 10,000. Message 1, at kNow - 60, came later and is
         // archived without the read rule. Message 2, at kNow - 10,000, falls exactly on that
         // time, so it goes through the rules and is marked read. Mail has to be strictly newer
         // than the leaving time to count as sent after it.
         put_setting(store_, "unsub:me@example.com news@list.test", R"({"at":1799990000,"how":"done","name":"N"})");
         return std::vector{waiting(1, "news@list.test", 60), waiting(2, "News@List.test", 10'000)};
       },
       {{"seen", {1}}, {"move archive", {0}}}, 2, {true, true}},
      {"an unreadable left row changes nothing",
       [&] {
         // The row has no "name", so it is ignored as a whole. Had it been read, its time of 1
         // would lie long before the message and the mail would be archived.
         put_setting(store_, "unsub:me@example.com news@list.test", R"({"at":1,"how":"done"})");
         return std::vector{waiting(1, "news@list.test")};
       },
       {}, 0, {true}},
      {"a body rule holds a fresh message without its body",
       [&] {
         // The word is in neither the subject "hello" nor the snippet, and the message is 60
         // seconds old, so the answer still depends on the body. It stays waiting and no action is
         // asked.
         save(rule("1", words("invoice"), move_to("Receipts")));
         return std::vector{waiting(1)};
       },
       {}, 0, {false}},
      {"a rule that cannot match whatever the body does not hold",
       [&] {
         save(rule("1", RuleWhen{.from = {"bob"}, .words = {"invoice"}}, move_to("Receipts")));
         return std::vector{waiting(1)};
       },
       {}, 0, {true}},
      {"too big, three tries, or two hours old: judged on the snippet at once",
       [&] {
         // None of the three has a stored body, and each has a different reason not to wait for
         // one. The snippet holds "invoice", so judging on it gives a match.
         save(rule("1", words("invoice"), move_to("Receipts")));
         const std::int64_t big = waiting(1, "ann@acme.test", 60, "x", "your invoice");
         const std::int64_t tried = waiting(2, "ann@acme.test", 60, "x", "your invoice");
         const std::int64_t old = waiting(3, "ann@acme.test", 7'200, "x", "your invoice");
         sql(store_, "UPDATE messages SET size = 6000000 WHERE id = ?1", big);
         sql(store_, "UPDATE messages SET body_tries = 3 WHERE id = ?1", tried);
         // Answered oldest first, as the rule step lists them: `old` is 7,200 seconds old, the
         // other two 60. The expected positions 0, 1, 2 depend on this order.
         return std::vector{old, big, tried};
       },
       {{"move Receipts", {0, 1, 2}}}, 3, {true, true, true}},
      {"seen before under its Message-ID: done without rules",
       [&] {
         save(rule("1", from("acme"), move_to("Receipts")));
         // The key is the Message-ID that waiting(1) will get. The sender would match the rule, so
         // the absence of a move shows that the remembered key is checked before the rules act.
         sql(store_, "INSERT INTO rule_seen (message_key) VALUES ('m1@acme.test')");
         return std::vector{waiting(1)};
       },
       {}, 0, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages, settings and remembered keys all have to go. The cases reuse uids and therefore
    // keys, so a leftover in rule_seen would finish the next case's mail without its rules.
    sql(store_, "DELETE FROM messages");
    sql(store_, "DELETE FROM settings");
    sql(store_, "DELETE FROM rule_seen");
    pipeline_->calls.clear();
    const std::vector<std::int64_t> ids = c.set();
    EXPECT_EQ(ok(run()), c.acted);
    std::vector<Call> want;
    // The table is built before any message exists, so its calls hold positions; they are turned
    // into real ids here, once `set` has stored the mail.
    for (const Call& call : c.calls) {
      Call w{call.what, {}};
      for (std::int64_t p : call.ids) w.ids.push_back(ids[static_cast<std::size_t>(p)]);
      want.push_back(w);
    }
    EXPECT_EQ(pipeline_->calls, want);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(done(ids[i]), c.finished[i] ? 1 : 0) << i;
    EXPECT_TRUE(errors_.empty());
  }
  sql(store_, "UPDATE messages SET rule_done = 1");
}

TEST_F(RulesTest, HeldMailIsJudgedOnItsBodyOnceStored) {
  save(rule("1", words("invoice"), move_to("Receipts")));
  // Neither subject nor snippet contains "invoice", so the later match can come from the stored
  // body alone.
  const std::int64_t id = waiting(1, "ann@acme.test", 60, "hello", "see attached");
  EXPECT_EQ(ok(run()), 0u);
  EXPECT_EQ(done(id), 0);
  body(id, "Your invoice for March");
  EXPECT_EQ(ok(run()), 1u);
  EXPECT_EQ(pipeline_->calls, (std::vector<Call>{{"move Receipts", {id}}}));
  EXPECT_EQ(done(id), 1);
  // The key is remembered only with the finished judgement to go by here: the first run left the
  // message waiting, the second acted on it and marked it done.
  EXPECT_TRUE(ok(store::rule_already_saw(store_, "m1@acme.test")));
}

TEST_F(RulesTest, SevenHundredWaitingTakeTwoRunsOldestFirst) {
  // Uid 1 is the oldest, at 99,999 seconds, and uid 700 the newest, at 99,300. A run takes at most
  // 500, so the first finishes uids 1 to 500 and leaves 200, the smallest being 501. With no rules
  // saved, both runs answer 0 although they finish mail.
  for (std::uint32_t uid = 1; uid <= 700; ++uid) waiting(uid, "ann@acme.test", 100'000 - uid);
  EXPECT_EQ(ok(run()), 0u);
  EXPECT_EQ(waiting_count(), 200);
  EXPECT_EQ(sql_value<std::int64_t>(store_, "SELECT MIN(uid) FROM messages WHERE rule_done = 0"), 501);
  EXPECT_EQ(ok(run()), 0u);
  EXPECT_EQ(waiting_count(), 0);
}

TEST_F(RulesTest, AGroupOutOfReachWaitsWhileOtherGroupsFinish) {
  save(rule("1", from("acme"), move_to("Receipts")));
  save(rule("2", from("bob"), read()));
  const std::int64_t acme = waiting(1);
  const std::int64_t bob = waiting(2, "bob@x.test");
  // The kind of error decides what happens next. A network error leaves the group's mail waiting
  // for the next run, while the IMAP error in the next test finishes it and reports the reason.
  pipeline_->failing.emplace("move", CoreError::network("connection dropped"));
  EXPECT_EQ(ok(run()), 1u);
  EXPECT_EQ(done(acme), 0);
  EXPECT_EQ(done(bob), 1);
  EXPECT_TRUE(errors_.empty()) << "a failure for want of a connection is retried, not reported";

  pipeline_->failing.clear();
  pipeline_->calls.clear();
  EXPECT_EQ(ok(run()), 1u);
  // The read mark is not asked for again: Bob's message was finished in the first run, so just the
  // group that failed is repeated.
  EXPECT_EQ(pipeline_->calls, (std::vector<Call>{{"move Receipts", {acme}}}));
  EXPECT_EQ(done(acme), 1);
}

TEST_F(RulesTest, AGroupFailingForGoodFinishesItsMailAndSaysWhy) {
  save(rule("1", from("acme"), move_to("Receipts")));
  const std::int64_t acme = waiting(1);
  pipeline_->failing.emplace("move", CoreError::imap("Mailbox doesn't exist: Receipts"));
  EXPECT_EQ(ok(run()), 0u);
  EXPECT_EQ(done(acme), 1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Mailbox doesn't exist: Receipts"), std::string::npos) << errors_[0];
}

TEST_F(RulesTest, AiFiltersJudgeFreshUnseenMailOnceAndAFailureMatchesNothing) {
  // The rule has no ordinary condition; its AI text is what has to match. Rule 1 matches neither
  // message, so the move below can come from the model's answer alone.
  Rule ai = rule("2", {}, move_to("Receipts"));
  ai.ai = "invoices";
  save(rule("1", from("nobody"), read()));
  save(ai);
  pipeline_->key = [] { return Result<std::string>(std::string{"test"}); };
  std::vector<std::string> asked;
  // Captures a local list by reference, so this hook must not be called after the test body ends;
  // it is replaced further down.
  pipeline_->model = [&asked](const std::string& user) -> Result<std::string> {
    asked.push_back(user);
    return std::string(R"({"emails": [{"email": 0, "filters": [1]}]})");
  };
  // Two messages, but one question with one message in it: the second is three days old and is
  // finished without being sent to the model.
  const std::int64_t fresh = waiting(1, "ann@acme.test", 60, "march invoice");
  const std::int64_t old = waiting(2, "ann@acme.test", 3 * 86'400, "old invoice");
  EXPECT_EQ(ok(run()), 1u);
  EXPECT_EQ(pipeline_->calls, (std::vector<Call>{{"move Receipts", {fresh}}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].find("old invoice"), std::string::npos) << "old mail never goes to the AI";
  EXPECT_EQ(done(old), 1);

  pipeline_->calls.clear();
  // A model that can't be reached differs from a move that can't: the AI rule counts as no match
  // and the message is finished, not kept for a retry.
  pipeline_->model = [](const std::string&) -> Result<std::string> { return fail(CoreError::network("down")); };
  const std::int64_t next = waiting(3);
  EXPECT_EQ(ok(run()), 0u);
  EXPECT_TRUE(pipeline_->calls.empty());
  EXPECT_EQ(done(next), 1) << "finished all the same";
}

TEST_F(RulesTest, RuleActions) {
  // Two folders with the same name under different paths: "bills" alone is ambiguous and moves
  // nothing, while "work/bills" matches one path and is used.
  add_folder(store_, account_id_, "Work/Bills", "folder", "Bills");
  add_folder(store_, account_id_, "Home/Bills", "folder", "Bills");
  add_folder(store_, account_id_, "Ärger");
  MessageRow m;
  m.folder_id = inbox_;
  m.thread_id = "conv";
  m.uid = 1;
  m.date = 1000;
  const std::int64_t a = add_message(store_, m);
  m.uid = 2;
  m.date = 2000;
  const std::int64_t b = add_message(store_, m);
  // Existing mail comes newest first, so b (date 2000) stands before a (date 1000); the calls
  // expected below are therefore {b, a}.
  const std::vector<RuleMail> two = ok(store::rule_mail_existing(store_, account_id_, 10));

  struct Case {
    std::string name;
    RuleThen then;
    std::vector<std::string> calls;  // the actions asked, each on both messages
    std::string failing = "";
  };
  const std::vector<Case> cases = {
      {"read", read(), {"seen"}},
      {"trash and Receipts: the bin", RuleThen{.move_to = "Receipts", .trash = true}, {"move trash"}},
      {"spam and archive: junk", RuleThen{.spam = true, .archive = true}, {"move junk"}},
      {"receipts finds the path Receipts", move_to("receipts"), {"move Receipts"}},
      {"a path wins over names", move_to("work/bills"), {"move Work/Bills"}},
      {"two folders named alike and no path: no move, read still done",
       RuleThen{.move_to = "bills", .mark_read = true},
       {"seen"}},
      {"no folder of that name: no move", move_to("Nowhere"), {}},
      {"only A-Z compared without case", move_to("ärger"), {}},
      {"a failing star keeps the read mark and tries no move",
       RuleThen{.move_to = "Receipts", .mark_read = true, .star = true},
       {"seen", "star"},
       "star"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline_->calls.clear();
    pipeline_->failing.clear();
    // With no local targets the moves are recorded but change nothing, so both messages are still
    // in the inbox for the next case.
    pipeline_->folder_of.clear();
    if (!c.failing.empty()) pipeline_->failing.emplace(c.failing, CoreError::imap("no"));
    const auto acted = newmail::rule_act(ctx(), account(), c.then, two);
    // A folder that is missing or ambiguous is no failure: rule_act still succeeds and merely asks
    // for no move. An action the pipeline refuses does make it fail.
    EXPECT_EQ(acted.has_value(), c.failing.empty());
    std::vector<Call> want;
    for (const std::string& what : c.calls) want.push_back(Call{what, {b, a}});
    EXPECT_EQ(pipeline_->calls, want);
  }

  pipeline_->calls.clear();
  ASSERT_TRUE(newmail::rule_act(ctx(), account(), RuleThen{.mark_read = true, .tab = "promotions"}, {}));
  EXPECT_TRUE(pipeline_->calls.empty()) << "an empty list does nothing";

  // The tab is written straight to the store, with tab_chosen set beside it, so the pipeline is
  // asked for the read mark and nothing else.
  ASSERT_TRUE(newmail::rule_act(ctx(), account(), RuleThen{.mark_read = true, .tab = "promotions"}, two));
  EXPECT_EQ(sql_value<std::int64_t>(store_,
                                    "SELECT COUNT(*) FROM messages WHERE category = 'promotions' AND tab_chosen = 1"),
            2);
  EXPECT_EQ(pipeline_->calls, (std::vector<Call>{{"seen", {b, a}}}));

  // Muting belongs to the conversation, not the message: both messages share the thread "conv", so
  // there is one mark to store and one publication.
  ASSERT_TRUE(newmail::rule_act(ctx(), account(), RuleThen{.mute = true}, two));
  EXPECT_EQ(sql_value<std::int64_t>(store_, "SELECT muted FROM thread_marks WHERE account_id = ?1 AND thread_id = 'conv'",
                                    account_id_),
            1);
  EXPECT_EQ(pipeline_->published, 1) << "the marks are published once";
}

TEST_F(RulesTest, LeftSendersReadTheAccountsRowsOnly) {
  put_setting(store_, "unsub:me@example.com a@list.test", R"({"at":5,"how":"sent","name":"A"})");
  put_setting(store_, "unsub:me@example.com bad@list.test", "not json");
  put_setting(store_, "unsub:me@example.com b@list.test", R"({"at":"5","how":"sent","name":"B"})");
  put_setting(store_, "unsub:other@example.com c@list.test", R"({"at":7,"how":"sent","name":"C"})");
  EXPECT_EQ(ok(newmail::left_senders(store_, "ME@example.com")), (LeftSenders{{"a@list.test", 5}}));

  // A team-shared account reports no filters although its left-sender row is in the store; the
  // same account without the flag reports some.
  Account team = account();
  team.prefs.team_shared = true;
  EXPECT_FALSE(newmail::has_filters(ctx(), team));
  EXPECT_TRUE(newmail::has_filters(ctx(), account())) << "a left list alone is reason to run";
  sql(store_, "DELETE FROM settings");
  EXPECT_FALSE(newmail::has_filters(ctx(), account()));
  // The lookup now fails, and the saved rule must still be reason enough to run. Further down the
  // same failure meets a rule meant for another inbox, and the answer is no.
  pipeline_->left = [](const Account&) -> Result<LeftSenders> { return fail(CoreError::imap("x")); };
  save(rule("1", from("acme"), read()));
  EXPECT_TRUE(newmail::has_filters(ctx(), account()));
  Rule other = rule("2", from("acme"), read());
  other.inbox = "not-this-one";
  sql(store_, "DELETE FROM settings");
  save(other);
  EXPECT_FALSE(newmail::has_filters(ctx(), account())) << "a failing left lookup counts as none";
}

class RulePreviewTest : public RulesTest {
 protected:
  // `n` inbox messages of the account, the newest `matching` of them from Acme with no sender
  // name; dates count down from kNow.
  void fill(std::int64_t account_id, std::int64_t folder, int n, int matching, std::int64_t first_uid = 1) {
    // Row i is dated kNow - i, so low numbers are newest and the first `matching` rows are the
    // newest ones. With n = 10 and matching = 3, Subjects 0 to 2 come from Acme and 3 to 9 from
    // Zed.
    sql(store_,
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?3) "
        "INSERT INTO messages (account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json, "
        "cc_json, date, seen, flagged, size) "
        "SELECT ?1, ?2, ?5 + i, 't' || i, 'Subject ' || i, CASE WHEN i < ?4 THEN '' ELSE 'Zed' END, "
        "CASE WHEN i < ?4 THEN 'bills@acme.test' ELSE 'zed@other.test' END, '[]', '[]', ?6 - i, 0, 0, 100 FROM k",
        account_id, folder, n, matching, first_uid, kNow);
  }
};

TEST_F(RulePreviewTest, CountsAllAndSamplesFiveInOrder) {
  const std::int64_t second = add_account(store_, "two@example.com");
  const std::int64_t second_inbox = add_folder(store_, second, "INBOX", "inbox");
  fill(account_id_, inbox_, 10, 3);
  fill(second, second_inbox, 20, 9);
  Rule r = rule("", from("acme"), read());
  const RulePreview p = ok(newmail::rule_preview(store_, r));
  // 3 matches in the first account and 9 in the second. The samples are the first account's
  // Subjects 0, 1 and 2, then the second's 0 and 1. They are not merged by date, or the second
  // account's Subject 0, as new as the first's, would come earlier than index 3.
  EXPECT_EQ(p.count, 12);
  ASSERT_EQ(p.samples.size(), 5u);
  EXPECT_EQ(p.samples[0].from, "bills@acme.test") << "the address when there is no name";
  EXPECT_EQ(p.samples[0].subject, "Subject 0");
  EXPECT_EQ(p.samples[3].subject, "Subject 0") << "the second account's newest after the first's";

  r.inbox = "nobody";
  EXPECT_EQ(ok(newmail::rule_preview(store_, r)).count, 0);
  r.inbox.reset();
  r.ai = "";
  EXPECT_EQ(ok(newmail::rule_preview(store_, r)).count, 0) << "an AI rule is not previewed here";
}

TEST_F(RulePreviewTest, ApplyNowReadsTheWholeInboxThePreviewTheNewest20000) {
  fill(account_id_, inbox_, 25'000, 25'000);
  // Turns the 5,000 newest rows (0 to 4,999) into Zed's. The preview looks at the newest 20,000,
  // of which 15,000 are still Acme's; applying the rule reads all 25,000 and finds 20,000.
  sql(store_, "UPDATE messages SET from_addr = 'zed@other.test' WHERE date > ?1", kNow - 5'000);
  Rule r = rule("1-a", from("acme"), move_to("Receipts"));
  r.enabled = false;
  save(r);
  EXPECT_EQ(ok(newmail::rule_preview(store_, r)).count, 15'000);

  const RuleApplied first = ok(newmail::rule_apply_now(ctx(), "1-a"));
  EXPECT_EQ(first.done, 20'000) << "a switched-off rule applies all the same";
  ASSERT_EQ(pipeline_->calls.size(), 1u) << "one move for the account";
  EXPECT_EQ(pipeline_->calls[0].ids.size(), 20'000u);
  // Puts five of the moved messages back in the inbox. The second run must find exactly these,
  // because the pipeline really moved the others to Receipts in the store.
  sql(store_, "UPDATE messages SET folder_id = ?1 WHERE id IN (SELECT id FROM messages WHERE folder_id = ?2 LIMIT 5)",
      inbox_, receipts_);
  EXPECT_EQ(ok(newmail::rule_apply_now(ctx(), "1-a")).done, 5) << "what was moved is gone from the inbox";

  // Rule ids are compared with case, so "1-A" does not find "1-a", and an unknown id is an error,
  // not a run that did nothing.
  const auto missing = newmail::rule_apply_now(ctx(), "1-A");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Not found: rule");
}

}  // namespace
}  // namespace velmio
