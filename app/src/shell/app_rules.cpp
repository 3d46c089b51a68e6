#include "shell/app_rules.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace velmio::shell {

Checked<PageMessage> read_message(const Json& message, std::string_view token) {
  if (!message.is_object()) return refusal(kRefused);
  const auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token) {
    return refusal(kRefused);
  }
  const auto kind = message.find("kind");
  const std::string_view kind_text =
      kind != message.end() && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>()) : "";
  if (kind_text == "emit") {
    const Json label = message.value("label", Json());
    const Json event = message.value("event", Json());
    if (!label.is_string() || !event.is_string()) return refusal("emitTo needs a window label and an event name.");
    return EmitMessage{label.get<std::string>(), event.get<std::string>(), message.value("payload", Json())};
  }
  const Json cmd = message.value("cmd", Json());
  if (kind_text != "invoke" || !cmd.is_string()) return refusal(kRefused);
  return InvokeMessage{cmd.get<std::string>(), message.value("args", Json::object())};
}

bool gpu_drawing(std::span<const std::string> dri_nodes, bool nvidia) {
  if (nvidia) return true;
  return std::any_of(dri_nodes.begin(), dri_nodes.end(), [](const std::string& name) {
    return name.size() > 7 && name.starts_with("renderD");
  });
}

bool gpu_drawing_here() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    nodes.push_back(it->path().filename().string());
  }
  return gpu_drawing(nodes, std::filesystem::exists("/dev/nvidia0", ec));
}

Checked<const ShellCommandRow*> command_for(std::span<const ShellCommandRow> table, const InvokeMessage& message,
                                            bool test_build) {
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
  return check_arg(args, command, key, ArgType::Text).map([](const Json* v) { return v->get<std::string>(); });
}

Checked<bool> bool_arg(const Json& args, std::string_view command, std::string_view key) {
  return check_arg(args, command, key, ArgType::Bool).map([](const Json* v) { return v->get<bool>(); });
}

Checked<std::int64_t> integer_arg(const Json& args, std::string_view command, std::string_view key) {
  return check_arg(args, command, key, ArgType::Integer).map([](const Json* v) { return v->get<std::int64_t>(); });
}

bool prefers_dark(std::string_view theme, std::uint32_t portal_scheme) {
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
  static LoopbackResolver loopback;
  images::Guard guard;
  guard.resolver = &loopback;
  guard.is_private = [](const net::IpAddress& ip) {
    return ip != net::IpAddress::v4_of(127, 0, 0, 1) && net::private_address(ip);
  };
  return guard;
}

}  // namespace velmio::shell
