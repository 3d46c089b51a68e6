// New-mail alerts: the notification record the engine hands to the host's alert hook, and which
// new mail raises one under the user's alert settings.
//
// Pure: no store, no clock, no failure; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace velmio {

// The conversation a notification opens when clicked.
struct AlertTarget {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool operator==(const AlertTarget&) const = default;
};

// One notification.
struct Alert {
  std::string title;
  std::string subtitle;              // may be empty
  std::string body;                  // may be empty
  std::optional<AlertTarget> opens;  // none for summaries and alerts the shell makes itself
  bool sound = false;
  bool operator==(const Alert&) const = default;
};

namespace alerts {

// The alert settings of one batch, read once ("alerts", "alert_which", "alert_details",
// "alert_preview", "alert_sound"), and whether the user's quiet hours hold now.
struct AlertSettings {
  bool alerts = true;
  std::string which = "all";  // "all", "people" or "important"
  bool details = true;
  bool preview = false;
  bool sound = true;
  bool quiet_now = false;
};

// More kept mail than this becomes one summary alert.
inline constexpr std::size_t kMostSingleAlerts = 3;

// The alerts of one batch of new mail, in order: none while alerts are off or quiet; the mail the
// account's own choice (`account_choice`: "none", "people", "important" or "all"; anything else
// follows `which`) keeps; more than three kept become one "{n} new emails" alert naming the
// account, else one alert each that opens its conversation.
std::vector<Alert> choose_alerts(const AlertSettings& settings, std::string_view account_choice,
                                 std::string_view account_name, const std::vector<NewMail>& mail);

// Whether `phrase` stands in `text` as a whole word or phrase: some occurrence has no letter or
// number (any Unicode one) right before or right after it (the purchase rules' phrase test; an
// empty phrase never stands).
bool is_right_now(std::string_view text, std::string_view phrase);

// Whether the address is a machine's: its ASCII-lower-cased form holds "noreply", "no-reply",
// "donotreply", "do-not-reply", "notifications@" or "mailer-daemon".
bool is_robot_address(std::string_view address);

// Whether a message looks written by a person: false when the ASCII-lower-cased raw header holds
// a line beginning "list-unsubscribe:", "list-id:", "precedence: bulk", "precedence: list" or
// "auto-submitted: auto" after a line feed (a first header line has none before it, so it does not
// count), or when the sender is a robot address.
bool looks_like_a_person(std::string_view raw_header, std::string_view from_address);

}  // namespace alerts

}  // namespace velmio
