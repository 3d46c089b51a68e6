/*
 * Checks which addresses count as public, how a host and port are read from a web address, and how
 * names are resolved and dialled with that check on or off. FakeResolver feeds scripted answers
 * into the resolving functions, so mixed, empty and unknown hosts need no real DNS. The connection
 * tests dial a LoopbackServer on this machine and read what its handler wrote, using the port the
 * server reports. Refusals are compared with not_public(host), whose kind and wording one test
 * pins down.
 */
#include "net/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "support/tls_peer.h"

namespace velmio::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::PeerConn;

// The deadline is worked out afresh at each call, so each operation gets its own ten seconds. It
// is an upper bound, not a wait.
Clock::time_point soon() { return Clock::now() + 10s; }

// A text that doesn't parse records a failure but doesn't stop the test: the default address is
// returned and the remaining rows still run.
IpAddress ip(std::string_view text) {
  auto a = IpAddress::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

SocketAddress sock(std::string_view text, std::uint16_t port) { return SocketAddress{ip(text), port}; }

// A scripted resolver that counts its look-ups.
class FakeResolver final : public Resolver {
 public:
  // A host that is absent makes resolve fail, while a host with an empty list resolves
  // successfully to nothing. The tests rely on that difference. The transparent comparator lets
  // find take a string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> answers;  // host -> address texts
  // Counted before the host is looked for, so failed look-ups are included.
  std::atomic<int> lookups{0};

  // Addresses come back in the order they were scripted, each with the caller's port, so a test
  // can tell which one is tried or returned first. The deadline is ignored.
  Io<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port, Clock::time_point) override {
    ++lookups;
    auto it = answers.find(host);
    if (it == answers.end()) return tl::unexpected(IoError{false, "Name or service not known"});
    std::vector<SocketAddress> out;
    for (const auto& a : it->second) out.push_back(sock(a, port));
    return out;
  }
};

