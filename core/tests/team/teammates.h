// Teammates' computers for the team tests: each an engine over an encrypted store on disk with a
// secret store of its own, signed in as a different person to one fake account server on
// loopback, whose team API plays the server teammates share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"
#include "team/keys.h"

namespace velmio::testing {

// One person's computer: signed in to the fake as a device of `email` and "ready". Its clock is
// the real one, moved on by `ahead_s` seconds when a test needs a later "now".
class Person {
 public:
  Person(FakeAccountServer& fake, const std::string& email) : secrets(std::make_shared<MemorySecretStore>()) {
    auto store = Store::open_with_key(dir_ / "mail.db", kKeyA);
    if (!store) throw std::runtime_error(store.error().message());
    Host host;
    host.data_dir = dir_.path();
    Seams seams;
    seams.clock = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(ahead_s.load()); };
    engine = std::make_unique<Engine>(std::move(*store), secrets, std::move(host), sync::Limits{}, std::move(seams));
    if (!engine->with_cloud(fake.base(), email)) throw std::runtime_error("with_cloud");
    const std::string token = "sess-" + email;
    const std::int64_t device = fake.seed_device(email, token);
    secrets->items["session"] = token;
    if (!store::save_identity(this->store(), email, device, email, "ready")) throw std::runtime_error("identity");
  }

  const Store& store() const { return engine->store(); }
  Services s() { return engine->services(); }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  Result<Json> call(const std::string& name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  Json done(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().code() << " " << r.error().message();
    return r ? *r : Json();
  }
  std::vector<team::TeamKey> keys() const { return ok(team::team_keys(*secrets, store())); }
  // A shared inbox of `team` on a server nothing connects to.
  std::int64_t shared_inbox(const std::string& email, std::int64_t team) {
    const std::int64_t id = add_account(store(), email, "imap.example.org");
    Account a = ok(store::account(store(), id));
    a.prefs.team_shared = true;
    a.prefs.team_id = team;
    EXPECT_TRUE(store::save_account(store(), a));
    return id;
  }
  bool has_account(std::int64_t id) const {
    for (const Account& a : ok(store::list_accounts(store())))
      if (a.id == id) return true;
    return false;
  }
  std::optional<std::string> secret_of(std::int64_t account_id) const {
    auto it = secrets->items.find(secrets::account_secret(account_id));
    if (it == secrets->items.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<MemorySecretStore> secrets;
  std::unique_ptr<Engine> engine;
  std::atomic<std::int64_t> ahead_s{0};

 private:
  TempDir dir_{"velmio-team"};
};

inline void expect_cloud(const Result<Json>& r, const std::string& code, const std::string& message) {
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cloud);
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), message);
}

// Every request's body is an object with its keys in byte order, and the fake saw no breach of
// the wire format (a team header where none belongs or missing where one does, a body on GET or
// DELETE, a member given twice).
inline void expect_clean_wire(const FakeAccountServer& fake) {
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
  for (const auto& r : fake.requests()) {
    if (r.body.empty()) continue;
    auto body = OrderedJson::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << r.method << " " << r.path << " " << r.body;
  }
}

// A team made by `owner`; its id.
inline std::int64_t create_team(Person& owner, const std::string& name = "Support") {
  return owner.done("team_create", {{"name", name}}).value("team_id", std::int64_t{0});
}
// A new invite code of the team for `role`.
inline std::string invite_code(Person& p, std::int64_t team, const std::string& role = "member") {
  return p.done("team_invite", {{"team_id", team}, {"role", role}}).value("code", "");
}

}  // namespace velmio::testing
