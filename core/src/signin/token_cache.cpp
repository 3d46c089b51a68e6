/*
 * Serves access tokens from a map keyed by account id and runs the caller's renewal when no entry
 * serves. Two locks split the work: mutex_ covers the map and the whole renewal, renewal_mutex_
 * just the in-flight mark. Where both are held, mutex_ is taken first. A renewal may therefore
 * call write_back, but calling token, remember, forget or cached from inside it would deadlock.
 */
#include "signin/token_cache.h"

#include <cstdint>

namespace velmio::signin {

TokenCache::TokenCache(std::function<std::int64_t()> now) : now_(std::move(now)) {}

template <class Work>
auto TokenCache::marked_renewal(std::int64_t account_id, const Work& work) {
  {
    // Clearing the flag here keeps a removal seen during an earlier renewal from blocking this
    // one's write_back.
    std::lock_guard r(renewal_mutex_);
    renewing_ = account_id;
    renewing_removed_ = false;
  }
  auto result = work();
  {
    std::lock_guard r(renewal_mutex_);
    renewing_.reset();
    renewing_removed_ = false;
  }
  return result;
}

Result<std::string> TokenCache::token(std::int64_t account_id, const std::string& sync_id,
                                      const std::function<Result<Renewed>()>& renew) {
  std::lock_guard lock(mutex_);
  // An entry with another sync id counts as a miss, and a successful renewal then overwrites it.
  if (auto it = entries_.find(account_id); it != entries_.end() && it->second.sync_id == sync_id) {
    // Strictly more than 60 s left: a token about to run out is not handed to a server.
    if (now_() + 60 < it->second.expires_at) return it->second.access_token;
  }
  auto renewed = marked_renewal(account_id, renew);
  if (!renewed) return fail(renewed.error());
  store_locked(account_id, sync_id, renewed->access_token, renewed->expires_in);
  return std::move(renewed->access_token);
}

Result<std::string> TokenCache::other_grant(std::int64_t account_id, const std::function<Result<std::string>()>& grant) {
  std::lock_guard lock(mutex_);
  return marked_renewal(account_id, grant);
}

void TokenCache::remember(std::int64_t account_id, const std::string& sync_id, std::string access_token,
                          std::optional<std::int64_t> expires_in) {
  std::lock_guard lock(mutex_);
  store_locked(account_id, sync_id, std::move(access_token), expires_in);
}

void TokenCache::store_locked(std::int64_t account_id, const std::string& sync_id, std::string access_token,
                              std::optional<std::int64_t> expires_in) {
  const std::int64_t now = now_();
  // With now 1000 and no lifetime given, expiry is 4600: token() serves it up to 4539 and renews
  // from 4540.
  const std::int64_t life = expires_in.value_or(3600);
  // A provider's absurd lifetime must not overflow the expiry.
  const std::int64_t expires_at = life > INT64_MAX - now ? INT64_MAX : now + life;
  entries_[account_id] = Entry{sync_id, std::move(access_token), expires_at};
}

void TokenCache::forget(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(account_id);
}

void TokenCache::drop_if_free(std::int64_t account_id) {
  {
    // Marked before trying mutex_, so a renewal holding that lock still learns of the removal.
    std::lock_guard r(renewal_mutex_);
    if (renewing_ == account_id) renewing_removed_ = true;
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  entries_.erase(account_id);
}

Result<void> TokenCache::write_back(std::int64_t account_id, const std::function<Result<void>()>& write) {
  // Held through write(), so write must not call drop_if_free or write_back.
  std::lock_guard r(renewal_mutex_);
  if (renewing_ == account_id && renewing_removed_) return fail(CoreError::not_found("account"));
  return write();
}

// Checks neither expiry nor sync id, so the token may have run out already.
std::optional<std::pair<std::string, std::int64_t>> TokenCache::cached(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account_id);
  if (it == entries_.end()) return std::nullopt;
  return std::make_pair(it->second.access_token, it->second.expires_at);
}

}  // namespace velmio::signin
