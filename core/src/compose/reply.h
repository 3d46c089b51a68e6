// Replies and forwards: who a reply goes to, the subject of a reply or forward, the quoted
// message, the display text of addresses, and the signature a new draft starts with. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace velmio::compose {

inline constexpr std::string_view kReplyPrefix = "Re:";
inline constexpr std::string_view kForwardPrefix = "Fwd:";

struct Recipients {
  std::vector<Addr> to;
  std::vector<Addr> cc;
  bool operator==(const Recipients&) const = default;
};

struct Quote {
  std::string html;
  std::string text;
  bool operator==(const Quote&) const = default;
};

// The account's own addresses: its e-mail address, then each alias's in stored order.
std::vector<std::string> own_addresses(const Account& account);

// Who a reply (to all when `all`) to the message goes to. Answering one's own message goes to
// its To list (and Cc for all); otherwise to Reply-To or the sender (plus To for all, Cc for
// all). Empty addresses, own addresses and repeats (ASCII case ignored, To before Cc) are left
// out.
Recipients reply_recipients(const MessageDetail& message, std::span<const std::string> own, bool all);

// The subject of a reply ("Re:") or forward ("Fwd:"): a reply to a subject that is one already
// keeps it (trimmed); otherwise the prefix, a space and the subject without its reply and
// forward prefixes. An empty subject gives the prefix alone.
std::string prefixed(std::string_view prefix, std::string_view subject);

// "{name} <{address}>", or the address alone when the name is empty.
std::string addr_text(const Addr& address);
// The texts of the list joined with ", ".
std::string addr_list_text(std::span<const Addr> addresses);

// The quoted message of a reply or forward draft (`mode` "forward" gives the forward block, any
// other the reply's attribution and blockquote); without a body only the header lines.
Quote quote_of(const MessageDetail& message, const std::optional<Body>& body, std::string_view mode,
               std::string_view date_text);

// The message's date for the quote header when the front end gave none: an RFC 822 date in UTC
// ("Tue, 15 Dec 2026 20:34:28 +0000").
std::string rfc822_date(std::int64_t unix_seconds);

// The HTML a new draft of `mode` starts with: two empty paragraphs and the chosen saved
// signature, or the plain signature; empty when there is none.
std::string starting_signature(const Account& account, std::string_view mode);
// A plain-text signature as HTML: one paragraph per line, escaped; blank lines empty.
std::string signature_html(std::string_view text);

}  // namespace velmio::compose
