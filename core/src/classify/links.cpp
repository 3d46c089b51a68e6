// Link checks; see links.h. The walk is the agreed byte-level scan, not an HTML parser: verdicts
// computed on one device are compared with those of another, so every device must find the same
// link in the same broken markup.
#include "classify/links.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "classify/domains.h"

namespace velmio::spam {
namespace {

// Each brand's own domains, main web domain first, then its further web, mail-sending, webmail and
// sister-brand domains. Compiled in December 2026 from the domains each firm names as its own on
// its sites and in its published sender and anti-phishing guidance; this build machine cannot
// reach the web, so they were not re-checked live. The count of each list is fixed.
constexpr std::array<std::string_view, 2> kPaypal{"paypal.com", "paypal.me"};
constexpr std::array<std::string_view, 3> kApple{"apple.com", "icloud.com", "me.com"};
constexpr std::array<std::string_view, 8> kMicrosoft{"microsoft.com", "live.com",   "outlook.com",
                                                     "hotmail.com",   "office.com", "office365.com",
                                                     "microsoftonline.com", "msn.com"};
constexpr std::array<std::string_view, 4> kGoogle{"google.com", "gmail.com", "googlemail.com", "youtube.com"};
constexpr std::array<std::string_view, 3> kAmazon{"amazon.com", "amazon.co.uk", "amazon.de"};
constexpr std::array<std::string_view, 1> kNetflix{"netflix.com"};
constexpr std::array<std::string_view, 3> kFacebook{"facebook.com", "facebookmail.com", "fb.com"};
constexpr std::array<std::string_view, 3> kInstagram{"instagram.com", "ig.me", "cdninstagram.com"};
constexpr std::array<std::string_view, 1> kWhatsapp{"whatsapp.com"};
constexpr std::array<std::string_view, 1> kLinkedin{"linkedin.com"};
constexpr std::array<std::string_view, 2> kDhl{"dhl.com", "dhl.de"};
constexpr std::array<std::string_view, 1> kFedex{"fedex.com"};
constexpr std::array<std::string_view, 1> kUps{"ups.com"};
constexpr std::array<std::string_view, 1> kUsps{"usps.com"};
constexpr std::array<std::string_view, 1> kStripe{"stripe.com"};
constexpr std::array<std::string_view, 2> kDropbox{"dropbox.com", "dropboxmail.com"};
constexpr std::array<std::string_view, 2> kDocusign{"docusign.com", "docusign.net"};
constexpr std::array<std::string_view, 1> kCoinbase{"coinbase.com"};
constexpr std::array<std::string_view, 1> kBinance{"binance.com"};
constexpr std::array<std::string_view, 2> kChase{"chase.com", "jpmorgan.com"};
constexpr std::array<std::string_view, 1> kWellsfargo{"wellsfargo.com"};
constexpr std::array<std::string_view, 2> kCitibank{"citibank.com", "citi.com"};
constexpr std::array<std::string_view, 1> kHsbc{"hsbc.com"};
constexpr std::array<std::string_view, 1> kBkash{"bkash.com"};

// The brands senders of fraud imitate most, in the order the checks try them: the first that
// matches decides, so the order is part of every stored verdict.
constexpr std::array<Brand, 24> kBrands{{
    {"paypal", kPaypal},     {"apple", kApple},       {"microsoft", kMicrosoft}, {"google", kGoogle},
    {"amazon", kAmazon},     {"netflix", kNetflix},   {"facebook", kFacebook},   {"instagram", kInstagram},
    {"whatsapp", kWhatsapp}, {"linkedin", kLinkedin}, {"dhl", kDhl},             {"fedex", kFedex},
    {"ups", kUps},           {"usps", kUsps},         {"stripe", kStripe},       {"dropbox", kDropbox},
    {"docusign", kDocusign}, {"coinbase", kCoinbase}, {"binance", kBinance},     {"chase", kChase},
    {"wellsfargo", kWellsfargo}, {"citibank", kCitibank}, {"hsbc", kHsbc},       {"bkash", kBkash},
}};

// Social networks whose links in their own notification mail go through the sending firm's host:
// twitter.com and x.com are one network under its old and new name. Compiled December 2026 from
// the networks' own sites; not re-checked live from this build machine.
constexpr std::array<std::string_view, 8> kSocial{"facebook.com", "instagram.com", "linkedin.com", "twitter.com",
                                                  "x.com",        "youtube.com",   "tiktok.com",   "pinterest.com"};

// Click-tracking hosts of bulk-mail services (Mailchimp, SendGrid, Mandrill, Mailgun, Constant
// Contact, Salesforce Marketing Cloud, HubSpot, Klaviyo, Mailjet, Brevo, Campaign Monitor, Amazon
// SES, Postmark, MailerLite, ActiveCampaign), numbered and lettered variants listed one by one.
// Compiled December 2026 from the services' own documentation of their tracking links; not
// re-checked live from this build machine.
constexpr std::array<std::string_view, 26> kTracking{
    "list-manage.com", "mailchi.mp",  "mcsv.net",        "sendgrid.net",    "mandrillapp.com", "mailgun.org",
    "rs6.net",         "exacttarget.com", "hubspotlinks.com", "hubspotemail.net", "klclick.com",  "klclick1.com",
    "klclick2.com",    "klclick3.com", "mjt.lu",          "sendibt2.com",    "sendibt3.com",    "createsend.com",
    "createsend1.com", "awstrack.me", "pstmrk.it",       "mlsend.com",      "acemlna.com",     "acemlnb.com",
    "acemlnc.com",     "acemlnd.com"};

bool allowed_in_host(char32_t c) { return c == '-' || c == '.' || text::is_letter_or_number(c); }

// Whether one of the dot-separated labels of `host` is `label`.
bool has_label(std::string_view host, std::string_view label) {
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = host.find('.', from);
    if (host.substr(from, dot == std::string_view::npos ? dot : dot - from) == label) return true;
    if (dot == std::string_view::npos) return false;
    from = dot + 1;
  }
}

// The target written in an opening tag: after the first "href=" up to the next one or the end,
// without leading quotes, cut at the first quote or space.
std::optional<std::string> target_of(std::string_view tag) {
  const std::size_t href = tag.find("href=");
  if (href == std::string_view::npos) return std::nullopt;
  std::string_view rest = tag.substr(href + 5);
  rest = rest.substr(0, rest.find("href="));
  while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("\"' "));
  return domain_in_text(rest);
}