TEST(AddressTable, EveryEdgeOfTheTables) {
  struct Row {
    const char* address;
    bool is_private;
  };
  const Row rows[] = {
      // IPv4 ranges and their neighbours
      {"0.0.0.0", true}, {"0.255.255.255", true}, {"1.0.0.0", false}, {"8.8.8.8", false},
      {"9.255.255.255", false}, {"10.0.0.0", true}, {"10.255.255.255", true}, {"11.0.0.0", false},
      {"100.63.255.255", false}, {"100.64.0.0", true}, {"100.127.255.255", true}, {"100.128.0.0", false},
      {"126.255.255.255", false}, {"127.0.0.1", true}, {"127.255.255.255", true}, {"128.0.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true}, {"169.254.255.255", true}, {"169.255.0.0", false},
      {"172.15.255.255", false}, {"172.16.0.0", true}, {"172.31.255.255", true}, {"172.32.0.0", false},
      {"192.0.0.0", true}, {"192.0.0.255", true}, {"192.0.1.0", false}, {"192.0.2.0", true}, {"192.0.2.255", true},
      {"192.0.3.0", false}, {"192.88.98.255", false}, {"192.88.99.0", true}, {"192.88.99.255", true},
      {"192.88.100.0", false}, {"192.167.255.255", false}, {"192.168.0.0", true}, {"192.168.255.255", true},
      {"192.169.0.0", false}, {"198.17.255.255", false}, {"198.18.0.0", true}, {"198.19.255.255", true},
      {"198.20.0.0", false}, {"198.51.99.255", false}, {"198.51.100.0", true}, {"198.51.100.255", true},
      {"198.51.101.0", false}, {"203.0.112.255", false}, {"203.0.113.0", true}, {"203.0.113.255", true},
      {"203.0.114.0", false}, {"223.255.255.255", false}, {"224.0.0.0", true}, {"239.255.255.255", true},
      {"240.0.0.0", true}, {"255.255.255.255", true},
      // IPv6: unspecified, loopback, embedded IPv4 forms
      {"::", true}, {"::1", true}, {"::2", true}, {"::8.8.8.8", false}, {"::10.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"::ffff:10.0.0.1", true}, {"::ffff:127.0.0.1", true},
      {"::ffff:0:10.0.0.1", false}, {"::1:10.0.0.1", false},
      {"64:ff9b::8.8.8.8", false}, {"64:ff9b::10.0.0.1", true}, {"64:ff9b::192.168.1.1", true},
      {"2002:808:808::", false}, {"2002:a00:1::", true}, {"2002:c0a8:101::1", true}, {"2002:7f00:1::", true},
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", true},   // Teredo for 10.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},  // Teredo for 8.8.8.8
      {"2001:1::1", false},
      // IPv6 ranges of their own
      {"fbff:ffff::1", false}, {"fc00::", true}, {"fdff:ffff::1", true}, {"fe00::1", false},
      {"fe7f:ffff::1", false}, {"fe80::1", true}, {"fec0::1", true}, {"feff::1", true}, {"ff00::", true},
      {"ff02::1", true}, {"64:ff9b:1::1", true}, {"64:ff9b:1:ffff::1", true}, {"64:ff9b:2::1", false},
      {"100::", true}, {"100::ffff:ffff:ffff:ffff", true}, {"100:0:0:1::", false},
      {"2001:db8::1", true}, {"2001:db8:ffff::1", true}, {"2001:db9::1", false}, {"2001:db7::1", false},
      {"2606:4700:4700::1111", false}, {"2a00:1450:4001::1", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(private_address(ip(row.address)), row.is_private) << row.address;
  }
}

// An empty list has no private address in it, yet it must not pass, or a host that resolves to
// nothing would count as public. One private entry is enough to turn the answer, even after two
// public ones.
TEST(AddressTable, AllPublicNeedsEveryAddressAndAtLeastOne) {
  EXPECT_FALSE(all_public({}));
  std::vector<SocketAddress> good{sock("8.8.8.8", 443), sock("2606:4700:4700::1111", 443)};
  EXPECT_TRUE(all_public(good));
  good.push_back(sock("192.168.1.1", 443));
  EXPECT_FALSE(all_public(good));
}

// Pins the kind and the exact sentence, since the other tests only compare against whatever
// not_public returns.
TEST(AddressTable, RefusalMessage) {
  CoreError e = not_public("mail.home.lan");
  EXPECT_EQ(e.kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(e.text(), "mail.home.lan isn't on the public internet, so it can't be reached from here.");
}

TEST(IpAddressText, ParsesOnlyBareLiterals) {
  // The text is rewritten in canonical form, with lower-case digits and the run of zero groups
  // shortened, so two spellings of one address compare equal.
  EXPECT_EQ(ip("2001:DB8:0:0::1").text(), "2001:db8::1");
  EXPECT_EQ(ip("10.0.0.1").text(), "10.0.0.1");
  // Brackets, a zone and a port belong to other notations and are refused here. So are an address
  // with too few parts and a part above 255.
  for (const char* bad : {"", "[::1]", "::1%eth0", "10.0.0", "10.0.0.256", "host.example", "1.2.3.4:80"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
}

// A refusal is an empty optional, so one comparison covers the host, the port and the decision.
// allow_http admits plain http, whose default port is 80, but no further scheme: the ftp and
// javascript rows pass true and are still refused.
TEST(WebHost, ReadsHostAndPort) {
  struct Row {
    const char* address;
    bool allow_http;
    std::optional<WebHost> want;
  };
  const Row rows[] = {
      {"https://example.com/a?b#c", false, WebHost{"example.com", 443}},
      {"https://Example.COM:8443/", false, WebHost{"example.com", 8443}},
      {"https://[2001:db8::1]:8443/x", false, WebHost{"2001:db8::1", 8443}},
      {"https://[2001:db8::1]/", false, WebHost{"2001:db8::1", 443}},
      {"http://example.com/", true, WebHost{"example.com", 80}},
      {"http://example.com:8080/", true, WebHost{"example.com", 8080}},
      {"http://example.com/", false, std::nullopt},
      {"https://user@example.com/", false, std::nullopt},
      {"https://user:pw@example.com/", false, std::nullopt},
      {"https://:pw@example.com/", false, std::nullopt},
      {"https://example.com\\@evil.com/", false, std::nullopt},
      {"https:\\\\example.com/", false, std::nullopt},
      {"https://example.com/path\\x", false, std::nullopt},
      {"ftp://example.com/", true, std::nullopt},
      {"javascript:alert(1)", true, std::nullopt},
      {"example.com", false, std::nullopt},
      {"/relative/path", false, std::nullopt},
      {"https://", false, std::nullopt},
      {"https://[fe80::1%25eth0]/", false, std::nullopt},
      {"not a url", false, std::nullopt},
      {"https://exa mple.com/", false, std::nullopt},
      // Other spellings of an address come back in the one form the guard checks.
      {"https://0x7f.1/", false, WebHost{"127.0.0.1", 443}},
      {"https://2130706433/", false, WebHost{"127.0.0.1", 443}},
      {"https://%31%32%37.0.0.1/", false, WebHost{"127.0.0.1", 443}},
      {"https://[::FFFF:127.0.0.1]/", false, WebHost{"::ffff:127.0.0.1", 443}},
      // International names come back in their ASCII form, the one that is resolved and pinned.
      {"https://B\xc3\xbc" "cher.example:8443/", false, WebHost{"xn--bcher-kva.example", 8443}},
      {"https://xn--bcher-kva.example/", false, WebHost{"xn--bcher-kva.example", 443}},
      {"https://b\xc3\xbc" "cher_x.example/", false, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(web_host(row.address, row.allow_http), row.want) << row.address;
  }
}

// Both mixed hosts list a public address first, so a check of the first address alone would let
// them through. For a host that passes, the first address in resolver order is returned.
TEST(CheckedResolution, EveryResolvedAddressMustBePublic) {
  FakeResolver dns;
  dns.answers["public.example"] = {"8.8.8.8", "2606:4700:4700::1111"};
  dns.answers["mixed.example"] = {"8.8.8.8", "10.0.0.1"};
  dns.answers["mixed6.example"] = {"2606:4700:4700::1111", "::ffff:192.168.0.1"};
  dns.answers["empty.example"] = {};

  auto ok = public_server_address("public.example", 993, soon(), dns);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, sock("8.8.8.8", 993));

  // The same hosts go through each of the entry points that resolve with the check on, so none of
  // them can drift from the others.
  for (const char* host : {"mixed.example", "mixed6.example", "empty.example"}) {
    auto refused = public_server_address(host, 993, soon(), dns);
    ASSERT_FALSE(refused.has_value()) << host;
    EXPECT_EQ(refused.error(), not_public(host));
    EXPECT_FALSE(public_web_address(std::string("https://") + host + "/", false, soon(), dns).has_value()) << host;
    EXPECT_FALSE(server_to_dial(host, 25, true, soon(), dns).has_value()) << host;
    // The error has to be the refusal itself, which tells it apart from a connection that was
    // tried and failed.
    auto stream = connect_server(host, 993, true, soon(), dns);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), not_public(host));
  }

  // An unknown host is a network error that names the host, not a refusal, and the resolver's own
  // words are replaced.
  auto missing = public_server_address("nowhere.example", 993, soon(), dns);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), CoreError::network("Could not find the server nowhere.example."));

  // The port comes from the web address, not from the resolver. The next case uses the same public
  // host, so its scheme alone causes the refusal.
  EXPECT_EQ(public_web_address("https://public.example:8443/x", false, soon(), dns), sock("8.8.8.8", 8443));
  EXPECT_FALSE(public_web_address("http://public.example/", false, soon(), dns).has_value());
}

// Brackets are taken off to read the address, but a refusal repeats the host as the caller wrote
// it, brackets included. server_to_dial gives back the bare address.
TEST(CheckedResolution, LiteralsNeedNoLookupAndKeepTheCallersForm) {
  FakeResolver dns;
  auto v6 = public_server_address("[2606:4700:4700::1111]", 993, soon(), dns);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(*v6, sock("2606:4700:4700::1111", 993));
  auto refused = public_server_address("[::1]", 993, soon(), dns);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), not_public("[::1]"));
  EXPECT_EQ(server_to_dial("[2606:4700:4700::1111]", 465, true, soon(), dns), "2606:4700:4700::1111");
  EXPECT_EQ(dns.lookups, 0);
}

