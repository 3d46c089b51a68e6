// The memory the reader sets aside for a literal: room for the announced size up front saves
// growing a body piece by piece, but a peer can announce up to the literal limit and send
// nothing, so what is set aside before bytes arrive stays small. Measured as the largest single
// allocation, counted by replacing the global allocation functions in this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "imap/wire_reader.h"

// The replacements below pair malloc with free themselves; the compiler, seeing both inlined into
// gtest's code, takes them for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
  std::size_t seen = g_largest.load();
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmio::imap {
namespace {

// Feeds `bytes` in pieces of `piece` bytes and returns the responses read.
std::vector<ImapResponse> read(ImapReader& r, const std::string& bytes, std::size_t piece) {
  std::vector<ImapResponse> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    r.feed(std::string_view(bytes).substr(at, piece));
    while (true) {
      auto n = r.next();
      EXPECT_FALSE(std::holds_alternative<ParseError>(n));
      if (!std::holds_alternative<ImapResponse>(n)) break;
      out.push_back(std::move(std::get<ImapResponse>(n)));
    }
  }
  return out;
}

TEST(ImapReaderMemory, AnnouncedLiteralReservesOnlyWhatArrives) {
  ImapReader r(ImapLimits{.max_literal_bytes = 1u << 30});
  const std::string head = "* 1 FETCH (BODY[] {1000000000}\r\n";
  g_largest = 0;
  EXPECT_TRUE(read(r, head + std::string(100, 'x'), 1 << 16).empty());
  EXPECT_LE(g_largest.load(), std::size_t{2} << 20);
  // Three MiB arrive: what is set aside follows them, not the announcement.
  EXPECT_TRUE(read(r, std::string(3u << 20, 'y'), 1 << 16).empty());
  EXPECT_LE(g_largest.load(), std::size_t{8} << 20);
}

TEST(ImapReaderMemory, LiteralGrowsToItsAnnouncedSizeAndNoFurther) {
  for (const std::size_t size : {std::size_t{5000}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(size);
    std::string body(size, 'b');
    body[size / 2] = '\r';
    body[size - 1] = '\n';
    const std::string bytes = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(size) + "}\r\n" + body + ")\r\n";
    ImapReader r;
    g_largest = 0;
    const auto responses = read(r, bytes, 16384);
    // The largest block is the literal's own (its bytes and the terminating NUL).
    EXPECT_LE(g_largest.load(), std::max<std::size_t>(size + 1, 16384 * 2));
    ASSERT_EQ(responses.size(), 1u);
    const auto* fetch = std::get_if<FetchResponse>(&responses[0]);
    ASSERT_TRUE(fetch);
    ASSERT_EQ(fetch->sections.size(), 1u);
    EXPECT_EQ(fetch->sections[0].data, body);
  }
}

}  // namespace
}  // namespace velmio::imap
