// `update_check`'s steps over an injected fetcher, so they run against any feed server.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "updates/feed.h"
#include "updates/version.h"

namespace velmio::updates {

inline constexpr const char* kBadAddress = "The update address isn't valid.";
// A build made without a feed: nothing to check, and nothing the user can change about it.
inline constexpr const char* kNoFeed = "This build has no update feed, so it doesn't check for updates.";
inline constexpr const char* kCheckFailed = "Couldn't check for updates. Check your internet connection and try again.";
inline constexpr const char* kDownloadFailed = "The update didn't download. Velmio tries again later.";

// One answer of a fetch: the status and body of a completed exchange, or none when there was none.
struct Fetched {
  long status = 0;
  std::string body;
};
using Fetch = std::function<std::optional<Fetched>(const std::string& url)>;

struct CheckSetup {
  std::string feed_base;  // empty: this build has no feed
  bool allow_loopback_http = false;
  std::string platform;
  SemVer running;
  Fetch fetch_feed;
  Fetch fetch_package;
};

// Null (no update), the found update's info, or the failure text for the user (kNoFeed for a
// build without a feed).
tl::expected<std::optional<UpdateInfo>, std::string> update_check(Ready& ready, Channel channel,
                                                                  const CheckSetup& setup);

}  // namespace velmio::updates
