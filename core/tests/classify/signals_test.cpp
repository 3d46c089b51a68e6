// Header signals: the walk over a header section, each signal read from it, the gate on who wrote
// the Authentication-Results header, the domain helpers and the tab of bulk mail.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/domains.h"
#include "classify/signals.h"
#include "support/signals_printer.h"

namespace velmio {
namespace {

using spam::Signals;
using std::nullopt;
using Values = std::vector<std::string>;

// A fold belongs to the field line before it, wanted or not: " List-Id: <a>" under Subject is
// skipped along with Subject, and a fold before any field has no owner. The name is compared up to
// the colon, blanks included, which is why "List-Id :" does not match. The walk stops at the first
// empty line, so body text is not read as a header.
TEST(HeaderValues, MatchesTheExactFieldNameAndUnfoldsOnlyItsOwnLines) {
  struct Case {
    const char* name;
    std::string header;
    Values want;
  };
  // {} means that the field was not found, while {""} means that it was there with an empty value;
  // the number of values tells the two apart.
  const Case cases[] = {
      {"every value in order, any case", "List-Id: <a>\r\nSubject: s\r\nLIST-ID:   <b>  \r\n", {"<a>", "<b>"}},
      {"a space before the colon is another field", "List-Id : <a>\r\nList-Idx: <b>\r\n", {}},
      {"folded lines joined with one space", "List-Id: <a>,\r\n \t <b>\r\n\t<c>\r\n", {"<a>, <b> <c>"}},
      {"another field's fold is not ours", "Subject: x\r\n List-Id: <a>\r\nList-Id: <b>\r\n", {"<b>"}},
      {"a fold before any field is dropped", " List-Id: <a>\r\nList-Id: <b>\r\n", {"<b>"}},
      {"line feeds alone", "List-Id: <a>\n <b>\n", {"<a> <b>"}},
      {"the empty line ends the header", "List-Id: <a>\r\n\r\nList-Id: <b>\r\n", {"<a>"}},
      {"a header starting with an empty line has nothing", "\r\nList-Id: <a>\r\n", {}},
      {"no line feed at the end", "List-Id: <a>", {"<a>"}},
      {"invalid bytes are replaced", "List-Id: <a\xff>\r\n", {"<a\xEF\xBF\xBD>"}},
      {"an empty value still counts", "List-Id:\r\n", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spam::header_values(c.header, "list-id"), c.want);
  }
}

// Arguments are passed on by position, so their order has to follow that of Signals. Category and
// auth are both strings, and swapping them would still compile.
Signals signals(std::string category, std::optional<std::string> link, bool one_click, std::string auth,
                bool provider_spam) {
  return Signals{std::move(category), std::move(link), one_click, std::move(auth), provider_spam};
}

// Read with an empty list of authserv-ids: the first Authentication-Results counts whoever wrote it.
Signals signals_of(const std::string& header, std::string_view from = "ann@example.test") {
  // The {} is the empty id list, which turns the gate off. The default sender looks like a person,
  // so the category is "general" unless a list or bulk header says otherwise.
  return spam::read_signals(header, from, {});
}

// The link is picked by scheme before position: an https address in angle brackets wins over an
// earlier mailto, and mailto is taken only when there is no https. Repeated List-Unsubscribe
// fields are joined first, so the choice runs over all of them. One-click is read from its own
// field and can be true while unsubscribe is empty.
TEST(HeaderSignals, WayOutAndOneClick) {
  struct Case {
    const char* name;
    std::string header;
    std::optional<std::string> link;
    bool one_click;
  };
  // The scheme must be in lower case, but the one-click word is found in any case and also behind
  // other text, as in "x one-click". A fold inside the brackets leaves a blank in the link: "a=1"
  // and " b=2" become "a=1 b=2".
  const Case cases[] = {
      {"https chosen over an earlier mailto",
       "List-Unsubscribe: <mailto:out@list.test?subject=x>, <https://list.test/out?u=1>\r\n",
       "https://list.test/out?u=1", false},
      {"mailto when there is no https", "List-Unsubscribe: <mailto:out@list.test>\r\n", "mailto:out@list.test", false},
      {"plain http is never taken", "List-Unsubscribe: <http://list.test/out>\r\n", nullopt, false},
      {"http passed over for a later mailto", "List-Unsubscribe: <http://list.test/out>, <mailto:o@list.test>\r\n",
       "mailto:o@list.test", false},
      {"a scheme in capitals is no https", "List-Unsubscribe: <HTTPS://list.test/out>\r\n", nullopt, false},
      {"a link without brackets is ignored", "List-Unsubscribe: https://list.test/out\r\n", nullopt, false},
      {"a folded value is joined with one space",
       "List-Unsubscribe: <https://list.test/out?a=1\r\n b=2>\r\n", "https://list.test/out?a=1 b=2", false},
      {"values of several fields joined",
       "List-Unsubscribe: <mailto:o@list.test>\r\nList-Unsubscribe: <https://list.test/2>\r\n",
       "https://list.test/2", false},
      {"one-click in any case", "List-Unsubscribe: <https://l.test/o>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n",
       "https://l.test/o", true},
      {"one-click without a link", "List-Unsubscribe-Post: LIST-UNSUBSCRIBE=ONE-CLICK\r\n", nullopt, true},
      {"one-click beside a mailto", "List-Unsubscribe: <mailto:o@l.test>\r\nList-Unsubscribe-Post: x one-click\r\n",
       "mailto:o@l.test", true},
      {"another post value", "List-Unsubscribe-Post: List-Unsubscribe=Later\r\n", nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Signals s = signals_of(c.header);
    EXPECT_EQ(s.unsubscribe, c.link);
    EXPECT_EQ(s.unsubscribe_one_click, c.one_click);
  }
}

TEST(HeaderSignals, ProviderSpamMark) {
  struct Case {
    std::string header;
    bool spam;
  };
  // Levels 5, 6 and 9 count as spam, while 1 and -1 do not. One positive mark is enough: a flag of
  // NO beside a level of 5 still gives true. The Subject row makes sure that "yes" is looked for
  // in the spam fields only.
  const Case cases[] = {
      {"X-Spam-Status: Yes, score=7.1 required=5.0\r\n", true},
      {"X-Spam-Status: No, score=1.0\r\n", false},
      {"X-Spam-Flag: YES\r\n", true},
      {"X-Spam: yes\r\n", true},
      {"X-MS-Exchange-Organization-SCL: 6\r\n", true},
      {"X-MS-Exchange-Organization-SCL: 9\r\n", true},
      {"X-MS-Exchange-Organization-SCL: -1\r\n", false},
      {"X-MS-Exchange-Organization-SCL: 1\r\n", false},
      {"X-Spam-Flag: NO\r\nX-MS-Exchange-Organization-SCL: 5\r\n", true},
      {"Subject: yes\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(signals_of(c.header).provider_spam, c.spam) << c.header;
}

// Bulk signs come in two strengths. List-Unsubscribe and List-Id are strong: they make even mail
// from no-reply and account senders "mass". Precedence alone leaves those senders "general",
// though it is enough for a person's address. Alert and notification senders stay "general" even
// with a list header, so a bank alert with an unsubscribe link is not sorted away.
TEST(HeaderSignals, Category) {
  struct Case {
    const char* name;
    std::string header;
    std::string from;
    std::string category;
  };
  const Case cases[] = {
      {"a person", "Subject: hi\r\n", "ann@example.test", "general"},
      {"a person's list mail", "List-Unsubscribe: <mailto:o@l.test>\r\n", "ann@example.test", "mass"},
      {"list id alone", "List-Id: <l.example.test>\r\n", "ann@example.test", "mass"},
      {"precedence list from a person", "Precedence: list\r\n", "hello@shop.test", "mass"},
      {"precedence bulk in capitals", "Precedence: BULK\r\n", "ann@example.test", "mass"},
      {"precedence junk is no bulk sign", "Precedence: junk\r\n", "ann@example.test", "general"},
      {"alerts with a way out", "List-Unsubscribe: <https://bank.test/o>\r\n", "alerts@bank.test", "general"},
      {"notification senders", "List-Id: <l.test>\r\n", "Account-Notifications@x.test", "general"},
      {"notify", "Precedence: bulk\r\n", "notify@x.test", "general"},
      {"no-reply with only precedence bulk", "Precedence: bulk\r\n", "no-reply@shop.test", "general"},
      {"no-reply with a list header", "List-Id: <l.test>\r\n", "noreply@shop.test", "mass"},
      {"no-reply without headers", "Subject: x\r\n", "No-Reply@x.test", "general"},
      {"account mail with precedence bulk", "Precedence: bulk\r\n", "billing@x.test", "general"},
      {"account mail with a list header", "List-Unsubscribe: <https://x.test/o>\r\n", "receipt@x.test", "mass"},
      {"a mailer daemon with precedence list", "Precedence: list\r\n", "MAILER-DAEMON@x.test", "general"},
      {"no address", "Precedence: list\r\n", "", "mass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signals_of(c.header, c.from).category, c.category);
  }
}

// Authentication results from the receiving server, including the examples of RFC 8601's
// appendix (written out here as fixtures of our own).
TEST(HeaderSignals, Authentication) {
  // The verdict is settled in steps: dmarc decides when it passed or failed, and only without such
  // a result do dkim and spf count, where both have to pass for "pass".
  struct Case {
    const char* name;
    std::string header;
    std::string auth;
  };
  // The two lesser methods weigh differently. dkim=fail gives "weak" even beside spf=pass, while
  // spf=fail beside dkim=pass gives "none"; an spf softfail on its own is "weak". With several
  // signatures one failure is enough, as the row with two dkim results shows. A single pass, dkim
  // or spf alone, stays "none".
  const Case cases[] = {
      {"no header", "Subject: x\r\n", "none"},
      {"dmarc pass", "Authentication-Results: mx.test; spf=fail; dkim=fail; dmarc=pass\r\n", "pass"},
      {"dmarc fail", "Authentication-Results: mx.test; dkim=pass; spf=pass; dmarc=fail\r\n", "fail"},
      {"dmarc softfail", "Authentication-Results: mx.test; dmarc=softfail\r\n", "fail"},
      {"dmarc fail with spaces", "Authentication-Results: mx.test; dmarc = fail (p=reject)\r\n", "fail"},
      {"dmarc=fail anywhere in the text", "Authentication-Results: mx.test (was dmarc=fail); dkim=pass; spf=pass\r\n",
       "fail"},
      {"an unclosed comment", "Authentication-Results: mx.test; dkim=pass (never closed\r\n", "weak"},
      {"a result that is an address", "Authentication-Results: mx.test; dkim=a@b.test\r\n", "weak"},
      {"dkim and spf pass", "Authentication-Results: mx.test; dkim=pass header.d=a.test; spf=pass\r\n", "pass"},
      {"spf fail with dkim pass", "Authentication-Results: mx.test; spf=fail; dkim=pass\r\n", "none"},
      {"spf softfail alone", "Authentication-Results: mx.test; spf=softfail smtp.mailfrom=a.test\r\n", "weak"},
      {"dkim fail", "Authentication-Results: mx.test; dkim=fail; spf=pass\r\n", "weak"},
      {"dkim pass alone", "Authentication-Results: mx.test; dkim=pass\r\n", "none"},
      {"dmarc none", "Authentication-Results: mx.test; dmarc=none; dkim=pass; spf=pass\r\n", "pass"},
      {"only the first header is read",
       "Authentication-Results: mx.test; spf=pass\r\nAuthentication-Results: mx.test; dmarc=fail\r\n", "none"},
      {"folded over lines", "Authentication-Results: mx.test;\r\n dkim=pass;\r\n\tspf=pass\r\n", "pass"},
      {"letter case", "Authentication-Results: MX.test; DMARC=Pass\r\n", "pass"},
      {"8601 B.2: no authentication done", "Authentication-Results: example.org 1; none\r\n", "none"},
      {"8601 B.3: spf alone",
       "Authentication-Results: example.com;\r\n          spf=pass smtp.mailfrom=example.net\r\n", "none"},
      {"8601 B.4: several methods, one MTA",
       "Authentication-Results: example.com;\r\n"
       "          auth=pass (cram-md5) smtp.auth=sender@example.net;\r\n"
       "          spf=pass smtp.mailfrom=example.net\r\n"
       "Authentication-Results: example.com; iprev=pass\r\n"
       "          policy.iprev=192.0.2.200\r\n",
       "none"},
      {"8601 B.5: different MTAs, only the first counts",
       "Authentication-Results: example.com;\r\n"
       "          dkim=pass (good signature) header.d=example.com\r\n"
       "Authentication-Results: example.com;\r\n"
       "          auth=pass (cram-md5) smtp.auth=sender@example.com;\r\n"
       "          spf=fail smtp.mailfrom=example.com\r\n",
       "none"},
      {"8601 B.6: two signatures, one failed",
       "Authentication-Results: example.com;\r\n"
       "    dkim=pass reason=\"good signature\"\r\n"
       "      header.i=@mail-router.example.net;\r\n"
       "    dkim=fail reason=\"bad signature\"\r\n"
       "      header.i=@newyork.example.com\r\n",
       "weak"},
      {"8601 B.7: comments everywhere",
       "Authentication-Results: foo.example.net (foobar) 1 (baz);\r\n"
       "    dkim (Because I like it) / 1 (One yay) = (wait for it) fail\r\n"
       "      policy (A dot can go here) . (like that) expired\r\n"
       "      (this surprised me) = (as I wasn't expecting it) 1362471462\r\n",
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signals_of(c.header).auth, c.auth);
  }
}

// For an account whose provider writes its own header, a first header any other server wrote is a
// sender's word and counts for nothing.
TEST(HeaderSignals, AuthservIdGate) {
  // A listed id stands for itself and for the hosts below it, compared in any letter case and at a
  // label border: "eu." in front is accepted, letters glued to the first label are not.
  static constexpr std::array<std::string_view, 1> kGoogle{"mx.google.com"};
  struct Case {
    const char* name;
    std::string value;
    std::string auth_listed;  // with the provider's ids
    std::string auth_open;    // with none listed
  };
  // Comments are removed before the id is read, so an id inside parentheses earns nothing and one
  // after a comment still counts. The listed id also has to end the name: one that merely begins
  // with it is refused. A missing id matches no entry, hence "none" in the last row.
  const Case cases[] = {
      {"forged by another id", "evil.example; dmarc=pass", "none", "pass"},
      {"the provider's own id", "mx.google.com; dkim=pass header.i=@a.test; spf=pass; dmarc=pass", "pass", "pass"},
      {"the provider's own failure", "mx.google.com; dmarc=fail", "fail", "fail"},
      {"its id in capitals, with a version", "MX.Google.com 1; dkim=pass; spf=pass", "pass", "pass"},
      {"a server within the id", "eu.mx.google.com; dmarc=pass", "pass", "pass"},
      {"a name that only ends like it", "evilmx.google.com; dmarc=pass", "none", "pass"},
      {"the id as another domain's label", "mx.google.com.evil.example; dmarc=pass", "none", "pass"},
      {"the id hidden in a comment", "(mx.google.com) evil.example; dmarc=pass", "none", "pass"},
      {"a comment before the id", "(relayed) mx.google.com; dmarc=pass", "pass", "pass"},
      {"no id at all", "; dmarc=pass", "none", "pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header = "Authentication-Results: " + c.value + "\r\n";
    // The same header is read twice and only the id list differs, so any difference between the
    // two verdicts comes from the gate.
    EXPECT_EQ(spam::read_signals(header, "ann@a.test", kGoogle).auth, c.auth_listed);
    EXPECT_EQ(spam::read_signals(header, "ann@a.test", {}).auth, c.auth_open);
  }
  // The provider's header below a forged first one is never reached.
  EXPECT_EQ(spam::read_signals("Authentication-Results: evil.example; dmarc=pass\r\n"
                               "Authentication-Results: mx.google.com; dmarc=pass\r\n",
                               "ann@a.test", kGoogle)
                .auth,
            "none");
  // Parentheses nest, so the comment runs to its outer closing one. The version after it is not
  // part of the id, and reading ends at the semicolon.
  EXPECT_EQ(spam::authserv_id("mx.google.com (a (nested) note) 1; x"), "mx.google.com");
  EXPECT_EQ(spam::authserv_id("  ;dmarc=pass"), "");
}

TEST(HeaderSignals, EverySignalOfOneMessage) {
  // The https link stands on a folded line after the mailto, so unfolding has to come before the
  // choice of link. The last List-Id lies behind the empty line and belongs to the body.
  const std::string header =
      "From: Shop News <hello@shop.test>\r\n"
      "Authentication-Results: mx.test; dkim=pass header.d=shop.test; spf=pass; dmarc=pass\r\n"
      "List-Unsubscribe: <mailto:u@shop.test>,\r\n <https://shop.test/u?1>\r\n"
      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
      "X-Spam-Status: Yes, score=7\r\n"
      "\r\n"
      "List-Id: <in the body>\r\n";
  EXPECT_EQ(signals_of(header, "hello@shop.test"), signals("mass", "https://shop.test/u?1", true, "pass", true));
  // An empty header with an empty sender is valid input and yields the neutral values.
  EXPECT_EQ(signals_of("", ""), signals("general", nullopt, false, "none", false));
}

// The text after the last @ is taken, or the whole string if there is none; then blanks go,
// letters are lowered and xn-- labels are decoded. Lowering covers non-ASCII letters, so Punycode
// and plain UTF-8 spellings of one name come out equal. A trailing dot is kept, so "example.com."
// and "example.com" remain different.
TEST(Domains, DomainOfAnAddress) {
  struct Case {
    std::string address;
    std::string domain;
  };
  // Some literals are split in two because a \x escape takes in every hex digit that follows:
  // without the split, "\xBC" would swallow the c of "cher".
  const Case cases[] = {
      {"ann@Example.COM", "example.com"},
      {"  ann@ mail.Example.org \t", "mail.example.org"},
      {"a@b@Last.test", "last.test"},
      {"no-at-sign.test", "no-at-sign.test"},
      {"ann@xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
      {"ann@XN--BCHER-KVA.Example", "b\xC3\xBC" "cher.example"},
      {"ann@B\xC3\x9C" "CHER.example", "b\xC3\xBC" "cher.example"},
      {"ann@xn--a.example", "xn--a.example"},            // not valid Punycode: kept as it was
      {"ann@xn--bcher-kva-.example", "xn--bcher-kva-.example"},
      {"ann@Example.com.", "example.com."},
      {"ann@", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spam::domain_of(c.address), c.domain) << c.address;
}

// main_label gives the label in front of the ending. "shop.example.co.uk" drops "uk" and "co" and
// yields "example", while "co.uk" has nothing further left, so "co" is the answer. In "a.co.com"
// the "co" is not skipped, so it counts as part of the ending before uk but not before com.
TEST(Domains, MainLabelAndWithin) {
  struct Case {
    std::string domain;
    std::string label;
  };
  const Case cases[] = {
      {"a.b.example.com", "example"},  {"shop.example.co.uk", "example"}, {"example.co.uk", "example"},
      {"co.uk", "co"},                 {"example.com", "example"},        {"localhost", "localhost"},
      {"a.example.com.au", "example"}, {"a.example.io", "example"},       {"x.example.ac.jp", "example"},
      {"a.example.uk", "example"},     {"a.co.com", "co"},                {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spam::main_label(c.domain), c.label) << c.domain;

  EXPECT_TRUE(spam::is_within("example.com", "example.com"));
  EXPECT_TRUE(spam::is_within("a.example.com", "example.com"));
  // A plain test of the ending would accept this one; the match must begin after a dot.
  EXPECT_FALSE(spam::is_within("badexample.com", "example.com"));
  EXPECT_FALSE(spam::is_within("example.com", "a.example.com"));
  // An empty parent contains nothing, although every string ends with the empty one.
  EXPECT_FALSE(spam::is_within("example.com", ""));
}

// Subject words are tried first, then the sender, and what is left goes to "promotions". Among the
// words, promotion beats general and general beats newsletter: "Weekly invoice" matches two groups
// and becomes "general". Endings are limited: "deals" and "dealing" match, "dealt" and "dealer" do
// not. A letter or digit touching the word, non-Latin letters included, rules it out.
TEST(SortMassMail, WordsThenSenderThenPlatform) {
  struct Case {
    const char* name;
    std::string from;
    std::string subject;
    std::string tab;
  };
  const Case cases[] = {
      {"percent off", "hello@shop.test", "Today: 50% OFF everything", "promotions"},
      {"an order number", "hello@shop.test", "About your order #123", "general"},
      {"a promotion word wins over a general one", "hello@shop.test", "Your order ships: 20% off next time",
       "promotions"},
      {"this week", "hello@shop.test", "This week in robotics", "newsletters"},
      {"a general word wins over a newsletter one", "hello@shop.test", "Weekly invoice", "general"},
      {"deals", "hello@shop.test", "New deals inside", "promotions"},
      {"dealing", "hello@shop.test", "Dealing with it", "promotions"},
      {"dealt is no ending", "weekly@shop.test", "We dealt with it", "newsletters"},
      {"not ideal", "weekly@shop.test", "Not ideal", "newsletters"},
      {"not dealer", "weekly@shop.test", "Your dealer", "newsletters"},
      {"a letter glued before", "weekly@shop.test", "Xdeal", "newsletters"},
      {"a non-Latin letter glued before", "weekly@shop.test", "\xC3\xA9" "deal", "newsletters"},
      {"a digit glued after", "weekly@shop.test", "deal2", "newsletters"},
      {"punctuation around", "weekly@shop.test", "(deal!)", "promotions"},
      {"confirmed", "hello@shop.test", "Email confirmed", "general"},
      {"2fa at the start", "hello@shop.test", "2FA code", "general"},
      {"save dollars", "hello@shop.test", "Save $20", "promotions"},
      {"weekly sender without list words", "weekly@shop.test", "Robots and you", "newsletters"},
      {"editors", "Editors@paper.test", "Robots and you", "newsletters"},
      {"a substack writer", "writer@substack.com", "Robots and you", "newsletters"},
      {"a ghost site", "noreply@site.ghost.io", "Robots and you", "newsletters"},
      {"beehiiv", "pub@mail.beehiiv.com", "Robots and you", "newsletters"},
      {"buttondown", "me@buttondown.email", "Robots and you", "newsletters"},
      {"kit now", "me@kit.com", "Robots and you", "newsletters"},
      {"kit before", "me@mail.convertkit.com", "Robots and you", "newsletters"},
      {"a look-alike platform", "me@notsubstack.com", "Robots and you", "promotions"},
      {"nothing at all", "hello@shop.test", "Robots and you", "promotions"},
      {"no address", "", "Robots and you", "promotions"},
  };
  // Platform domains match by whole labels: mail.beehiiv.com falls under its platform, while
  // notsubstack.com only ends like one and gets the default tab.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spam::sort_mass_mail(c.from, c.subject), c.tab);
  }
}

}  // namespace
}  // namespace velmio
