// Quick answers from the cloud AI service: the argument record in a table, the date order in a
// table, and "ai_ask" through Engine::call over a real encrypted store on disk holding mail (one
// risky, one in Junk, one encrypted, one of an inbox whose AI switch is off) and a calendar event,
// with a recording cloud AI service given through the host: what is sent, what comes back, and
// the failures the caller sees. The real client against the fake account server is
// quick_answer_cloud_test.
#include "ask/quick_answer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "ask/ask_mail.h"
#include "ask/commands.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "paid/paid.h"
#include "services/host.h"
#include "store/bodies.h"
#include "store/calendar.h"
#include "support/memory_secret_store.h"
#include "support/recording_paid_ai.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using nlohmann::json;
using testing::kDay;
using testing::kT0;
using testing::ok;
using testing::sql;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t kHour = 3'600;
// The fixed reply is compared as a whole object further down, so a change to this wording in the
// command must be matched here character by character.
const std::string kNothing = "I couldn't find any email about that.";

// ---- the records and the order

struct ArgRow {
  const char* name;
  const char* text;
  // True when the text must parse into an AskArg, false when the whole argument must be refused.
  bool read;
};

// The argument has two forms: an object with named keys, and an array read by position as
// question, ids, language. In both, the question and ids are required and the language may be left
// out. Ids must be JSON integers, so 3.0 is refused although its value is whole, and an array with
// a fourth element is refused rather than cut.
TEST(QuickAnswerRecords, ReadOrRefuseTheWholeArgument) {
  const ArgRow rows[] = {
      {"question and ids", R"({"question": "q", "ids": [3, 4]})", true},
      {"a language", R"({"question": "q", "ids": [], "language": "German"})", true},
      {"language null", R"({"question": "q", "ids": [], "language": null})", true},
      {"no ids", R"({"question": "q"})", false},
      {"ids null", R"({"question": "q", "ids": null})", false},
      {"a fractional id", R"({"question": "q", "ids": [3.0]})", false},
      {"an id as text", R"({"question": "q", "ids": ["3"]})", false},
      {"no question", R"({"ids": [3]})", false},
      {"the array form", R"(["q", [3]])", true},
      {"the whole array", R"(["q", [3], "German"])", true},
      {"an array too short", R"(["q"])", false},
      {"an array too long", R"(["q", [3], "German", 1])", false},
  };
  for (const ArgRow& row : rows) {
    EXPECT_EQ(rd::from_text<AskArg>(row.text).has_value(), row.read) << row.name;
  }
  // The table checks only whether parsing succeeds; this checks the values. Negative ids must
  // survive, because the command receives calendar events as negated ids.
  const auto smallest = rd::from_text<AskArg>(R"(["q", [-2, 7]])");
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->ids, (Ids{-2, 7}));
  EXPECT_FALSE(smallest->language);
}

// Only integer dates count. The text "300", the missing date and the float 1.5e3 all rank as 0, so
// they land after 100 and before -5. The result is 3 (300), then 1 and 5 (both 100, in input
// order), then 2, 4 and 7 (all 0, in input order), then 6.
TEST(QuickAnswerOrder, NewestFirstEqualDatesKeepTheirOrderAndOtherDatesCountAsZero) {
  std::vector<json> items{
      {{"id", 1}, {"date", 100}}, {{"id", 2}, {"date", "300"}}, {{"id", 3}, {"date", 300}},
      {{"id", 4}},                {{"id", 5}, {"date", 100}},   {{"id", 6}, {"date", -5}},
      {{"id", 7}, {"date", 1.5e3}},
  };
  ask::newest_first(items);
  Ids order;
  for (const json& i : items) order.push_back(i.at("id").get<std::int64_t>());
  EXPECT_EQ(order, (Ids{3, 1, 5, 2, 4, 7, 6}));
}

// ---- the command

