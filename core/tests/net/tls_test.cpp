/*
 * Checks the TLS client: which host texts are accepted as server names, what the client
 * configuration contains, and which peers a connection accepts or refuses. A test certificate
 * authority issues certificates for LoopbackServer peers, and dial opens TCP to one of them before
 * running the handshake under a chosen name. The result then depends on the certificate, the
 * configuration, the name and the protocol version. Peers that stay silent or hang up cover the
 * handshake's failure paths.
 */
#include "net/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "support/tls_peer.h"

namespace velmio::tls {
namespace {

using namespace std::chrono_literals;
using net::Clock;
using testing::LoopbackServer;
using testing::PeerConn;
using testing::PeerOptions;
using testing::TestCa;

Clock::time_point soon() { return Clock::now() + 10s; }

TEST(ServerName, DnsNamesAndAddressLiterals) {
  struct Row {
    std::string host;
    std::optional<ServerName> want;
  };
  // DNS names keep their case, while addresses are rewritten in canonical form and flagged true.
  // One trailing dot is dropped, but two are refused because an empty label remains. A label may
  // have 63 characters, not 64. Names outside ASCII are refused, so an international name must
  // already be in its xn-- form.
  const Row rows[] = {
      {"imap.example.com", ServerName{"imap.example.com", false}},
      {"IMAP.Example.com", ServerName{"IMAP.Example.com", false}},
      {"localhost", ServerName{"localhost", false}},
      {"xn--bcher-kva.example", ServerName{"xn--bcher-kva.example", false}},
      {"mail_1.example.com", ServerName{"mail_1.example.com", false}},
      {"imap.example.com.", ServerName{"imap.example.com", false}},
      {".", std::nullopt},
      {"imap.example.com..", std::nullopt},
      {"127.0.0.1", ServerName{"127.0.0.1", true}},
      {"::1", ServerName{"::1", true}},
      {"2001:DB8::1", ServerName{"2001:db8::1", true}},
      {"", std::nullopt},
      {"mail server.example", std::nullopt},
      {"[::1]", std::nullopt},
      {"a..example", std::nullopt},
      {".example", std::nullopt},
      {"-mail.example", std::nullopt},
      {"mail-.example", std::nullopt},
      {"mail.example:993", std::nullopt},
      {"m\xc3\xa4il.example", std::nullopt},
      {std::string(64, 'a') + ".example", std::nullopt},
      {std::string(63, 'a') + ".example", ServerName{std::string(63, 'a') + ".example", false}},
  };
  for (const auto& row : rows) EXPECT_EQ(server_name(row.host), row.want) << row.host;
}

TEST(ClientConfig, CarriesTheBuiltInRootsAndRefusesAnUnreadableExtraCa) {
  std::string_view roots = builtin_roots_pem();
  std::size_t count = 0;
  // Counts the PEM headers; starting again one past each hit keeps find from returning the same
  // one.
  for (auto at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos; at = roots.find("BEGIN CERTIFICATE", at + 1)) ++count;
  EXPECT_GT(count, 100u);
  auto cfg = client_config();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().debug();
  auto* ctx = static_cast<SSL_CTX*>((*cfg)->native());
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  // The verify mode is a set of bits, so the peer flag is masked out rather than compared with the
  // whole value.
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);

