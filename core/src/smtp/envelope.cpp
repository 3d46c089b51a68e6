// Envelope addresses and message data, checked before any connection.
//
// An envelope address goes between "<" and ">" of MAIL FROM and RCPT TO: anything but a plain
// address (a ">", a space, a line break) would let it close the path and add its own parameters or
// commands, so only dot-atom local parts and a host name or address literal as the domain pass.
// Its bytes must be well-formed UTF-8: a server offering SMTPUTF8 reads them as UTF-8, one that
// doesn't must never see them, and either way a stray byte is no character the user wrote.
#include "smtp/envelope.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "net/host_name.h"
#include "net/net.h"

namespace velmio::smtp {
namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<EnvelopePath> envelope_path(std::string_view address) {
  if (!utf8::is_valid(address)) return std::nullopt;
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at > 64) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  // Dot-string = Atom *("." Atom), Atom = 1*atext; atext widened by UTF-8 characters for SMTPUTF8
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return std::nullopt;
  for (char ch : local) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c >= 0x80 || kSpecials.find(ch) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  EnvelopePath path{std::string(address), std::string(address), !is_ascii(local)};
  if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
    std::string_view inside = domain.substr(1, domain.size() - 2);
    bool literal = false;
    if (inside.starts_with("IPv6:")) {
      inside.remove_prefix(5);
      literal = inside.find(':') != std::string_view::npos && net::IpAddress::parse(inside).has_value();
    } else {
      literal = inside.find(':') == std::string_view::npos && net::IpAddress::parse(inside).has_value();
    }
    if (!literal) return std::nullopt;
    return path;
  }
  auto ascii = net::host_ascii(domain);
  if (!ascii) return std::nullopt;
  // An ASCII domain keeps its bytes, case included: the server sees what the user wrote. Any other
  // goes as A-labels, which every server takes, with or without SMTPUTF8.
  if (!is_ascii(domain)) path.wire = std::string(local) + "@" + *ascii;
  return path;
}

bool envelope_address(std::string_view address) { return envelope_path(address).has_value(); }

const EnvelopePath* Envelope::first_international() const {
  if (from.international) return &from;
  for (const auto& p : to) {
    if (p.international) return &p;
  }
  return nullptr;
}

Result<Envelope> envelope(const Message& message) {
  bool broken = has_line_break(message.from);
  for (const auto& r : message.to) broken = broken || has_line_break(r);
  if (broken) return fail(CoreError::invalid("An email address of this message contains a line break."));
  if (message.from.empty()) return fail(CoreError::invalid("This message has no sender address."));
  if (message.to.empty()) return fail(CoreError::invalid("This message has no recipients."));
  auto from = envelope_path(message.from);
  std::vector<EnvelopePath> to;
  to.reserve(message.to.size());
  bool valid = from.has_value();
  for (const auto& r : message.to) {
    auto p = envelope_path(r);
    valid = valid && p.has_value();
    if (p) to.push_back(std::move(*p));
  }
  if (!valid) return fail(CoreError::invalid("An email address of this message is not valid."));
  // A NUL is no text: servers refuse it or cut the message there, so it never goes half way.
  if (message.data.find('\0') != std::string::npos) {
    return fail(CoreError::invalid("This message contains a null character, which can't be sent by email."));
  }
  return Envelope{std::move(*from), std::move(to), crlf_lines(message.data)};
}

std::string crlf_lines(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 32);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velmio::smtp
