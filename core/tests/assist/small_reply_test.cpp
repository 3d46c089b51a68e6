// Written replies on the on-device model: the pure steps (note items, tidying, joining the parts)
// and the whole flow against the scripted on-device model the host gives the engine, over a store
// holding the conversation with its bodies. The prompts are compared with files under
// core/tests/data/assist/.
#include "assist/small_reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/errors.h"
#include "assist/material.h"
#include "engine/engine.h"
#include "on_device/on_device.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/messages.h"
#include "store/style_profiles.h"
#include "support/golden.h"
#include "support/memory_secret_store.h"
#include "support/scripted_on_device.h"
#include "support/store_fixture.h"
#include "support/texts.h"

namespace velmio {
namespace {

using testing::ScriptedOnDevice;
using testing::repeat;
using E = OnDeviceError;
using Strings = std::vector<std::string>;

// Expected when an answer of the model can't be read.
const std::string kCouldntWork = "The AI couldn't work that one out.";
// Expected when the answers could be read but held no reply, so it tells the person what to do
// next.
const std::string kNoReply =
    "The on-device AI couldn't write this reply. Say what to reply in a few words and try again, or connect Claude "
    "or ChatGPT in Settings › AI.";

// An answer in the shape the writing request expects, with all three keys present even when a part
// is empty.
std::string parts(std::string_view greeting, std::string_view answer, std::string_view closing) {
  return Json{{"greeting", greeting}, {"answer", answer}, {"closing", closing}}.dump();
}

// ---- the note's items

TEST(SmallReplyNote, ItemsWithDigitsAndWhetherTheReplyHoldsThem) {
  // Items are the pieces of the note that hold a digit. The full stop after "12.5." is taken off
  // while the inner one stays, and the comma divides "1,200" into "1" and "200".
  const std::string note = "Say 3 pm on 12.5. works, budget 1,200 (plus VAT)";
  EXPECT_EQ(assist::must_haves(note), (Strings{"3", "12.5", "1", "200"}));
  // Quotes, brackets and closing punctuation fall away, a colon inside stays, and letters beside a
  // digit belong to the item. The two sevens are both listed, in the order of the note.
  EXPECT_EQ(assist::must_haves("\"10am\" or (11:30); 'B2', 7! 7? no"), (Strings{"10am", "11:30", "B2", "7", "7"}));
  EXPECT_EQ(assist::must_haves("say yes\u00A0please"), Strings{});

  struct Case {
    const char* name;
    std::string note, reply;
    Strings missing;
  };
  // An item only has to occur somewhere in the reply, with spaces, commas and letter case left out
  // of account. So "1200" is found in "1 200" and in "1,200", "10AM" in "10 am", and "3" in "3pm".
  // In the second row "1" and "200" are both found within "1200", which leaves only "3" missing.
  const std::vector<Case> cases = {
      {"written otherwise", note, "Yes, 3pm on 12.5 works, and 1200 is fine.", {}},
      {"no 3 anywhere", note, "Yes, 4pm on 12.5 works, and 1200 is fine.", {"3"}},
      {"a space in the number", "budget 1200", "a budget of 1 200", {}},
      {"a comma in the number", "budget 1200", "a budget of 1,200", {}},
      {"other letters' case", "at 10AM", "See you at 10 am.", {}},
      {"each repeat is looked for", "7 or 7", "maybe 8", {"7", "7"}},
      {"nothing to look for", "say yes", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(assist::missing_from(c.note, c.reply), c.missing) << c.name;
}

// ---- tidying and joining the parts

TEST(SmallReplyParts, TidiedJoinedAndCommaAfterTheGreeting) {
  struct Case {
    const char* name;
    std::string answer;
    std::string reply;
  };
  // A comma is added only to a greeting without an end mark of its own. A blank part goes together
  // with its empty line, but a blank answer empties the whole reply, since a greeting and a
  // closing alone say nothing. Removing emoji can leave a space before a full stop, as in "news
  // .". Runs of spaces become one and lines lose their leading spaces, while tabs stay.
  const std::vector<Case> cases = {
      {"a comma after the name", parts("Hi Zur", "Friday works.", "Thanks!"), "Hi Zur,\n\nFriday works.\n\nThanks!"},
      {"an exclamation mark", parts("Hi!", "Friday works.", "Thanks!"), "Hi!\n\nFriday works.\n\nThanks!"},
      {"a colon", parts("Dear Zur:", "Friday works.", ""), "Dear Zur:\n\nFriday works."},
      {"no greeting", parts(" ", "Friday works.", "Thanks!"), "Friday works.\n\nThanks!"},
      {"no answer empties everything", parts("Hi Zur", " \n ", "Thanks!"), ""},
      {"an answer of emoji only", parts("Hi Zur", "\U0001F642\u2764\uFE0F", "Thanks!"), ""},
      {"emoji in every part", parts("Hi Zur \U0001F642", "Great \u2764\uFE0F news \U0001F468\u200D\U0001F373.",
                                    "See you \u2600"),
       "Hi Zur,\n\nGreat news .\n\nSee you"},
      {"spaces, a tab and blank lines", parts("Hi", "One  two\tthree\n\n   Four   five ", "Bye"),
       "Hi,\n\nOne two\tthree\n\nFour five\n\nBye"},
      {"other keys are ignored", R"({"greeting":"Hi","answer":"Ok.","closing":"","mood":1})", "Hi,\n\nOk."},
  };
  for (const Case& c : cases) {
    auto reply = assist::parts_of_small_reply(c.answer);
    // An ASSERT, as the reply is read on the next line.
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
    EXPECT_EQ(*reply, c.reply) << c.name;
  }
  // The spaces after "a" shrink to one but don't vanish, because a carriage return still follows
  // them on that line. The byte 0xFF can't occur in UTF-8 and becomes the replacement character.
  EXPECT_EQ(assist::tidy_small_reply("  a  \r\n\n b\t \xff  c  "), "a \r\n\nb\t \uFFFD c");
  // Bytes around a removed emoji never join into a new one.
  EXPECT_EQ(assist::tidy_small_reply("\xF0\x9F\U0001F642\x98\x80"), "\uFFFD\uFFFD\uFFFD");
}

// The shape is strict: three strings under their names, each key once. An array in the right order
// isn't enough, and neither is an object that lacks the closing.
TEST(SmallReplyParts, AnAnswerOfAnotherShapeIsUnreadableAndSaysNothing) {
  const std::string_view answers[] = {
      "Hi Zur, sure.",
      R"(["Hi", "Ok.", "Bye"])",
      R"({"greeting":"Hi","answer":"Ok."})",
      R"({"greeting":"Hi","answer":5,"closing":""})",
      R"({"greeting":"Hi","answer":"a","answer":"b","closing":""})",
  };
  for (const std::string_view answer : answers) {
    ::testing::internal::CaptureStderr();
    auto reply = assist::parts_of_small_reply(answer);
    // Fetching the text also ends the capture. It has to happen before the ASSERT below, which may
    // leave the test, and before the next round starts a capture of its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(reply) << answer;
    EXPECT_EQ(reply.error(), ai::ai_error(ai::kFailed, kCouldntWork)) << answer;
  }
}

// ---- the flow

class SmallReplyFlow : public ::testing::Test {
 protected:
  // The scripted model comes in through the host, as the on-device model of a computer would. No
  // other scripted model is given to the engine.
  void SetUp() override {
    Host host;
    host.data_dir = data.path();
    host.on_device = model;
    engine = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host));
    account = testing::add_account(store());
    inbox = testing::add_folder(store(), account, "INBOX", "inbox");
  }

  const Store& store() { return engine->store(); }

  // A message of the conversation "t1" with a stored text body, `day` days after the fixed time.
  std::int64_t add(std::string from_name, std::string from_addr, int day, std::string text) {
    // The date follows from the day and not from the order of the calls, so a test may add
    // messages in any order and still fix their place in the conversation.
    testing::MessageRow row;
    row.folder_id = inbox;
    row.uid = ++uid;
    row.rfc_id = "<m" + std::to_string(uid) + "@example.com>";
    row.from_name = std::move(from_name);
    row.from_addr = std::move(from_addr);
    row.date = testing::kT0 + day * testing::kDay;
    const std::int64_t id = testing::add_message(store(), row);
    const Body body{std::move(text), std::nullopt, {}, std::nullopt};
    // An EXPECT and not an ASSERT, because a fatal check returns without a value and can't be used
    // in a function that returns the id.
    EXPECT_TRUE(store::save_body(store(), id, body, BodyDerived{}));
    return id;
  }
  // Writes the whole preferences anew, so anything set there before is lost. SQLite builds the
  // JSON from the bound text, so quotes in it need no escaping here.
  void account_is(std::string_view display_name, std::string_view about) {
    testing::sql(store(), "UPDATE accounts SET display_name = ?1, prefs_json = json_object('about', ?2) WHERE id = ?3",
                 display_name, about, account);
  }

  // Gathers the material from the store and calls the writer directly, without a command of the
  // engine. The conversation is always "t1", so the message must belong to it.
  Result<std::string> reply_to(std::int64_t message_id, std::string_view note) {
    // The whole readable conversation is handed over, messages after the answered one included.
    // Choosing what serves as background is left to the writer.
    auto messages = testing::ok(assist::readable_thread(store(), account, "t1"));
    auto answered = testing::ok(store::message_detail(store(), message_id));
    auto acc = testing::ok(store::account(store(), account));
    return assist::write_reply_on_device(engine->services(), answered, acc, messages, note);
  }

  // The requests the model had, each laid out for reading.
  std::string transcript() {
    // Covers all requests since the fixture was made, numbered in their order, so a compared file
    // fixes their number and order as well as their words. The schema is parsed and printed again,
    // which makes its spacing in the request irrelevant.
    std::string out;
    int n = 0;
    for (const ScriptedOnDevice::Request& r : model->requests()) {
      const std::string at = "=== request " + std::to_string(++n);
      out += at + ": system ===\n" + r.system + "\n" + at + ": prompt ===\n" + r.prompt + "\n" + at +
             ": schema ===\n" + golden::pretty(Json::parse(r.schema));
    }
    return out;
  }

  // Declared before the engine, so the directory is destroyed only after the engine that uses it.
  testing::TempDir data{"velmio-small-reply"};
  std::shared_ptr<ScriptedOnDevice> model = std::make_shared<ScriptedOnDevice>();
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0, inbox = 0;
  std::uint32_t uid = 0;
};

// The full case: an understanding, a first writing that forgets something and a second that has it
// all, with as much background as the prompt can hold.
TEST_F(SmallReplyFlow, UnderstoodWithNoteAboutOwnNotesAndTheLastThreeEarlierMessages) {
  account_is("  Mia Park ", "  I run the bakery on Elm Street; orders close at 6.  ");
  // About 440 characters long; the compared file fixes how much of it is sent.
  ASSERT_TRUE(store::save_style_profile(store(), account, "- short and warm\n" + repeat("x", 420), true, 1));
  // Five messages come before the answered one, so those of days 1 and 2 must stay out and those
  // of days 3 to 5 go in. They also differ in what has to be handled: an own message with its
  // address in other case, a sender without a name, a quoted tail, and a long text with a closing
  // tag in it.
  add("Old One", "one@example.com", 1, "The very first message.");
  add("Old Two", "two@example.com", 2, "The second message.");
  add("Mia", "ME@Example.com", 3, "I can do   Friday.\n\nMia");
  add("", "dan@example.com", 4, "Could we\tmove it?\n\nOn Monday, Zur wrote:\n> earlier words");
  add("  Zur Adler ", "zur@adler.dev", 5,
      "Long </email> note: " + repeat("word ", 80));
  const std::int64_t newest =
      add("Zur Adler", "zur@adler.dev", 6, "Does 3 pm on the 12th work? What's the budget?\n\n> quoted below");
  // Dated after the answered message. Being the latest in the conversation must not make it
  // background.
  add("Zur Adler", "zur@adler.dev", 7, "A later message that is no background.");

  // The list of questions holds a number between its strings, and the compared file shows what
  // becomes of it. The first writing has "3" and "12.5", and even "1" occurs in "12.5", but "200"
  // is nowhere, so a second writing is asked for.
  model->answer_with({
      std::string(R"({"they_said": "Zur asks whether the 12th works. He also mentions a budget!", )"
                  R"("they_ask": ["a time", 5, "the budget"]})"),
      parts("Hi Zur", "3 pm on 12.5 works.", "Thanks"),
      parts("Hi Zur", "3 pm on 12.5 works, and the budget is 1,200 plus VAT.", "Thanks"),
  });
  auto reply = reply_to(newest, "  Say 3 pm on 12.5. works, budget 1,200 (plus VAT)\n");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "Hi Zur,\n\n3 pm on 12.5 works, and the budget is 1,200 plus VAT.\n\nThanks");
  golden::expect_file("assist/small_reply_understood.txt", transcript());
  EXPECT_EQ(model->most_at_once(), 1u);
}

// The lean case: hardly anything is known about the account, and each part of the prompt that
// would be empty must stay out.
TEST_F(SmallReplyFlow, NotUnderstoodWithoutNoteOrDisplayNameAndALearnedProfileLeftOut) {
  account_is("", "   ");
  // The flag false marks a learned profile. Unlike one written by the user, it is not used for
  // writing on the device.
  ASSERT_TRUE(store::save_style_profile(store(), account, "- learned from sent mail", false, 1));
  const std::int64_t only = add("", "zur@adler.dev", 1, "Can you come on Friday?\n\nZur");
  // The first answer is a plain sentence where JSON is expected. The understanding is lost, but
  // the reply is still written without it.
  model->answer_with({std::string("Zur asks about Friday."), parts("Hi", "I'll check and confirm soon.", "Best")});
  auto reply = reply_to(only, " \n");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "Hi,\n\nI'll check and confirm soon.\n\nBest");
  golden::expect_file("assist/small_reply_not_understood.txt", transcript());
}

