// The sign-in code the account server mails, found in the user's own mailbox when the address
// being signed in is an inbox of this app, so the user need not copy it.
//
// A code mail counts only when all of these hold: it arrived (INTERNALDATE; none counts as 0) no
// earlier than the time given, its subject is exactly one of kCodeSubjects, and its From address
// is the account server's sender (compared ignoring ASCII case). The sender check keeps anyone
// else from planting a code; with no sender known, no mail counts. The server checks every code
// anyway, so a planted mail could at most make a wrong code be tried.
//
//   newest_code
//     1. one connection for the whole search (MailAccess::open with the credential);
//     2. the folders listed with the account's chosen roles; "INBOX" is read, then every folder
//        whose role is "junk", in list order;
//     3. per folder: opened read-only; empty ones skipped; the headers of the newest 15 by
//        position (max(1, count - 14) to the end);
//     4. only the messages that count are downloaded whole; code_in on the plain-text part
//        (HTML-only mail has none);
//     5. the latest arrival wins; one read later with an equal time replaces it;
//     6. signed out after the last folder. Any IMAP failure ends the search and is returned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio {
class MailAccess;
struct Account;
}  // namespace velmio

namespace velmio::identity {

// The subjects of the code mail: the product's name, the earlier one, and the code name.
inline constexpr std::array<std::string_view, 3> kCodeSubjects{
    "Your Velmio sign-in code", "Your Tobri sign-in code", "Your Zibbo sign-in code"};

// How many of a folder's newest messages are looked at.
inline constexpr std::uint32_t kCodeMailsRead = 15;

// The six ASCII digits right after the first "Your sign-in code is " in the text; none when the
// phrase is missing or fewer than six digits follow it.
std::optional<std::string> code_in(std::string_view text);

// The search above over `account`'s mailbox. `sender` is the account server's sender address.
[[nodiscard]] Result<std::optional<std::string>> newest_code(MailAccess& mail, const Account& account,
                                                             std::string_view credential, std::string_view sender,
                                                             std::int64_t earliest);

}  // namespace velmio::identity
