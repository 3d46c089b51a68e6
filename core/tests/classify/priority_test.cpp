// The "needs you" rules as a table of messages, the due dates the AI writes, and the text tests
// the rules are built from: the writer's own part of a message, questions and thank-you notes,
// company addresses.
#include "classify/priority.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmio {
namespace {

// What follows the first > line decides how the reply is read. If some later line is neither blank
// nor quoted, the reply is interleaved: the quotes and the attribution go and the rest stays.
// Otherwise the text is cut at the first quote or attribution. "Hi Ann," / "> Can you come?" /
// "Yes, at 5." keeps both outer lines, while "> a", a blank line and "> b" leave nothing.
TEST(WithoutQuotes, TopPostedAndInterleavedReplies) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // An attribution needs both ends to match, "On" at the start and "wrote:" at the close, in any
  // letter case and after trimming. That is why "He wrote:" survives below. None of the wanted
  // texts ends in a line feed, because trailing blank lines are removed too.
  const Case cases[] = {
      {"interleaved: greeting, quote, answer", "Hi Ann,\n> Can you come?\nYes, at 5.\n", "Hi Ann,\nYes, at 5."},
      {"top-posted: answer, attribution, quote", "Sounds good.\nOn Mon, Ann wrote:\n> Lunch?\n", "Sounds good."},
      {"attribution in capitals still ends a top post", "Fine by me\r\nON TUESDAY BOB WROTE:\r\n> x\r\n> y",
       "Fine by me"},
      {"attribution without any > line ends the text", "Yes.\n\n  On Monday Ann wrote:  \nold text", "Yes."},
      {"interleaved drops the attribution, keeps blank lines",
       "Hi\n\nOn Mon, Ann wrote:\n> one\nanswer one\n\n> two\nanswer two", "Hi\n\nanswer one\n\nanswer two"},
      {"only quotes after the first > line: top-posted", "> a\n\n> b\n", ""},
      {"original-message marker ends even an interleaved reply",
       "> q\nanswer\n-----Original Message-----\nFrom: x\nbody", "answer"},
      {"a dashed line that is not the marker stays", "a\n-----\nb", "a\n-----\nb"},
      {"a line merely ending in wrote: is kept", "He wrote:\nsomething", "He wrote:\nsomething"},
      {"lines are trimmed", "  hello  \n\tworld\t", "hello\nworld"},
      {"empty", "", ""},
      {"ill-formed bytes are kept", "\xff ok\n> quoted", "\xff ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::without_quotes(c.text), c.want) << c.name;
}

// An attribution, a From: line or the original-message marker ends the scan at once, so "Hello"
// after "On Mon, Ann wrote:" is lost. A > line is only skipped, which is why "Bye" after a quote
// still counts. Each kept line comes back with a line feed, even when the input had none at its
// end.
TEST(NewWords, LowerCasedOpeningOfTheMessage) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"On Mon, Ann wrote:\nHello", ""},
      {"> a\n> b", ""},
      {"Hello ANN\r\n\r\n> quoted\r\nBye", "hello ann\n\nbye\n"},
      {"Thanks!\nFrom: Bob\nolder", "thanks!\n"},
      {"Ok\n-----ORIGINAL MESSAGE-----\nolder", "ok\n"},
      {"\u00c9T\u00c9", "\u00c9t\u00c9\n"},  // ASCII letters only
  };
  for (const Case& c : cases) EXPECT_EQ(priority::new_words(c.text), c.want) << c.text;

  // The scan stops once more than 2,999 bytes were collected before a line feed.
  const std::string line(1000, 'a');
  // Two lines make 2,002 bytes with their line feeds, so the scan goes on. Before the third line
  // feed it holds 3,002, which is over the limit: the third line is kept whole and the fourth is
  // dropped.
  const std::string text = line + "\n" + line + "\n" + line + "\n" + line + "\n";
  EXPECT_EQ(priority::new_words(text), line + "\n" + line + "\n" + line + "\n");
  // Exactly 2,999 bytes does not stop the scan yet, so "more" is still read. A limit test written
  // as "at least" instead of "more than" would fail here.
  const std::string exact(2999, 'b');
  EXPECT_EQ(priority::new_words(exact + "\nmore"), exact + "\nmore\n");
}

// The samples are already lower case, the form new_words returns. asks_something looks for a
// question mark or a request phrase, so "could you send it" counts without punctuation.
// only_thanks is narrower: the text must give thanks and be short, and a question mark spoils it.
TEST(AsksAndThanks, PhraseTables) {
  const std::pair<const char*, bool> asks[] = {
      {"see you then", false}, {"ok?", true},         {"could you send it", true}, {"by friday please", true},
      {"deadline", true},      {"thanks a lot", false}, {"what do you think", true},
  };
  for (const auto& [text, want] : asks) EXPECT_EQ(priority::asks_something(text), want) << text;

  // "thanks " is 7 bytes and 73 more make 80, the first length refused. Its first 79 bytes pass,
  // which fixes the limit at under 80 bytes.
  const std::string long_thanks = "thanks " + std::string(73, 'x');  // 80 bytes
  const std::pair<std::string, bool> thanks[] = {
      {"thanks!", true},         {"  thx  ", true},  {"thank you, see you?", false},
      {"great, see you", false}, {long_thanks, false}, {long_thanks.substr(0, 79), true},
  };
  for (const auto& [text, want] : thanks) EXPECT_EQ(priority::only_thanks(text), want) << text;
}

