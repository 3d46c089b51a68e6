// Follow-up sequences and runs against an in-memory store: saving and reading saved lists, the
// names and step counts runs show, one running run per conversation, the reply and freshness
// checks the runner trusts, and the claim writes that keep a step from going out twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/sequences.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

// Every test passes this in as the current time instead of reading a clock, so edges such as 3600
// against 3601 seconds stay exact whenever the tests run.
constexpr std::int64_t kNow = 1'700'000'000;

// The last field is the date a step waits for. It stays null here, because save_sequence refuses a
// step that carries one.
Step wait(std::int64_t days) { return Step{days, "Any news?", false, std::nullopt}; }

std::string error_text(const CoreError& e) { return e.text(); }

// Members are initialised in the order they are declared, and each id comes from an insert that
// needs the ones above it. Keep store first, then account, then the folders, then the message, or
// an initialiser reads a member that does not exist yet.
struct Fixture {
  Store store = testing::open_store();
  std::int64_t account = testing::add_account(store);
  std::int64_t inbox = testing::add_folder(store, account, "INBOX", "inbox", "Inbox");
  std::int64_t sent_folder = testing::add_folder(store, account, "Sent", "sent", "Sent");
  // The followed message is the user's own mail in the sent folder, dated kNow - 100. That is also
  // the reply_after which start() gives a run, so the reply window opens at this message.
  std::int64_t message = testing::add_message(
      store, {.folder_id = sent_folder, .uid = 1, .rfc_id = "orig@me", .thread_id = "t1", .subject = "Plans",
              .from_addr = "me@example.com", .date = kNow - 100});

  // A running run on the conversation, with its own steps unless it follows `sequence_id`.
  std::int64_t start(std::string thread = "t1", std::optional<std::int64_t> sequence_id = std::nullopt,
                     std::vector<Step> steps = {wait(1), wait(2)}) {
    store::NewRun run{.sequence_id = sequence_id, .account_id = account, .thread_id = std::move(thread),
                      .message_id = message, .started_at = kNow, .seen_upto = message, .next_at = kNow + 86'400,
                      .reply_after = kNow - 100};
    // With a sequence_id the steps argument is ignored and the run keeps no steps of its own. Its
    // step count then comes from the saved sequence, as the delete test shows with 3.
    if (!sequence_id) run.steps_json = sequences::steps_json(steps);
    // start_run refuses a second running run on the same conversation, so a test that needs
    // several at once must pass a different thread for each.
    return ok(store::start_run(store, run));
  }
  std::string state(std::int64_t run) {
    return sql_value<std::string>(store, "SELECT state FROM sequence_runs WHERE id = ?1", run);
  }
};

