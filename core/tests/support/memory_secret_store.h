// An in-memory SecretStore for tests: a map of name to text that a test can make fail on read or
// on write (all names, or only names with a given prefix), and inspect afterwards.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secrets.h"

namespace velmio::testing {

class MemorySecretStore : public SecretStore {
 public:
  // What a failing keyring answers; the texts are the real secret store's.
  static CoreError read_error() { return CoreError::secret("Saved secrets are damaged."); }
  static CoreError write_error() { return CoreError::secret("Secrets could not be saved."); }
  // A key text of the right length with one character that is not a hex digit.
  static std::string malformed_key() { return std::string(63, 'a') + "g"; }

  Result<void> set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex_);
    ++writes;
    if (fail_writes || (!fail_writes_with_prefix.empty() && name.starts_with(fail_writes_with_prefix)))
      return fail(write_error());
    items[std::string(name)] = std::string(value);
    return {};
  }
  Result<std::optional<std::string>> get(std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++reads;
    if (fail_reads || (!fail_reads_with_prefix.empty() && name.starts_with(fail_reads_with_prefix)))
      return fail(read_error());
    auto it = items.find(std::string(name));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<bool> set_if_absent(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (fail_reads) return fail(read_error());
    ++writes;
    if (fail_writes || (!fail_writes_with_prefix.empty() && name.starts_with(fail_writes_with_prefix)))
      return fail(write_error());
    return items.try_emplace(std::string(name), std::string(value)).second;
  }
  Result<void> remove(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail(write_error());
    items.erase(std::string(name));
    return {};
  }

  std::map<std::string, std::string> items;
  bool fail_reads = false;
  bool fail_writes = false;
  std::string fail_writes_with_prefix;  // only names starting with this fail to save
  std::string fail_reads_with_prefix;   // only names starting with this fail to read
  int reads = 0;
  int writes = 0;

 private:
  std::mutex mutex_;
};

}  // namespace velmio::testing
