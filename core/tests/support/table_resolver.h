#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.h"

namespace velmio::testing {

// Answers name look-ups from a table and records every name asked, in order. Look-ups may come
// from several threads at once.
class TableResolver final : public net::Resolver {
 public:
  using Answers = std::map<std::string, std::vector<net::IpAddress>, std::less<>>;

  TableResolver() = default;
  explicit TableResolver(Answers table) : answers(std::move(table)) {}

  Answers answers;
  std::vector<std::string> asked;

  int lookups() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(asked.size());
  }

  net::Io<std::vector<net::SocketAddress>> resolve(std::string_view host, std::uint16_t port,
                                                   net::Clock::time_point) override {
    std::lock_guard lock(mutex_);
    asked.emplace_back(host);
    auto it = answers.find(host);
    if (it == answers.end()) return tl::unexpected(net::IoError{false, "Name or service not known"});
    std::vector<net::SocketAddress> out;
    for (const auto& ip : it->second) out.push_back({ip, port});
    return out;
  }

 private:
  mutable std::mutex mutex_;
};

}  // namespace velmio::testing
