// Fuzz target for the IMAP response reader: arbitrary server bytes, fed in pieces whose sizes the
// input itself chooses, must never crash, hang or grow past the reader's limits; and feeding the
// same bytes whole must give the same responses (the reader resumes at any byte).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "imap/wire.h"

using velmio::imap::ImapLimits;
using velmio::imap::ImapReader;
using velmio::imap::ImapResponse;
using velmio::imap::NeedMore;
using velmio::imap::ParseError;

namespace {
// Small limits so the fuzzer reaches the limit paths quickly.
constexpr ImapLimits kLimits{.max_line_bytes = 4096, .max_literal_bytes = 8192, .max_list_depth = 8};

std::vector<ImapResponse> drain(ImapReader& r, bool& failed) {
  std::vector<ImapResponse> out;
  while (true) {
    auto n = r.next();
    if (std::holds_alternative<NeedMore>(n)) return out;
    if (std::holds_alternative<ParseError>(n)) {
      failed = true;
      return out;
    }
    (void)velmio::imap::describe(std::get<ImapResponse>(n));
    out.push_back(std::move(std::get<ImapResponse>(n)));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size for the incremental run.
  std::size_t piece = 1 + data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  ImapReader whole(kLimits);
  whole.feed(bytes);
  bool whole_failed = false;
  auto a = drain(whole, whole_failed);

  ImapReader pieces(kLimits);
  bool pieces_failed = false;
  std::vector<ImapResponse> b;
  for (std::size_t i = 0; i < bytes.size() && !pieces_failed; i += piece) {
    pieces.feed(bytes.substr(i, piece));
    auto got = drain(pieces, pieces_failed);
    for (auto& g : got) b.push_back(std::move(g));
  }
  if (a != b || whole_failed != pieces_failed) __builtin_trap();

  // The modified UTF-7 decoder takes whatever a LIST gave.
  (void)velmio::imap::mutf7::decode(bytes.substr(0, 512));
  return 0;
}