// Ids 0 and -1 both insert a new sequence, while a positive id is taken as an update and has to
// exist already.
TEST(SavedSequences, SaveTrimsListsByNameAndUpdatesOnlyWhatExists) {
  Fixture f;
  const std::int64_t id = ok(store::save_sequence(f.store, {0, "  nudge \n", {wait(3)}}));
  ok(store::save_sequence(f.store, {-1, "Anna's chase", {wait(1), wait(2)}}));
  ok(store::save_sequence(f.store, {0, "Zed", {wait(5)}}));
  EXPECT_EQ(ok(store::sequence(f.store, id)), (Sequence{id, "nudge", {wait(3)}}));

  std::vector<std::string> names;
  // Plain byte order would put "Zed" before "nudge", since capital letters sort ahead of small
  // ones. The three names therefore tell the two orderings apart.
  for (const Sequence& s : ok(store::list_sequences(f.store))) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Anna's chase", "nudge", "Zed"})) << "ordered ignoring case";

  // An update hands back the id it was given and replaces both the name and the steps.
  EXPECT_EQ(ok(store::save_sequence(f.store, {id, "Nudge", {wait(4)}})), id);
  EXPECT_EQ(ok(store::sequence(f.store, id)).steps, std::vector<Step>{wait(4)});

  // A positive id with no row must fail rather than fall back to an insert, so saving a sequence
  // that was deleted meanwhile does not bring it back.
  auto gone = store::save_sequence(f.store, {id + 100, "Gone", {wait(1)}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError::not_found("Those follow-ups are gone."));
  EXPECT_EQ(store::sequence(f.store, id + 100).error(), CoreError::not_found("Those follow-ups are gone."));

  auto refused = store::save_sequence(f.store, {0, "Dated", {Step{0, "x", false, kNow + 10}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "Saved follow-ups wait a number of days, not until a date.");

  // The broken text is written with raw SQL to get past save_sequence. Reading still succeeds, so
  // one damaged row does not turn into an error for the caller.
  sql(f.store, "UPDATE sequences SET steps_json = '{broken' WHERE id = ?1", id);
  EXPECT_TRUE(ok(store::sequence(f.store, id)).steps.empty()) << "unreadable steps read as none";
}

TEST(SavedSequences, DeleteStopsItsRunningRunsAndLeavesThemAsDeleted) {
  Fixture f;
  const std::int64_t id = ok(store::save_sequence(f.store, {0, "Nudge", {wait(1), wait(2), wait(3)}}));
  const std::int64_t running = f.start("t1", id);
  const std::int64_t ended = f.start("t2", id);
  // This run is ended by hand with sent = 1, so that after the delete its step count can be told
  // from the stopped run's: 1 against 0.
  sql(f.store, "UPDATE sequence_runs SET state = 'finished', sent = 1, next_at = NULL WHERE id = ?1", ended);

  EXPECT_EQ(ok(store::run(f.store, running)).steps, 3) << "a saved sequence's steps count";
  ASSERT_TRUE(store::delete_sequence(f.store, id));
  ASSERT_TRUE(store::delete_sequence(f.store, id + 100)) << "an unknown id is no error";

  // Deleting clears the link to the sequence but keeps the run's row. With no link and no own
  // steps, name and count use fallbacks: a fixed name, and the number of steps already sent.
  const velmio::Run stopped = ok(store::run(f.store, running));
  EXPECT_EQ(stopped.state, "stopped");
  EXPECT_FALSE(stopped.next_at);
  EXPECT_FALSE(stopped.sequence_id);
  EXPECT_EQ(stopped.sequence_name, "Deleted follow-ups");
  EXPECT_EQ(stopped.steps, 0) << "no steps left to count: the steps sent";
  // A run that had already ended keeps its state. Only a running one is turned to stopped.
  const velmio::Run kept = ok(store::run(f.store, ended));
  EXPECT_EQ(kept.state, "finished");
  EXPECT_EQ(kept.sequence_name, "Deleted follow-ups");
  EXPECT_EQ(kept.steps, 1);
}

TEST(Runs, OwnStepsShowTheirNameAndEveryKey) {
  Fixture f;
  const std::int64_t id = f.start();
  const velmio::Run run = ok(store::run(f.store, id));
  // The whole struct is compared, so a wrong value in any field fails here. The name "Follow-ups"
  // stands in when no sequence is linked, and the subject is taken from the followed message.
  EXPECT_EQ(run, (velmio::Run{.id = id, .sequence_id = std::nullopt, .sequence_name = "Follow-ups", .account_id = f.account,
                      .thread_id = "t1", .message_id = f.message, .sent = 0, .steps = 2, .next_at = kNow + 86'400,
                      .state = "running", .problem = std::nullopt, .subject = "Plans"}));
  EXPECT_EQ(ok(store::run_steps(f.store, id)), (std::optional<std::vector<Step>>{{wait(1), wait(2)}}));

  // The run outlives its message: reading it still succeeds and only the subject becomes null.
  sql(f.store, "DELETE FROM messages WHERE id = ?1", f.message);
  EXPECT_FALSE(ok(store::run(f.store, id)).subject) << "the followed message is gone";
  EXPECT_EQ(store::run(f.store, id + 100).error(), CoreError::not_found("Those follow-ups are gone."));

  // ok() unwraps the call and the check looks at the optional inside, so unreadable steps are an
  // empty answer and not an error. An unknown run gets the same empty answer from run_steps,
  // whereas store::run reports not found.
  sql(f.store, "UPDATE sequence_runs SET steps_json = 'nope' WHERE id = ?1", id);
  EXPECT_FALSE(ok(store::run_steps(f.store, id))) << "unreadable own steps fall back to none";
  EXPECT_FALSE(ok(store::run_steps(f.store, id + 100)));
}

TEST(Runs, OneRunningRunPerConversation) {
  Fixture f;
  const std::int64_t first = f.start();
  auto second = store::start_run(f.store, {.account_id = f.account, .thread_id = "t1", .message_id = f.message});
  ASSERT_FALSE(second);
  EXPECT_EQ(error_text(second.error()), "This conversation already has follow-ups on the way.");

  // Only a running run blocks the conversation. Once this one is stopped a new one may start, and
  // the old row stays, which is why the count below is 2.
  ASSERT_TRUE(store::set_run_state(f.store, first, "stopped", std::nullopt));
  const std::int64_t again = f.start();
  EXPECT_NE(again, first) << "a conversation whose run ended takes a new one";
  EXPECT_EQ(sql_value<std::int64_t>(f.store, "SELECT COUNT(*) FROM sequence_runs"), 2);
}

TEST(Runs, ListsRunningFirstThenNewestAtMost200) {
  Fixture f;
  const std::int64_t other = testing::add_account(f.store, "other@example.com");
  std::vector<std::int64_t> ids;
  // All runs share the same started_at, so the start time cannot order them. Among the ended ones,
  // the later created comes first.
  for (int i = 0; i < 205; ++i) ids.push_back(f.start("c" + std::to_string(i)));
  for (int i = 0; i < 204; ++i) ASSERT_TRUE(store::set_run_state(f.store, ids[i], "finished", std::nullopt));
  // The oldest run moves to the other account. It falls outside the 200 returned without a filter,
  // so finding it by account below shows that the filter applies before the limit.
  sql(f.store, "UPDATE sequence_runs SET account_id = ?1 WHERE id = ?2", other, ids[0]);

  const auto all = ok(store::runs(f.store, std::nullopt, std::nullopt));
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0].id, ids[204]) << "the running one first";
  EXPECT_EQ(all[1].id, ids[203]);
  // Position k holds ids[204 - k], so the last place, 199, holds ids[5], and ids[0] to ids[4] are
  // cut off.
  EXPECT_EQ(all[199].id, ids[5]);

  const auto others = ok(store::runs(f.store, other, std::nullopt));
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].id, ids[0]);
  const auto one = ok(store::runs(f.store, f.account, std::string_view("c7")));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, ids[7]);
  // Both filters must match: "c7" exists, but under the first account.
  EXPECT_TRUE(ok(store::runs(f.store, other, std::string_view("c7"))).empty());

  const auto running = ok(store::runs_running(f.store));
  EXPECT_EQ(running, (std::vector<store::RunningRun>{{ids[204], f.account, "c204", kNow - 100}}));
  // With reply_after null the run falls back to its started_at, which is kNow here rather than
  // kNow - 100.
  sql(f.store, "UPDATE sequence_runs SET reply_after = NULL WHERE id = ?1", ids[204]);
  EXPECT_EQ(ok(store::runs_running(f.store))[0].reply_after, kNow) << "older runs count from their start";
}

