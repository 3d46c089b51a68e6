/*
 * Judges what a page sends before a shell command sees it, and settles a few choices about theme,
 * drawing and picture fetches. A message goes through read_message, which checks its token and
 * shape, then an invoke goes to command_for, which finds its table row, and the handler can read
 * its arguments with text_arg, bool_arg and integer_arg, all built on check_arg. Failures travel
 * back as refusal texts in Checked. For long answers, take_large_texts moves texts out of the JSON
 * and chunk_ends says where to cut them. The GPU and picture functions depend only on the machine
 * and the build kind.
 */
#include "shell/app_rules.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace velmio::shell {

// The token is compared before the kind is read, so a message without it learns nothing about
// which kinds exist.
Checked<PageMessage> read_message(const Json& message, std::string_view token) {
  if (!message.is_object()) return refusal(kRefused);
  const auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token) {
    return refusal(kRefused);
  }
  const auto kind = message.find("kind");
  // A missing or non-text kind becomes "", which matches no branch and ends in the refusal before
  // the invoke is built. The view points into `message`, which outlives it.
  const std::string_view kind_text =
      kind != message.end() && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>()) : "";
  if (kind_text == "emit") {
    const Json label = message.value("label", Json());
    const Json event = message.value("event", Json());
    if (!label.is_string() || !event.is_string()) return refusal("emitTo needs a window label and an event name.");
    return EmitMessage{label.get<std::string>(), event.get<std::string>(), message.value("payload", Json())};
  }
  if (kind_text == "part") {
    // Accepts both of the JSON library's integer forms, unsigned and signed, if not negative: 3
    // passes, while -1, 3.0 and "3" give nullopt.
    const auto whole = [&](const char* key) -> std::optional<std::uint64_t> {
      const Json value = message.value(key, Json());
      if (value.is_number_unsigned()) return value.get<std::uint64_t>();
      if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
      return std::nullopt;
    };
    const auto id = whole("id");
    const auto part = whole("part");
    const auto chunk = whole("chunk");
    if (!id || !part || !chunk) return refusal(kRefused);
    return PartMessage{*id, static_cast<std::size_t>(*part), static_cast<std::size_t>(*chunk)};
  }
  const Json cmd = message.value("cmd", Json());
  if (kind_text != "invoke" || !cmd.is_string()) return refusal(kRefused);
  // Absent args become an empty object; args of another type pass here and are refused by
  // command_for.
  return InvokeMessage{cmd.get<std::string>(), message.value("args", Json::object())};
}

void take_large_texts(Json& answer, const std::string& marker, std::vector<std::string>& parts, std::size_t min_bytes) {
  if (answer.is_string()) {
    auto& text = answer.get_ref<std::string&>();
    if (text.size() < min_bytes || !utf8::is_valid(text)) return;
    // `text` refers into `answer`, so it must be moved out before `answer` is overwritten. The
    // index is taken after the push: with two parts already held, the marker's value is 2.
    parts.push_back(std::move(text));
    answer = Json{{marker, parts.size() - 1}};
    return;
  }
  if (answer.is_array() || answer.is_object()) {
    for (auto& value : answer) take_large_texts(value, marker, parts, min_bytes);
  }
}

// With chunk_bytes 2, the three bytes of "aé" end at 1 and 3: the cut at 2 would fall inside "é",
// so it steps back to 1.
std::vector<std::size_t> chunk_ends(std::string_view text, std::size_t chunk_bytes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  const auto inside = [&](std::size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + std::max<std::size_t>(chunk_bytes, 1));
    // Back to the start of the character the cut falls in (continuation bytes are 10xxxxxx); a
    // chunk smaller than that character takes all of it.
    while (end > at && inside(end)) --end;
    // Without this step a character longer than the chunk would leave `end` at `at` and the loop
    // would never advance.
    if (end == at) {
      end = at + 1;
      while (inside(end)) ++end;
    }
    ends.push_back(end);
    at = end;
  }
  return ends;
}

bool gpu_drawing(std::span<const std::string> dri_nodes, bool nvidia) {
  if (nvidia) return true;
  return std::any_of(dri_nodes.begin(), dri_nodes.end(), [](const std::string& name) {
    // "renderD" is 7 characters, so a digit or other text must follow it; "card0" does not count.
    return name.size() > 7 && name.starts_with("renderD");
  });
}