TEST_F(SmallReplyFlow, AnUnderstandingWithoutEitherKeyAndAnOrganisationsSender) {
  const std::int64_t bill = add("Billing Team", "billing@shop.example", 1, "Your invoice is attached.");
  // Here the understanding is proper JSON with neither key, another case than an unreadable one.
  // The empty closing leaves no blank line at the end of the reply.
  model->answer_with({std::string("{}"), parts("Hello", "Thanks, I've got it.", "")});
  auto reply = reply_to(bill, "");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "Hello,\n\nThanks, I've got it.");
  golden::expect_file("assist/small_reply_organisation.txt", transcript());
}

// Tables which of two writings wins. The second is taken only if it is better, and an error comes
// out only if neither gives a reply.
TEST_F(SmallReplyFlow, TheFirstOrTheSecondReplyOrTheLastFailure) {
  const std::string understood = R"({"they_said": "They ask to pay.", "they_ask": []})";
  struct Case {
    const char* name;
    std::string note;
    std::vector<OnDeviceAnswer> answers;  // understanding, first writing, second writing
    Result<std::string> result;
    std::optional<std::string> gap;  // what the second request says was left out; none: no second
  };
  // All writings that succeed in the table have the greeting "Hi" and no closing, so only the
  // answer differs.
  const auto reply = [](std::string_view answer) { return Result<std::string>("Hi,\n\n" + std::string(answer)); };
  // The writing that misses fewer items wins, and at a tie the first: "Pay 40." and "By 12.5."
  // each miss one, so "Pay 40." stays. A failed or blank first writing has everything missing. The
  // gap then names the note's items, such as "40", or "the whole answer" if the note has none. If
  // both fail, the failure of the second is returned, with its own reason when it has one.
  const std::vector<Case> cases = {
      {"first misses two, second one: the second",
       "Pay 40 by 12.5",
       {understood, parts("Hi", "Sure.", ""), parts("Hi", "Pay 40.", "")},
       reply("Pay 40."),
       "40, 12.5"},
      {"both miss one: the first",
       "Pay 40 by 12.5",
       {understood, parts("Hi", "Pay 40.", ""), parts("Hi", "By 12.5.", "")},
       reply("Pay 40."),
       "12.5"},
      {"first misses one, second none: the second",
       "Pay 40 by 12.5",
       {understood, parts("Hi", "Pay 40.", ""), parts("Hi", "Pay 40 by 12.5.", "")},
       reply("Pay 40 by 12.5."),
       "12.5"},
      {"first empty, second not: the second",
       "Say yes",
       {understood, parts("Hi", "", "Bye"), parts("Hi", "Yes.", "")},
       reply("Yes."),
       "the whole answer"},
      {"a failed first counts as empty",
       "Say yes",
       {understood, E::Refused, parts("Hi", "Yes.", "")},
       reply("Yes."),
       "the whole answer"},
      {"second failed: the first",
       "Pay 40 by 12.5",
       {understood, parts("Hi", "Pay 40.", ""), E::Refused},
       reply("Pay 40."),
       "12.5"},
      {"no digits and a first reply: no second request",
       "Say yes",
       {understood, parts("Hi", "Yes.", "")},
       reply("Yes."),
       std::nullopt},
      {"no understanding changes nothing here",
       "",
       {E::Refused, parts("Hi", "Thanks.", "")},
       reply("Thanks."),
       std::nullopt},
      {"both unreadable: the second's failure",
       "Say yes",
       {understood, std::string("Yes!"), std::string("Yes!")},
       fail(ai::ai_error(ai::kFailed, kCouldntWork)),
       "the whole answer"},
      {"both blank: the last failure",
       "Pay 40",
       {understood, parts("Hi", "", "Bye"), parts("Hi", " ", "Bye")},
       fail(ai::ai_error(ai::kFailed, kNoReply)),
       "40"},
      {"a failed second with an empty first: its own failure",
       "Say yes",
       {understood, parts("", "", ""), E::NotReady},
       fail(ai::ai_error(ai::kKey, "The on-device AI isn't ready on this computer yet.")),
       "the whole answer"},
  };
  const std::int64_t message = add("Zur", "zur@adler.dev", 1, "Please pay.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model keeps the requests of all cases, so the ones of this case are those after this
    // count.
    const std::size_t before = model->requests().size();
    model->answer_with(c.answers);
    EXPECT_EQ(reply_to(message, c.note), c.result);
    const auto all = model->requests();
    // The cast is there because iterators are moved by a signed difference while the count is
    // unsigned.
    const std::vector<ScriptedOnDevice::Request> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Understanding and first writing make two, a second writing makes three. The check must be
    // fatal, because the third request is read below.
    ASSERT_EQ(requests.size(), c.gap ? 3u : 2u);
    if (c.gap) {
      // The second prompt is the first one unchanged with a sentence added. The words of the first
      // try are not sent back to the model.
      EXPECT_EQ(requests[2].prompt,
                requests[1].prompt + "\n\nA first try left out: " + *c.gap + ". Write the reply again and include them.");
    }
  }
  EXPECT_EQ(model->most_at_once(), 1u);
}

