// Finding one-time codes in a subject and preview, and the cue words that point at them.
#include "classify/codes.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

// Only the one word before is passed in, and it can both make and cancel a cue. "password" counts
// after "one-time" or "Time" but not after "your", while "code" counts unless "promo", "Discount",
// "QR", "zip" or "gift" stands before it. Letter case does not matter for either word. The plural
// "codes" is a cue and the plural "pins" is not.
TEST(SaysCode, CueWordsAndTheirRejections) {
  struct Case {
    const char* word;
    const char* before;  // nullptr: the first word of a text
    bool want;
  };
  const Case cases[] = {
      {"code", nullptr, true},          {"Codes", nullptr, true},          {"passcode", "your", true},
      {"PIN", nullptr, true},           {"pins", nullptr, false},          {"password", "one-time", true},
      {"password", "Time", true},       {"password", "your", false},       {"OTP", nullptr, true},
      {"verification", "your", true},   {"2FA", nullptr, true},            {"two-factor", nullptr, true},
      {"authentication", nullptr, true}, {"c\u00f3digo", "su", true},       {"codice", "il", true},
      {"\u60a8\u7684\u9a8c\u8bc1\u7801\u662f", nullptr, true},  // 验证码 inside a longer word
      {"\u8a8d\u8a3c\u30b3\u30fc\u30c9", nullptr, true},        // 認証
      {"\uc778\uc99d\ubc88\ud638", nullptr, true},              // 인증
      {"\u0995\u09cb\u09a1", "\u0986\u09aa\u09a8\u09be\u09b0", true},  // কোড
      {"code", "promo", false},         {"code", "Discount", false},       {"code", "QR", false},
      {"code", "zip", false},           {"codes", "gift", false},          {"hello", nullptr, false},
  };
  for (const Case& c : cases) {
    // A first word must go in as nullopt, because building a string_view from a null pointer is
    // undefined behaviour.
    const auto before = c.before ? std::optional<std::string_view>(c.before) : std::nullopt;
    EXPECT_EQ(codes::says_code(c.word, before), c.want) << c.word << " after " << (c.before ? c.before : "-");
  }
}

// Subject and preview are read as one run of words, so a cue at the end of the subject can reach a
// number in the preview. Distance is counted in steps from cue to number, and the reach depends on
// the length: four digits may be three steps away, six digits eight.
TEST(OneTimeCode, FoundNearACue) {
  struct Case {
    const char* name;
    const char* subject;
    const char* preview;
    std::optional<std::string> want;
  };
  // In "Code" / "type this: 4821" the number is three steps from the cue and is found; one more
  // word makes four steps and gives nothing. In "1111 or 482913 is your code" the cue is three
  // steps from 482913 but five from 1111. Groups are joined without their space or dash, so "123
  // 456" gives "123456". A reference word such as "order" rules out a number up to two words
  // later, but not a second number further on.
  const Case cases[] = {
      {"six digits two words after the cue", "Your verification code", "Use 482913 to sign in", "482913"},
      {"three and three digits", "Acme", "Your code is 123 456", "123456"},
      {"dashed groups", "Acme", "Your code is 123-456.", "123456"},
      {"four and four digits", "Acme", "Your code: 1234 5678", "12345678"},
      {"two dashes are no code", "Acme", "Your code: 123-456-789", std::nullopt},
      {"four digits within three words", "Code", "type this: 4821", "4821"},
      {"four digits four words away", "Code", "type this one: 4821", std::nullopt},
      {"six digits eight words away", "Hello", "your code w1 w2 w3 w4 w5 w6 w7 482913", "482913"},
      {"six digits nine words away", "Hello", "your code w1 w2 w3 w4 w5 w6 w7 w8 482913", std::nullopt},
      {"the nearest candidate wins", "Hello", "1111 or 482913 is your code", "482913"},
      {"order number next to the cue", "Your code", "Order 482913", std::nullopt},
      {"reference two words back", "Your code", "order id 482913", std::nullopt},
      {"#Ticket before the number", "Your code", "#Ticket 482913", std::nullopt},
      {"a later number still counts", "Your code", "order 555123 code 482913", "482913"},
      {"promo code is no cue", "Promo code", "Use 482913 today", std::nullopt},
      {"discount code is no cue", "Acme", "Your discount code 482913", std::nullopt},
      {"upper-case mixed code", "Acme", "Your code: AB12CD", "AB12CD"},
      {"lower-case mixed code", "Acme", "Your code: ab12cd", std::nullopt},
      {"one digit is too few", "Acme", "Your code: ABC1DE", std::nullopt},
      {"Spanish", "Acme", "Su c\u00f3digo es 482913", "482913"},
      {"Italian", "Acme", "Il codice \u00e8 482913", "482913"},
      {"Chinese", "Acme", "\u60a8\u7684\u9a8c\u8bc1\u7801\u662f 482913", "482913"},
      {"Japanese", "Acme", "\u8a8d\u8a3c\u30b3\u30fc\u30c9 482913", "482913"},
      {"Korean", "Acme", "\uc778\uc99d\ubc88\ud638 482913", "482913"},
      {"Bengali", "Acme", "\u0986\u09aa\u09a8\u09be\u09b0 \u0995\u09cb\u09a1 482913", "482913"},
      {"in brackets and quotes", "Acme", "Your code \u00ab(4821)\u00bb", "4821"},
      {"no cue at all", "Lunch", "Meet at 482913", std::nullopt},
      {"ill-formed bytes around the code", "Acme", "Your code \xff 482913 \xc3", "482913"},
  };
  for (const Case& c : cases) EXPECT_EQ(codes::one_time_code(c.subject, c.preview), c.want) << c.name;
}

