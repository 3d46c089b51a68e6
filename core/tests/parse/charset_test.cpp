// Charset conversion with converters kept open per thread: every result must be the one a fresh
// converter gives, whatever the thread converted before (the same charset, others, invalid or
// cut-off bytes, more charsets than the thread keeps open).
#include "parse/charset.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parse/parse.h"

namespace velmio::parse {
namespace {

// The reference: a converter opened for this conversion alone and closed after it.
std::string fresh_to_utf8(std::string_view bytes, const std::string& charset) {
  init_gmime();
  const iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return valid_utf8(bytes);
  std::string out;
  char buf[256];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    const int err = errno;
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (err != EILSEQ) break;
    ++in;
    --in_left;
  }
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<std::size_t>(o - buf));
  g_mime_iconv_close(cd);
  return valid_utf8(out);
}

std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

TEST(Charset, ResultsDoNotDependOnEarlierConversions) {
  struct Step {
    const char* charset;
    std::string in;
    std::string want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // converted in order on one thread
  };
  const Case cases[] = {
      {"the same charset twice", {{"iso-8859-1", "caf\xE9", "café"}, {"ISO-8859-1", "na\xEFve", "naïve"}, {"iso-8859-1", "caf\xE9", "café"}}},
      {"alternating charsets",
       {{"iso-8859-1", "\xE9t\xE9", "été"}, {"windows-1251", "\xC4\xE0", "Да"}, {"iso-8859-1", "\xE9t\xE9", "été"},
        {"koi8-r", "\xC4\xC1", "да"}, {"windows-1251", "\xC4\xE0", "Да"}}},
      // Input that ends in the two-byte set: the next conversion must start in ASCII again.
      {"a shifted ending, then plain bytes in the same stateful charset",
       {{"iso-2022-jp", "\x1B$B$3$s", "こん"}, {"iso-2022-jp", "AB", "AB"}, {"ISO-2022-JP", "\x1B$B$3\x1B(BC", "こC"}}},
      {"an invalid sequence, then a valid one in the same charset",
       {{"iso-2022-jp", "\x1B$B\xFF$3", "\uFFFDこ"}, {"iso-2022-jp", "ok", "ok"},
        {"shift_jis", "\x82\xA0\x82", "あ\uFFFD"}, {"shift_jis", "\x82\xA0", "あ"},
        {"euc-kr", "\xB0", "\uFFFD"}, {"euc-kr", "\xB0\xA1", "가"}}},
      // These settle the byte order on their first input; a reused converter would keep it.
      {"byte-order marks of both orders in one charset",
       {{"utf-16", bytes("\xFF\xFE" "A\0", 4), "A"}, {"utf-16", bytes("\xFE\xFF\0B", 4), "B"},
        {"utf-16", bytes("C\0", 2), "C"}, {"utf-16", bytes("\xFE\xFF\0D", 4), "D"},
        {"utf-32", bytes("\0\0\xFE\xFF\0\0\0E", 8), "E"}, {"utf-32", bytes("F\0\0\0", 4), "F"},
        {"utf-32", bytes("\xFF\xFE\0\0G\0\0\0", 8), "G"}}},
      {"an unknown charset reads UTF-8",
       {{"x-no-such-charset", "caf\xC3\xA9 \xFF", "café \uFFFD"}, {"x-no-such-charset", "ok", "ok"}}},
      {"charsets that name UTF-8 take no converter", {{"UTF-8", "\xC3\xA9\xC3", "é\uFFFD"}, {"us-ascii", "a\xFF", "a\uFFFD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      EXPECT_EQ(to_utf8(s.in, s.charset), s.want);
      EXPECT_EQ(fresh_to_utf8(s.in, s.charset), s.want);  // the table itself is right
    }
  }
}

TEST(Charset, MoreCharsetsThanAThreadKeeps) {
  // Three times round more charsets than are kept open: every one is closed and opened again.
  const std::vector<std::string> charsets = {
      "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5",  "iso-8859-6",  "iso-8859-7",
      "iso-8859-8", "iso-8859-9", "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16",
      "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
      "windows-1256", "windows-1257", "windows-1258", "koi8-r", "koi8-u", "ibm866", "macintosh",
      "iso-2022-jp", "shift_jis", "euc-jp", "euc-kr", "gb2312", "gbk", "gb18030", "big5", "utf-16", "utf-7"};
  ASSERT_GT(charsets.size(), 2 * kConvertersPerThread);
  const std::string in = "A \xA4\xE9\xC1\xFF\x80\x1B$B$3 +AGE- \xB0\xA1\x82\xA0";
  for (int round = 0; round < 3; ++round)
    for (const auto& cs : charsets) EXPECT_EQ(to_utf8(in, cs), fresh_to_utf8(in, cs)) << cs << " round " << round;
}

TEST(Charset, EveryCharsetOfTheSystemAsIfFresh) {
  // Every name the C library converts from, each converter used after earlier input of several
  // kinds: plain, cut off, invalid, shifted, led by byte-order marks of either order.
  std::vector<std::string> names;
  if (FILE* p = popen("iconv -l 2>/dev/null", "r")) {
    std::string all;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
    pclose(p);
    std::string name;
    for (char ch : all) {
      if (ch == ',' || ch == '\n' || ch == ' ') {
        while (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) names.push_back(name);
        name.clear();
      } else {
        name += ch;
      }
    }
  }
  if (names.size() < 100) GTEST_SKIP() << "the C library lists no charsets (iconv -l)";
  const std::string inputs[] = {"AB",
                                bytes("\xFF\xFE" "A\0", 4),
                                bytes("\xFE\xFF\0A", 4),
                                bytes("\xFF\xFE\0\0A\0\0\0", 8),
                                bytes("\0\0\xFE\xFF\0\0\0A", 8),
                                "\x1B$B$3$s",
                                "+AGE",
                                "caf\xE9 \x80\x81\xFE\xFF\xC3"};
  for (const auto& name : names) {
    std::vector<std::string> want;
    for (const auto& in : inputs) want.push_back(fresh_to_utf8(in, name));
    for (const auto& before : inputs) {
      for (std::size_t i = 0; i < std::size(inputs); ++i) {
        to_utf8(before, name);
        EXPECT_EQ(to_utf8(inputs[i], name), want[i]) << name << ", input " << i;
      }
    }
  }
}

// Whether the charset module `file` (as "KOI8-R.so") is mapped into this process.
bool module_loaded(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/" + file) != std::string::npos;
}

// Parses headers whose encoded words name several legacy charsets, one message after another;
// exits 0 when the first was decoded and the modules of the charsets named are still loaded.
[[noreturn]] void parse_then_look() {
  const char* words[] = {"=?koi8-r?b?8NLJ18XU?=", "=?iso-2022-jp?b?GyRCJDMkcyRLJEEkTxsoQg==?=",
                         "=?windows-1251?q?=CF=F0=E8=E2=E5=F2?=", "=?big5?b?pKSk5Q==?=",
                         "=?euc-kr?b?x9GxuQ==?=", "=?iso-8859-7?q?=C1=E2?=", "=?shift_jis?b?g1qDYw==?="};
  std::string subjects;
  for (const char* word : words) {
    const std::string raw = std::string("From: a@example.org\r\nSubject: ") + word + "\r\n\r\nbody\r\n";
    subjects += parse_headers(raw).subject + "|";
  }
  const bool decoded = subjects.starts_with("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|");
  const bool loaded = module_loaded("KOI8-R.so") && module_loaded("ISO-2022-JP.so") && module_loaded("CP1251.so");
  std::exit(decoded && loaded ? 0 : 1);
}

// GMime opens and closes its own descriptor for every encoded word; the charsets a header names
// stay loaded between messages instead of being unloaded and loaded again for the next one. In a
// process of its own, so no earlier test's converters hold the modules.
TEST(HeaderCharsets, StayLoadedBetweenMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!module_loaded("libc.so.6")) GTEST_SKIP() << "no /proc/self/maps here";
  EXPECT_EXIT(parse_then_look(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmio::parse
