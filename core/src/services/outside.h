// What the features reach outside the process through, where a test may stand in: how a mailbox
// and an outgoing server are reached, what time it is and in which zone, how long a server search
// may take and how long sending waits before it looks for the server's own copy in Sent. The
// program leaves every stand-in empty and gets the real thing.
//
// Threads: any, several at once. A test may replace the stand-ins while commands run; every
// reader gets a consistent copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/net.h"
#include "net/tls.h"
#include "question/zone.h"
#include "smtp/smtp.h"

namespace velmio {

class ImapConnection;
struct Account;

// Reads an account's secret: the password, a cached or renewed access token, or the secret a
// caller already holds (such as a password being tried).
using SecretReader = std::function<Result<std::string>()>;

// Opens the account's mailbox in place of the real connection and its server rules (so a provider
// account can reach a local server). A stand-in that signs in reads `secret`; one that stands in
// for the token source as well need not.
using MailboxConnector = std::function<Result<ImapConnection>(const Account& account, const SecretReader& secret)>;

// How sending reaches an outgoing server in place of the real rules (so a provider account can
// reach a local server): which hosts may receive the account's secret (empty: only its provider's
// own servers, for a provider account), the SMTP client's options (a test's CA), and the servers
// tried for an account without one (empty: the provider directory's).
struct SmtpRoute {
  std::function<Result<void>(const Account& account, std::string_view host)> server_rule{};
  smtp::Options options{};
  std::function<std::vector<smtp::Server>(const Account& account)> candidates{};
};

// How a web address a sender chose is looked up and judged before the program itself requests
// it. Empty: the system's resolver, net::private_address and the built-in trust roots; only tests
// fill it, to reach their loopback servers.
struct WebGuard {
  net::Resolver* resolver = nullptr;
  std::function<bool(const net::IpAddress&)> is_private{};
  tls::Options tls{};
};

// The stand-ins themselves; each one left empty means the real thing.
struct StandIns {
  MailboxConnector connect{};
  std::optional<SmtpRoute> smtp{};
  // The wall clock: token lifetimes, every "now" of the features, and the back-fill's budget,
  // which counts the time this clock says has passed. Empty: the system's clocks.
  std::function<std::chrono::system_clock::time_point()> clock{};
  // How long a search on the mail servers gives each account; zero: the program's limit.
  std::chrono::milliseconds server_search_budget{0};
  // The DNS servers mail's signature keys are looked up at (c-ares's list form,
  // "127.0.0.1:5353"); empty: the system's configuration.
  std::string dns_servers{};
  // The signature checker the new-mail pipeline starts; empty: velmio-dkim beside the running
  // program.
  std::string signature_program{};
  // How a mailing list's one-click address is checked and reached.
  WebGuard one_click{};
  // The local time zone by name ("Europe/Berlin"), so that dates read in it need not follow this
  // computer's; empty (or a name the time-zone database does not know): this computer's zone.
  std::string local_zone{};
};

class Outside {
 public:
  // How long sending waits after a submission before it looks for the server's own copy in Sent:
  // many servers file submitted mail themselves, a moment later, and a copy appended before that
  // would stand there twice.
  static constexpr std::chrono::milliseconds kSentCopyPause{1'500};

  explicit Outside(StandIns stand_ins = {}) : stand_ins_(std::move(stand_ins)) {}
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  StandIns stand_ins() const;
  // Tests only: replaces every stand-in at once.
  void replace(StandIns stand_ins);

  // The wall clock in whole Unix seconds (0 before 1970): the stand-in's when a test set one.
  std::int64_t unix_now() const;
  // The local time zone: the stand-in's when a test set one; else this computer's zone by name
  // when the time-zone database knows it; else this computer's offset at this moment.
  question::Zone local_zone() const;
  // The steady clock a long pass budgets its time with: the real one, advanced by what the
  // stand-in clock says has passed since this call when a test set one.
  std::function<std::chrono::steady_clock::time_point()> budget_clock() const;

  std::chrono::milliseconds sent_copy_pause() const {
    return std::chrono::milliseconds(sent_copy_pause_ms_.load(std::memory_order_relaxed));
  }
  // Tests only: a shorter wait, so a test of sending needs not sit out the program's.
  void set_sent_copy_pause(std::chrono::milliseconds pause) {
    sent_copy_pause_ms_.store(pause.count(), std::memory_order_relaxed);
  }

 private:
  mutable std::mutex mutex_;
  StandIns stand_ins_;  // guarded by mutex_
  std::atomic<std::int64_t> sent_copy_pause_ms_{kSentCopyPause.count()};
};

}  // namespace velmio