TEST(RunnerChecks, SomeoneRepliedOnlyCountsOthersMailAfterTheReplyStart) {
  struct Case {
    const char* why;
    const char* role;
    const char* from;
    std::int64_t date;
    bool draft;
    bool replied;
  };
  // Each row differs from a plain inbox reply in what its text names, so a failure points at one
  // rule. The start is inclusive: kNow - 100 counts as a reply and kNow - 101 does not.
  const Case cases[] = {
      {"a reply in the inbox", "inbox", "anna@example.org", kNow, false, true},
      {"sender case ignored for own mail", "inbox", "Me@Example.com", kNow, false, false},
      {"a reply in junk", "junk", "anna@example.org", kNow, false, true},
      {"an archived reply", "archive", "anna@example.org", kNow, false, true},
      {"a reply dated at the start", "inbox", "anna@example.org", kNow - 100, false, true},
      {"mail before the start", "inbox", "anna@example.org", kNow - 101, false, false},
      {"a draft", "inbox", "anna@example.org", kNow, true, false},
      {"mail in sent", "sent", "anna@example.org", kNow, false, false},
      {"mail in drafts", "drafts", "anna@example.org", kNow, false, false},
      {"mail in trash", "trash", "anna@example.org", kNow, false, false},
      {"an empty sender", "inbox", "", kNow, false, false},
      {"an alias of the user", "inbox", "alias@example.com", kNow, false, false},
  };
  const std::vector<std::string> own{"me@example.com", "alias@example.com"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new store for each case keeps an earlier case's reply from being counted in a later one.
    // The fixture's own message is also in "t1" at exactly the start time, and it must not count
    // in any case.
    Fixture f;
    // The "F-" prefix keeps the folder's name apart from the fixture's "INBOX" and "Sent", while
    // the role, which the check goes by, may be the same.
    const std::int64_t folder = testing::add_folder(f.store, f.account, std::string("F-") + c.role, c.role);
    const std::int64_t id =
        testing::add_message(f.store, {.folder_id = folder, .uid = 9, .thread_id = "t1", .from_addr = c.from, .date = c.date});
    sql(f.store, "UPDATE messages SET is_draft = ?1 WHERE id = ?2", c.draft, id);
    EXPECT_EQ(ok(store::someone_replied(f.store, f.account, "t1", kNow - 100, own)), c.replied);
    EXPECT_FALSE(ok(store::someone_replied(f.store, f.account, "t2", kNow - 100, own))) << "another conversation";
  }
}

