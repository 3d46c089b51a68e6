// A mailing list's way out read for leaving it: the request e-mail a mailto: link asks for, and
// the kind of way a stored link offers.
//
// Pure: no look-up, no state, no failure; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmio::newsletters {

// The request e-mail of a mailto: link.
struct MailtoRequest {
  std::string to;       // the one recipient, as an address in its plain form
  std::string subject;  // "Unsubscribe" unless the link gives one
  std::string body;     // "Unsubscribe" unless the link gives one
  bool operator==(const MailtoRequest&) const = default;
};

// The link read as a URL with the scheme "mailto" (any case): its path, left percent-encoded,
// must be exactly one address (a dot-atom or quoted local part, "@", a dot-atom or bracketed
// domain), written back with the quotes it needs and no more. The first "subject" and "body"
// pairs (names in any ASCII case) of the form-decoded query whose values are not blank give the
// subject and body. Recipients in the query ("to", "cc", "bcc") are never read. None when the
// link is not such a URL, its path is not one address, or it has an authority or a rooted path.
std::optional<MailtoRequest> read_mailto(std::string_view link);

// "mail" for a link starting "mailto:" (exactly), else "one_click" with the flag, else "page".
std::string_view way_out_kind(std::string_view link, bool one_click);

}  // namespace velmio::newsletters