class QuickAnswerCommand : public ::testing::Test {
 protected:
  // The mailbox is written through a directly opened store, which is then closed so that the
  // engine can open the same file. Each unreadable message differs from a readable one by one
  // property, so a test can tell which rule skipped it.
  void SetUp() override {
    auto opened = Store::open_with_key(dir_ / "mail.db", testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    const Store& s = *opened;
    me = testing::add_account(s, "me@home.test");
    const std::int64_t inbox = testing::add_folder(s, me, "INBOX", "inbox");
    const std::int64_t junk = testing::add_folder(s, me, "Junk", "junk");
    const std::int64_t off = testing::add_account(s, "me@off.test");
    // The switch belongs to the account, so mail in this account's ordinary inbox must be skipped
    // even though its folder is readable by kind.
    sql(s, "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", R"({"ai_allowed": false})", off);
    const std::int64_t off_inbox = testing::add_folder(s, off, "INBOX", "inbox");

    std::string long_text;
    // Each piece is exactly ten characters, since 1000 to 1199 all have four digits. A cut at 900
    // characters therefore falls cleanly after the 90th piece.
    for (int i = 0; i < 200; ++i) long_text += "Fare " + std::to_string(1000 + i) + ".";  // 2,000 characters
    flight = put(s, {.folder = inbox, .subject = "Your flight to Lisbon", .from = "ann@air.test",
                     .text = long_text, .date = kT0 + 5 * kDay});
    // The display name is set separately so that both forms can be checked: the service is sent
    // the name with the address, and the caller gets the name alone.
    sql(s, "UPDATE messages SET from_name = ?1 WHERE id = ?2", "Ann Lee", flight);
    risky = put(s, {.folder = inbox, .subject = "Flight refund", .from = "scam@bad.test", .text = "refund",
                    .date = kT0 + 7 * kDay});
    // Verdicts are tied to message_key, not to the row id, so the key is selected from the message
    // that was just stored.
    sql(s, "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", risky);
    junked = put(s, {.folder = junk, .subject = "Flight deals", .from = "deals@spam.test", .text = "deal",
                     .date = kT0 + 7 * kDay});
    closed = put(s, {.folder = off_inbox, .subject = "Flight home", .from = "ann@air.test", .text = "home",
                     .date = kT0 + 7 * kDay});
    sealed = put(s, {.folder = inbox, .subject = "Flight secret", .from = "ann@air.test", .date = kT0 + 7 * kDay});
    // The body is given readable text along with the encrypted flag. The message must be skipped
    // because of the flag, not because there was nothing to read.
    EXPECT_TRUE(store::save_body(s, sealed, Body{"secret flight", std::nullopt, {}, PgpInfo{.encrypted = true}},
                                 BodyDerived{}));
    // The id is kept positive here; the tests negate it when they pass it among the ids.
    event = testing::put_ask_event(s, ok(store::own_calendar(s)), "Flight", kT0 + 12 * kDay, {}, 90);
    // Fifteen receipts are more than the twelve places of one question, and each is an hour newer
    // than the one before, so a higher index means a newer message.
    for (int i = 0; i < 15; ++i) {
      many.push_back(put(s, {.folder = inbox, .subject = "Receipt " + std::to_string(i), .from = "shop@store.test",
                             .text = "Total " + std::to_string(i), .date = kT0 + i * kHour}));
    }
    // Assigning a failure destroys the Store held in the result. The reference s dangles from here
    // on, so any further set-up must go above this line.
    opened = fail(CoreError::invalid("closed"));  // closed here; the engine opens it again
    start(service);
  }
  void TearDown() override {
    // There is no engine when opening the store failed, and the check would then dereference null.
    if (engine) testing::expect_invariants(engine->store());
  }

  // Starts the engine, or restarts it on the same mail with another AI service. The old engine
  // goes first so that its store is closed before the file is opened again. The mail survives
  // because it is on disk, while the secret store is new and empty each time. A null service means
  // the host supplies none.
  void start(std::shared_ptr<PaidAi> given) {
    engine.reset();
    auto store = Store::open_with_key(dir_ / "mail.db", testing::kKeyA);
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.paid_ai = std::move(given);
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host),
                                      sync::Limits{}, Seams{});
  }

  // Each message gets the next number, so no two messages of a test share one.
  std::int64_t put(const Store& s, const testing::AskMail& m) { return testing::put_ask_mail(s, m, ++uid_); }

  Result<json> ask(json args) { return engine->call("ai_ask", std::move(args)); }
  // For questions that must succeed. The gtest ASSERT macros need a void function, so a failure is
  // recorded with its code and message and a null value is returned instead.
  json answered(json args) {
    auto r = ask(std::move(args));
    if (!r) {
      ADD_FAILURE() << r.error().code() << ": " << r.error().message();
      return json();
    }
    return *r;
  }
  // std::get throws if the service recorded any other kind of request, so reading the list also
  // proves that only quick answers were sent.
  std::vector<AskRequest> requests() const {
    std::vector<AskRequest> out;
    for (const auto& r : service->requests()) out.push_back(std::get<AskRequest>(r));
    return out;
  }
  // Keeps the order of the sources, so comparing the result checks the order as well as the
  // choice.
  static Ids sent_ids(const AskRequest& r) {
    Ids out;
    for (const AskSource& s : r.sources) out.push_back(s.id);
    return out;
  }
  // n must not exceed the fifteen receipts, or the range would run past the end.
  Ids first_of_many(std::size_t n) const { return Ids(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(n)); }

  // Shared with the engine's host, so a test can change the reply or read the requests while the
  // engine is running.
  std::shared_ptr<testing::RecordingPaidAi> service = std::make_shared<testing::RecordingPaidAi>();
  std::unique_ptr<Engine> engine;
  std::int64_t me = 0, flight = 0, risky = 0, junked = 0, closed = 0, sealed = 0, event = 0;
  Ids many;

 private:
  testing::TempDir dir_{"velmio-quick-answer"};
  std::uint32_t uid_ = 0;
};

