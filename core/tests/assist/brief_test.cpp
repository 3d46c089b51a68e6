// The needs-you brief through Engine::call, with a recording cloud AI service given by the host
// and the engine's clock set by the test: what is gathered and sent, the stored brief served
// again for the day, and the failures the caller sees. The real client against the fake account
// server is brief_cloud_test.
#include "assist/brief.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "paid/paid.h"
#include "support/memory_secret_store.h"
#include "support/recording_paid_ai.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

// Signatures in the stored row begin with this day's text, so the expected strings below hold
// "2025-03-04" and move together with this constant.
constexpr std::int64_t kMarch4 = 1'741'046'400;  // 2025-03-04T00:00:00Z
constexpr std::int64_t kMorning = kMarch4 + 10 * 3600;
// The first second of March 5. One second less, kNextDay - 1, is still March 4, which pins the day
// change to midnight UTC exactly.
constexpr std::int64_t kNextDay = kMarch4 + 86'400;
const std::string kNothing = "Nothing needs you right now.";

// Counts pieces, not bytes: 300 copies of "é" are 600 bytes but 300 characters, which is what lets
// a test tell a cut by characters from a cut by bytes.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One conversation that needs the user: a message in an inbox marked "needs_you".
struct Needing {
  // Messages put with the same value here form one conversation, and so one item of the brief.
  std::string thread;
  std::string subject = "Hello";
  std::string from = "Ann";
  std::int64_t age = 3600;  // seconds before the real now: the tab keeps only recent mail
  std::string snippet = "Can you look?";
  // Left empty, the column becomes NULL and the item's line comes from the snippet. When set, it
  // is used in place of the snippet.
  std::optional<std::string> ai_line = std::nullopt;
};

// Holds an engine over its own store, the service that records what it is asked, and a clock the
// test moves. Tests put rows straight into the store by SQL, call "ai_brief", then look at the
// answer, the recorded requests and the stored row.
class BriefTest : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }

  // Replaces the engine together with its store, so rows must be put in after this call, and a
  // reference taken earlier from store() is no longer valid.
  void start(bool with_service) {
    Seams seams;
    // The lambda holds its own copy of the shared pointer and reads the number at each call, so
    // now->store(...) moves the engine's time without a restart.
    seams.clock = [now = now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); };
    Host host;
    // The engine gets the service that the member points to at this moment. Assigning a new one
    // later has no effect on the engine until start runs again.
    if (with_service) host.paid_ai = service;
    engine = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host), sync::Limits{}, std::move(seams));
  }

  const Store& store() const { return engine->store(); }
  // Hands the result back untouched, for the tests that expect a failure. Those that expect an
  // answer go through made.
  Result<Json> brief(Json args = Json::object()) { return engine->call("ai_brief", std::move(args)); }
  // A failed call is reported with its code and message, and a text that no test expects comes
  // back, so the caller's comparison fails too instead of reading a result that has no value.
  Json made(Json args = Json::object()) {
    auto r = brief(std::move(args));
    EXPECT_TRUE(r) << r.error().code() << ": " << r.error().message();
    return r ? *r : Json("<failed>");
  }

  // An account with its inbox; returns the inbox's folder id.
  std::int64_t inbox(std::string_view email, std::string_view prefs = "{}", std::string_view path = "INBOX") {
    // The role is "inbox" whatever the path is, which lets a test give an inbox another name and
    // see whether a rule goes by role or by path.
    const std::int64_t account = testing::add_account(store(), email);
    testing::sql(store(), "UPDATE accounts SET prefs_json = ?2 WHERE id = ?1", account, prefs);
    return testing::add_folder(store(), account, path, "inbox");
  }
  std::int64_t put(std::int64_t folder, const Needing& n) {
    // The number is raised before use and shared by all folders, so no two messages of a test have
    // the same uid. The date is the real time less the age, not the engine's set clock.
    const std::int64_t id = testing::add_message(
        store(), {.folder_id = folder, .uid = ++uid_, .thread_id = n.thread, .subject = n.subject, .from_name = n.from,
                  .date = real_now_ - n.age, .snippet = n.snippet});
    // The mark that makes the message count as needing the user is written here, after the insert,
    // and so is the AI line, which the insert above does not set.
    testing::sql(store(), "UPDATE messages SET priority = 'needs_you', ai_line = ?2 WHERE id = ?1", id, n.ai_line);
    return id;
  }
  // std::get throws when the recorded request is of another kind, so a test that reads this list
  // also shows that only briefs were asked for.
  std::vector<BriefRequest> requests() const {
    std::vector<BriefRequest> out;
    for (const auto& r : service->requests()) out.push_back(std::get<BriefRequest>(r));
    return out;
  }
  // The request as JSON, so that one comparison covers its whole content and a field added to it
  // shows up as a difference.
  Json sent(std::size_t i) const { return rd::write<Json>(requests().at(i)); }
  // Empty when nothing was stored, which the tests tell apart from a row that holds a damaged or
  // older text.
  std::optional<std::string> row() const { return testing::get_setting(store(), "ai_brief_saved"); }

  // Shared with the engine, so a test can set the next reply and read the requests while the
  // engine is running.
  std::shared_ptr<testing::RecordingPaidAi> service = std::make_shared<testing::RecordingPaidAi>();
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kMorning);
  std::unique_ptr<Engine> engine;

 private:
  std::uint32_t uid_ = 0;
  // Read once per test, so the distance between two ages stays exact even if a second passes
  // between two inserts: ages 1000 and 950 give dates exactly 50 seconds apart.
  const std::int64_t real_now_ = std::time(nullptr);
};

