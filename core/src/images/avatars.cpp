/*
 * Finds a picture for a sender, trying the person first and the organisation second.
 * sender_picture cleans the address and builds a URL and a cache key for each try; lookup answers
 * from the cache or, holding a permit, calls download_image, whose bytes must pass checked_image.
 * An outcome of nothing there is cached like a picture, while no answer is not, so a passing
 * network failure is tried again at the next call. Callers of lookup see none in both cases.
 */
#include "images/avatars.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/hex.h"
#include "images/images.h"
#include "services/avatar_service.h"
#include "store/settings.h"

namespace velmio::avatars {

namespace {

// The consumer mail services' own domains: an address there says nothing of an organisation.
constexpr std::array<std::string_view, 25> kPublicMailDomains = {
    "gmail.com",  "googlemail.com", "outlook.com", "hotmail.com", "live.com",    "msn.com",  "yahoo.com",
    "ymail.com",  "icloud.com",     "me.com",      "mac.com",     "aol.com",     "proton.me", "protonmail.com",
    "gmx.com",    "gmx.net",        "zoho.com",    "fastmail.com", "hey.com",    "yandex.ru", "qq.com",
    "163.com",    "migadu.com",     "mail.com",    "mail.ru",
};

// Country suffixes under which an organisation's own name is the third label from the end.

constexpr std::size_t kMaxDomain = 253;
// The whole of one request; the head and each body piece have the service's shorter wait.
constexpr std::chrono::seconds kRequestLimit{60};

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool good_label(std::string_view label, bool last) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [last](char c) { return letter(c) || (!last && (digit(c) || c == '-')); });
}

bool good_domain(std::string_view domain) {
  if (domain.size() > kMaxDomain) return false;
  // The last label is checked first by its stricter rule, then the rest from left to right.
  // "localhost" has no dot and fails; "example.com." fails because its last label is empty.
  auto dot = domain.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (!good_label(domain.substr(dot + 1), true)) return false;
  std::string_view rest = domain.substr(0, dot);
  while (true) {
    auto at = rest.find('.');
    // When no dot is left, at is npos and substr takes the whole remainder, so the final label is
    // checked before the loop returns.
    if (!good_label(rest.substr(0, at), false)) return false;
    if (at == std::string_view::npos) return true;
    rest.remove_prefix(at + 1);
  }
}

std::uint32_t big_endian32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One byte cannot hold 256, so the ICO format writes that size as 0.
int icon_side(unsigned char byte) { return byte == 0 ? 256 : byte; }

bool big_icon_entry(std::string_view b) {
  // The entry count is a little-endian 16-bit number at offset 4. Reading it needs at least 6
  // bytes, which the 12-byte minimum in checked_image provides.
  std::size_t count = static_cast<unsigned char>(b[4]) | (static_cast<std::size_t>(static_cast<unsigned char>(b[5])) << 8);
  for (std::size_t n = 0; n < count; ++n) {
    // The header is 6 bytes and each entry 16, with width and height in its first two: entry 0
    // starts at 6, entry 1 at 22. The count comes from the file, so the check below stops the loop
    // at the real end of the bytes.
    std::size_t at = 6 + 16 * n;
    if (at + 2 > b.size()) break;
    if (icon_side(static_cast<unsigned char>(b[at])) >= kMinSide &&
        icon_side(static_cast<unsigned char>(b[at + 1])) >= kMinSide) {
      return true;
    }
  }
  return false;
}

// The picture's type when its bytes are one that is kept.
std::optional<std::string_view> picture_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) {
    if (b.size() < 24) return std::nullopt;
    // A PNG stores width at byte 16 and height at byte 20, each four bytes, which is why 24 bytes
    // are required. Taking the smaller side refuses a 600 by 1 strip as well as a 1 by 1 image.
    if (std::min(big_endian32(b, 16), big_endian32(b, 20)) < static_cast<std::uint32_t>(kMinSide)) return std::nullopt;
    return "image/png";
  }
  // The length is given because the signature begins with a zero byte; taken as a plain C string
  // it would be empty and match everything.
  if (b.starts_with(std::string_view("\0\0\1\0", 4))) {
    if (!big_icon_entry(b)) return std::nullopt;
    return "image/x-icon";
  }
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF8")) return "image/gif";
  // substr throws when its start lies past the end, so this too relies on the 12-byte minimum.
  if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<Address> clean_address(std::string_view text) {
  std::string address = ascii::lower(ascii::trim(text));
  auto at = address.find('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  // Only spaces, controls and DEL are refused before the "@"; bytes above 0x7f pass. A second "@"
  // lands in the domain, where good_domain refuses it.
  for (std::size_t i = 0; i < at; ++i) {
    auto c = static_cast<unsigned char>(address[i]);
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string domain = address.substr(at + 1);
  if (!good_domain(domain)) return std::nullopt;
  return Address{std::move(address), std::move(domain)};
}

bool public_mail_domain(std::string_view domain) {
  return std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), domain) != kPublicMailDomains.end();
}

