// A small mail world for the threading, summary and list tests: an in-memory store with accounts
// and folders made by plain SQL, and a builder for downloaded messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

// Cases name only the MailSpec fields they need; g++ 12 warns about the others even in
// designated initializers, where leaving them to their defaults is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmio::testing {

inline constexpr std::int64_t kDay = 86'400;
// A fixed mail time (2026-01-01) so dates in cases read as offsets.
inline constexpr std::int64_t kT0 = 1'767'225'600;

struct MailSpec {
  std::uint32_t uid = 0;
  std::optional<std::string> id;
  std::string subject;
  std::string from;  // address; empty for no From
  std::vector<std::string> to;
  std::int64_t date = kT0;
  std::vector<std::string> refs;
  std::vector<std::string> in_reply_to;
  std::vector<std::string> cc;
  bool seen = true;
};

inline IncomingMessage mail(const MailSpec& s) {
  IncomingMessage m;
  m.uid = s.uid;
  m.internal_date = s.date;
  m.seen = s.seen;
  m.headers.message_id = s.id;
  m.headers.subject = s.subject;
  if (!s.from.empty()) m.headers.from = Addr{"", s.from};
  for (const auto& t : s.to) m.headers.to.push_back(Addr{"", t});
  for (const auto& c : s.cc) m.headers.cc.push_back(Addr{"", c});
  m.headers.references = s.refs;
  m.headers.in_reply_to = s.in_reply_to;
  return m;
}

class MailWorld {
 public:
  MailWorld() {
    auto s = Store::open_in_memory();
    if (!s) throw std::runtime_error(s.error().message());
    store_.emplace(std::move(*s));
  }
  const Store& store() const { return *store_; }

  std::int64_t account(const std::string& email) {
    exec("INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username) "
         "VALUES ('" + email + "', '', 'imap.test', 993, 'tls', '" + email + "')");
    return last_id();
  }
  std::int64_t folder(std::int64_t account_id, const std::string& path, const std::string& role) {
    exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + std::to_string(account_id) + ", '" + path +
         "', '" + path + "', '" + role + "')");
    return last_id();
  }
  void exec(const std::string& sql) const {
    auto r = store_->db()->exec(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
  }
  std::int64_t last_id() const { return store_->db()->last_insert_rowid(); }

  // Mail found later: stored without a hold, so lists see it at once.
  void put(std::int64_t account_id, std::int64_t folder_id, const std::vector<MailSpec>& specs) const {
    std::vector<IncomingMessage> ms;
    for (const auto& s : specs) ms.push_back(mail(s));
    auto r = store_->insert_found_messages(account_id, folder_id, ms);
    ASSERT_TRUE(r) << r.error().message();
  }
  std::string thread(std::int64_t folder_id, std::uint32_t uid) const {
    auto r = store_->db()->scalar<std::string>("SELECT thread_id FROM messages WHERE folder_id = ?1 AND uid = ?2",
                                               folder_id, uid);
    return r ? *r : "<missing: " + r.error().message() + ">";
  }
  std::int64_t message_id(std::int64_t folder_id, std::uint32_t uid) const {
    auto r = store_->db()->scalar<std::int64_t>("SELECT id FROM messages WHERE folder_id = ?1 AND uid = ?2",
                                                folder_id, uid);
    return r ? *r : -1;
  }
  std::int64_t count(const std::string& sql) const {
    auto r = store_->db()->scalar<std::int64_t>(sql);
    return r ? *r : -1;
  }

 private:
  std::optional<Store> store_;
};

}  // namespace velmio::testing
