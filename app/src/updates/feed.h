// The update feed: one JSON document per channel at {base}/{channel}.json, and the kept download.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updates/version.h"

namespace velmio::updates {

enum class Channel { Stable, Beta };

// "beta" is beta; any other text, the empty one included, is stable.
Channel channel_of(std::string_view text);
std::string_view channel_name(Channel channel);

// This build's platform entry: "linux-" and the processor.
std::string platform_name();

// {base}/{channel}.json, or none when the base is not an https address (http only to loopback
// where the caller allows it, in test builds).
std::optional<std::string> feed_address(std::string_view base, Channel channel, bool allow_loopback_http);

// The one release a feed offers for this platform.
struct Release {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;  // none when absent or only white space
  std::string url;
  std::string signature;  // base64 of the signature file
  bool rollback = false;
};

// Reads a feed document. The error is a short reason for the log: the user sees one text for
// every feed that does not read.
tl::expected<Release, std::string> read_feed(std::string_view document, std::string_view platform);

// `updates::UpdateInfo`: what the front end is told about a found update.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};
UpdateInfo info(const Release& release);

// `updates::Waiting`: a downloaded update, not yet verified.
struct Waiting {
  Release release;
  std::string bytes;
  Channel channel = Channel::Stable;
};

// `updates::Ready`: at most one waiting update, in memory. The lock is held only to look, take,
// put back or replace, never across a request or an install.
class Ready {
 public:
  // A kept update of `channel` is answered; one of the other channel is dropped.
  std::optional<UpdateInfo> look(Channel channel);
  std::optional<Waiting> take();
  void put(Waiting waiting);  // replaces
  // After a failed install: back in the slot unless a newer download arrived meanwhile.
  void put_back(Waiting waiting);
  void forget();
  bool empty();

 private:
  std::mutex mutex_;
  std::optional<Waiting> waiting_;
};

}  // namespace velmio::updates
