// Fuzz target for the MCP server's reading of what an AI app sends: any bytes, fed in pieces of a
// size the first byte picks, are split into lines exactly where the line feeds are (a carriage
// return before one dropped, an over-long line stopping the reading), and each line is answered
// as the server answers it: nothing, or one compact line with members in byte order that is a
// JSON-RPC reply to that request's id. "initialize" keeps the client's name when it is a string.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "mcp/lines.h"
#include "mcp/wire.h"
#include "require.h"

namespace {

using Json = nlohmann::json;

// Short, so the fuzzer reaches the limit.
constexpr std::size_t kLongest = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The lines a plain split gives, up to the first that passes the limit.
  std::vector<std::string> expected;
  bool cut_short = false;
  for (std::size_t start = 0;;) {
    const std::size_t lf = input.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? input.size() : lf;
    if (end - start > kLongest) {
      cut_short = true;
      break;
    }
    if (lf == std::string_view::npos) break;
    std::string_view line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    expected.emplace_back(line);
    start = lf + 1;
  }

  const velmio::mcp::Methods methods{
      [] { return Json::array({Json{{"name", "list_inboxes"}}}); },
      [](std::string_view client, const Json& params) { return Json{{"client", client}, {"params", params}}; }};
  std::string client;
  std::vector<std::string> seen;
  const velmio::mcp::LineSplitter::OnLine on_line = [&](std::string_view line) {
    seen.emplace_back(line);
    if (!velmio::utf8::is_valid(line)) return true;
    const auto reply = velmio::mcp::answer_line(methods, line, client);
    if (!reply) return true;
    require(!reply->empty() && reply->back() == '\n' && std::count(reply->begin(), reply->end(), '\n') == 1);
    const Json request = Json::parse(line, nullptr, false);
    require(request.is_object() && request.contains("id"));
    const Json answer = Json::parse(*reply, nullptr, false);
    require(answer.is_object() && answer.value("jsonrpc", "") == "2.0" && answer["id"] == request["id"]);
    require(answer.contains("result") != answer.contains("error"));
    // Compact, members in byte order: written again, the reply is the same bytes.
    require(answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n" == *reply);
    if (request.value("method", Json()) == "initialize") {
      const Json params = request.value("params", Json());
      const Json info = params.is_object() ? params.value("clientInfo", Json()) : Json();
      const Json name = info.is_object() ? info.value("name", Json()) : Json();
      require(client == (name.is_string() ? name.get<std::string>() : std::string()));
    }
    return true;
  };

  velmio::mcp::LineSplitter lines(kLongest);
  bool going = true;
  for (std::size_t at = 0; going && at < input.size(); at += piece) going = lines.feed(input.substr(at, piece), on_line);
  require(going == !cut_short);
  require(seen == expected);
  return 0;
}
