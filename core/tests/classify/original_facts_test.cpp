// The authentication facts of a message's source view: the readable form of an
// Authentication-Results value, one method's result in it, and the four facts together.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "classify/signals.h"

namespace velmio {
namespace {

using std::nullopt;

// The facts in their written form: exactly these four keys, each a string or null.
Json original_facts(std::string_view raw_header) { return rd::write<Json>(spam::facts_of_original(raw_header)); }

TEST(OriginalFacts, ReadableNoteDropsCommentsAndQuotesAndRefusesWhatIsNotWellFormed) {
  struct Case {
    const char* value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"mx.test; spf=pass smtp.mailfrom=a.test", "mx.test; spf=pass smtp.mailfrom=a.test"},
      {"mx.test (ok (nested) still); dkim=pass \"quoted; part\" header.d=a.test",
       "mx.test ; dkim=pass  header.d=a.test"},
      {"mx.test; dkim=pass (a \\) escaped) x=y", "mx.test; dkim=pass  x=y"},
      {"mx.test; none", "mx.test; none"},
      {"mx.test;; spf=pass;", "mx.test;; spf=pass;"},
      {"mx.test; a=b) c", "mx.test; a=b) c"},  // a lone ")" outside comments stays
      {"mx.test; spf=pass (never closed", nullopt},
      {"mx.test; spf=\"open", nullopt},
      {"mx.test; garbage", nullopt},
      {"mx.test; dkim=user@evil.test", nullopt},
      {"no semicolon at all", "no semicolon at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(spam::readable_note(c.value), c.want) << c.value;
}

TEST(OriginalFacts, ResultOfTakesTheWorstOfSeveralResults) {
  struct Case {
    const char* text;
    const char* method;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"mx; spf=pass smtp.mailfrom=a.test", "spf", "pass"},
      {"mx; dkim=pass; dkim=neutral; dkim=pass", "dkim", "neutral"},
      {"mx; dkim=neutral; dkim=softfail; dkim=fail", "dkim", "softfail"},
      {"mx; dkim=pass", "dmarc", nullopt},
      {"mx; dmarc=", "dmarc", ""},
      {"mx;  dmarc = fail  (p=none)", "dmarc", "fail"},
      {"mx; xdkim=fail", "dkim", nullopt},
      {"dkim=pass", "dkim", "pass"},  // the first piece counts here; readable_note checks the rest
  };
  for (const auto& c : cases) EXPECT_EQ(spam::result_of(c.text, c.method), c.want) << c.text << " / " << c.method;
}

TEST(OriginalFacts, ReadsTheFirstHeaderOfEachKind) {
  const std::string pass =
      "Message-ID: <abc@example.test>\r\n"
      "Authentication-Results: mx.example.test;\r\n"
      " SPF=Pass smtp.mailfrom=example.test; DKIM=pass header.d=example.test;\r\n"
      " dmarc=pass (p=reject) header.from=example.test\r\n"
      "Authentication-Results: upstream.test; dmarc=fail\r\n"
      "\r\n"
      "Authentication-Results: in the body; dmarc=fail\r\n";
  EXPECT_EQ(original_facts(pass),
            (Json{{"message_id", "<abc@example.test>"}, {"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}}));

  EXPECT_EQ(original_facts("Authentication-Results: mx.test; spf=fail; dmarc=fail\r\n\r\n"),
            (Json{{"message_id", nullptr}, {"spf", "fail"}, {"dkim", nullptr}, {"dmarc", "fail"}}));

  const Json none = {{"message_id", nullptr}, {"spf", nullptr}, {"dkim", nullptr}, {"dmarc", nullptr}};
  EXPECT_EQ(original_facts("Subject: hi\r\n\r\nbody"), none);
  // A header that is not well formed reads as none at all, not as a half-read result.
  EXPECT_EQ(original_facts("Authentication-Results: mx.test; spf=pass; dkim=fail (open\r\n\r\n"), none);
  EXPECT_EQ(original_facts(""), none);
}

}  // namespace
}  // namespace velmio
