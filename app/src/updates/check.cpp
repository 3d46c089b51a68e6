/*
 * Looks for an update and leaves a found one, package included, in the caller's Ready. An update
 * already waiting there for the channel ends the check without a request; otherwise the feed is
 * fetched, its version judged against the running one, and the package downloaded. Ready is filled
 * only after the last step, so a failed check leaves no half-finished update.
 */
#include "updates/check.h"

namespace velmio::updates {

namespace {

bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

tl::expected<std::optional<UpdateInfo>, std::string> update_check(Ready& ready, Channel channel,
                                                                  const CheckSetup& setup) {
  if (auto kept = ready.look(channel)) return kept;
  if (setup.feed_base.empty()) return tl::unexpected(std::string(kNoFeed));
  const auto address = feed_address(setup.feed_base, channel, setup.allow_loopback_http);
  if (!address) return tl::unexpected(std::string(kBadAddress));

  const auto fetched = setup.fetch_feed(*address);
  if (!fetched || !success(fetched->status)) return tl::unexpected(std::string(kCheckFailed));
  // No content: the channel has no release at all.
  if (fetched->status == 204) return std::nullopt;
  auto release = read_feed(fetched->body, setup.platform);
  if (!release) return tl::unexpected(std::string(kCheckFailed));

  const auto verdict = judge(setup.running, release->version);
  if (!verdict.update) return std::nullopt;
  // An older version is offered only when the feed sets rollback.
  if (verdict.older && !release->rollback) return std::nullopt;

  auto package = setup.fetch_package(release->url);
  if (!package || !success(package->status) || package->body.empty()) return tl::unexpected(std::string(kDownloadFailed));
  // Taken first, because the next line moves the release away.
  UpdateInfo answer = info(*release);
  ready.put(Waiting{std::move(*release), std::move(package->body), channel});
  return answer;
}

}  // namespace velmio::updates