// With the check off the host passes through untouched, even one the resolver doesn't know. With
// it on the checked address is returned in place of the name, so dialling that text needs no
// second look-up.
TEST(CheckedResolution, ServerToDialWithTheCheckOffResolvesNothing) {
  FakeResolver dns;
  dns.answers["public.example"] = {"8.8.4.4"};
  EXPECT_EQ(server_to_dial("no-such-host.invalid", 25, false, soon(), dns), "no-such-host.invalid");
  EXPECT_EQ(dns.lookups, 0);
  EXPECT_EQ(server_to_dial("public.example", 25, true, soon(), dns), "8.8.4.4");
  EXPECT_EQ(dns.lookups, 1);
}

// No resolver is passed, so this depends on the machine's own entry for localhost leading to a
// loopback address.
TEST(CheckedResolution, LocalhostThroughTheSystemResolver) {
  auto refused = public_server_address("localhost", 993, soon());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), not_public("localhost").message());
}

// A listener on 127.0.0.1 that greets every connection.
struct Greeter {
  LoopbackServer server{{}, [](PeerConn& c) { c.write("hello\r\n"); }};
};

// Collects bytes until a newline has arrived. An error, a timeout or the end of the stream stops
// it early with what it has, so the caller sees a text mismatch. Bytes that arrive together with
// the newline are kept too.
std::string read_line(Stream& s) {
  std::string out;
  std::byte buf[64];
  while (out.find('\n') == std::string::npos) {
    auto n = s.read_some(buf, soon());
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

// The same live server is dialled each time, so the refusals can't be blamed on a dead port. The
// check applies to a literal address as well as to a name.
TEST(ConnectServer, LocalhostDialledWithTheCheckOffAndRefusedWithItOn) {
  Greeter g;
  auto stream = connect_server("localhost", g.server.port(), false, soon());
  ASSERT_TRUE(stream.has_value()) << stream.error().debug();
  EXPECT_EQ(read_line(**stream), "hello\r\n");

  auto refused = connect_server("localhost", g.server.port(), true, soon());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), not_public("localhost"));
  auto literal = connect_server("127.0.0.1", g.server.port(), true, soon());
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error(), not_public("127.0.0.1"));
}

