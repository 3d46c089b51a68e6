// Fuzz target for the reader of SMTP replies: whatever a server sends, what the reader keeps stays
// within its limits, and it reads the same whether the bytes come whole or one at a time.
//
// The input's lines starting with ">" are commands going out (the verb is what counts); every other
// byte is reply text from the server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "smtp/reply.h"
#include "require.h"

namespace {
// The exchange as alternating steps: (true, command line) or (false, reply bytes).
std::vector<std::pair<bool, std::string_view>> steps_of(std::string_view text) {
  std::vector<std::pair<bool, std::string_view>> steps;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t take = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(0, take);
    if (line.front() == '>') {
      steps.emplace_back(true, line.substr(1));
    } else if (!steps.empty() && !steps.back().first) {
      steps.back().second = std::string_view(steps.back().second.data(), steps.back().second.size() + take);
    } else {
      steps.emplace_back(false, line);
    }
    text.remove_prefix(take);
  }
  return steps;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmio::smtp;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto steps = steps_of(text);
  const ReplyLimits limits{64, 4};

  ReplyReader whole(limits);
  ReplyReader bytes(limits);
  for (const auto& [command, part] : steps) {
    if (command) {
      whole.sent(part);
      bytes.sent(part);
      continue;
    }
    whole.feed(part);
    for (char c : part) bytes.feed(std::string_view(&c, 1));
  }
  require(whole.smtputf8() == bytes.smtputf8());
  require(whole.refusal() == bytes.refusal());
  require(whole.noop_sent() == bytes.noop_sent());
  // Kept lines, each kept to its limit, joined by one space.
  require(whole.refusal().size() <= limits.max_lines * (limits.max_line_bytes + 1));
  return 0;
}