TEST(IsCompanyAddress, RobotsSharedMailboxesRolesAndBulkDomains) {
  // Where a word may stand differs by kind. "info" has to be the entire local part, yet "billing"
  // counts inside "my-billing-team". For bulk domains only the first label is compared, and as a
  // whole: "em." matches, "mailer." does not, and neither does "mail" in second place.
  const std::pair<const char*, bool> cases[] = {
      {"ann@mail.example.com", true},     // three labels beginning with mail.
      {"ann@example.com", false},
      {"ann@mail.com", false},            // two labels: a person's address
      {"ann", true},                      // no @
      {"NoReply@example.com", true},
      {"info@example.com", true},
      {"Support@Example.com", true},
      {"infoann@example.com", false},     // shared names must match the whole local part
      {"my-billing-team@example.com", true},
      {"ann@em.shop.example.com", true},
      {"ann@mailer.shop.example.com", false},
      {"ann@shop.mail.example.com", false},
      {"ann@dept.example.co.uk", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(priority::is_company_address(address), want) << address;
}

// A plain message from a stranger to the user's own address in the main tab; each case changes
// what it needs.
priority::PriorityFacts stranger_asks() {
  // Fields not set here keep the defaults of PriorityFacts, so a row that depends on known, risk,
  // auth, choice, i_wrote or sender_before has to set it itself.
  priority::PriorityFacts f;
  f.from = "ann@example.org";
  f.to = {Addr{"Me", "Me@Example.com"}};
  f.subject = "Hello";
  f.text = "Could you look at the plan?";
  f.category = "general";
  f.own = {"me@example.com", "alias@example.com"};
  return f;
}

// Each row changes at most two facts of the base message and compares the whole decision, so the
// reason text also shows which rule answered. Several rows set two facts to pit one rule against
// another, as when risk holds back a known sender's mail.
TEST(Decide, TheFirstRuleThatAnswersDecides) {
  using priority::PriorityDecision;
  using priority::PriorityFacts;
  struct Case {
    const char* name;
    std::function<void(PriorityFacts&)> change;
    PriorityDecision want;
  };
  const Case cases[] = {
      {"a stranger's plain question is unsure", [](PriorityFacts&) {},
       {"needs_you", "Asks you something", true}},
      {"a stranger's plain statement is unsure too", [](PriorityFacts& f) { f.text = "The plan is ready."; },
       {"good_to_know", std::nullopt, true}},
      {"<br in the new text", [](PriorityFacts& f) { f.text = "Could you look?<br>Thanks"; },
       {"good_to_know", std::nullopt, false}},
      {"the stranger wrote before in the conversation", [](PriorityFacts& f) { f.sender_before = true; },
       {"good_to_know", std::nullopt, false}},
      {"a cold pitch", [](PriorityFacts& f) { f.text = "Could we book a call about your website?"; },
       {"good_to_know", std::nullopt, false}},
      {"\"seo \" needs its blank", [](PriorityFacts& f) { f.subject = "seoul trip"; },
       {"needs_you", "Asks you something", true}},
      {"not sent to me", [](PriorityFacts& f) { f.to = {Addr{"", "someone@example.org"}}; },
       {"good_to_know", std::nullopt, false}},
      {"a company address", [](PriorityFacts& f) { f.from = "info@example.org"; },
       {"good_to_know", std::nullopt, false}},
      {"sender choice rest wins over risk",
       [](PriorityFacts& f) {
         f.choice = "rest";
         f.risk = 2;
       },
       {"rest", "You chose this for this sender", false}},
      {"sender choice none is ignored", [](PriorityFacts& f) { f.choice = "none"; },
       {"needs_you", "Asks you something", true}},
      {"risk 1 from a known correspondent",
       [](PriorityFacts& f) {
         // The known flag alone gives "You've written to them before" in a later row, so risk has
         // to be tested ahead of it.
         f.known = true;
         f.risk = 1;
       },
       {"good_to_know", std::nullopt, false}},
      {"another tab", [](PriorityFacts& f) { f.category = "updates"; }, {"rest", std::nullopt, false}},
      {"password will expire: routine, even from a trusted sender",
       [](PriorityFacts& f) {
         // A pass lifts the "Action required" subject below to needs_you but must not do so here,
         // so the password phrase has to be tested before the general urgent wording.
         f.subject = "Your password will expire";
         f.auth = "pass";
       },
       {"good_to_know", std::nullopt, false}},
      {"subscription will expire from a known sender",
       [](PriorityFacts& f) {
         f.subject = "Your subscription will expire";
         // Either known or an auth of "pass" is enough for an urgent subject. The reason is "May
         // need action", so this rule comes before the one for known correspondents.
         f.known = true;
       },
       {"needs_you", "May need action", false}},
      {"an urgent subject from an unknown sender who did not pass is automated purchase mail",
       [](PriorityFacts& f) { f.subject = "Action required: payment failed"; },
       {"good_to_know", std::nullopt, false}},
      {"an urgent subject from a sender who passed",
       [](PriorityFacts& f) {
         f.subject = "Action required: payment failed";
         f.auth = "pass";
       },
       {"needs_you", "May need action", false}},
      {"a robot address", [](PriorityFacts& f) { f.from = "no-reply@example.org"; },
       {"good_to_know", std::nullopt, false}},
      {"an auto-reply", [](PriorityFacts& f) { f.subject = "Out of Office: back Monday"; },
       {"good_to_know", std::nullopt, false}},
      {"Cc-only from a known correspondent",
       [](PriorityFacts& f) {
         f.known = true;
         f.to = {Addr{"", "boss@example.org"}};
       },
       {"good_to_know", "You were copied in", false}},
      {"a known correspondent asks",
       [](PriorityFacts& f) { f.known = true; },
       {"needs_you", "You've written to them before", false}},
      {"a known company address is a stranger",
       [](PriorityFacts& f) {
         f.known = true;
         f.from = "support@example.org";
       },
       {"good_to_know", std::nullopt, false}},
      {"a thank-you in my conversation",
       [](PriorityFacts& f) {
         f.i_wrote = true;
         f.text = "Thanks!\n\nOn Monday Me wrote:\n> Here it is";
       },
       {"good_to_know", std::nullopt, false}},
      {"a thank-you with a question in my conversation",
       [](PriorityFacts& f) {
         f.i_wrote = true;
         f.text = "Thanks! Is Friday fine?";
       },
       {"needs_you", "Replied to you", false}},
      {"a receipt in my conversation is automated",
       [](PriorityFacts& f) {
         // With i_wrote the row above gets "Replied to you", so the receipt subject has to be
         // recognised earlier than the conversation.
         f.i_wrote = true;
         f.subject = "Receipt for your order";
       },
       {"good_to_know", std::nullopt, false}},
      {"a bank notice opening", [](PriorityFacts& f) {
         f.known = true;
         f.text = "  Transaction alert: 20 EUR";
       },
       {"good_to_know", std::nullopt, false}},
      {"an unsubscribe line from a known sender",
       [](PriorityFacts& f) {
         f.known = true;
         f.text = "News inside. Unsubscribe here.";
       },
       {"good_to_know", std::nullopt, false}},
      {"my alias in To, any case", [](PriorityFacts& f) { f.to = {Addr{"", "ALIAS@example.com"}}; },
       {"needs_you", "Asks you something", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's changes out of the next.
    PriorityFacts f = stranger_asks();
    c.change(f);
    EXPECT_EQ(priority::decide(f), c.want);
  }
}

// The text is split at dashes into exactly three numbers; blanks around it and plus signs are
// tolerated. The month must be 1 to 12 and the day 1 to 31, but the day is not checked against the
// month, so April 31 rolls over: 24 days to March 31, 30 to April 30 and 1 more make the 55 in its
// row.
TEST(DueDate, YearMonthDayAtMidnightUtcWithinThirtyDaysBack) {
  const std::int64_t march7 = 1'741'305'600;  // 2025-03-07T00:00:00Z
  const std::int64_t now = march7 + 86'400;
  // A leading dash makes an empty first part and four parts in all, so negative years are refused.
  // The two huge years fail in different ways: 20 digits do not fit in std::int64_t, whereas 18
  // digits do, and only the count in seconds would overflow.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2025-03-07", march7},
      {" 2025-3-7 ", march7},
      {"+2025-+03-07", march7},
      {"2025-04-31", march7 + 55 * 86'400},  // May 1
      {"2025-03-07T10:00", std::nullopt},
      {"07.03.2025", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-03-00", std::nullopt},
      {"2025-03-32", std::nullopt},
      {"2025-03", std::nullopt},
      {"2025-03-07-1", std::nullopt},
      {"-2025-03-07", std::nullopt},
      {"2025--07", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},  // overflow
      {"999999999999999999-01-01", std::nullopt},    // too far out to count in seconds
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(priority::due_date(text, now), want) << text;

  // 29 days past still counts; 31 days past is stale.
  EXPECT_EQ(priority::due_date("2025-03-07", march7 + 29 * 86'400), march7);
  EXPECT_EQ(priority::due_date("2025-03-07", march7 + 31 * 86'400), std::nullopt);
  // Here march7 equals the bound exactly, so the comparison has to be strict.
  EXPECT_EQ(priority::due_date("2025-03-07", march7 + 30 * 86'400), std::nullopt) << "not later than now - 30 days";
}

}  // namespace
}  // namespace velmio