TEST(RunnerChecks, MailFreshNeedsEveryFolderThatCouldHoldAReply) {
  Fixture f;
  const std::int64_t junk = testing::add_folder(f.store, f.account, "Junk", "junk", "Junk");
  const std::int64_t archive = testing::add_folder(f.store, f.account, "Archive", "archive", "Archive");
  const std::int64_t trash = testing::add_folder(f.store, f.account, "Trash", "trash", "Trash");
  const std::int64_t since = kNow - 600;
  // Leaving out the error writes null, so a later call for the same folder also wipes an error set
  // before.
  auto synced = [&](std::int64_t folder, std::optional<std::int64_t> at, std::optional<std::string> error = std::nullopt) {
    sql(f.store, "UPDATE folders SET last_synced_at = ?2, last_error = ?3 WHERE id = ?1", folder, at, error);
  };
  auto fresh = [&] { return ok(store::mail_fresh(f.store, f.account, "t1", since)); };

  // A sync at exactly since is recent enough; one second earlier is not, as the sent folder shows
  // further down.
  synced(f.inbox, since);
  synced(f.sent_folder, since);  // holds the conversation's first message
  EXPECT_FALSE(fresh()) << "junk never synced";
  // Inbox and junk must be synced even when they hold nothing of the conversation, because a new
  // reply could land in either. Other folders matter only once they contain the thread, and trash
  // not even then.
  synced(junk, since + 5);
  EXPECT_TRUE(fresh()) << "trash and an archive without the conversation don't matter";
  EXPECT_FALSE(ok(store::fresh_problem(f.store, f.account)));

  testing::add_message(f.store, {.folder_id = archive, .uid = 3, .thread_id = "t1"});
  EXPECT_FALSE(fresh()) << "the archive now holds the conversation";
  synced(archive, since);
  testing::add_message(f.store, {.folder_id = trash, .uid = 4, .thread_id = "t1"});
  EXPECT_TRUE(fresh()) << "trash is never waited for";

  synced(f.sent_folder, since - 1);
  EXPECT_FALSE(fresh()) << "synced before the window";
  synced(f.sent_folder, since);
  // The sync time is recent, so only the stored error makes the folder stale. fresh_problem then
  // joins the folder's name and that error into the text to show.
  synced(junk, kNow, "Server said no");
  EXPECT_FALSE(fresh()) << "a failed sync is not fresh";
  EXPECT_EQ(ok(store::fresh_problem(f.store, f.account)), std::optional<std::string>("Junk: Server said no"));

  Fixture without_inbox;
  sql(without_inbox.store, "DELETE FROM folders WHERE role = 'inbox'");
  // Every remaining folder is freshly synced, so the missing inbox is the one reason left for the
  // answer to be false.
  sql(without_inbox.store, "UPDATE folders SET last_synced_at = ?1", kNow);
  EXPECT_FALSE(ok(store::mail_fresh(without_inbox.store, without_inbox.account, "t1", since))) << "no inbox";
}

