// Sender pictures: a person's own picture from a public avatar service, else their organisation's
// site icon, for the round picture beside each sender.
//
// The sender is never contacted and their address never leaves the computer: the avatar service
// gets only its SHA-256 hash, the icon service only the organisation's domain. Every outcome but a
// network failure is kept in the store's cache (30 days for a picture, 7 for nothing there), at
// most AvatarService::kPermits downloads run at once, and only pictures big enough to be meant
// for people are kept (tiny tracking images and 16-pixel icons are not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "classify/domains.h"

namespace velmio {

class AvatarService;
class Store;

namespace avatars {

inline constexpr std::size_t kMaxBytes = 262'144;
inline constexpr int kMinSide = 32;  // pixels, for the PNG and ICO kinds
inline constexpr std::int64_t kPictureLife = 2'592'000;  // 30 days
inline constexpr std::int64_t kNothingLife = 604'800;    // 7 days
inline constexpr int kMaxRedirects = 2;
inline constexpr std::string_view kUserAgent = "Mail";

struct Address {
  std::string address;  // trimmed, ASCII letters lowered
  std::string domain;   // the part after the "@"
};

// The address trimmed and its ASCII letters lowered, split at the first "@": a non-empty local
// part without white space or controls, and a domain of at most 253 characters with at least two
// labels of ASCII letters, digits and inner "-", the last of letters only. None otherwise (a
// second "@" included).
std::optional<Address> clean_address(std::string_view text);

// Whether no organisation logo is looked up for the domain: the big consumer mail services' own
// domains, compared whole (the domain as clean_address gives it).
bool public_mail_domain(std::string_view domain);

// "data:<type>;base64,<padded base64>" for an acceptable picture: a PNG or ICO at least kMinSide
// pixels each way (an ICO by any one of its entries), a JPEG, GIF or WebP; 12 to kMaxBytes bytes.
// None for anything else.
std::optional<std::string> checked_image(std::string_view bytes);

// The lowercase hex SHA-256 of a cleaned address, as the avatar service looks it up.
std::string address_hash(std::string_view address);

// One download's outcome. Only a picture or nothing there is cached.
struct Download {
  enum class Kind { Picture, NothingThere, NoAnswer };
  Kind kind = Kind::NoAnswer;
  std::string data;  // the data URL of a picture
};

// GETs `url` from the sender-picture services: https only, each hop's name looked up once, every
// address public and the connection pinned to it, at most kMaxRedirects redirects, the head and
// each body piece within the service's wait. 404, a body over kMaxBytes or bytes checked_image
// won't take: nothing there; another status, a hop that is not allowed, a time-out or a transport
// failure: no answer.
Download download_image(const AvatarService& service, std::string_view url);

// The cached picture of `key` when its row is fresh at `now`, else a download under one of the
// service's permits (the row read again once a permit is held, so waiters for one key download
// it once); the outcome is cached unless it is no answer. None: no picture. A store failure:
// CoreError::Db.
[[nodiscard]] Result<std::optional<std::string>> lookup(const Store& store, AvatarService& service,
                                                        std::int64_t now, std::string_view url, std::string_view key);

// The answer of "avatar".
struct Found {
  std::string picture;  // a data URL
  std::string kind;     // "person" or "logo"
};

// The sender's picture: none while "sender_pictures" is not "on" or the address is not usable;
// the person's own picture (key "person:<address>"), else, unless the domain is a public mail
// domain, the organisation's logo (key "logo:<company domain>").
[[nodiscard]] Result<std::optional<Found>> sender_picture(const Store& store, AvatarService& service,
                                                          std::int64_t now, std::string_view address);

}  // namespace avatars
}  // namespace velmio
