// One computer of the service account in a test: an engine over its own in-memory store and its
// own memory secret store (standing for that computer's keyring), aimed at the fake account
// server, with the reads a test of signing in and linking makes of it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "services/host.h"
#include "store/accounts.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio::testing {

struct ServiceComputer {
  // Named `name` at sign-in; `base` in place of the fake's address when given.
  explicit ServiceComputer(FakeAccountServer& fake, const std::string& name = "Laptop", UrlOpener opener = nullptr,
                           const std::string& base = "")
      : secrets(std::make_shared<MemorySecretStore>()) {
    Host host;
    host.url_opener = std::move(opener);
    engine = std::make_unique<Engine>(open_store(), secrets, std::move(host));
    EXPECT_TRUE(engine->with_cloud(base.empty() ? fake.base() : base, name));
  }
  Result<Json> call(std::string_view name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  // The answer of a command that must work.
  Json answer(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  std::optional<Identity> row() const { return *store::identity(engine->store()); }
  std::optional<std::string> secret(const std::string& name) const {
    auto it = secrets->items.find(name);
    return it == secrets->items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // The code sign-in of `typed`, the code taken from the fake.
  Result<Json> sign_in(FakeAccountServer& fake, const std::string& typed) {
    if (auto started = call("auth_start", {{"email", typed}}); !started) return started;
    return call("auth_verify", {{"email", typed}, {"code", fake.code_for(typed).value_or("")}});
  }

  std::shared_ptr<MemorySecretStore> secrets;
  std::unique_ptr<Engine> engine;
};

// How many requests of that method and path the fake has logged.
inline std::size_t count_requests(const FakeAccountServer& fake, const std::string& method, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : fake.requests()) n += r.method == method && r.path == path;
  return n;
}

}  // namespace velmio::testing
