// Leaving mailing lists: the one-step unsubscribe from a stored message, the records of having
// left (settings rows that follow the user) and the newsletter list that joins the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/net.h"
#include "net/tls.h"
#include "store/newsletters.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::newsletters {

// A sender still sending more than this long after being left is flagged in the list.
inline constexpr std::int64_t kStillSendingAfter = 1'209'600;

// The refusals of "unsubscribe".
inline constexpr std::string_view kNoWayOut = "This sender doesn't offer a way to unsubscribe.";
inline constexpr std::string_view kRisky =
    "This email looks suspicious, so unsubscribing could confirm your address to a spammer. Mark it as spam "
    "instead.";
inline constexpr std::string_view kUnsafeLink = "This sender doesn't offer a safe way to unsubscribe.";

// The answer of "unsubscribe": how the list was left, and for "open" and "page" the link the
// caller is to open.
struct Unsubscribed {
  std::string kind;  // "sent", "done", "opened", "open" or "page"
  std::optional<std::string> url;
  bool operator==(const Unsubscribed&) const = default;
};

// Leaves the list of the stored message: no link is kNoWayOut, a verdict risk of 1 or more is
// kRisky (both before any network); a mailto: link sends its request e-mail; an https link with
// the one-click flag is POSTed, and its page opened when that is not accepted; any other https
// link's page is opened (with `quietly`, answered as "page" and not recorded). A link of another
// kind, a mailto: link that does not read, and an https link the guard refuses (user name or
// password, an address that is not public) are kUnsafeLink, with nothing opened or recorded. The
// leaving is recorded with remember_left; its failure is the command's.
[[nodiscard]] Result<Unsubscribed> unsubscribe(const Services& s, std::int64_t message_id, bool quietly);

// Sends the request e-mail of a mailto: link from the account: a new draft to the one address
// the link names, its subject and text body (HTML-escaped for the HTML body); sent without
// force, and discarded when sending fails (the send's error answered unless the discard fails
// too). kUnsafeLink when the link does not read.
[[nodiscard]] Result<void> send_unsubscribe_mail(const Services& s, std::int64_t account_id, std::string_view link);

// The one-click POST to an address the guard accepted; a second attempt kOneClickRetryWait after
// a first that got no answer at all. Whether a status from 200 to 399 came back; never fails.
bool one_click_worked(std::string_view link, const net::IpAddress& address, const tls::Options& tls);

// Records that the account left the sender ("unsub:" row, "at" now), then notes the change for
// the other devices. NotFound "account" for an unknown account.
[[nodiscard]] Result<void> remember_left(const Services& s, std::int64_t account_id, std::string_view address,
                                         std::string_view name, std::string_view how, std::int64_t now);

// Deletes that record (none is no error) and notes the change. NotFound "account" as above.
[[nodiscard]] Result<void> forget_left(const Services& s, std::int64_t account_id, std::string_view address);

// The newsletter list: the rows of stored mail with their records of leaving, then the records
// without stored mail in key order; "still_sending" for mail more than kStillSendingAfter after
// leaving. A record that does not read, or whose account is gone, is left out.
[[nodiscard]] Result<std::vector<store::Newsletter>> newsletters(const Store& store);

}  // namespace velmio::newsletters
