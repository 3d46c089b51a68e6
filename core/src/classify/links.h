// Link checks of the spam filter: the table of brands senders of fraud most often imitate, the
// social-network and click-tracking domains that excuse a link, the reading of a domain from link
// text, and the search for a link that shows one brand's domain but goes somewhere else.
//
// Pure: no store, no network, no failure; any thread may call.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmio::spam {

// A well-known brand: its lower-case key and its own domains, the main web domain first.
struct Brand {
  std::string_view key;
  std::span<const std::string_view> domains;
};

// The 24 brands, in the order every check tries them.
std::span<const Brand> brands();
// The eight social-network domains and the 26 click-tracking domains of bulk-mail services.
std::span<const std::string_view> social_domains();
std::span<const std::string_view> tracking_domains();

// Whether `host` is one of the domains or lies within one of them.
bool within_any(std::string_view host, std::span<const std::string_view> domains);

// The text without markup: every run from "<" to the next ">" goes with both brackets, and every
// other ">" goes too. A "<" with no ">" after it stays, with the rest of the text.
std::string strip_tags(std::string_view text);

// The domain a piece of link text shows: trimmed and lower-cased, without a leading "https://" (or
// "http://"), cut at the first space, "/" or "?", without a leading "www.". None unless the rest
// holds a "." and only letters, digits, "-" and "." (so an address, or a host with a port, is none).
std::optional<std::string> domain_in_text(std::string_view text);

// A link that shows a brand's domain but goes to another.
struct MisleadingLink {
  std::string shown;
  std::string target;
  bool operator==(const MisleadingLink&) const = default;
};

// The first misleading link of a message's HTML, walked as bytes of the lower-cased text: "<a "
// (with the space), the next ">", the next "</a"; a link missing any of the three ends the walk.
// A link is fine when its target belongs to the brand it shows, when the sender belongs to that
// brand, or when it shows a social network and goes to the sender's own host (or, for mail whose
// authentication passed, to a click-tracking host). `sender_domain` is `domain_of` the sender.
std::optional<MisleadingLink> misleading_link(std::string_view html, std::string_view sender_domain,
                                              bool authenticated);

}  // namespace velmio::spam