TEST(RunnerChecks, MessageFacts) {
  Fixture f;
  EXPECT_EQ(ok(store::message_rfc_id(f.store, f.message)), std::optional<std::string>("orig@me"));
  // An unknown message and a message without an rfc_id give the same empty answer, so a caller
  // cannot tell them apart by this call.
  EXPECT_FALSE(ok(store::message_rfc_id(f.store, f.message + 100)));
  const std::int64_t bare = testing::add_message(f.store, {.folder_id = f.inbox, .uid = 2});
  EXPECT_FALSE(ok(store::message_rfc_id(f.store, bare)));
  EXPECT_EQ(ok(store::newest_message_id(f.store, f.account)), bare);
  // An account without messages yields 0 rather than an error.
  EXPECT_EQ(ok(store::newest_message_id(f.store, f.account + 100)), 0);
}

TEST(Claims, OneClaimPerStepAndSentMovesOnlyUnderIt) {
  Fixture f;
  const std::int64_t id = f.start();
  // The third argument is the sent count the caller believes in. The run stands at 0, so a claim
  // made with 1 is refused and a caller with an outdated view cannot send.
  EXPECT_FALSE(ok(store::claim_step(f.store, id, 1, kNow))) << "sent does not match";
  EXPECT_TRUE(ok(store::claim_step(f.store, id, 0, kNow)));
  EXPECT_FALSE(ok(store::claim_step(f.store, id, 0, kNow + 1))) << "the claim stands";
  // The claim is recognised by its exact time. A runner must keep the value it claimed with and
  // pass the same one here; one second off counts as someone else's claim.
  EXPECT_TRUE(ok(store::still_claimed(f.store, id, kNow)));
  EXPECT_FALSE(ok(store::still_claimed(f.store, id, kNow + 1)));
  EXPECT_FALSE(ok(store::still_claimed(f.store, id + 100, kNow)));

  ASSERT_TRUE(store::note_waiting(f.store, id, "Waiting"));
  // The third argument is the new sent count and the fourth the next due time. True means the
  // claim was held and the run was moved on; the claim is released with it.
  EXPECT_TRUE(ok(store::finish_step(f.store, id, 1, kNow + 500)));
  velmio::Run run = ok(store::run(f.store, id));
  EXPECT_EQ(run.sent, 1);
  EXPECT_EQ(run.next_at, kNow + 500);
  EXPECT_FALSE(run.problem) << "a sent step clears the waiting text";
  // The null next time would end the run, but without a claim the state stays as it is. The count
  // still goes from 1 to 2, so a step that did go out is not sent again.
  EXPECT_FALSE(ok(store::finish_step(f.store, id, 2, std::nullopt))) << "no claim held";
  EXPECT_EQ(f.state(id), "running");

  EXPECT_TRUE(ok(store::claim_step(f.store, id, 2, kNow))) << "the unclaimed finish still recorded sent";
  // Under a claim, a null next time is what ends the run. The run was started with two steps and
  // reaches 3 here, so finish_step does not compare sent with the number of steps.
  EXPECT_TRUE(ok(store::finish_step(f.store, id, 3, std::nullopt)));
  run = ok(store::run(f.store, id));
  EXPECT_EQ(run.state, "finished");
  EXPECT_FALSE(run.next_at);
}

