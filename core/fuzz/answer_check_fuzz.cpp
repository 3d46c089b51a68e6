// Fuzz target for the check of a model's answer against its sources: any reply and any source
// texts check without a crash, and the result keeps its rules: no two removed items of one plain
// form, at most three suggestions, every point's ids among the sources given, not found whenever
// nothing survived, and only well-formed UTF-8 out of well-formed text in.
//
// The input: pieces split at NUL bytes. The first is the reply: read as JSON when it is JSON, else
// taken as the "answer" of a reply whose "facts", "points" and "suggestions" are made of the same
// text. The rest are the sources, numbered 1, 2, ... with every third one's id repeated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ask/check.h"
#include "base/text.h"
#include "base/utf8.h"
#include "require.h"

namespace {

using nlohmann::json;

std::vector<std::string_view> pieces_of(std::string_view input) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = input.find('\0'); at != std::string_view::npos; at = input.find('\0', start)) {
    out.push_back(input.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(input.substr(start));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> pieces = pieces_of(input);

  json reply = json::parse(pieces[0], nullptr, false);
  if (reply.is_discarded()) {
    const std::string text = velmio::utf8::repaired(pieces[0]);
    reply = json{{"answer", text},
                 {"facts", json::array({{{"text", text}, {"source", 1}}, {{"text", std::string(velmio::text::first_chars(text, velmio::text::char_count(text) / 2))}}})},
                 {"points", json::array({{{"text", text}, {"ids", {1, 2, -3}}}, {{"text", text}}})},
                 {"suggestions", json::array({text, text, text, text, 5})}};
  }
  std::vector<velmio::ask::Source> sources;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i % 3 == 0 ? i - 1 : i);
    sources.emplace_back(id, std::string(pieces[i]));
  }

  const velmio::ask::Checked c = velmio::ask::check_answer(reply, sources);

  std::vector<std::string> plains;
  for (const std::string& item : c.removed) {
    std::string plain = velmio::ask::plainly(item);
    require(std::find(plains.begin(), plains.end(), plain) == plains.end());
    plains.push_back(std::move(plain));
  }
  require(c.suggestions.size() <= velmio::ask::kMaxSuggestions);
  for (const auto& point : c.points) {
    require(!point.text.empty());
    for (std::int64_t id : point.ids) {
      require(std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.first == id; }));
    }
  }
  if (c.answer.empty() && c.points.empty()) require(c.not_found);
  // JSON text is well-formed UTF-8, so everything taken out of it is.
  require(velmio::utf8::is_valid(c.answer));
  for (const std::string& item : c.removed) require(velmio::utf8::is_valid(item));
  return 0;
}
