// Charset conversion with converters kept open per thread.
//
// Design note. A converter is taken from the thread's list, reset to its initial state, used and
// left open; nothing is shared between threads, so no lock is needed and the parser may run on
// several workers at once. A reset does not make every converter as good as new: those that read
// a byte-order mark (UTF-16, UTF-32 and their aliases) settle the byte order on their first input
// and keep it through a reset. Whether a charset's converter is one of those is tried once, when it
// is opened, by converting the same bytes on it after other bytes and on a fresh one; such a
// charset gets a fresh converter for every conversion, and the one in the list only keeps its
// module loaded.
#include "parse/charset.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "parse/parse.h"

namespace velmio::parse {

namespace {

iconv_t no_converter() { return reinterpret_cast<iconv_t>(-1); }

bool is_utf8_name(std::string_view charset) {
  const std::string c = ascii::lower(charset);
  return c == "utf-8" || c == "utf8" || c == "us-ascii" || c == "ascii";
}

iconv_t open_converter(std::string_view charset) { return g_mime_iconv_open("UTF-8", std::string(charset).c_str()); }

// One conversion on `cd` from its initial state, leaving it in that state again.
std::string convert(iconv_t cd, std::string_view bytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(bytes.size() * 2);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is not written
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    const int err = errno;
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    // EILSEQ: a byte the charset does not define; EINVAL: a sequence cut off at the end.
    out += "\xEF\xBF\xBD";
    if (err != EILSEQ) break;
    ++in;
    --in_left;
  }
  // Return stateful charsets (ISO-2022-JP) to their initial state.
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<std::size_t>(o - buf));
  return out;
}

// Whether `cd`, once used, converts as a fresh converter of `charset` would. Tried on units of
// one, two and four bytes, without a byte-order mark and led by a mark of either order of UTF-16
// and of UTF-32, each converted after each: a converter that keeps its first input's byte order
// reads some of them otherwise.
bool reusable(std::string_view charset, iconv_t cd) {
  static constexpr std::string_view kInputs[] = {{"A\0\0\0", 4}, {"\xFE\xFF\0A", 4}, {"\xFF\xFE" "A\0", 4},
                                                  {"\0\0\xFE\xFF\0\0\0A", 8}, {"\xFF\xFE\0\0A\0\0\0", 8}};
  std::vector<std::string> fresh;
  for (std::string_view in : kInputs) {
    const iconv_t once = open_converter(charset);
    if (once == no_converter()) return false;
    fresh.push_back(convert(once, in));
    g_mime_iconv_close(once);
  }
  for (std::string_view before : kInputs) {
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      convert(cd, before);
      if (convert(cd, kInputs[i]) != fresh[i]) return false;
    }
  }
  return true;
}

struct Converter {
  std::string charset;  // as the mail names it
  iconv_t cd;
  bool reusable;
};

// The converters of one thread, least recently used first.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (const Converter& c : open_) g_mime_iconv_close(c.cd);
  }

  // The converter for `charset`, opened when the thread has none; null for a charset with no
  // converter. Valid until the next call.
  const Converter* get(std::string_view charset) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].charset != charset) continue;
      if (i + 1 != open_.size()) {
        Converter c = std::move(open_[i]);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        open_.push_back(std::move(c));
      }
      return &open_.back();
    }
    const iconv_t cd = open_converter(charset);
    if (cd == no_converter()) return nullptr;
    if (open_.size() >= kConvertersPerThread) {
      g_mime_iconv_close(open_.front().cd);
      open_.erase(open_.begin());
    }
    open_.push_back(Converter{std::string(charset), cd, reusable(charset, cd)});
    return &open_.back();
  }

 private:
  std::vector<Converter> open_;
};

Converters& thread_converters() {
  thread_local Converters converters;
  return converters;
}

}  // namespace

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  if (charset.empty() || is_utf8_name(charset)) return valid_utf8(bytes);
  init_gmime();
  const Converter* c = thread_converters().get(charset);
  if (!c) return valid_utf8(bytes);
  std::string out;
  if (c->reusable) {
    out = convert(c->cd, bytes);
  } else {
    const iconv_t cd = open_converter(charset);
    if (cd == no_converter()) return valid_utf8(bytes);
    out = convert(cd, bytes);
    g_mime_iconv_close(cd);
  }
  // Converters write well-formed UTF-8 in practice; valid_utf8 would only copy it.
  return utf8::is_valid(out) ? out : valid_utf8(out);
}

void hold_header_charsets(std::string_view header) {
  // A header naming many charsets keeps only the first few loaded: enough for real mail, and a
  // hostile one cannot make this open more than a few converters per message.
  constexpr std::size_t kHeld = 4;
  init_gmime();
  Converters& open = thread_converters();
  open.get("iso-8859-1");
  std::vector<std::string_view> held;
  for (std::size_t at = header.find("=?"); at != std::string_view::npos && held.size() < kHeld;
       at = header.find("=?", at + 2)) {
    const std::size_t end = header.find('?', at + 2);
    if (end == std::string_view::npos) break;
    // RFC 2231 lets a language follow the charset ("=?utf-8*en?q?...").
    std::string_view charset = header.substr(at + 2, end - at - 2);
    charset = charset.substr(0, charset.find('*'));
    if (charset.empty() || charset.size() > 40 || is_utf8_name(charset)) continue;
    if (std::find(held.begin(), held.end(), charset) != held.end()) continue;
    held.emplace_back(charset);
    open.get(charset);
  }
}

}  // namespace velmio::parse
