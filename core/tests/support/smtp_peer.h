// The aiosmtpd peer (core/tests/peers/smtp_server.py) for sending tests: several listeners in one
// process, every accepted envelope and message recorded as JSON in a folder; the "filing" listener
// files what it accepts into the user's Sent through the given Dovecot's doveadm.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/dovecot_suite.h"
#include "support/peer_process.h"
#include "support/tls_peer.h"

namespace velmio::testing {

struct SmtpPeer {
  static constexpr const char* kPassword = "right-password";  // the only one the peer accepts

  TestCa ca{"Velmio send test CA"};
  std::filesystem::path dir;
  std::unique_ptr<PeerProcess> process;
  nlohmann::json ports;

  explicit SmtpPeer(const std::filesystem::path& doveadm_conf) {
    char tmpl[] = "/tmp/velmio-send-smtp-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::create_directory(dir / "mail");
    const auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});
    std::ofstream(dir / "cert.pem") << leaf.cert_pem;
    std::ofstream(dir / "key.pem") << leaf.key_pem;
    process = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", VELMIO_SOURCE_DIR "/core/tests/peers/smtp_server.py", (dir / "cert.pem").string(),
        (dir / "key.pem").string(), (dir / "mail").string(), doveadm_conf.string()});
    ports = nlohmann::json::parse(process->read_line(), nullptr, false);
  }
  ~SmtpPeer() {
    process.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  std::uint16_t port(const char* name) const { return ports.at(name).get<std::uint16_t>(); }
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(dir / "mail")) std::filesystem::remove(e.path());
  }
  std::vector<nlohmann::json> delivered() const {
    std::vector<nlohmann::json> all;
    for (const auto& e : std::filesystem::directory_iterator(dir / "mail")) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      all.push_back(nlohmann::json::parse(in, nullptr, false));
    }
    return all;
  }
};

// A DovecotSuite whose users all have the password the SMTP peer accepts, with one peer for the
// suite that files into the suite's Dovecot. Each test starts with the peer's record empty.
template <class Suite>
class SmtpSuite : public DovecotSuite<Suite> {
 public:
  static constexpr const char* kPassword = SmtpPeer::kPassword;

 protected:
  static void SetUpTestSuite() {
    DovecotSuite<Suite>::SetUpTestSuite();
    if (::testing::Test::HasFatalFailure()) return;
    peer_ = new SmtpPeer(DovecotSuite<Suite>::server_->dir() / "dovecot.conf");
    ASSERT_TRUE(peer_->ports.is_object()) << "the SMTP server did not start";
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    DovecotSuite<Suite>::TearDownTestSuite();
  }

  // The next unused user of the suite, as its user name; the peer's record emptied.
  static std::string next_user() {
    peer_->clear();
    return DovecotSuite<Suite>::next_user().first;
  }

  static inline SmtpPeer* peer_ = nullptr;
};

}  // namespace velmio::testing
