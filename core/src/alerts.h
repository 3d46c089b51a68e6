// New-mail alerts: the notification record the engine hands to the host's alert hook.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velmio