bool fine(const Brand& brand, std::string_view shown, std::string_view target, std::string_view sender_domain,
          bool authenticated) {
  if (within_any(target, brand.domains) || within_any(sender_domain, brand.domains)) return true;
  if (!within_any(shown, kSocial)) return false;
  return has_label(target, main_label(sender_domain)) || (authenticated && within_any(target, kTracking));
}

}  // namespace

std::span<const Brand> brands() { return kBrands; }
std::span<const std::string_view> social_domains() { return kSocial; }
std::span<const std::string_view> tracking_domains() { return kTracking; }

bool within_any(std::string_view host, std::span<const std::string_view> domains) {
  return std::any_of(domains.begin(), domains.end(), [&](std::string_view d) { return is_within(host, d); });
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '<') {
      const std::size_t end = text.find('>', at);
      if (end == std::string_view::npos) {
        out.append(text.substr(at));
        break;
      }
      at = end + 1;
      continue;
    }
    if (c != '>') out.push_back(c);
    ++at;
  }
  return out;
}

std::optional<std::string> domain_in_text(std::string_view text) {
  const std::string lowered = text::lower(text::trim(text));
  std::string_view host = lowered;
  if (host.starts_with("https://")) {
    host.remove_prefix(8);
  } else if (host.starts_with("http://")) {
    host.remove_prefix(7);
  }
  host = host.substr(0, host.find_first_of(" /?"));
  if (host.starts_with("www.")) host.remove_prefix(4);
  if (host.find('.') == std::string_view::npos || host.find('@') != std::string_view::npos) return std::nullopt;
  if (!utf8::is_valid(host)) return std::nullopt;
  for (std::size_t at = 0; at < host.size();)
    if (!allowed_in_host(utf8::next_char(host, at))) return std::nullopt;
  return std::string(host);
}

std::optional<MisleadingLink> misleading_link(std::string_view html, std::string_view sender_domain,
                                              bool authenticated) {
  const std::string page = text::lower(html);
  const std::string_view view = page;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = view.find("<a ", from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t tag_end = view.find('>', open);
    if (tag_end == std::string_view::npos) return std::nullopt;
    const std::size_t close = view.find("</a", tag_end);
    if (close == std::string_view::npos) return std::nullopt;
    from = tag_end + 1;

    auto shown = domain_in_text(strip_tags(view.substr(tag_end + 1, close - tag_end - 1)));
    auto target = target_of(view.substr(open, tag_end - open));
    if (!shown || !target) continue;
    const auto brand = std::find_if(kBrands.begin(), kBrands.end(),
                                    [&](const Brand& b) { return within_any(*shown, b.domains); });
    if (brand == kBrands.end()) continue;
    if (fine(*brand, *shown, *target, sender_domain, authenticated)) continue;
    return MisleadingLink{std::move(*shown), std::move(*target)};
  }
}

}  // namespace velmio::spam
