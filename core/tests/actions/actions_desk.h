// What the mail-action tests share: an engine over an in-memory store whose accounts live on a
// throw-away Dovecot, mail delivered there and synced in with the real "sync_account", and the
// server's state read back with doveadm.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/sync.h"

namespace velmio::testing {

// A message for the tests: its Message-ID, subject, how many minutes ago it was written (the
// copies of a conversation sort by it) and the message it answers.
inline std::string letter(std::string_view id, std::string_view subject, int minutes_ago = 60,
                          std::string_view answers = {}) {
  std::string text = "From: Sender <sender@example.test>\r\nTo: me@example.test\r\nSubject: " + std::string(subject) +
                     "\r\nMessage-ID: <" + std::string(id) + ">\r\nDate: " + rfc_date(sync::now() - 60 * minutes_ago) +
                     "\r\n";
  if (!answers.empty()) text += "In-Reply-To: <" + std::string(answers) + ">\r\n";
  return text + "\r\nHello.\r\n";
}

// Client lines without their tags ("a3 SELECT INBOX" -> "SELECT INBOX").
inline std::vector<std::string> untagged(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const auto space = l.find(' ');
    out.push_back(space == std::string::npos ? l : l.substr(space + 1));
  }
  return out;
}

// The position of the first line starting with `start`, or -1.
inline int line_at(const std::vector<std::string>& lines, std::string_view start) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(start)) return static_cast<int>(i);
  return -1;
}

inline int lines_starting(const std::vector<std::string>& lines, std::string_view start) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

class ActionsDesk {
 public:
  struct Box {
    std::string user;
    std::string password;
    std::int64_t id = 0;
    std::uint16_t port = 0;
  };

  explicit ActionsDesk(Dovecot& server) : server_(server) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
  }
  // Whatever the actions moved, flagged or undid, the store they leave keeps its rules.
  ~ActionsDesk() { expect_invariants(store()); }
  ActionsDesk(const ActionsDesk&) = delete;
  ActionsDesk& operator=(const ActionsDesk&) = delete;

  Engine& engine() { return *engine_; }
  const Store& store() const { return engine_->store(); }
  MemorySecretStore& secrets() { return *secrets_; }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }

  // Stores an account for the user; `recorded`: its connections pass the fixture's recording relay.
  Box add(const std::string& user, const std::string& password, bool recorded = false) {
    const Account a = recorded ? server_.recorded_account(user) : server_.account(user, false);
    auto stored = store::insert_account(store(), a.email, user, a.imap_host, a.imap_port, Security::Plain, user);
    EXPECT_TRUE(stored) << stored.error().message();
    const std::int64_t id = stored ? stored->id : 0;
    EXPECT_TRUE(secrets_->set(secrets::account_secret(id), password));
    return Box{user, password, id, a.imap_port};
  }
  void set_prefs(const Box& b, const AccountPrefs& prefs) {
    sql(store(), "UPDATE accounts SET prefs_json = ?2 WHERE id = ?1", b.id, stored_text(prefs));
  }
  // Every connection of the account fails (nobody listens on its port) until `heal`. Not a wrong
  // password: Dovecot would slow down every later sign-in from this address.
  void break_login(const Box& b) { sql(store(), "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", b.id, free_port()); }
  void heal(const Box& b) { sql(store(), "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", b.id, b.port); }
  // The error a connection of the account meets now.
  CoreError connection_error(const Box& b) {
    auto conn = engine_->connect_account(b.id);
    EXPECT_FALSE(conn);
    return conn ? CoreError::invalid("connected") : conn.error();
  }

  // Into a folder the user has already.
  void deliver(const Box& b, const std::string& folder, const std::string& text) {
    server_.add_message(b.user, folder, text);
  }
  void sync(const Box& b) {
    auto r = call("sync_account", Json{{"account_id", b.id}, {"quiet_now", true}});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->value("errors", Json::array()).empty()) << r->dump();
  }

  std::int64_t folder(const Box& b, std::string_view path) {
    return sql_value<std::int64_t>(store(), "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2", b.id, path);
  }
  std::string thread(const Box& b, std::string_view rfc_id) {
    return sql_value<std::string>(store(), "SELECT thread_id FROM messages WHERE account_id = ?1 AND rfc_id = ?2 LIMIT 1",
                                  b.id, rfc_id);
  }
  std::int64_t message(const Box& b, std::string_view path, std::string_view rfc_id) {
    return sql_value<std::int64_t>(
        store(),
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1 AND f.path = ?2 "
        "AND m.rfc_id = ?3",
        b.id, path, rfc_id);
  }
  // The Message-IDs stored in a folder, sorted, space separated.
  std::string local_ids(const Box& b, std::string_view path) {
    return sql_value<std::string>(
        store(),
        "SELECT COALESCE(group_concat(rfc_id, ' '), '') FROM (SELECT m.rfc_id FROM messages m JOIN folders f "
        "ON f.id = m.folder_id WHERE m.account_id = ?1 AND f.path = ?2 ORDER BY m.rfc_id)",
        b.id, path);
  }
  // "seen flagged" of the stored copy: two 0/1 digits.
  std::string local_flags(const Box& b, std::string_view path, std::string_view rfc_id) {
    return sql_value<std::string>(
        store(),
        "SELECT m.seen || '' || m.flagged FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.account_id = ?1 AND f.path = ?2 AND m.rfc_id = ?3",
        b.id, path, rfc_id);
  }

  // The server's view of a folder: per message, its Message-ID (without brackets) -> its flags
  // among \Seen and \Flagged, as "S", "F", "SF" or "".
  std::map<std::string, std::string> server(const Box& b, const std::string& folder) const {
    const std::string out =
        server_.doveadm("fetch -u " + b.user + " 'flags hdr.message-id' mailbox '" + folder + "' all");
    std::map<std::string, std::string> messages;
    std::string flags, id;
    auto flush = [&] {
      if (!id.empty()) messages[id] = flags;
      flags.clear();
      id.clear();
    };
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("flags:")) {
        flush();
        if (line.find("\\Seen") != std::string::npos) flags += "S";
        if (line.find("\\Flagged") != std::string::npos) flags += "F";
      } else if (line.starts_with("hdr.message-id:")) {
        const auto open = line.find('<'), close = line.find('>');
        if (open != std::string::npos && close != std::string::npos) id = line.substr(open + 1, close - open - 1);
      }
    }
    flush();
    return messages;
  }
  std::string server_ids(const Box& b, const std::string& folder) const {
    std::string out;
    for (const auto& [id, flags] : server(b, folder)) out += (out.empty() ? "" : " ") + id;
    return out;
  }

  std::vector<std::string> lines() const { return untagged(server_.client_lines()); }
  void forget_lines() { server_.clear_client_lines(); }

 private:
  Dovecot& server_;
  std::shared_ptr<MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace velmio::testing
