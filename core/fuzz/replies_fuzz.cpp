// Fuzz target for what a model answers to a written reply: any bytes as a whole reply answer
// (read or refused, its standard-error line silenced here), as the three parts of a small reply
// (tidied: no emoji left, no run of spaces, nothing blank at either end), as a note (its items hold
// a digit and none of the characters that split or end them, and an empty reply misses them all)
// and as a reply's text streamed in pieces (the pieces are whole characters of it, in order); and
// as a short-reply answer, which either fails with "ai_failed" or keeps one to three trimmed,
// distinct replies of at most 120 characters with nothing link-like in them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "assist/short_replies.h"
#include "assist/small_reply.h"
#include "assist/written_reply.h"
#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "require.h"

namespace {

bool is_emoji(char32_t c) {
  return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x200D || c == 0xFE0F;
}

void require_tidy(std::string_view s) {
  require(s.find("  ") == std::string_view::npos);
  require(velmio::text::trim(s).size() == s.size());
  require(!velmio::utf8::any_char(s, is_emoji));
  require(velmio::utf8::is_valid(s));
}

}  // namespace

using namespace velmio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // reply_of writes a line for every unreadable answer; the sanitizers write to the descriptor.
  static const bool quiet = (std::cerr.rdbuf(nullptr), true);
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)assist::reply_of(input);

  if (auto shorts = assist::short_replies_of(input); shorts) {
    require(!shorts->empty() && shorts->size() <= assist::kShortReplyLimits.replies);
    for (std::size_t i = 0; i < shorts->size(); ++i) {
      const std::string& r = (*shorts)[i];
      require(!r.empty() && text::trim(r).size() == r.size());
      require(text::char_count(r) <= assist::kShortReplyLimits.reply_chars && !assist::links(r));
      for (std::size_t j = 0; j < i; ++j) require(ascii::lower(r) != ascii::lower((*shorts)[j]));
    }
  } else {
    require(shorts.error().code() == "ai_failed");
  }
  (void)assist::links(input);

  if (auto reply = assist::parts_of_small_reply(input); reply) require_tidy(*reply);
  require_tidy(assist::tidy_small_reply(input));

  const auto items = assist::must_haves(input);
  for (const std::string& item : items) {
    require(item.find_first_of(" ,;()") == std::string::npos);
    require(item.find_first_of("0123456789") != std::string::npos);
    require(std::string_view(".!?:\"'").find(item.front()) == std::string_view::npos);
    require(std::string_view(".!?:\"'").find(item.back()) == std::string_view::npos);
  }
  require(assist::missing_from(input, "") == items);

  const std::size_t cut = size == 0 ? 1 : 1 + data[0] % 7;
  std::size_t sent = 0;
  std::string joined;
  for (std::size_t end = 0; end < size + cut; end += cut) {
    if (const auto piece = assist::live_piece(input.substr(0, std::min(end, size)), sent)) {
      require(!piece->empty());
      require(velmio::utf8::is_valid(*piece) || !velmio::utf8::is_valid(input));
      joined += *piece;
    }
  }
  require(input.substr(0, joined.size()) == joined);
  if (velmio::utf8::is_valid(input)) require(joined == input);
  return 0;
}