  // A bad extra certificate fails the whole call instead of falling back to the built-in roots
  // alone.
  auto bad = client_config(Options{"not a certificate"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Invalid);
}

// Connects to 127.0.0.1:port over TCP and then TLS with the given name.
net::Io<std::unique_ptr<net::Stream>> dial(std::uint16_t port, const Config& cfg, std::string_view name,
                                           Clock::time_point deadline) {
  // TCP gets its own ten seconds. The caller's deadline covers just the handshake, so a test can
  // pass one that has already run out and still get past this step.
  auto tcp = net::connect_tcp(net::SocketAddress{net::IpAddress::v4_of(127, 0, 0, 1), port}, soon());
  if (!tcp) return tl::unexpected(tcp.error());
  auto sn = server_name(name);
  // This check doesn't stop the function and the name is dereferenced next, so callers must pass a
  // name that server_name accepts.
  EXPECT_TRUE(sn.has_value()) << name;
  return connect(std::move(*tcp), cfg, *sn, deadline);
}

// The connection closes once the handler returns, and round_trip depends on that to finish.
void echo(PeerConn& c) {
  std::string line = c.read_until("\n");
  c.write("echo " + line);
}

// Reads to the end of the stream, not to the newline, so the peer has to close or the last read
// waits for its deadline. An error ends the loop just like a normal close.
std::string round_trip(net::Stream& s, const std::string& line) {
  EXPECT_TRUE(s.write_all(std::as_bytes(std::span(line)), soon()).has_value());
  std::string got;
  std::byte buf[256];
  for (;;) {
    auto n = s.read_some(buf, soon());
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  return got;
}

class TlsPeers : public ::testing::Test {
 protected:
  // Must stay above trusting: members are initialised in declaration order, and trusting reads
  // this certificate.
  TestCa ca{"Velmio Test CA"};
  std::shared_ptr<Config> trusting = client_config(Options{ca.cert_pem()}).value();
  // Has no knowledge of the test authority, so it must refuse the very certificates that trusting
  // accepts.
  std::shared_ptr<Config> builtin_only = client_config().value();

  // The two lists become the certificate's names and addresses. Setting min and max to the same
  // version pins the peer to it.
  PeerOptions server(std::vector<std::string> dns, std::vector<std::string> ips, int min = 0, int max = 0) {
    PeerOptions o;
    o.tls = ca.issue(dns, ips);
    o.min_version = min;
    o.max_version = max;
    return o;
  }
};

TEST_F(TlsPeers, VerifiedConnectionsCarryData) {
  struct Row {
    const char* name;
    int max_version;
  };
  // The third row caps the peer at the oldest version the client allows. In the last, server_name
  // drops the dot, so the certificate for localhost still matches.
  const Row rows[] = {{"localhost", 0}, {"127.0.0.1", 0}, {"localhost", TLS1_2_VERSION}, {"localhost.", 0}};
  for (const auto& row : rows) {
    LoopbackServer peer(server({"localhost"}, {"127.0.0.1"}, 0, row.max_version), echo);
    auto s = dial(peer.port(), *trusting, row.name, soon());
    ASSERT_TRUE(s.has_value()) << row.name << ": " << s.error().text;
    // The peer answers and then closes with close_notify, which reads as the end of the stream.
    EXPECT_EQ(round_trip(**s, "hi\n"), "echo hi\n") << row.name;
  }
}

TEST_F(TlsPeers, RefusedPeers) {
  struct Row {
    const char* what;
    PeerOptions peer;
    bool trust_test_ca;
    const char* name;
    const char* text;  // part of the TLS library's words
  };
  TestCa stranger("Some Other CA");
  PeerOptions foreign;
  foreign.tls = stranger.issue({"localhost"}, {"127.0.0.1"});
  // Each row spoils one thing and leaves the rest valid. A wildcard stands for a single label, so
  // *.example.com covers a.example.com but not a.b.example.com. An address is matched against the
  // certificate's addresses, never its names. The expected words are OpenSSL's, so a change in its
  // wording shows up here.
  const Row rows[] = {
      {"unknown CA", foreign, true, "localhost", "unable to get local issuer certificate"},
      {"test CA not injected", server({"localhost"}, {}), false, "localhost", "unable to get local issuer certificate"},
      {"another name", server({"mail.example.com"}, {}), true, "localhost", "hostname mismatch"},
      {"wildcard for a deeper name", server({"*.example.com"}, {}), true, "a.b.example.com", "hostname mismatch"},
      {"another address", server({"localhost"}, {"127.0.0.2"}), true, "127.0.0.1", "IP address mismatch"},
      {"name certificate for an address", server({"localhost"}, {}), true, "127.0.0.1", "IP address mismatch"},
      {"TLS 1.1", server({"localhost"}, {}, TLS1_1_VERSION, TLS1_1_VERSION), true, "localhost", "protocol version"},
      {"TLS 1.0", server({"localhost"}, {}, TLS1_VERSION, TLS1_VERSION), true, "localhost", "protocol version"},
  };
  for (const auto& row : rows) {
    LoopbackServer peer(row.peer, echo);
    auto s = dial(peer.port(), row.trust_test_ca ? *trusting : *builtin_only, row.name, soon());
    ASSERT_FALSE(s.has_value()) << row.what;
    // A refusal must not look like a timeout, or a caller could not tell a bad certificate from a
    // slow network.
    EXPECT_FALSE(s.error().timed_out) << row.what;
    EXPECT_FALSE(s.error().text.empty()) << row.what;
    if (row.text != nullptr) {
      EXPECT_NE(s.error().text.find(row.text), std::string::npos) << row.what << ": " << s.error().text;
    }
  }
}

TEST_F(TlsPeers, SilentPeerRunsIntoTheDeadline) {
  // Accepts TCP and never answers the client's hello.
  LoopbackServer silent({}, [](PeerConn& c) { c.read_until("never"); });
  // The deadline has passed by the time the handshake needs an answer. The peer keeps waiting for
  // a word that never comes, so it doesn't hang up first and cause a different error.
  auto s = dial(silent.port(), *trusting, "localhost", Clock::now());
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().timed_out);
}

// The handler returns at once, which closes the connection. That has to come back as a failure
// with some text, not as a timeout.
TEST_F(TlsPeers, PeerThatHangsUpDuringTheHandshake) {
  LoopbackServer rude({}, [](PeerConn&) {});
  auto s = dial(rude.port(), *trusting, "localhost", soon());
  ASSERT_FALSE(s.has_value());
  EXPECT_FALSE(s.error().timed_out);
  EXPECT_FALSE(s.error().text.empty());
}

}  // namespace
}  // namespace velmio::tls