// The subject is "Acme" in each row, so the cue can come only from the preview. In the first row
// 4821 is five steps from "code", past the three allowed for four digits, and the word "is" beside
// the number makes up for that. A full stop or a comma between cue and number undoes the effect.
TEST(OneTimeCode, IsBringsACueClose) {
  struct Case {
    const char* name;
    const char* preview;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"code is, cue a few words later", "4821 is your Acme login code", "4821"},
      {"without is it is too far", "4821 for your Acme login code", std::nullopt},
      {"a full stop breaks the link", "4821 is mine. Your code", std::nullopt},
      {"cue before is", "Your login code for Acme today is 4821", "4821"},
      {"comma between cue and is", "Your code, for Acme today is 4821", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(codes::one_time_code("Acme", c.preview), c.want) << c.name;
}

// A cue in the subject may claim a number at a greater distance, provided the preview holds just
// one distinct number. Four digits do not profit from this, as "type this one: 4821" after the
// subject "Code" shows above.
TEST(OneTimeCode, SubjectCueWithOneNumberInThePreview) {
  // Eleven words, so a number after them is at least twelve steps from a subject cue and the
  // eight-step reach cannot explain a match.
  const std::string far = "Hello there, here is what you asked for today in full: ";
  struct Case {
    const char* name;
    std::string subject;
    // An owning string, because the rows join far to a number at run time and a const char* would
    // point into a destroyed temporary.
    std::string preview;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"one number far from the cue", "Your sign-in code", far + "48291355", "48291355"},
      {"two different numbers", "Your sign-in code", far + "482913 and 654321", std::nullopt},
      {"the same number twice in a row", "Your sign-in code", far + "482913 482913", "482913"},
      {"a colon lets a reference word pass", "Verification code", "Ticket: 482913", "482913"},
      {"a reference word without colon", "Verification code", "Ticket 482913", std::nullopt},
      {"first word of the subject as cue", "Code", far + "482913", "482913"},
      {"no cue in the subject", "Hello", "text " + far + "482913", std::nullopt},
      {"empty subject", "", far + "482913", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(codes::one_time_code(c.subject, c.preview), c.want) << c.name;
}

}  // namespace
}  // namespace velmio
