// The calendar's pure helpers. Nothing here touches the store or the network; every function may
// be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ics/ics.h"
#include "model/model.h"

namespace velmio::calendar {

// The rule of a repeat choice, compared exactly: none, "" and "none" give no rule; "daily",
// "weekly", "monthly" and "yearly" give "FREQ=DAILY" and so on; anything else is
// CoreError::Invalid "Bad request.".
[[nodiscard]] Result<std::optional<std::string>> rule_for(const std::optional<std::string>& repeat);

// The reference, trimmed of white space, resolved against the absolute URL `base` (RFC 3986) in
// its normalised form; the trimmed reference itself when the base is not a URL or the reference
// cannot be resolved.
std::string absolute(std::string_view base, std::string_view reference);

// This computer's offset from UTC at this moment, in seconds, east positive.
std::int32_t local_offset();

// This computer's time-zone name, when the time-zone database knows it: TZ (":Area/City" or
// "Area/City"), else the target of /etc/localtime after ".../zoneinfo/", else /etc/timezone.
std::optional<std::string> local_zone_name();

// The registrable part of a lower-case domain: three labels under a two-letter country domain
// whose second level is com, org, net, gov, co or ac; two otherwise (or all, when fewer).
std::string owned_domain(std::string_view domain);

// Whether a lower-case domain is that of one of 25 public mail services (free webmail and
// consumer mail), where anyone may have an address; compared exactly, so a subdomain is not one.
bool is_public_mail_domain(std::string_view domain);

// Whether mail from `sender` may speak for the organiser of an event: the same address (ASCII
// case ignored); an address of the organiser's own organisation (the same registrable domain,
// unless that is a public mail service's, where strangers share it); or a calendar service that
// sends invitations on any organiser's behalf.
bool same_sender(std::string_view organiser, std::string_view sender);

// The status of the event's first attendee whose address is the account's own (ASCII case
// ignored); empty when there is none. Aliases do not count.
std::string my_status_in(const ics::IcsEvent& event, const Account& account);

}  // namespace velmio::calendar
