// Conversation marks as they travel to the user's other devices: each pinned, muted, snoozed or
// followed-up conversation is one "mark:" settings row whose value is a MarkCopy in compact JSON.
// The account is named by its sync id, which is the same on every device, never by its local id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

struct MarkCopy {
  std::string inbox;   // the account's sync id
  std::string thread;  // the conversation's thread id
  bool pinned = false;
  bool muted = false;
  std::optional<std::int64_t> snooze_until = std::nullopt;  // Unix seconds
  std::optional<std::int64_t> snoozed_at = std::nullopt;
  std::optional<std::int64_t> follow_at = std::nullopt;
  std::optional<std::int64_t> follow_set_at = std::nullopt;
  bool operator==(const MarkCopy&) const = default;

  // Compact JSON with the keys inbox, thread, pinned, muted, snooze_until, snoozed_at, follow_at,
  // follow_set_at in that order; an absent time is null. Never fails (texts that are not UTF-8
  // have their bad bytes replaced).
  std::string to_json_text() const;
  // Reads a row value back; white space around the object is allowed. None when the text is not
  // such an object: inbox and thread must be texts, pinned and muted booleans, the times whole
  // numbers or null (a missing flag reads as false, a missing time as none).
  static std::optional<MarkCopy> read(std::string_view text);
};

}  // namespace velmio
