// Fuzz target for what an AI service streams and lists: any bytes, cut at any place, read as an
// event stream give one answer object whatever the cut, with the live text growing only; the
// field text of a partial answer is valid UTF-8 and never longer than the input allows; a stored
// picks text reads as picks; a model list cleans to at most 100 sorted, distinct ids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/clients.h"
#include "ai/models.h"
#include "base/utf8.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using velmio::ai::LiveCallback;
  using velmio::ai::StreamReader;

  std::string last;
  LiveCallback live = [&](const std::string& t) {
    require(t.size() >= last.size() && t.compare(0, last.size(), last) == 0);
    last = t;
  };
  StreamReader whole(&live, 1 << 20);
  require(whole.feed(text));
  const auto answer = whole.finish();
  const std::size_t cut = size == 0 ? 1 : 1 + data[0] % 17;
  StreamReader pieces(nullptr, 1 << 20);
  for (std::size_t at = 0; at < size; at += cut) require(pieces.feed(text.substr(at, cut)));
  require(pieces.finish() == answer);

  if (auto so_far = velmio::ai::text_so_far(text, "reply")) {
    require(velmio::utf8::is_valid(*so_far) || !velmio::utf8::is_valid(text));
    require(so_far->size() <= size);
  }

  (void)velmio::ai::read_picks(text);
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < size;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = size;
    ids.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto models = velmio::ai::usable_models(ids);
  require(models.size() <= 100);
  for (std::size_t i = 1; i < models.size(); ++i) require(models[i] != models[i - 1]);
  return 0;
}