std::optional<std::string> checked_image(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.size() > kMaxBytes) return std::nullopt;
  auto type = picture_type(bytes);
  if (!type) return std::nullopt;
  return "data:" + std::string(*type) + ";base64," + base64::encode(bytes);
}

std::string address_hash(std::string_view address) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(address.data()), address.size(), digest.data());
  return hex::encode(digest);
}

Download download_image(const AvatarService& service, std::string_view url) {
  const AvatarOptions& o = service.options();
  images::Guard guard{o.resolver, o.is_private, o.tls};
  images::Hops hops;
  // The first request plus two redirects makes at most three.
  hops.max_requests = 1 + kMaxRedirects;
  // A redirect is followed only where a first request could go: https, a public address.
  hops.https_only = true;
  hops.user_agent = std::string(kUserAgent);
  hops.max_bytes = kMaxBytes;
  hops.time_limit = kRequestLimit;
  hops.quiet_limit = o.wait;
  hops.accept_head = [](long status, const http::Headers&) { return success(status); };

  auto response = images::fetch_hops(url, guard, hops);
  if (!response) {
    // The error's text is the only thing here that tells an oversized body from a transport
    // failure, so it must match too_large_text for the same limit. A match is cached as nothing
    // there, which saves fetching the same large file on each call.
    if (response.error().text() == http::too_large_text(kMaxBytes)) return {Download::Kind::NothingThere, {}};
    // An empty Download has the kind NoAnswer, so this outcome is not cached.
    return {};
  }
  if (response->status == 404) return {Download::Kind::NothingThere, {}};
  if (!success(response->status)) return {};
  auto picture = checked_image(response->body);
  if (!picture) return {Download::Kind::NothingThere, {}};
  return {Download::Kind::Picture, std::move(*picture)};
}

Result<std::optional<std::string>> lookup(const Store& store, AvatarService& service, std::int64_t now,
                                          std::string_view url, std::string_view key) {
  auto row = store::avatar(store, key);
  if (!row) return fail(row.error());
  if (*row) {
    const auto& cached = **row;
    // An empty first is a remembered "nothing there" and gets the shorter life. At 10 days old a
    // picture is still served, while an empty row is looked up again.
    std::int64_t life = cached.first ? kPictureLife : kNothingLife;
    if (now - cached.second < life) return cached.first;
  }

  service.permits().acquire();
  // Gives the permit back on every way out below, errors included; a lost permit would lower the
  // number of downloads that can run at once.
  struct Release {
    AvatarService& service;
    ~Release() { service.permits().release(); }
  } release{service};

  // Another lookup of the key may have stored it while this one waited.
  row = store::avatar(store, key);
  if (!row) return fail(row.error());
  // The shorter life suits both kinds here: a row that was stale above is at least 7 days old and
  // fails again, so only one stored during the wait passes. Its time may be later than now, which
  // gives a negative age and still counts as fresh.
  if (*row && now - (*row)->second < kNothingLife) return (*row)->first;

  Download got = download_image(service, url);
  if (got.kind == Download::Kind::NoAnswer) return std::optional<std::string>{};
  std::optional<std::string> data;
  if (got.kind == Download::Kind::Picture) data = std::move(got.data);
  // An empty data is saved on purpose, as the record that nothing was there.
  if (auto saved = store::save_avatar(store, key, data); !saved) return fail(saved.error());
  return data;
}

Result<std::optional<Found>> sender_picture(const Store& store, AvatarService& service, std::int64_t now,
                                            std::string_view address) {
  auto on = store::effective_setting(store, "sender_pictures");
  if (!on) return fail(on.error());
  if (*on != "on") return std::optional<Found>{};
  auto cleaned = clean_address(address);
  if (!cleaned) return std::optional<Found>{};

  const AvatarOptions& o = service.options();
  // Only the hash goes into the URL; the plain address is used in the cache key, which stays in
  // the local store.
  std::string person_url = o.person_base + "/" + address_hash(cleaned->address) + "?s=128&d=404&r=g";
  auto person = lookup(store, service, now, person_url, "person:" + cleaned->address);
  if (!person) return fail(person.error());
  if (*person) return std::optional<Found>{Found{std::move(**person), "person"}};
  // Reached both when the person has no picture and when that service gave no answer, so a
  // time-out there does not prevent the logo try.
  if (public_mail_domain(cleaned->domain)) return std::optional<Found>{};

  // Keyed by the company's domain, one cached logo serves every sender whose domain reduces to it.
  std::string company = company_domain(cleaned->domain);
  auto logo = lookup(store, service, now, o.logo_base + "/" + company + ".ico", "logo:" + company);
  if (!logo) return fail(logo.error());
  if (*logo) return std::optional<Found>{Found{std::move(**logo), "logo"}};
  return std::optional<Found>{};
}

}  // namespace velmio::avatars
