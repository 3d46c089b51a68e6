/*
 * Builds the feed's address from a base and a channel, reads the feed's JSON into a Release for
 * one platform, and keeps at most one downloaded update waiting in Ready. Reading is all or
 * nothing: a missing or mistyped required field gives an error text and no partial Release.
 * Ready's methods each take the mutex for themselves, so a single call is atomic but a sequence of
 * calls is not.
 */
#include "updates/feed.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#ifndef VELMIO_PROCESSOR
#error "VELMIO_PROCESSOR names the processor the build is for"
#endif

namespace velmio::updates {

namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A host part of letters, digits, dots, dashes and an optional port: enough to refuse a base
// address with a path trick, credentials or white space in it.
bool plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == ':';
  });
}

}  // namespace

// Any text other than exactly "beta", an empty one included, means stable.
Channel channel_of(std::string_view text) { return text == "beta" ? Channel::Beta : Channel::Stable; }

std::string_view channel_name(Channel channel) { return channel == Channel::Beta ? "beta" : "stable"; }

// A processor of "x86_64" gives "linux-x86_64".
std::string platform_name() { return std::string("linux-") + VELMIO_PROCESSOR; }

// Trailing slashes are dropped before the file name is added: for the stable channel, a base
// ending in "/up//" gives an address ending in "/up/stable.json".
std::optional<std::string> feed_address(std::string_view base, Channel channel, bool allow_loopback_http) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  std::string_view scheme;
  if (base.starts_with(kHttps)) {
    scheme = kHttps;
  } else if (allow_loopback_http && base.starts_with(kHttp)) {
    scheme = kHttp;
  } else {
    return std::nullopt;
  }
  std::string_view rest = base.substr(scheme.size());
  if (scheme == kHttp) {
    const auto host = rest.substr(0, rest.find_first_of(":/"));
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const auto slash = rest.find('/');
  // Without a slash the whole rest is the host. A base of the scheme alone has an empty host by
  // now and is refused here.
  if (!plain_host(rest.substr(0, slash))) return std::nullopt;
  if (slash != std::string_view::npos) {
    const auto path = rest.substr(slash);
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and refused
    // as control characters. A '?' or '#' would push the file name added below into the query or
    // fragment.
    if (std::any_of(path.begin(), path.end(), [](char c) {
          return static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '\x7f';
        })) {
      return std::nullopt;
    }
  }
  std::string address(scheme);
  address += rest;
  address += '/';
  address += channel_name(channel);
  address += ".json";
  return address;
}

tl::expected<Release, std::string> read_feed(std::string_view document, std::string_view platform) {
  // Broken JSON gives a discarded value instead of an exception, and the object test below turns
  // it away.
  const auto doc = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return tl::unexpected(std::string("the feed is not a JSON object"));
  Release r;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return tl::unexpected(std::string("no version"));
  r.version_text = version->get<std::string>();
  auto semver = parse_semver(r.version_text);
  if (!semver) return tl::unexpected(std::string("the version is not a semantic version"));
  r.version = std::move(*semver);
  // Missing, null or blank notes leave r.notes as it was made; a value of another type fails the
  // whole feed.
  if (const auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return tl::unexpected(std::string("the notes are not a text"));
    const auto& text = notes->get_ref<const std::string&>();
    if (!blank(text)) r.notes = text;
  }
  // Unlike the notes, a null is refused here, since it is not a boolean.
  if (const auto rollback = doc.find("rollback"); rollback != doc.end()) {
    if (!rollback->is_boolean()) return tl::unexpected(std::string("rollback is not a boolean"));
    r.rollback = rollback->get<bool>();
  }
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return tl::unexpected(std::string("no platforms"));
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return tl::unexpected(std::string("no entry for this platform"));
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    return tl::unexpected(std::string("the entry has no url"));
  }
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty()) {
    return tl::unexpected(std::string("the entry has no signature"));
  }
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  return r;
}

UpdateInfo info(const Release& release) { return {release.version_text, release.notes}; }

// Answers with the info alone and keeps the update waiting. One from another channel is dropped,
// so switching channels means downloading again.
std::optional<UpdateInfo> Ready::look(Channel channel) {
  std::lock_guard lock(mutex_);
  if (!waiting_) return std::nullopt;
  if (waiting_->channel == channel) return info(waiting_->release);
  waiting_.reset();
  return std::nullopt;
}

std::optional<Waiting> Ready::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(waiting_);
  // Moving out of an optional leaves it engaged, so without the reset empty() would still report
  // an update.
  waiting_.reset();
  return out;
}

void Ready::put(Waiting waiting) {
  std::lock_guard lock(mutex_);
  waiting_ = std::move(waiting);
}

void Ready::put_back(Waiting waiting) {
  std::lock_guard lock(mutex_);
  // An update put since the take wins, and the one handed back is dropped.
  if (!waiting_) waiting_ = std::move(waiting);
}

void Ready::forget() {
  std::lock_guard lock(mutex_);
  waiting_.reset();
}

// The answer holds only for the moment of the call: another thread may put or take right after, so
// the result of take() still has to be tested.
bool Ready::empty() {
  std::lock_guard lock(mutex_);
  return !waiting_.has_value();
}

}  // namespace velmio::updates