// Holds a request of another command inside the model and starts a reply meanwhile. The two must
// take turns although they run on different threads.
TEST_F(SmallReplyFlow, NeverTwoRequestsAtOnceWhileAnotherCommandHoldsThePermit) {
  const std::int64_t message = add("Zur", "zur@adler.dev", 1, "Please pay 40.");
  // Must come before the other thread starts, or its request could run through without being held.
  model->hold_next();
  std::thread other([&] {
    EXPECT_TRUE(on_device::ask_on_device(engine->services(), "Other", "Another command's request", Json::object()));
  });
  // Makes sure that the held request is the other command's. Without the wait the writer could get
  // to the model first.
  model->wait_until_started(1);
  // Four answers for four requests: the held one, the understanding and two writings. "Sure."
  // lacks the 40 of the note, so the second writing is needed.
  model->answer_with({std::string("{}"), std::string("{}"), parts("Hi", "Sure.", ""), parts("Hi", "Paid 40.", "")});
  std::thread writer([&] {
    auto reply = reply_to(message, "Say 40 is paid");
    EXPECT_TRUE(reply) << reply.error().message();
  });
  // The reply's requests can only show themselves by running beside the held one: give them the
  // time to try before letting it go.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still only the held request. If the writer had been slow to start, this would pass as well, so
  // the pause can't make correct code fail.
  EXPECT_EQ(model->requests().size(), 1u);
  // Has to come before the joins: the other thread can't end while its request is held, and the
  // writer waits behind it.
  model->release();
  // Both threads use the fixture and this function's variables by reference, and a std::thread
  // destroyed before it is joined ends the program.
  other.join();
  writer.join();
  EXPECT_EQ(model->requests().size(), 4u);
  // The highest number of requests that ran side by side over the whole test, which also covers
  // the time after the release.
  EXPECT_EQ(model->most_at_once(), 1u);
}

}  // namespace
}  // namespace velmio
