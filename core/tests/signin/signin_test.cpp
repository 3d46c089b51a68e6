// The mail sign-in configurations and the rule on which hosts an access token may reach.
#include "signin/signin.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

// Only the email and the auth string are set, so the rows below differ in nothing but the sign-in
// kind and the host.
Account account_with(std::string auth) {
  Account a;
  a.email = "me@example.com";
  a.auth = std::move(auth);
  return a;
}

// The host comparison ignores letter case but takes the whole name, so
// outlook.office365.com.evil.example is refused although it begins with a known host. The auth
// string is compared exactly: "password" passes for both hosts tried, while "Password" counts as a
// provider without known servers and is refused.
TEST(Signin, TokenServersByProvider) {
  struct Case {
    std::string_view name, auth, host;
    bool allowed;
  };
  const Case cases[] = {
      {"microsoft imap", "microsoft", "outlook.office365.com", true},
      {"microsoft imap in capitals", "microsoft", "OUTLOOK.Office365.COM", true},
      {"microsoft smtp", "microsoft", "smtp.office365.com", true},
      {"microsoft smtp in capitals", "microsoft", "SMTP.office365.com", true},
      {"microsoft consumer smtp refused", "microsoft", "smtp-mail.outlook.com", false},
      {"microsoft foreign host", "microsoft", "imap.example.com", false},
      {"microsoft lookalike suffix", "microsoft", "outlook.office365.com.evil.example", false},
      {"google imap although unregistered", "google", "imap.gmail.com", true},
      {"google smtp", "google", "SMTP.GMAIL.COM", true},
      {"google to microsoft", "google", "outlook.office365.com", false},
      {"unknown provider", "yahoo", "imap.mail.yahoo.com", false},
      {"password in capitals is a provider", "Password", "imap.example.com", false},
      {"password passes everywhere", "password", "anything.example", true},
      {"password passes for localhost", "password", "localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = signin::check_token_server(account_with(std::string(c.auth)), c.host);
    EXPECT_EQ(r.has_value(), c.allowed);
    // A refused row must also give the general answer, whether the provider is known with a
    // foreign host or, like "yahoo", not known at all.
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(r.error().text(), "This inbox signs in through its provider, so it only connects to the provider's own servers.");
    }
  }
}

// The URLs are checked by their endings and the scopes by their beginnings, so host names and the
// rest of the scope list can change without touching this test.
TEST(Signin, ConfigurationsCarryTheirServersAndScopes) {
  auto ms = MailSignIn::microsoft("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(ms.provider, "microsoft");
  EXPECT_EQ(ms.client_id, "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(ms.authorize_url.ends_with("/common/oauth2/v2.0/authorize"));
  EXPECT_TRUE(ms.token_url.ends_with("/common/oauth2/v2.0/token"));
  EXPECT_TRUE(ms.scope.starts_with("openid email offline_access https://"));
  EXPECT_EQ(ms.imap_port, 993);
  EXPECT_EQ(ms.imap_security, Security::Tls);
  EXPECT_EQ(ms.smtp_port, 587);
  EXPECT_EQ(ms.smtp_security, SmtpSecurity::Starttls);
  EXPECT_FALSE(ms.client_secret);
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(ms.more_scopes);
  EXPECT_NE(ms.more_scopes->find("Calendars.ReadWrite"), std::string::npos);
  EXPECT_EQ(ms.extra_params, (std::vector<std::pair<std::string, std::string>>{{"prompt", "select_account"}}));

  // Google differs from Microsoft in what a caller must handle: it takes a client secret, submits
  // mail with TLS from the first byte on 465 instead of STARTTLS on 587, and has no further
  // scopes.
  auto g = MailSignIn::google("id", "secret");
  EXPECT_EQ(g.provider, "google");
  EXPECT_EQ(g.client_secret, "secret");
  EXPECT_TRUE(g.authorize_url.ends_with("/o/oauth2/v2/auth"));
  EXPECT_TRUE(g.token_url.ends_with("/token"));
  EXPECT_TRUE(g.scope.starts_with("openid email "));
  EXPECT_EQ(g.smtp_port, 465);
  EXPECT_EQ(g.smtp_security, SmtpSecurity::Tls);
  EXPECT_FALSE(g.more_scopes);
  // The parameters are a vector of pairs, so their order is part of the comparison.
  EXPECT_EQ(g.extra_params, (std::vector<std::pair<std::string, std::string>>{{"access_type", "offline"}, {"prompt", "consent"}}));
}

}  // namespace
}  // namespace velmio
