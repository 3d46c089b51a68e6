// A list's way out read from mail: the body scan (which anchors count, which hosts, which of
// several), the request e-mail of a mailto: link and the kind of a stored way out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "classify/domains.h"
#include "classify/spam.h"
#include "classify/ways_out.h"

namespace velmio {
namespace {

// Each anchor that passes replaces the one kept before, and one that fails leaves it alone. An
// anchor passes when its text is short and begins with "unsubscribe", its link starts with
// lower-case https, and its host belongs to the sender's organisation.
TEST(WaysOut, BodyScanTakesTheLastShortUnsubscribeAnchorOnTheSendersOrganisation) {
  struct Case {
    const char* name;
    std::string html;
    // The link as it stands in the mail, with its port and letter case, although both are set
    // aside when the host is compared. Only &amp; is decoded, which joins the parts of a query; a
    // reference such as &lt; stays as written.
    std::optional<std::string> want;
    // Last and with a default, so that a row names a sender only when it needs another. Its
    // organisation is shop.co.uk, which links.shop.co.uk shares.
    const char* sender = "news@mail.shop.co.uk";
  };
  // Tags, nbsp and punctuation separate words: "Unsubscribe from (this) list!" counts as four and
  // passes.
  const Case cases[] = {
      {"subdomain of the sender's organisation", R"(<a href="https://links.shop.co.uk/u?id=1">Unsubscribe</a>)",
       "https://links.shop.co.uk/u?id=1"},
      {"another organisation's tracking host", R"(<a href="https://click.mailer.example/u">Unsubscribe</a>)",
       std::nullopt},
      {"the later of two wins",
       R"(<a href="https://shop.co.uk/one">Unsubscribe</a> <a class="x" href="https://shop.co.uk/two">unsubscribe here</a>)",
       "https://shop.co.uk/two"},
      {"a later anchor that fails keeps the earlier",
       R"(<a href="https://shop.co.uk/one">Unsubscribe</a><a href="https://other.example/two">Unsubscribe</a>)",
       "https://shop.co.uk/one"},
      {"single quotes", R"(<a href='https://shop.co.uk/q'>Unsubscribe</a>)", "https://shop.co.uk/q"},
      {"bare value ends at white space", "<a href=https://shop.co.uk/Bare\tclass=x>Unsubscribe</a>",
       "https://shop.co.uk/Bare"},
      {"capital attribute name, value case kept", R"(<A HREF="https://Shop.co.uk/CaSe">UNSUBSCRIBE</A>)",
       "https://Shop.co.uk/CaSe"},
      {"&amp; read, other references kept", R"(<a href="https://shop.co.uk/u?a=1&amp;b=2&lt;">Unsubscribe</a>)",
       "https://shop.co.uk/u?a=1&b=2&lt;"},
      {"words around tags, nbsp and punctuation",
       R"(<a href="https://shop.co.uk/w"><b>Unsubscribe</b>&nbsp;from&nbsp;(this) list!</a>)",
       "https://shop.co.uk/w"},
      {"port cut off the host", R"(<a href="https://shop.co.uk:8443/p">Unsubscribe</a>)",
       "https://shop.co.uk:8443/p"},
      {"http link", R"(<a href="http://shop.co.uk/u">Unsubscribe</a>)", std::nullopt},
      {"https in capitals", R"(<a href="HTTPS://shop.co.uk/u">Unsubscribe</a>)", std::nullopt},
      {"user name in the host", R"(<a href="https://me@shop.co.uk/u">Unsubscribe</a>)", std::nullopt},
      {"underscore in the host", R"(<a href="https://a_b.shop.co.uk/u">Unsubscribe</a>)", std::nullopt},
      {"host without a dot", R"(<a href="https://localhost/u">Unsubscribe</a>)", std::nullopt},
      {"first word not unsubscribe", R"(<a href="https://shop.co.uk/u">Manage preferences or unsubscribe</a>)",
       std::nullopt},
      {"five words", R"(<a href="https://shop.co.uk/u">Unsubscribe from all of our emails now</a>)",
       std::nullopt},
      {"abbr is not an anchor", R"(<abbr href="https://shop.co.uk/u">Unsubscribe</abbr>)", std::nullopt},
      {"no href", R"(<a class="u">Unsubscribe</a>)", std::nullopt},
      {"internationalised sender never matches", R"(<a href="https://xn--bcher-kva.example/u">Unsubscribe</a>)",
       std::nullopt, "news@bücher.example"},
      {"unclosed anchor", R"(<a href="https://shop.co.uk/u">Unsubscribe)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spam::unsubscribe_in_body(c.html, c.sender), c.want);
  }
}

// Taking just the last two labels would give co.uk for the first address, and every company under
// that suffix would then pass as the sender's own organisation in the body scan.
TEST(WaysOut, CompanyDomainKeepsTwoPartCountrySuffixes) {
  EXPECT_EQ(avatars::company_domain("a.b.shop.co.uk"), "shop.co.uk");
  EXPECT_EQ(avatars::company_domain("mail.shop.example"), "shop.example");
  EXPECT_EQ(avatars::company_domain("localhost"), "localhost");
}

// The one recipient comes from the part before the question mark. Further to, cc and bcc fields
// are dropped, so a link can't make the user's request go to other people.
TEST(WaysOut, MailtoLinkReadsOneRecipientASubjectAndABody) {
  using newsletters::MailtoRequest;
  struct Case {
    const char* link;
    // Recipient, subject and body, in that order. A missing or blank subject or body becomes
    // "Unsubscribe", as with a body of %20.
    std::optional<MailtoRequest> want;
  };
  // Field names match in any case, and an empty subject gives way to the next one, so
  // "subject=&subject=Leave+now" reads as "Leave now". An encoded line break followed by "Bcc:"
  // stays text inside the body. Quotes around the local part go when it doesn't need them, as in
  // a.b, and stay around a space. An address whose @ is written %40 is refused.
  const Case cases[] = {
      {"mailto:a@b.example", MailtoRequest{"a@b.example", "Unsubscribe", "Unsubscribe"}},
      {"mailto:a@b.example?SUBJECT=stop&body=%20", MailtoRequest{"a@b.example", "stop", "Unsubscribe"}},
      {"MAILTO:a@b.example?subject=&subject=Leave+now&Body=bye%0D%0ABcc:%20x@evil.example",
       MailtoRequest{"a@b.example", "Leave now", "bye\r\nBcc: x@evil.example"}},
      {"mailto:a@b.example?to=c@d.example&cc=e@f.example&bcc=g@h.example",
       MailtoRequest{"a@b.example", "Unsubscribe", "Unsubscribe"}},
      {"mailto:\"a.b\"@b.example", MailtoRequest{"a.b@b.example", "Unsubscribe", "Unsubscribe"}},
      {"mailto:\"a b\"@b.example", MailtoRequest{"\"a b\"@b.example", "Unsubscribe", "Unsubscribe"}},
      {"mailto:a@b.example#frag", MailtoRequest{"a@b.example", "Unsubscribe", "Unsubscribe"}},
      {"mailto:?to=a@b.example", std::nullopt},
      {"mailto:a@b.example,c@d.example", std::nullopt},
      {"mailto:a%40b.example", std::nullopt},
      {"mailto:a@b@c.example", std::nullopt},
      {"mailto:Ann <a@b.example>", std::nullopt},
      {"mailto://a@b.example", std::nullopt},
      {"https://b.example/?to=a@b.example", std::nullopt},
      {"mailto", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(newsletters::read_mailto(c.link), c.want);
  }
}

// The mailto: prefix is tested first, so the flag has no effect on a mail link. For anything else
// the flag chooses between one_click and page.
TEST(WaysOut, KindIsMailOnlyForAnExactLowerCaseMailto) {
  EXPECT_EQ(newsletters::way_out_kind("mailto:a@b.example", false), "mail");
  EXPECT_EQ(newsletters::way_out_kind("mailto:a@b.example", true), "mail");
  // Stricter than read_mailto, which accepts the scheme in capitals: a way out has to be stored
  // with a lower-case scheme to count as mail.
  EXPECT_EQ(newsletters::way_out_kind("MAILTO:a@b.example", false), "page");
  EXPECT_EQ(newsletters::way_out_kind("https://b.example/u", true), "one_click");
  EXPECT_EQ(newsletters::way_out_kind("https://b.example/u", false), "page");
  // The colon is part of the prefix, so the bare word falls through to page.
  EXPECT_EQ(newsletters::way_out_kind("mailto", false), "page");
}

}  // namespace
}  // namespace velmio