TEST(ConnectServer, TriesEachAddressInTurn) {
  Greeter g;
  FakeResolver dns;
  // Nothing listens on 127.0.0.2 (the whole of 127/8 is loopback), so the first attempt is refused.
  dns.answers["two.example"] = {"127.0.0.2", "127.0.0.1"};
  // When no address answers, the caller gets the error of a failed attempt.
  dns.answers["dead.example"] = {"127.0.0.2", "127.0.0.3"};
  dns.answers["none.example"] = {};

  auto stream = connect_server("two.example", g.server.port(), false, soon(), dns);
  ASSERT_TRUE(stream.has_value()) << stream.error().debug();
  EXPECT_EQ(read_line(**stream), "hello\r\n");

  auto dead = connect_server("dead.example", g.server.port(), false, soon(), dns);
  ASSERT_FALSE(dead.has_value());
  EXPECT_EQ(dead.error(), CoreError::network("Connection refused"));

  // With the check off an empty answer has its own message. With the check on, the same kind of
  // answer is reported as not public.
  auto none = connect_server("none.example", g.server.port(), false, soon(), dns);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), CoreError::network("could not resolve to any address"));

  // Here the resolver's text reaches the caller unchanged, unlike in public_server_address.
  auto unknown = connect_server("unknown.example", g.server.port(), false, soon(), dns);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), CoreError::network("Name or service not known"));
}

// The colons of an unbracketed literal must not be read as a port separator. The machine needs a
// working IPv6 loopback.
TEST(ConnectServer, BareIpv6Literal) {
  testing::PeerOptions six;
  six.ipv6 = true;
  LoopbackServer server(six, [](PeerConn& c) { c.write("six\r\n"); });
  auto stream = connect_server("::1", server.port(), false, soon());
  ASSERT_TRUE(stream.has_value()) << stream.error().debug();
  EXPECT_EQ(read_line(**stream), "six\r\n");
}

TEST(TcpStream, DeadlinesAndEndOfStream) {
  // The peer reads one line, answers it and closes.
  LoopbackServer server({}, [](PeerConn& c) {
    std::string line = c.read_until("\n");
    c.write("got " + line);
  });
  auto stream = connect_tcp(sock("127.0.0.1", server.port()), soon());
  ASSERT_TRUE(stream.has_value());
  std::byte buf[64];
  // Nothing has been sent yet, so a deadline already past times out at once.
  auto early = (*stream)->read_some(buf, Clock::now());
  // The early read has to come before the write, because the peer sends nothing until it gets a
  // line. The reads below also show that a timeout leaves the stream usable.
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().timed_out);
  EXPECT_EQ(early.error().text, kTimedOut);

  std::string ping = "ping\n";
  ASSERT_TRUE((*stream)->write_all(std::as_bytes(std::span(ping)), soon()).has_value());
  EXPECT_EQ(read_line(**stream), "got ping\n");
  // The end of the stream is a successful read of zero bytes, not an error.
  auto end = (*stream)->read_some(buf, soon());
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 0u);
}

}  // namespace
}  // namespace velmio::net
