// How the program and its signature checker talk: the checker's arguments carry any sender domain
// back unchanged and refuse anything else; only the three verdicts are answers.
#include <gtest/gtest.h>

#include "classify/signature.h"

namespace velmio::spam {
namespace {

TEST(SignatureTalk, ArgumentsCarryAnyDomainBackUnchanged) {
  // Domains a sender chooses: none of them may turn into another option or lose a piece.
  for (const std::string domain :
       {"test.example", "-x.example", "--dns=10.0.0.1", "a=b", "ex ample\n.org", "bücher.de"}) {
    SCOPED_TRACE(domain);
    const SignatureRequest sent{domain, "127.0.0.1:5353", std::chrono::milliseconds(2500)};
    const auto read = read_signature_args(signature_args(sent));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sender_domain, domain);
    EXPECT_EQ(read->dns_servers, "127.0.0.1:5353");
    EXPECT_EQ(read->time_limit, std::chrono::milliseconds(2500));
  }
  const auto system_dns = read_signature_args(signature_args({"test.example", "", kSignatureTimeLimit}));
  ASSERT_TRUE(system_dns);
  EXPECT_EQ(system_dns->dns_servers, "");
}

TEST(SignatureTalk, ArgumentsItCantUseAreRefused) {
  using Args = std::vector<std::string>;
  const Args refused[] = {
      {},
      {"--sender=test.example", "--dns="},                                          // no limit
      {"--dns=", "--limit-ms=1000"},                                                // no sender
      {"--sender=", "--dns=", "--limit-ms=1000"},                                   // empty sender
      {"--sender=a.example", "--sender=b.example", "--dns=", "--limit-ms=1000"},    // repeated
      {"--sender=test.example", "--dns=", "--limit-ms=1000", "extra"},              // unknown
      {"--sender=test.example", "--dns=", "--limit-ms=0"},                          // no time
      {"--sender=test.example", "--dns=", "--limit-ms=-5"},
      {"--sender=test.example", "--dns=", "--limit-ms=10001"},                      // above the check's limit
      {"--sender=test.example", "--dns=", "--limit-ms=12ms"},
  };
  for (const Args& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_FALSE(read_signature_args(args));
  }
}

TEST(SignatureTalk, OnlyTheThreeVerdictsAreAnswers) {
  for (const char* answer : {"pass", "fail", "none", "pass\n", "none\n"}) {
    EXPECT_TRUE(read_signature_answer(answer)) << answer;
  }
  for (const char* answer : {"", "\n", "PASS\n", "pass\n\n", "pass\r\n", " pass", "passed", "pass\nfail\n"}) {
    EXPECT_FALSE(read_signature_answer(answer)) << answer;
  }
}

}  // namespace
}  // namespace velmio::spam
