// The agent-access tests' desk: a real SQLCipher file store with the full schema and the real
// settings table, seeded with two accounts (the user's own and a team's shared inbox), folders of
// every role, a folder the user keeps from AI, and helpers for conversations that are suspicious,
// encrypted or drafts. An engine over the same store, with a clock the test sets, carries the
// activity log's writes and the commands. The store is held to its invariants after each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mcp/calls.h"
#include "model/derived.h"
#include "services/host.h"
#include "store/bodies.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio::testing {

class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_with_key(data.path() / "mail.db", kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data.path();
    host.home_dir = data.path() / "home";
    host.application_dirs = {data.path() / "applications"};
    std::filesystem::create_directories(host.home_dir);
    std::filesystem::create_directories(host.application_dirs[0]);
    Seams seams;
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*opened), std::make_shared<MemorySecretStore>(), std::move(host),
                                      sync::Limits{}, std::move(seams));

    me = add_account(store(), "me@example.com");
    prefs(me, {{"ai_skip_folders", {"Private"}}});
    inbox = add_folder(store(), me, "INBOX", "inbox");
    sent = add_folder(store(), me, "Sent", "sent");
    drafts = add_folder(store(), me, "Drafts", "drafts");
    archive = add_folder(store(), me, "Archive", "archive");
    junk = add_folder(store(), me, "Junk", "junk");
    trash = add_folder(store(), me, "Trash", "trash");
    skipped = add_folder(store(), me, "Private", "folder");
    projects = add_folder(store(), me, "Projects", "folder");

    team = add_account(store(), "team@example.com");
    prefs(team, {{"team_shared", true}, {"team_id", 7}, {"shared_ai_allowed", true}});
    team_inbox = add_folder(store(), team, "INBOX", "inbox");
  }

  void TearDown() override {
    if (check_invariants_) expect_invariants(store());
  }
  // For a test that leaves its store against the rules on purpose; say why at the call.
  void skip_invariants() { check_invariants_ = false; }

  const Store& store() { return engine->store(); }
  Services services() { return engine->services(); }
  // What the MCP server's tool calls get, as the app gives it: the services and the engine's lock.
  std::unique_ptr<mcp::Agent> make_agent() {
    Engine* e = engine.get();
    return std::make_unique<mcp::Agent>(mcp::Agent{services(), e->mcp_sends(), [e]() -> Result<void> {
                                                     if (e->is_locked()) return fail(engine::locked_error());
                                                     return {};
                                                   }});
  }

  void prefs(std::int64_t account, const nlohmann::json& p) {
    sql(store(), "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", p.dump(), account);
  }
  void set(std::string_view key, std::string_view value) { put_setting(store(), key, value); }

  // One message of conversation `thread`, dated `day` days after kT0; uids count up per desk.
  std::int64_t mail(std::int64_t folder, const std::string& thread, std::int64_t day,
                    const std::string& subject = "Hello", const std::string& snippet = "") {
    MessageRow row;
    row.folder_id = folder;
    row.uid = ++uid;
    row.thread_id = thread;
    row.subject = subject;
    row.snippet = snippet.empty() ? "about " + subject : snippet;
    row.date = kT0 + day * kDay;
    row.rfc_id = "<m" + std::to_string(uid) + "@example.com>";
    return add_message(store(), row);
  }
  // Marks the message suspicious, as the spam check's verdict does.
  void suspicious(std::int64_t message) {
    sql(store(), "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", message);
  }
  // Gives the message an encrypted body.
  void encrypted(std::int64_t message) {
    Body b{"ciphertext", std::nullopt, {}, PgpInfo{.encrypted = true}};
    ASSERT_TRUE(store::save_body(store(), message, b, BodyDerived{}));
  }

  TempDir data{"velmio-mcp"};
  std::atomic<std::int64_t> now{kT0 + 400 * kDay};
  std::unique_ptr<Engine> engine;
  std::int64_t me = 0, inbox = 0, sent = 0, drafts = 0, archive = 0, junk = 0, trash = 0, skipped = 0, projects = 0;
  std::int64_t team = 0, team_inbox = 0;
  std::uint32_t uid = 0;

 private:
  bool check_invariants_ = true;
};

}  // namespace velmio::testing
