// Fuzz target for the chat's reading of a model's reply, and of the ChatArg record the front end
// sends: any text either gives nothing or an answer that is trimmed and not empty, points with
// trimmed texts that are not empty, and suggestions likewise; a reply read once reads the same
// from its own JSON form. The same bytes as an argument record read or are refused, never worse,
// and the first 16 bytes as a time and a zone offset write a date line of one of the two forms.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ask/chat.h"
#include "ask/commands.h"
#include "assist/dates.h"
#include "base/text.h"
#include "require.h"

namespace {

using nlohmann::json;

bool trimmed_and_filled(std::string_view s) { return !s.empty() && velmio::text::trim(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reply = velmio::assist::read_chat_reply(text);
  if (reply) {
    require(trimmed_and_filled(reply->answer));
    json points = json::array();
    for (const auto& p : reply->points) {
      require(trimmed_and_filled(p.text));
      points.push_back(json{{"text", p.text}, {"ids", p.ids}});
    }
    for (const auto& s : reply->suggestions) require(trimmed_and_filled(s));
    // What a JSON reply gave, written back as JSON, reads the same (a plain-text reply is the
    // whole text, which may hold anything).
    if (!reply->points.empty() || !reply->key_ids.empty() || !reply->suggestions.empty()) {
      const json again{{"answer", reply->answer}, {"points", points}, {"key_ids", reply->key_ids},
                       {"suggestions", reply->suggestions}};
      const auto reread = velmio::assist::read_chat_reply(again.dump(-1, ' ', false, json::error_handler_t::replace));
      require(reread.has_value() && reread->points.size() == reply->points.size() &&
              reread->key_ids == reply->key_ids);
    }
  }

  (void)velmio::rd::from_text<velmio::ChatArg>(text);

  if (size >= 16) {
    std::int64_t when = 0;
    std::int64_t offset = 0;
    std::memcpy(&when, data, 8);
    std::memcpy(&offset, data + 8, 8);
    const std::string line = velmio::assist::when_text(when, velmio::question::Zone::fixed(offset % 86'400));
    require(line.size() == 26 || line.size() == 27 || line == velmio::assist::day_text(when));
  }
  return 0;
}
