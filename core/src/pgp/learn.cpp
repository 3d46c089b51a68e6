// Reading the key an Autocrypt header offers. Anyone can write the header, so a key counts only
// when the receiving server vouched for the sender in the first Authentication-Results header.
//
// Which server wrote that first header is not known in general. For an account on a provider
// whose own authserv-ids are listed (providers::authserv_ids), the header counts only when the
// provider wrote it (spam::written_by, the rule the header signals follow too); a sender can
// forge one for other servers that add none of their own.
#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/text.h"
#include "classify/signals.h"
#include "parse/parse.h"
#include "pgp/pgp.h"
#include "providers/providers.h"

namespace velmio::pgp {
namespace {

bool dkim_vouches(std::string_view value, std::string_view sender) {
  const auto at = sender.rfind('@');
  if (at == std::string_view::npos || at + 1 == sender.size()) return false;
  const std::string domain = ascii::lower(sender.substr(at + 1));
  std::size_t from = 0;
  while (from <= value.size()) {
    auto semi = value.find(';', from);
    if (semi == std::string_view::npos) semi = value.size();
    const std::string_view piece = text::trim(value.substr(from, semi - from));
    from = semi + 1;
    if (!piece.starts_with("dkim=pass")) continue;
    for (std::string_view word : text::split_white_space(piece)) {
      std::string_view named;
      if (word.starts_with("header.d=")) named = word.substr(9);
      else if (word.starts_with("header.i=@")) named = word.substr(10);
      else continue;
      while (!named.empty() && (named.back() == ')' || named.back() == ',')) named.remove_suffix(1);
      if (named == domain) return true;
      if (named.find('.') != std::string_view::npos && domain.size() > named.size() && domain.ends_with(named) &&
          domain[domain.size() - named.size() - 1] == '.')
        return true;
    }
  }
  return false;
}

// The values of the Autocrypt fields, each unfolded.
std::vector<std::string> autocrypt_values(std::string_view raw) {
  const std::string text = parse::valid_utf8(raw);
  std::vector<std::string> out;
  bool in_autocrypt = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (in_autocrypt) {
        // Appended in two steps: GCC 12 at -O3 warns falsely on `" " + std::string(...)`.
        out.back() += ' ';
        out.back() += text::trim(line);
      }
      continue;
    }
    in_autocrypt = false;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && ascii::iequals(text::trim(line.substr(0, colon)), "autocrypt")) {
      out.emplace_back(text::trim(line.substr(colon + 1)));
      in_autocrypt = true;
    }
    if (end == text.size()) break;
  }
  return out;
}

struct Attributes {
  std::optional<std::string> addr;
  std::optional<std::string> keydata;
  bool prefer_encrypt = false;
};

std::optional<Attributes> attributes_of(std::string_view value) {
  Attributes out;
  std::size_t from = 0;
  while (from <= value.size()) {
    auto semi = value.find(';', from);
    if (semi == std::string_view::npos) semi = value.size();
    const std::string_view piece = value.substr(from, semi - from);
    from = semi + 1;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = ascii::lower(text::trim(piece.substr(0, eq)));
    const std::string_view v = text::trim(piece.substr(eq + 1));
    if (name == "addr") out.addr = text::lower(v);
    else if (name == "keydata") out.keydata = std::string(v);
    else if (name == "prefer-encrypt") out.prefer_encrypt = ascii::iequals(v, "mutual");
    else if (name.starts_with("_")) continue;
    else return std::nullopt;  // an unknown critical attribute, or an empty name
  }
  return out;
}

}  // namespace

bool mentions_autocrypt(std::string_view raw) {
  constexpr std::string_view kField = "autocrypt:";
  if (raw.size() < kField.size()) return false;
  for (std::size_t i = 0; i + kField.size() <= raw.size(); ++i) {
    if ((raw[i] | 0x20) != 'a') continue;
    if (ascii::iequals(raw.substr(i, kField.size()), kField)) return true;
  }
  return false;
}

std::optional<Offered> offered_key(std::string_view raw, const LearnContext& context) {
  if (raw.size() < 10 || !mentions_autocrypt(raw)) return std::nullopt;
  const ParsedHeaders headers = parse::parse_headers(raw);
  if (!headers.from) return std::nullopt;
  const std::string sender = text::lower(headers.from->address);
  if (spam::provider_marked_spam(raw)) return std::nullopt;

  const auto results = spam::header_values(raw, "authentication-results");
  if (results.empty()) return std::nullopt;
  const std::string value = ascii::lower(results.front());
  if (!spam::written_by(value, providers::authserv_ids(context.imap_host))) return std::nullopt;
  const std::string readable = spam::readable_note(value).value_or(value);
  const auto dmarc = spam::result_of(readable, "dmarc");
  if (dmarc == "fail" || dmarc == "softfail") return std::nullopt;
  if (dmarc != "pass" && !dkim_vouches(value, sender)) return std::nullopt;

  const auto values = autocrypt_values(raw);
  if (values.size() != 1) return std::nullopt;
  const auto attrs = attributes_of(values.front());
  if (!attrs || !attrs->addr || *attrs->addr != sender || !attrs->keydata) return std::nullopt;
  std::string compact;
  for (char c : *attrs->keydata)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') compact += c;
  auto packets = base64::decode(compact);
  if (!packets) return std::nullopt;
  // The header carries binary packets: read them as they are, no armour around them.
  auto keys = read_public_packets(*packets);
  if (keys.size() != 1) return std::nullopt;
  PublicKey key = std::move(keys.front());
  const auto emails = key_emails(key);
  if (std::find(emails.begin(), emails.end(), *attrs->addr) == emails.end()) return std::nullopt;
  if (!encryption_key(key)) return std::nullopt;

  Offered out;
  out.sender = sender;
  out.fingerprint = fingerprint(key);
  out.key = std::move(key);
  out.prefer_encrypt = attrs->prefer_encrypt;
  out.seen_at = headers.date && *headers.date <= context.now ? *headers.date : context.now;
  return out;
}

}  // namespace velmio::pgp