TEST_F(BriefTest, ArgumentsReadAsTheRecordAndBadOnesAreRefused) {
  put(inbox("a@example.com"), {.thread = "t1"});
  service->brief_reply = BriefAnswer{"Ann waits."};
  // No arguments, an empty array, a null language and an explicit false all mean the same: a brief
  // in English that may be made. All four therefore lead to one signature, and only the first call
  // sends a request.
  for (const Json& args : {Json::object(), Json::array(), Json{{"language", nullptr}}, Json{{"saved_only", false}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(made(args), (Json{{"text", "Ann waits."}, {"count", 1}}));
  }
  EXPECT_EQ(requests().size(), 1u) << "the first made it, the others were served from the row";
  EXPECT_EQ(requests()[0].language, "English");

  // A known field with a value of the wrong type is refused rather than read as its default, and
  // so is an argument that is neither an object nor an empty array.
  for (const Json& args : {Json{{"saved_only", "yes"}}, Json{{"language", 5}}, Json("x")}) {
    SCOPED_TRACE(args.dump());
    auto r = brief(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::bad_request());
  }
}

TEST_F(BriefTest, SavedOnlyFollowsTheSummariesSwitchAndMakingDoesNot) {
  put(inbox("a@example.com"), {.thread = "t1"});
  service->brief_reply = BriefAnswer{"Ann waits."};
  EXPECT_EQ(made({{"saved_only", true}}), Json(nullptr)) << "nothing stored yet";
  EXPECT_TRUE(requests().empty());

  // The switch is turned off before the first brief is made, so the next call shows that making
  // and storing do not depend on it.
  testing::put_setting(store(), "ai_summaries", "off");
  EXPECT_EQ(made(), (Json{{"text", "Ann waits."}, {"count", 1}})) << "the switch gates only saved_only";
  EXPECT_EQ(made({{"saved_only", true}}), Json(nullptr)) << "even with today's brief stored";

  // Turning the switch on brings the stored brief back. The request count of one below proves that
  // it was kept in the meantime and not made again.
  testing::put_setting(store(), "ai_summaries", "on");
  EXPECT_EQ(made({{"saved_only", true}}), (Json{{"text", "Ann waits."}, {"count", 1}}));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(BriefTest, NothingGatheredAnswersNothingNeedsYouWithoutARequest) {
  struct Case {
    std::string name;
    std::function<void()> world;
  };
  // Each world leaves nothing to gather for a different reason: no folder, an inbox kept out of
  // the unified one, no marked message, or accounts whose mail the AI may not read.
  const Case cases[] = {
      {"no inbox", [this] { testing::add_account(store(), "a@example.com"); }},
      {"no inbox in the unified inbox",
       [this] { put(inbox("a@example.com", R"({"in_all_inbox": false})"), {.thread = "t1"}); }},
      {"an empty needs-you tab",
       [this] {
         // put marks the message "needs_you", so the mark has to be changed afterwards. The
         // conversation is still in the inbox, only under another priority.
         const std::int64_t id = put(inbox("a@example.com"), {.thread = "t1"});
         testing::sql(store(), "UPDATE messages SET priority = 'good_to_know' WHERE id = ?1", id);
       }},
      {"only accounts with AI off",
       [this] {
         put(inbox("a@example.com", R"({"ai_allowed": false})"), {.thread = "t1"});
         // A team's shared inbox goes by the team's switch, off by default, not the account's.
         put(inbox("team@example.com", R"({"team_shared": true, "team_id": 4, "ai_allowed": true})"),
               {.thread = "t2"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new service must come before start, which hands it to the engine. The other way round
    // the engine would record into the old one and the check for no requests would prove nothing.
    service = std::make_shared<testing::RecordingPaidAi>();
    start(true);
    c.world();
    EXPECT_EQ(made(), (Json{{"text", kNothing}, {"count", 0}}));
    // The fixed text for an empty day is not a stored brief, so asking only for a saved one still
    // gives null.
    EXPECT_EQ(made({{"saved_only", true}}), Json(nullptr));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(row(), std::nullopt) << "nothing stored";
  }
}

TEST_F(BriefTest, TheTwelveNewestOfThirtyAreSentNewestFirstTiesInFolderOrder) {
  // Inboxes A and B hold mail of the same ages, C's is 50 s younger than each pair.
  const std::int64_t folders[] = {inbox("a@example.com"), inbox("b@example.com"), inbox("c@example.com")};
  const std::string names[] = {"A", "B", "C"};
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 10; ++i) {
      const std::string id = names[f] + std::to_string(i);
      // A0 and B0 are 1000 s old and C0 is 950, A1 and B1 are 1100 and C1 is 1050. Each round thus
      // sorts as C, A, B, and twelve items are the rounds 0 to 3.
      put(folders[f], {.thread = id, .subject = id, .age = 1000 + i * 100 - (f == 2 ? 50 : 0)});
    }
  }
  service->brief_reply = BriefAnswer{"Twelve things."};
  // The count is that of the conversations sent, twelve, and not of the thirty that need the user.
  EXPECT_EQ(made(), (Json{{"text", "Twelve things."}, {"count", 12}}));
  std::vector<std::string> subjects;
  const std::vector<BriefRequest> asked = requests();
  // Stops the test here if there is no request, as the next line reads the first one.
  ASSERT_EQ(asked.size(), 1u);
  for (const BriefItem& item : asked[0].items) subjects.push_back(item.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"C0", "A0", "B0", "C1", "A1", "B1", "C2", "A2", "B2", "C3", "A3",
                                                "B3"}));
}

TEST_F(BriefTest, TodaysBriefIsServedUntilTheDayTheLanguageOrTheConversationsChange) {
  const std::int64_t one = inbox("a@example.com");
  const std::int64_t two = inbox("b@example.com");
  // t1 is the newer conversation at first. The later change of t9's date turns this round, to show
  // that the order by date plays no part in the signature.
  put(one, {.thread = "t1", .age = 100});
  put(two, {.thread = "t9", .age = 200});
  service->brief_reply = BriefAnswer{"Ann and Bo wait."};
  const Json answer{{"text", "Ann and Bo wait."}, {"count", 2}};

  EXPECT_EQ(made(), answer);
  // The signature joins the day, the language and the conversations, each with the number that
  // sets the two inboxes apart. The row holds no count, so the 2 in a served answer is worked out
  // at the time of the call.
  EXPECT_EQ(row(), R"({"sign":"2025-03-04|English|1:t1,2:t9","text":"Ann and Bo wait."})");
  EXPECT_EQ(made(), answer);
  EXPECT_EQ(made({{"language", " \t"}}), answer) << "blank is English";
  EXPECT_EQ(made({{"saved_only", true}}), answer);
  // The same conversations in the other order: t9 now the newer one.
  testing::sql(store(), "UPDATE messages SET date = date + 1000 WHERE thread_id = 't9'");
  // The last second of March 4: the brief made at 10:00 is still served, although t9 is now the
  // newer conversation.
  now->store(kNextDay - 1);
  EXPECT_EQ(made(), answer);
  EXPECT_EQ(requests().size(), 1u);

  // The steps build on each other: the clock stays on March 5 and t10 stays in the inbox, so each
  // signature differs from the one before it in a single part and the order of the steps matters.
  struct Step {
    std::string name;
    std::function<void()> change;
    Json args;
    std::string sign;
    std::int64_t count;
  };
  const Step steps[] = {
      {"past midnight UTC", [&] { now->store(kNextDay); }, Json::object(), "2025-03-05|English|1:t1,2:t9", 2},
      {"another language", [] {}, Json{{"language", "German"}}, "2025-03-05|German|1:t1,2:t9", 2},
      {"a conversation added", [&] { put(one, {.thread = "t10"}); }, Json{{"language", "German"}},
       "2025-03-05|German|1:t1,1:t10,2:t9", 3},
      {"a conversation gone",
       [&] { testing::sql(store(), "UPDATE messages SET priority = NULL WHERE thread_id = 't1'"); },
       Json{{"language", "German"}}, "2025-03-05|German|1:t10,2:t9", 2},
  };
  // One request was made before the loop. Each step may add exactly one.
  std::size_t asked = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    service->brief_reply = BriefAnswer{"Brief " + s.name};
    const Json fresh{{"text", "Brief " + s.name}, {"count", s.count}};
    // Asked first, while the row still has the old signature: a brief that no longer fits is not
    // served, and the request count below shows that this call sent nothing.
    EXPECT_EQ(made({{"saved_only", true}, {"language", s.args.value("language", "English")}}), Json(nullptr));
    EXPECT_EQ(made(s.args), fresh);
    EXPECT_EQ(requests().size(), ++asked);
    EXPECT_EQ(requests().back().language, s.args.value("language", "English"));
    // One row is kept and overwritten. The JSON library writes an object's keys in sorted order,
    // so "sign" comes before "text" here as in the row.
    EXPECT_EQ(row(), Json({{"sign", s.sign}, {"text", "Brief " + s.name}}).dump());
    EXPECT_EQ(made(s.args), fresh) << "then served from the row";
    EXPECT_EQ(requests().size(), asked);
  }
}

TEST_F(BriefTest, AThreadIdThatIsNotUtf8StillGivesABriefServedAgain) {
  // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it. One
  // request for two answers shows that the signature can be stored and still matches when it is
  // read back.
  put(inbox("a@example.com"), {.thread = "t\xff"});
  service->brief_reply = BriefAnswer{"Odd one."};
  EXPECT_EQ(made(), (Json{{"text", "Odd one."}, {"count", 1}}));
  EXPECT_EQ(made(), (Json{{"text", "Odd one."}, {"count", 1}}));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(BriefTest, ItemsCarryParticipantsSubjectAndAShortLineAndNothingTheAiMayNotRead) {
  const std::int64_t mine = inbox("a@example.com");
  // Both this account and the next skip the path "INBOX", and both folders have the role of an
  // inbox. Only this one has that path, so only its mail is held back.
  const std::int64_t kept_back = inbox("b@example.com", R"({"ai_skip_folders": ["INBOX"]})");
  const std::int64_t other_path = inbox("c@example.com", R"({"ai_skip_folders": ["INBOX"]})", "Posteingang");

  // Longer than the 240 characters a line may have, and two bytes per character, so a cut that
  // counted bytes would end after 120.
  const std::string accented = repeated("é", 300);
  // This and the next message are one conversation. The newer one, 100 s old, gives the subject
  // and the line, while the senders of both are named.
  put(mine, {.thread = "plain", .subject = "Lunch", .from = "Ann", .age = 100, .snippet = "Friday?"});
  put(mine, {.thread = "plain", .subject = "Re: Lunch", .from = "Bo", .age = 110, .snippet = "Or Monday"});
  put(mine, {.thread = "long", .subject = "Long", .age = 200, .snippet = accented});
  // The AI line wins over the snippet and is cut in the same way: "ü" and 239 times "é" make 240
  // characters.
  put(mine, {.thread = "lined", .subject = "Lined", .age = 300, .snippet = "the snippet", .ai_line = "ü" + accented});
  // Has both a snippet and an AI line, so the empty line expected below comes from the mail being
  // encrypted and not from a lack of text. Sender and subject are still sent.
  const std::int64_t secret = put(mine, {.thread = "secret", .subject = "Keys", .from = "Cy", .age = 400,
                                         .snippet = "The code is 1234", .ai_line = "Wants the code"});
  testing::sql(store(),
               "INSERT INTO bodies (message_id, text, attachments_json, pgp_json) VALUES (?1, 'x', '[]', "
               "'{\"encrypted\":true,\"signed\":false}')",
               secret);
  // Newer than the conversations that are sent, so it would come first if its verdict did not keep
  // it out.
  const std::int64_t risky = put(mine, {.thread = "risky", .subject = "Your account", .age = 50});
  testing::sql(store(),
               "INSERT INTO verdicts (message_key, score, risk, reasons_json) "
               "SELECT message_key, 80, 1, '[]' FROM messages WHERE id = ?1",
               risky);
  put(kept_back, {.thread = "hidden", .subject = "Kept from the AI", .age = 10});
  put(other_path, {.thread = "shown", .subject = "Another path", .age = 500});

  service->brief_reply = BriefAnswer{"Five."};
  // Seven conversations are marked as needing the user. The risky one and the one in the skipped
  // folder are left out, which leaves five.
  EXPECT_EQ(made(), (Json{{"text", "Five."}, {"count", 5}}));
  const std::string cut = repeated("é", 240);
  EXPECT_EQ(sent(0),
            (Json{{"language", "English"},
                  {"items",
                   {{{"from", "Ann, Bo"}, {"subject", "Lunch"}, {"line", "Friday?"}},
                    {{"from", "Ann"}, {"subject", "Long"}, {"line", cut}},
                    {{"from", "Ann"}, {"subject", "Lined"}, {"line", "ü" + repeated("é", 239)}},
                    {{"from", "Cy"}, {"subject", "Keys"}, {"line", ""}},
                    {{"from", "Ann"}, {"subject", "Another path"}, {"line", "Can you look?"}}}}}));
  // The risky and the kept-back conversations are not even part of the signature.
  EXPECT_EQ(Json::parse(*row())["sign"], "2025-03-04|English|1:lined,1:long,1:plain,1:secret,3:shown");
}

TEST_F(BriefTest, FailuresReachTheCallerAndLeaveTheStoredBriefAlone) {
  put(inbox("a@example.com"), {.thread = "t1"});
  // The signature has the day before the engine's clock, so the row does not fit and each call
  // below has to ask the service.
  const std::string yesterday = R"({"sign":"2025-03-03|English|1:t1","text":"Old."})";
  testing::put_setting(store(), "ai_brief_saved", yesterday);

  struct Case {
    std::string name;
    Result<BriefAnswer> reply;
    CoreError error;
  };
  const Case cases[] = {
      {"blank text", BriefAnswer{" \n\t\u3000"}, ai::ai_error("ai_failed", "The AI couldn't work that one out.")},
      {"empty text", BriefAnswer{""}, ai::ai_error("ai_failed", "The AI couldn't work that one out.")},
      {"the service's error", fail(ai::ai_error("no_credit", "Your plan has run out.")),
       ai::ai_error("no_credit", "Your plan has run out.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reply of nothing but white space, the wide space U+3000 included, counts as a failure just
    // like an empty one, and an error of the service is passed on with its own code and text.
    service->brief_reply = c.reply;
    auto r = brief();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(row(), yesterday);
  }
  // One request per case: a failure is not remembered, so the next call asks again.
  EXPECT_EQ(requests().size(), 3u);

  // A brief that cannot be stored is not answered as if it were kept.
  testing::sql(store(),
               "CREATE TRIGGER no_brief BEFORE INSERT ON settings WHEN new.key = 'ai_brief_saved' "
               "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The service answers well this time and the trigger stops the write, so the failure can only
  // come from storing. The trigger is added after yesterday's row, which it would otherwise have
  // refused.
  service->brief_reply = BriefAnswer{"New."};
  auto unstored = brief();
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().code(), "db");
  EXPECT_EQ(row(), yesterday);
}

TEST_F(BriefTest, ADamagedRowIsReplacedByANewBrief) {
  put(inbox("a@example.com"), {.thread = "t1"});
  const std::string sign = "2025-03-04|English|1:t1";
  // The rows that are objects with a plain signature carry today's, so a check of the signature
  // alone would accept them. They fail on a text that is absent or not a string, the others on the
  // shape of the row.
  const std::string rows[] = {
      R"({"sign":")" + sign + R"("})",
      R"({"sign":")" + sign + R"(","text":5})",
      R"({"sign":")" + sign + R"(","text":null})",
      R"({"sign":["2025-03-04|English|1:t1"],"text":"Array."})",
      R"(["2025-03-04|English|1:t1","Array."])",
      "not json",
  };
  service->brief_reply = BriefAnswer{"Fresh."};
  for (const std::string& damaged : rows) {
    SCOPED_TRACE(damaged);
    // Written again in each round, because the round before left a good row that would be served.
    testing::put_setting(store(), "ai_brief_saved", damaged);
    // A damaged row reads as no brief at all: null, not an error.
    EXPECT_EQ(made({{"saved_only", true}}), Json(nullptr));
    EXPECT_EQ(made(), (Json{{"text", "Fresh."}, {"count", 1}}));
    EXPECT_EQ(row(), R"({"sign":")" + sign + R"(","text":"Fresh."})");
  }
  // One request for each damaged row, so asking for the saved brief sent none.
  EXPECT_EQ(requests().size(), std::size(rows));
}

TEST_F(BriefTest, WithoutAServiceTheUserIsSignedOutButTodaysBriefIsStillServed) {
  // Starts over with an engine that has no service. The member still exists, and the last check of
  // the test reads it to show that nothing reached it.
  start(false);
  put(inbox("a@example.com"), {.thread = "t1"});
  auto r = brief();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::cloud("signed_out", "You are signed out."));
  EXPECT_EQ(made({{"saved_only", true}}), Json(nullptr));
  EXPECT_EQ(row(), std::nullopt);

  // The row fits today's signature, so it is answered without a service. The row must therefore be
  // looked at before the missing service is reported.
  testing::put_setting(store(), "ai_brief_saved", R"({"sign":"2025-03-04|English|1:t1","text":"Kept."})");
  EXPECT_EQ(made(), (Json{{"text", "Kept."}, {"count", 1}}));
  EXPECT_EQ(made({{"saved_only", true}}), (Json{{"text", "Kept."}, {"count", 1}}));
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace velmio
