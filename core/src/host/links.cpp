#include "host/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <system_error>

#include "base/ascii.h"
#include "base/hex.h"

namespace velmio::host {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Percent-decodes a path; nothing on a malformed escape or an encoded NUL or slash (either would
// make the decoded path mean something the address did not show).
std::optional<std::string> decode_path(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex::digit_value(s[i + 1]);
    const int lo = hex::digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' || c == '/') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

bool has_host_after_slashes(std::string_view rest) {
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  return !rest.substr(0, end).empty();
}

}  // namespace

std::optional<std::string> scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    const bool ok = std::isalpha(c) != 0 || (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok || c >= 0x80) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool may_open_outside(std::string_view address) {
  const auto scheme = scheme_of(address);
  if (!scheme) return false;
  const std::string_view rest = address.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https") return has_host_after_slashes(rest);
  return *scheme == "mailto";
}

std::string outside_form(std::string_view address) {
  if (scheme_of(address) != std::optional<std::string>("mailto")) return std::string(address);
  std::string_view rest = address.substr(std::string_view("mailto:").size());
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  std::string out = "mailto:" + std::string(rest.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  char joiner = '?';
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string name = ascii::lower(field.substr(0, field.find('=')));
    if (name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body") {
      out += joiner;
      out += field;
      joiner = '&';
    }
  }
  return out;
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

bool is_one_click_page(std::string_view address, const std::filesystem::path& temp) {
  if (scheme_of(address) != std::optional<std::string>("file")) return false;
  std::string_view rest = address.substr(5);
  // file:///path or file://localhost/path; no query or fragment.
  if (rest.starts_with("//localhost/")) {
    rest.remove_prefix(11);
  } else if (rest.starts_with("///")) {
    rest.remove_prefix(2);
  } else {
    return false;
  }
  if (rest.find_first_of("?#") != std::string_view::npos) return false;
  const auto decoded = decode_path(rest);
  if (!decoded) return false;
  const std::filesystem::path path(*decoded);
  if (path.lexically_normal() != path) return false;  // no "..", ".", or doubled slashes

  const std::string name = path.filename().string();
  constexpr std::string_view prefix = "velmio-unsubscribe-";
  constexpr std::string_view suffix = ".html";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view middle =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || !is_digits(middle.substr(0, dash)) || !is_digits(middle.substr(dash + 1)))
    return false;

  // Directly in the temporary folder, compared with the folder's links resolved on both sides.
  std::error_code ec;
  const auto folder = std::filesystem::canonical(temp, ec);
  if (ec) return false;
  const auto parent = std::filesystem::canonical(path.parent_path(), ec);
  if (ec || parent != folder) return false;

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

UrlOpener guarded_url_opener(UrlOpener open, std::filesystem::path temp) {
  if (!open) return nullptr;
  return [open = std::move(open), temp = std::move(temp)](std::string_view address) -> Result<void> {
    const auto scheme = scheme_of(address);
    const bool web = (scheme == std::optional<std::string>("http") || scheme == std::optional<std::string>("https")) &&
                     may_open_outside(address);
    if (!web && !is_one_click_page(address, temp)) return fail(CoreError::invalid("This link can't be opened."));
    return open(address);
  };
}

}  // namespace velmio::host
