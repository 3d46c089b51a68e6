// Fuzz target for what an AI program writes: any bytes, cut at any place, read as its standard
// output keep the same lines and give the same live texts whatever the cut, each live text
// growing only; the kept text is valid UTF-8 ending in a line end; any text classifies as one of
// the three AI errors, and any JSON value makes an exchange-log line that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/errors.h"
#include "base/utf8.h"
#include "plans/plans.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using velmio::plans::OutputLines;

  std::vector<std::string> seen;
  const velmio::ai::LiveCallback live = [&](const std::string& t) {
    require(seen.empty() || (t.size() >= seen.back().size() && t.compare(0, seen.back().size(), seen.back()) == 0));
    seen.push_back(t);
  };
  OutputLines whole(live);
  whole.feed(text);
  whole.finish();
  require(velmio::utf8::is_valid(whole.text()));
  require(whole.text().empty() || whole.text().back() == '\n');

  std::vector<std::string> seen_in_pieces;
  const velmio::ai::LiveCallback live_pieces = [&](const std::string& t) { seen_in_pieces.push_back(t); };
  OutputLines pieces(live_pieces);
  const std::size_t cut = size == 0 ? 1 : 1 + data[0] % 13;
  for (std::size_t at = 0; at < size; at += cut) pieces.feed(text.substr(at, cut));
  pieces.finish();
  require(pieces.text() == whole.text());
  require(seen_in_pieces == seen);

  const velmio::CoreError e = velmio::plans::limit_or_failure(size % 2 == 0, text);
  require(e.code() == velmio::ai::kKey || e.code() == velmio::ai::kLimit || e.code() == velmio::ai::kFailed);

  const velmio::Json doc = velmio::Json::parse(text, nullptr, false);
  const std::string line = velmio::plans::log_line(text, text, {}, doc.is_discarded() ? velmio::Json() : doc);
  require(velmio::Json::accept(line));
  return 0;
}
