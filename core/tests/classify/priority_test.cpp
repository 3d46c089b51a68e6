// The text tests of the "needs you" rules: the writer's own part of a message, questions and
// thank-you notes, company addresses.
#include "classify/priority.h"
#include "base/text.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

TEST(WithoutQuotes, TopPostedAndInterleavedReplies) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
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
  const std::string text = line + "\n" + line + "\n" + line + "\n" + line + "\n";
  EXPECT_EQ(priority::new_words(text), line + "\n" + line + "\n" + line + "\n");
  const std::string exact(2999, 'b');
  EXPECT_EQ(priority::new_words(exact + "\nmore"), exact + "\nmore\n");
}

TEST(AsksAndThanks, PhraseTables) {
  const std::pair<const char*, bool> asks[] = {
      {"see you then", false}, {"ok?", true},         {"could you send it", true}, {"by friday please", true},
      {"deadline", true},      {"thanks a lot", false}, {"what do you think", true},
  };
  for (const auto& [text, want] : asks) EXPECT_EQ(priority::asks_something(text), want) << text;

  const std::string long_thanks = "thanks " + std::string(73, 'x');  // 80 bytes
  const std::pair<std::string, bool> thanks[] = {
      {"thanks!", true},         {"  thx  ", true},  {"thank you, see you?", false},
      {"great, see you", false}, {long_thanks, false}, {long_thanks.substr(0, 79), true},
  };
  for (const auto& [text, want] : thanks) EXPECT_EQ(priority::only_thanks(text), want) << text;
}

TEST(IsCompanyAddress, RobotsSharedMailboxesRolesAndBulkDomains) {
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

}  // namespace
}  // namespace velmio
