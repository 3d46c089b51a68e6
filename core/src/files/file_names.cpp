#include "files/file_names.h"

#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio::files {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters that show nothing themselves but change how a name reads: a right-to-left override
// can make "gpj.exe" look like "exe.jpg", a zero-width space can make two names look the same.
bool is_invisible(char32_t c) {
  switch (c) {
    case 0x200B: case 0x200C: case 0x200D: case 0x2060:  // zero-width space, non-joiner, joiner, word joiner
    case 0xFEFF:                                           // byte order mark (zero-width no-break space)
    case 0x200E: case 0x200F: case 0x061C:                 // left-to-right, right-to-left, Arabic letter marks
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);  // embeddings, overrides, isolates
  }
}

bool dropped(char32_t c) { return is_control(c) || c == ':' || c == '/' || c == '\\' || is_invisible(c); }

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(utf8::next_char(s, i));
  return out;
}

std::string text_of(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) utf8::append(out, chars[i]);
  return out;
}

// A cut made inside the name may end in white space; its start never does (trimmed before).
std::string trimmed_end(const std::string& s) { return std::string(text::trim(s)); }

}  // namespace

std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string safe_file_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::vector<char32_t> kept;
  for (char32_t c : chars_of(name))
    if (!dropped(c)) kept.push_back(c);
  std::size_t start = 0;
  while (start < kept.size() && (kept[start] == '.' || text::is_white_space(kept[start]))) ++start;
  std::size_t end = kept.size();
  while (end > start && text::is_white_space(kept[end - 1])) --end;
  kept = std::vector<char32_t>(kept.begin() + static_cast<std::ptrdiff_t>(start),
                               kept.begin() + static_cast<std::ptrdiff_t>(end));
  if (kept.empty()) return "attachment";
  if (kept.size() <= kMaxFileNameChars) return text_of(kept, 0, kept.size());

  // Too long: the stem gives way, so the kind of file stays what it was.
  const std::string whole = text_of(kept, 0, kept.size());
  const std::vector<char32_t> extension = chars_of(std::string_view(whole).substr(extension_start(whole)));
  if (extension.empty() || extension.size() >= kMaxFileNameChars)
    return trimmed_end(text_of(kept, 0, kMaxFileNameChars));
  const std::size_t stem_chars = kMaxFileNameChars - extension.size();
  return trimmed_end(text_of(kept, 0, stem_chars)) + text_of(extension, 0, extension.size());
}

std::string fit_file_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  // The longest prefix of `text` within `bytes` that ends at a character boundary.
  auto cut = [](std::string_view text, std::size_t bytes) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t next = i;
      (void)utf8::next_char(text, next);
      if (next > bytes) break;
      end = i = next;
    }
    return std::string(text.substr(0, end));
  };
  const std::string_view extension = name.substr(extension_start(name));
  // A stem needs room for at least one character of four bytes.
  if (extension.empty() || extension.size() + 4 > max_bytes) return cut(name, max_bytes);
  return cut(name.substr(0, name.size() - extension.size()), max_bytes - extension.size()) + std::string(extension);
}

}  // namespace velmio::files