TEST(Claims, AStopDuringASendIsKept) {
  Fixture f;
  const std::int64_t id = f.start();
  ASSERT_TRUE(ok(store::claim_step(f.store, id, 0, kNow)));
  ASSERT_TRUE(store::set_run_state(f.store, id, "stopped", std::nullopt));
  // Stopping ends the claim's validity at once, even for the right claim time, so a runner that
  // asks just before sending learns of the stop.
  EXPECT_FALSE(ok(store::still_claimed(f.store, id, kNow)));
  // The result is false because the run did not move on, yet sent rises to 1 and the offered next
  // time is dropped.
  EXPECT_FALSE(ok(store::finish_step(f.store, id, 1, kNow + 10))) << "the step went, the stop stays";
  velmio::Run run = ok(store::run(f.store, id));
  EXPECT_EQ(run.state, "stopped");
  EXPECT_EQ(run.sent, 1);
  EXPECT_FALSE(run.next_at);
  EXPECT_TRUE(sql_value<bool>(f.store, "SELECT sending_at IS NULL FROM sequence_runs WHERE id = ?1", id));
  EXPECT_FALSE(ok(store::finish_step(f.store, id, 0, kNow))) << "sent never goes back";
  EXPECT_EQ(ok(store::run(f.store, id)).sent, 1);

  // The run has already ended, so the failure text is not stored and the state is not turned to
  // failed.
  ASSERT_TRUE(store::step_failed(f.store, id, "550 no"));
  run = ok(store::run(f.store, id));
  EXPECT_EQ(run.state, "stopped") << "a failure after a stop only frees the claim";
  EXPECT_FALSE(run.problem);
  ASSERT_TRUE(store::note_waiting(f.store, id, "Waiting"));
  EXPECT_FALSE(ok(store::run(f.store, id)).problem) << "an ended run waits for nothing";

  // The same failure on a run that is still running and claimed does end it: the state becomes
  // failed, the text is kept and the next time is cleared.
  const std::int64_t other = f.start("t2");
  ASSERT_TRUE(ok(store::claim_step(f.store, other, 0, kNow)));
  ASSERT_TRUE(store::step_failed(f.store, other, "550 no"));
  run = ok(store::run(f.store, other));
  EXPECT_EQ(run.state, "failed");
  EXPECT_EQ(run.problem, std::optional<std::string>("550 no"));
  EXPECT_FALSE(run.next_at);
}

TEST(Claims, AClaimOlderThanAnHourIsGivenUp) {
  Fixture f;
  const std::int64_t old_claim = f.start("t1");
  const std::int64_t at_edge = f.start("t2");
  const std::int64_t free = f.start("t3");
  // The limit is strict. At kNow the first claim is 3601 seconds old and is given up, while the
  // second is exactly 3600 and stays. The third run has no claim, so its age plays no part.
  ASSERT_TRUE(ok(store::claim_step(f.store, old_claim, 0, kNow - 3601)));
  ASSERT_TRUE(ok(store::claim_step(f.store, at_edge, 0, kNow - 3600)));
  ASSERT_TRUE(store::give_up_cut_off_steps(f.store, kNow));
  const velmio::Run given_up = ok(store::run(f.store, old_claim));
  // The run is failed and not freed for another try, because the step may already have gone out
  // and a retry could send it twice.
  EXPECT_EQ(given_up.state, "failed");
  EXPECT_EQ(given_up.problem,
            std::optional<std::string>("Velmio stopped while a follow-up was going, so it may or may not have gone. Check Sent."));
  EXPECT_FALSE(given_up.next_at);
  EXPECT_EQ(f.state(at_edge), "running");
  EXPECT_EQ(f.state(free), "running");
  // Even the original claim time no longer matches, so a sender that wakes up late is told not to
  // go on.
  EXPECT_FALSE(ok(store::still_claimed(f.store, old_claim, kNow - 3601)));
}

}  // namespace
}  // namespace velmio
