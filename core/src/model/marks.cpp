// The JSON form of a conversation mark as it travels between the user's devices.
#include "model/marks.h"

#include <nlohmann/json.hpp>

namespace velmio {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A whole number that fits 64 bits, or null; anything else makes the copy unreadable.
bool read_time(const Json& obj, const char* name, std::optional<std::int64_t>& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  // The parser stores whole numbers from zero up as unsigned, and is_number_integer is true for
  // those too, so this test has to come first.
  if (it->is_number_unsigned()) {
    // Checked before the cast, which would wrap: 9223372036854775808 would turn into the lowest
    // negative time.
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return true;
  }
  // Negative whole numbers pass here; 5.0 is a floating-point value to the parser and is refused.
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// A missing flag leaves out unchanged, but null is refused, unlike in read_time.
bool read_flag(const Json& obj, const char* name, bool& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

OrderedJson time_json(const std::optional<std::int64_t>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); }

}  // namespace

std::string MarkCopy::to_json_text() const {
  // The ordered type keeps the keys as inserted; plain Json would sort them and put follow_at
  // first.
  OrderedJson j;
  j["inbox"] = inbox;
  j["thread"] = thread;
  j["pinned"] = pinned;
  j["muted"] = muted;
  j["snooze_until"] = time_json(snooze_until);
  j["snoozed_at"] = time_json(snoozed_at);
  j["follow_at"] = time_json(follow_at);
  j["follow_set_at"] = time_json(follow_set_at);
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<MarkCopy> MarkCopy::read(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an object, so the next
  // check refuses it too.
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto inbox = j.find("inbox");
  auto thread = j.find("thread");
  if (inbox == j.end() || !inbox->is_string() || thread == j.end() || !thread->is_string()) return std::nullopt;
  MarkCopy m;
  m.inbox = inbox->get<std::string>();
  m.thread = thread->get<std::string>();
  if (!read_flag(j, "pinned", m.pinned) || !read_flag(j, "muted", m.muted)) return std::nullopt;
  if (!read_time(j, "snooze_until", m.snooze_until) || !read_time(j, "snoozed_at", m.snoozed_at) ||
      !read_time(j, "follow_at", m.follow_at) || !read_time(j, "follow_set_at", m.follow_set_at)) {
    return std::nullopt;
  }
  return m;
}

}  // namespace velmio
