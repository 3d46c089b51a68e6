// Link checks: the brand, social-network and tracking tables, tag removal, the domain a link's text
// shows, and the byte-level walk that finds a link showing one brand's domain but going elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "classify/links.h"

namespace velmio {
namespace {

using spam::MisleadingLink;
using std::nullopt;

// A brand's position, key and number of domains are all fixed here, so adding a brand or a domain
// means changing this list too. The first domain must be the key followed by ".com".
TEST(LinkTables, HoldTheBrandsInOrderWithTheirDomainCounts) {
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"paypal", 2},   {"apple", 3},    {"microsoft", 8}, {"google", 4},   {"amazon", 3},     {"netflix", 1},
      {"facebook", 3}, {"instagram", 3}, {"whatsapp", 1}, {"linkedin", 1}, {"dhl", 2},        {"fedex", 1},
      {"ups", 1},      {"usps", 1},     {"stripe", 1},    {"dropbox", 2},  {"docusign", 2},   {"coinbase", 1},
      {"binance", 1},  {"chase", 2},    {"wellsfargo", 1}, {"citibank", 2}, {"hsbc", 1},      {"bkash", 1}};
  const auto brands = spam::brands();
  // Must stop the test on a mismatch, since the loop indexes brands by the positions of want. The
  // count check inside the loop does the same for front, as each expected count is at least one.
  ASSERT_EQ(brands.size(), want.size());
  std::set<std::string_view> every;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(brands[i].key, want[i].first);
    ASSERT_EQ(brands[i].domains.size(), want[i].second);
    EXPECT_EQ(brands[i].domains.front(), want[i].first + ".com");  // the main web domain first
    for (std::string_view d : brands[i].domains) {
      // insert reports false for a domain seen before, under this brand or another. A shared
      // domain would leave it unclear which brand a link's text shows.
      EXPECT_TRUE(every.insert(d).second) << d << " belongs to two brands";
      // Hosts read from link text come out in lower case, so an entry with a capital letter could
      // not equal one.
      EXPECT_TRUE(std::none_of(d.begin(), d.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << d;
    }
  }
  const auto social = spam::social_domains();
  const auto tracking = spam::tracking_domains();
  // Counting through a set gives the number of distinct domains, so a repeated entry does not
  // raise it.
  EXPECT_EQ(std::set<std::string_view>(social.begin(), social.end()).size(), 8u);
  EXPECT_EQ(std::set<std::string_view>(tracking.begin(), tracking.end()).size(), 26u);
}

TEST(StripTags, DropsEachRunFromOpenToCloseAndStrayCloses) {
  // Nothing takes the place of what is removed: "a > b" keeps both its spaces, and "x<br/>y"
  // closes up to "xy". That closing up is what lets "<b>pay</b>pal.com" read as one domain in the
  // link walk.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>x</b>", "x"},
      {"a > b", "a  b"},
      {"a < b", "a < b"},           // no ">" after: kept as it is
      {"<<b>>x", "x"},              // the run ends at the first ">", the second is stray
      {"x<br/>y<", "xy<"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(spam::strip_tags(in), want) << in;
}

TEST(DomainInText, ReadsTheBareLowerCaseHostOrNone) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  HTTPS://WWW.PayPal.COM/path?q=1 ", "paypal.com"},
      {"WWW.Brand.COM/path", "brand.com"},
      {"http://a.b", "a.b"},
      {"https://http://x.com", nullopt},  // only one scheme is dropped
      {"example.com and more", "example.com"},
      {"secure.example.com?x", "secure.example.com"},
      {"b\xC3\xBC" "cher.de", "b\xC3\xBC" "cher.de"},
      {"example", nullopt},
      {"service@paypal.com", nullopt},
      {"paypal.com:443", nullopt},
      {"a_b.com", nullopt},
      {"www.", nullopt},
      {"", nullopt},
      {"pay\xFFpal.com", nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(spam::domain_in_text(in), want) << in;
}

TEST(MisleadingLink, FollowsTheLinkWalkAndItsExceptions) {
  struct Case {
    const char* name;
    std::string html;
    std::string sender;
    // Matters only for social text that leads to a tracking host; the same link to any other
    // foreign host is reported even when this is true.
    bool authenticated;
    std::optional<MisleadingLink> want;
  };
  // The domain the text shows, then the host the link goes to. The host is in lower case, so a
  // link to Evil.test gives the same pair.
  const MisleadingLink paypal_evil{"paypal.com", "evil.test"};
  // A link is reported when its text shows a brand's domain and its target is outside that brand,
  // unless the sender is the brand itself. Social brands have two more exceptions: the sender's
  // own host, where links.shopname.test matches mail.shopname.com by the name before the ending,
  // and a tracking host for an authenticated sender. The walk works on bytes: a line break after
  // "<a" means no link is seen, and a link without "</a>" ends the walk.
  const Case cases[] = {
      {"two domains of one brand", R"(<a href="https://www.icloud.com/x">apple.com</a>)", "news.test", false, nullopt},
      {"brand text to another domain", R"(<a href="http://evil.test/login">www.paypal.com</a>)", "news.test", false,
       paypal_evil},
      {"the sender is the brand", R"(<a href="http://evil.test/">paypal.com</a>)", "mail.paypal.com", false, nullopt},
      {"a brand's subdomain as text", R"(<a href="http://evil.test/">Secure.PayPal.com</a>)", "news.test", false,
       MisleadingLink{"secure.paypal.com", "evil.test"}},
      {"text that is no brand", R"(<a href="http://evil.test/">shop.test</a>)", "news.test", false, nullopt},
      {"social text to the sender's own host", R"(<a href="https://links.shopname.test/f">facebook.com</a>)",
       "mail.shopname.com", false, nullopt},
      {"social text to a tracking host, authenticated", R"(<a href="https://x.list-manage.com/t">facebook.com</a>)",
       "shopname.com", true, nullopt},
      {"social text to a tracking host, not authenticated", R"(<a href="https://x.list-manage.com/t">facebook.com</a>)",
       "shopname.com", false, MisleadingLink{"facebook.com", "x.list-manage.com"}},
      {"social text elsewhere", R"(<a href="https://evil.test/t">facebook.com</a>)", "shopname.com", true,
       MisleadingLink{"facebook.com", "evil.test"}},
      {"a non-social brand to the sender's host", R"(<a href="https://links.shopname.test">paypal.com</a>)",
       "shopname.com", true, MisleadingLink{"paypal.com", "links.shopname.test"}},
      {"a non-social brand to a tracking host", R"(<a href="https://x.list-manage.com">paypal.com</a>)",
       "shopname.com", true, MisleadingLink{"paypal.com", "x.list-manage.com"}},
      {"text with an address", R"(<a href="http://evil.test">service@paypal.com</a>)", "news.test", false, nullopt},
      {"text with a port", R"(<a href="http://evil.test">paypal.com:443</a>)", "news.test", false, nullopt},
      {"capitals and single quotes", R"(<A HREF='http://Evil.test/'>PAYPAL.COM</A>)", "news.test", false,
       paypal_evil},
      {"tags inside the text", R"(<a href="http://evil.test"><b>pay</b>pal.com</a>)", "news.test", false,
       paypal_evil},
      {"a line break after the tag name", "<a\nhref=\"http://evil.test\">paypal.com</a>", "news.test", false, nullopt},
      {"no href has no target", R"(<a name="x">paypal.com</a>)", "news.test", false, nullopt},
      {"the first href counts, up to the next", R"(<a href=evil.test href="https://paypal.com">paypal.com</a>)",
       "news.test", false, paypal_evil},
      {"the first misleading link of several",
       R"(<a href="https://paypal.com">paypal.com</a> <a href="http://evil.test">paypal.com</a>)"
       R"(<a href="http://other.test">apple.com</a>)",
       "news.test", false, paypal_evil},
      {"an unclosed link hides the links after it",
       R"(<p><a href="http://one.test">one</p><p><a href="http://evil.test">paypal.com</p>)", "news.test", false,
       nullopt},
      {"a link before the unclosed one is found",
       R"(<a href="http://evil.test">paypal.com</a><a href="http://one.test">one)", "news.test", false, paypal_evil},
      {"an opening tag without its end", R"(<a href="http://evil.test")", "news.test", false, nullopt},
      {"no html", "", "news.test", false, nullopt},
  };
  // Only the first misleading link is returned, so in the row with several links the honest one is
  // passed over, evil.test is reported and other.test does not appear.
  for (const Case& c : cases) EXPECT_EQ(spam::misleading_link(c.html, c.sender, c.authenticated), c.want) << c.name;
}

}  // namespace
}  // namespace velmio