bool gpu_drawing_here() {
  std::vector<std::string> nodes;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable /dev/dri from throwing: the loop ends
  // and the names read so far are judged.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    nodes.push_back(it->path().filename().string());
  }
  return gpu_drawing(nodes, std::filesystem::exists("/dev/nvidia0", ec));
}

void choose_painter(bool gpu_drawing) {
  // A variable that is set but empty also counts as set.
  if (gpu_drawing || std::getenv(kCpuPaintingVariable) != nullptr) return;
  ::setenv(kCpuPaintingVariable, "1", /*overwrite=*/0);
}

Checked<const ShellCommandRow*> command_for(std::span<const ShellCommandRow> table, const InvokeMessage& message,
                                            bool test_build) {
  // The binary search relies on the table's order and yields the first name not below the key, so
  // equality is still checked after it. A test-only row is refused with the same text as an
  // unknown name.
  const auto it = std::lower_bound(table.begin(), table.end(), std::string_view(message.cmd),
                                   [](const ShellCommandRow& row, std::string_view key) { return row.name < key; });
  if (it == table.end() || it->name != message.cmd || (it->test_only && !test_build)) {
    return refusal("Unknown shell command: " + message.cmd);
  }
  if (!message.args.is_object()) return refusal("The command " + message.cmd + " takes an object of arguments.");
  return &*it;
}

namespace {

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::Bool: return "a bool";
    case ArgType::Integer: return "an integer";
  }
  return "";
}

bool fits(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::Text: return value.is_string();
    case ArgType::Bool: return value.is_boolean();
    case ArgType::Integer: return value.is_number_integer();
  }
  return false;
}

}  // namespace

// A nullptr result is a success meaning "not given", distinct from a refusal. Otherwise the
// pointer leads into `args` and is valid only while that is unchanged.
Checked<const Json*> check_arg(const Json& args, std::string_view command, std::string_view key, ArgType type,
                               bool optional) {
  const auto it = args.find(key);
  if (optional && (it == args.end() || it->is_null())) return nullptr;
  if (it == args.end() || !fits(*it, type)) {
    return refusal("The command " + std::string(command) + " needs " + std::string(key) + " as " +
                   std::string(type_name(type)) + ".");
  }
  return &*it;
}

Checked<std::string> text_arg(const Json& args, std::string_view command, std::string_view key) {
  // The lambda runs only on success, and `optional` is left false, so `v` is never null here.
  return check_arg(args, command, key, ArgType::Text).map([](const Json* v) { return v->get<std::string>(); });
}

Checked<bool> bool_arg(const Json& args, std::string_view command, std::string_view key) {
  return check_arg(args, command, key, ArgType::Bool).map([](const Json* v) { return v->get<bool>(); });
}

Checked<std::int64_t> integer_arg(const Json& args, std::string_view command, std::string_view key) {
  return check_arg(args, command, key, ArgType::Integer).map([](const Json* v) { return v->get<std::int64_t>(); });
}

bool prefers_dark(std::string_view theme, std::uint32_t portal_scheme) {
  // "light" wins over the portal; any other text, even an empty one, follows it, so scheme 1 gives
  // dark and 2 does not.
  return theme == "dark" || (theme != "light" && portal_scheme == 1);
}

namespace {

class LoopbackResolver final : public net::Resolver {
 public:
  net::Io<std::vector<net::SocketAddress>> resolve(std::string_view, std::uint16_t port, net::Clock::time_point) override {
    return std::vector<net::SocketAddress>{{net::IpAddress::v4_of(127, 0, 0, 1), port}};
  }
};

}  // namespace

images::Guard picture_guard(Kind kind) {
  if (kind != Kind::Test) return {};
  // The guard keeps only a pointer to the resolver, so the resolver is static to outlive every
  // guard returned.
  static LoopbackResolver loopback;
  images::Guard guard;
  guard.resolver = &loopback;
  guard.is_private = [](const net::IpAddress& ip) {
    return ip != net::IpAddress::v4_of(127, 0, 0, 1) && net::private_address(ip);
  };
  return guard;
}

}  // namespace velmio::shell