// Places are counted over the ids as given, before anything is skipped, and later ids do not move
// up to fill the gaps. With four unreadable messages in front, the twelve places hold those four
// and the first eight receipts, so eight are sent.
TEST_F(QuickAnswerCommand, TwelvePlacesInOrderEachSkippedEntryUsingOne) {
  struct Case {
    const char* name;
    Ids ids;
    Ids sent;
  };
  const Ids twelve = first_of_many(12);
  Ids twice{many[0], many[0]};
  // Copying starts at the second receipt because the first is already there twice. The twelve
  // places then hold receipt 0 twice and receipts 1 to 10, which makes eleven sources.
  twice.insert(twice.end(), many.begin() + 1, many.end());
  Ids with_event{-event, -999'999};
  with_event.insert(with_event.end(), many.begin(), many.end());
  Ids unreadable{risky, junked, closed, sealed};
  unreadable.insert(unreadable.end(), many.begin(), many.end());
  const Case cases[] = {
      {"15 readable ids send the first 12", many, twelve},
      {"the same id twice is sent once and uses a place", twice, first_of_many(11)},
      // -999999 stands for no event and no message: looked up, it would fail the answer.
      {"event ids are skipped unlooked and use places", with_event, first_of_many(10)},
      {"risky, junk, AI-off and encrypted mail is skipped", unreadable, first_of_many(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder keeps its list across the cases, so each case checks that it grew by exactly
    // one and looks at the last entry.
    const std::size_t before = service->requests().size();
    answered({{"question", "what did I spend?"}, {"ids", c.ids}});
    ASSERT_EQ(requests().size(), before + 1);
    EXPECT_EQ(sent_ids(requests().back()), c.sent);
  }
}

// The question is trimmed before it is sent. A missing or blank language becomes English, but the
// spaces around a real one are kept.
TEST_F(QuickAnswerCommand, OneSourceIsSentWithItsSenderSubjectDateAndFirst900Characters) {
  answered({{"question", "  how much were my flights?\n"}, {"ids", {flight}}, {"language", "   "}});
  answered({{"question", "flights"}, {"ids", {flight}}, {"language", " German "}});
  answered({{"question", "flights"}, {"ids", {flight}}});
  const std::vector<AskRequest> sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  const AskRequest& first = sent[0];
  EXPECT_EQ(first.question, "how much were my flights?");
  EXPECT_EQ(first.language, "English");
  ASSERT_EQ(first.sources.size(), 1u);
  const AskSource& s = first.sources[0];
  EXPECT_EQ(s.id, flight);
  EXPECT_EQ(s.from, "Ann Lee <ann@air.test>");
  EXPECT_EQ(s.subject, "Your flight to Lisbon");
  EXPECT_EQ(s.date, kT0 + 5 * kDay);
  std::string expected;
  // Ninety pieces of ten characters make the 900 that are sent out of the 2,000 stored.
  for (int i = 0; i < 90; ++i) expected += "Fare " + std::to_string(1000 + i) + ".";
  EXPECT_EQ(s.text, expected);
  EXPECT_EQ(sent[1].language, " German ") << "a language with something in it is passed as it is";
  EXPECT_EQ(sent[2].language, "English");
}

TEST_F(QuickAnswerCommand, ItemsAreTiedToTheMessagesSentOnceEachNewestFirst) {
  // many[i] is dated kT0 + i hours; flight five days on.
  service->ask_reply = AskAnswer{"You spent €1,240 on flights.",
                                 {{many[1], "Receipt one", "€40"},
                                  {many[9], "Not sent", "€1"},
                                  {flight, "Lisbon", "€1,200"},
                                  {many[1], "Receipt one again", "€41"},
                                  {many[2], "Second", ""},
                                  {-event, "The event", "x"}}};
  const json got = answered({{"question", "flights"}, {"ids", {many[2], many[1], -event, flight}}});
  EXPECT_EQ(got.at("headline"), "You spent €1,240 on flights.");
  const json& items = got.at("items");
  ASSERT_EQ(items.size(), 3u) << items.dump();
  // The thread and folder ids are copied from the answer itself, so only their presence is
  // checked. Every other field must match, and an extra field would fail the comparison.
  EXPECT_EQ(items[0], (json{{"id", flight},
                            {"account_id", me},
                            {"thread_id", items[0].at("thread_id")},
                            {"folder_id", items[0].at("folder_id")},
                            {"subject", "Your flight to Lisbon"},
                            {"from", "Ann Lee"},
                            {"date", kT0 + 5 * kDay},
                            {"title", "Lisbon"},
                            {"value", "€1,200"}}));
  EXPECT_EQ(items[1].at("id"), many[2]);
  // An item with an empty value is kept, not dropped.
  EXPECT_EQ(items[1].at("value"), "");
  EXPECT_EQ(items[2].at("id"), many[1]);
  EXPECT_EQ(items[2].at("title"), "Receipt one") << "the first item of a message is kept";

  // Two messages of one date keep the reply's order.
  sql(engine->store(), "UPDATE messages SET date = ?1 WHERE id IN (?2, ?3)", kT0, many[3], many[4]);
  // The reply names receipt 4 first while the question lists receipt 3 first, so the result shows
  // which of the two orders wins a tie.
  service->ask_reply = AskAnswer{"Two.", {{many[4], "Four", "4"}, {many[3], "Three", "3"}}};
  const json same = answered({{"question", "q"}, {"ids", {many[3], many[4]}}});
  EXPECT_EQ(same.at("items")[0].at("id"), many[4]);
  EXPECT_EQ(same.at("items")[1].at("id"), many[3]);
}

TEST_F(QuickAnswerCommand, NothingReadableAnswersTheFixedHeadlineWithoutAskingTheService) {
  // Covers no ids at all, ids that are all skipped, and a lone event. All three are successful
  // answers with an empty list, not errors.
  for (const Ids& ids : {Ids{}, Ids{risky, junked, closed, sealed, -event}, Ids{-event}}) {
    EXPECT_EQ(answered({{"question", "flights"}, {"ids", ids}}), (json{{"headline", kNothing}, {"items", json::array()}}));
  }
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(QuickAnswerCommand, FailuresComeThroughUnchangedAndInTheirOrder) {
  // An id without a message fails the whole question, unlike a message that exists but may not be
  // read, which is skipped.
  const std::int64_t gone = many.back();
  sql(engine->store(), "DELETE FROM messages WHERE id = ?1", gone);
  struct Case {
    const char* name;
    json args;
    CoreError error;
  };
  const Case early[] = {
      {"an empty question", {{"question", " \t\n"}, {"ids", {flight}}}, CoreError::invalid("Ask something first.")},
      {"a deleted message", {{"question", "q"}, {"ids", {flight, gone}}}, CoreError::not_found("message")},
      {"no ids", {{"question", "q"}}, CoreError::bad_request()},
      {"a fractional id", {{"question", "q"}, {"ids", {3.0}}}, CoreError::bad_request()},
  };
  for (const Case& c : early) {
    SCOPED_TRACE(c.name);
    auto r = ask(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(service->requests().empty()) << "nothing is partly answered";

  // Errors from the service are compared whole, so neither the code nor the message may be
  // rewritten on the way to the caller.
  for (const CoreError& e : {ai::ai_error("server_busy", "The service is busy. Try again shortly."),
                             ai::ai_error("offline", "Could not reach the account server. Check your internet connection.")}) {
    service->ask_reply = fail(e);
    auto r = ask({{"question", "q"}, {"ids", {flight}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), e);
  }

  // Switched off: said before the question is looked at.
  testing::put_setting(engine->store(), "ai_chat", "off");
  // A blank question alone would give "Ask something first.", so the error returned here tells
  // which check ran first.
  auto off = ask({{"question", "  "}, {"ids", {flight}}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), ai::ai_error("ai_off", "This is turned off in Settings › AI."));
}

TEST_F(QuickAnswerCommand, WithoutACloudServiceItIsSignedOutBeforeAnyMessageIsRead) {
  // No service from the host and no account server: as for a user who is not signed in.
  start(nullptr);
  const std::int64_t gone = many.back();
  sql(engine->store(), "DELETE FROM messages WHERE id = ?1", gone);
  // With a service these would give three different results: an answer, a missing message and the
  // fixed headline. Getting the same error for all of them shows that the sign-in check comes
  // before the ids are looked at.
  for (const Ids& ids : {Ids{flight}, Ids{gone}, Ids{}}) {
    auto r = ask({{"question", "flights"}, {"ids", ids}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::cloud("signed_out", "You are signed out."));
  }
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace velmio
