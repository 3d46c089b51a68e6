// The access tokens of accounts that sign in through their provider, kept in memory.
//
// A token serves while strictly more than 60 s of its life are left, so one about to run out is
// never handed to a server. Each entry carries the sync id of the account that got it: account
// ids can be reused after a removal, sync ids never are, so a removed account's token never
// serves another. One mutex covers the lookup, the caller's renewal (its round trip included)
// and the update, so all callers together renew a token at most once per lifetime, and a caller
// that waited finds the fresh token instead of renewing again.
//
// The cache knows nothing of secrets, stores or HTTP: the renewal is the caller's function.
// Every method may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace velmio::signin {

// A renewed access token and its lifetime in seconds as the provider gave it (none: an hour).
struct Renewed {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
};

class TokenCache {
 public:
  // `now` gives Unix seconds; it is read at each lookup and each update.
  explicit TokenCache(std::function<std::int64_t()> now);

  // The account's access token: the cached one while it serves, else the one `renew` gets, which
  // is then cached. `renew` runs with the cache held; its error comes back unchanged and leaves
  // the cache as it was.
  [[nodiscard]] Result<std::string> token(std::int64_t account_id, const std::string& sync_id,
                                          const std::function<Result<Renewed>()>& renew);
  // Runs `grant` (a token request for another of the provider's services, which caches nothing
  // here) as the account's renewal in flight, with the cache held, so a rotated refresh token it
  // saves through write_back loses against the account's removal just as a renewal's does.
  [[nodiscard]] Result<std::string> other_grant(std::int64_t account_id, const std::function<Result<std::string>()>& grant);
  // Caches a token obtained elsewhere (a sign-in), replacing the account's entry.
  void remember(std::int64_t account_id, const std::string& sync_id, std::string access_token,
                std::optional<std::int64_t> expires_in);
  // Drops the account's token, waiting for a renewal in progress.
  void forget(std::int64_t account_id);
  // For an account's removal, before its secrets go: a renewal for it in flight may no longer
  // write anything back (see write_back), and the account's token is dropped unless a renewal
  // holds the cache: then the entry stays (it can't serve a later account reusing the id, whose
  // sync id differs). Never waits for a renewal.
  void drop_if_free(std::int64_t account_id);
  // Runs `write` (a renewal storing the rotated refresh token) unless the account was removed
  // since its renewal began: then NotFound "account" and nothing is written. The check and the
  // write are one step against drop_if_free, so a removal either sees the write done (and removes
  // the secret after it) or stops it.
  [[nodiscard]] Result<void> write_back(std::int64_t account_id, const std::function<Result<void>()>& write);
  // The account's cached token and its expiry (Unix seconds), if any.
  std::optional<std::pair<std::string, std::int64_t>> cached(std::int64_t account_id);

 private:
  struct Entry {
    std::string sync_id;
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds
  };
  // Runs `work` marked as the account's renewal in flight; the caller holds mutex_.
  template <class Work>
  auto marked_renewal(std::int64_t account_id, const Work& work);
  void store_locked(std::int64_t account_id, const std::string& sync_id, std::string access_token,
                    std::optional<std::int64_t> expires_in);

  std::function<std::int64_t()> now_;
  std::mutex mutex_;
  std::map<std::int64_t, Entry> entries_;  // guarded by mutex_
  // The renewal in flight (its account) and whether that account has been removed meanwhile;
  // a lock of its own, held only briefly, so a removal never waits for a renewal's round trip.
  std::mutex renewal_mutex_;
  std::optional<std::int64_t> renewing_;  // guarded by renewal_mutex_
  bool renewing_removed_ = false;         // guarded by renewal_mutex_
};

}  // namespace velmio::signin
