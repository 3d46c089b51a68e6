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

#include "support/peer_process.h"
#include "support/tls_peer.h"

namespace velmio::testing {

struct SmtpPeer {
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

}  // namespace velmio::testing
