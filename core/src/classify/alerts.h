// New-mail alerts: the notification record the engine hands to the host's alert hook.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  std::optional<AlertTarget> opens;  // none for alerts the shell makes itself
  bool sound = false;
  bool operator==(const Alert&) const = default;
};

namespace alerts {

// Whether a message looks written by a person rather than sent by a list or a machine: false for
// mail carrying list or bulk markers (List-Unsubscribe, List-Id, "Precedence: bulk" or "list",
// an Auto-Submitted value other than "no") or sent from a no-reply style address.
bool looks_like_a_person(std::string_view raw_header, std::string_view from_address);

}  // namespace alerts

}  // namespace velmio
