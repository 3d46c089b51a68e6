/*
 * Runs the HTTP client against TLS servers on the loopback interface and checks what reaches the
 * caller: answers, redirects, decoded bodies, limits and refusals. The fixture's CA issues the
 * server certificates and is also what `trust` tells the clients to accept, so a test can break
 * trust by changing either side. Most tests start a LoopbackServer with the `site` handler, build
 * their URLs from the port it was given, and compare the response or the kind of error. The tests
 * of pinned clients add a table of names in place of real DNS, so that they can also see which
 * names were asked for.
 */
#include "net/http.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>

#include "support/table_resolver.h"
#include "support/tls_peer.h"

namespace velmio::http {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::LoopbackServer;
using testing::PeerConn;
using testing::PeerOptions;
using testing::TableResolver;
using testing::TestCa;

// Compresses in one deflate call, which works because the buffer is sized from deflateBound and so
// Z_FINISH can complete at once. The string is then cut to the length really written.
std::string gzip(const std::string& in) {
  z_stream z{};
  // A window value of 31 is 15, the largest window, plus 16, which makes zlib write a gzip header
  // and trailer instead of its own.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `size` goes in as the room in the buffer and comes out as the compressed length, which is why
// the string is resized after the call.
std::string brotli(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Takes what lies between the first two spaces of the request line. In "GET /hello HTTP/1.1" they
// are at 3 and 10, so 10 - 3 - 1 = 6 characters from position 4 give "/hello".
std::string path_of(const std::string& request) {
  auto sp = request.find(' ');
  return request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
}

// A small web site: routes by path; "/echo" answers the whole request it received.
void site(PeerConn& c) {
  std::string request = c.read_http_request();
  std::string path = path_of(request);
  // 3 MiB, three times the cap of 1 MiB that the size tests set. It must come before kRoutes,
  // whose first use builds answers from it.
  static const std::string kBig(3 << 20, 'z');
  // The redirects form a chain, /r3 to /r2 to /r1 to /hello, so the number in the path is how many
  // hops lead to the final answer.
  static const std::map<std::string, std::string> kRoutes = {
      {"/hello", http_answer("200 OK", "hello", "X-Thing: one\r\nx-thing: two\r\n")},
      {"/r3", http_answer("302 Found", "", "Location: /r2\r\n")},
      {"/r2", http_answer("302 Found", "", "Location: /r1\r\n")},
      {"/r1", http_answer("301 Moved Permanently", "", "Location: /hello\r\n")},
      {"/missing", http_answer("404 Not Found", "nope")},
      {"/gzip", http_answer("200 OK", gzip("squeezed text"), "Content-Encoding: gzip\r\n")},
      {"/br", http_answer("200 OK", brotli("brotli text"), "Content-Encoding: br\r\n")},
      {"/big", http_answer("200 OK", kBig)},
      {"/bomb", http_answer("200 OK", gzip(kBig), "Content-Encoding: gzip\r\n")},
  };
  if (path == "/echo") {
    c.write(http_answer("200 OK", request));
  } else if (path == "/stall") {
    c.read_until("never");  // until the client gives up
  } else if (auto it = kRoutes.find(path); it != kRoutes.end()) {
    c.write(it->second);
  } else {
    // The path in the body makes a mistyped route easy to spot in a failed comparison.
    c.write(http_answer("500 Internal Server Error", "no route " + path));
  }
}

// A new CA is made for each test. `ca` must stay declared before `trust`, because members are
// initialised in that order and `trust` reads the certificate of `ca`.
class HttpPeers : public ::testing::Test {
 protected:
  TestCa ca{"Velmio HTTP Test CA"};
  tls::Options trust{ca.cert_pem()};

  // The certificate covers the given names and also 127.0.0.1. A test makes the name check fail by
  // passing a name other than the one in its URL.
  PeerOptions https(std::vector<std::string> dns = {"localhost"}, int min = 0, int max = 0) {
    PeerOptions o;
    o.tls = ca.issue(dns, {"127.0.0.1"});
    o.min_version = min;
    o.max_version = max;
    return o;
  }

  static Client client(ClientOptions o) { return Client::make(std::move(o)).value(); }
};

TEST_F(HttpPeers, TheFirstOfSeveralToEndAnswersAndTheOthersAreClosed) {
  // Both counters are written by the server's handlers while the test reads them, hence atomic.
  // They are declared before the server so that they outlive it.
  std::atomic<int> holding{0};
  std::atomic<int> hung_up{0};
  PeerOptions o = https();
  // The handler of /quick waits for both /hold requests to arrive, so the server has to serve
  // several connections at the same time.
  o.concurrent = true;
  LoopbackServer server(o, [&](PeerConn& c) {
    const std::string path = path_of(c.read_http_request());
    if (path == "/hold") {
      ++holding;
      c.read_until("never");  // until the client closes
      ++hung_up;
      return;
    }
    // Answered once both held requests are in, so all three are under way together.
    for (auto t0 = std::chrono::steady_clock::now(); holding < 2 && std::chrono::steady_clock::now() - t0 < 5s;)
      std::this_thread::sleep_for(2ms);
    c.write(http_answer("200 OK", path));
  });
  const std::string base = "https://localhost:" + std::to_string(server.port());
  ClientOptions co;
  co.tls = trust;
  // Longer than the 10 seconds checked below, so held requests that ended only by running out of
  // time could not pass for requests that were closed.
  co.time_limit = 20s;
  Client c = client(co);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<Request> requests{{.url = base + "/hold"}, {.url = base + "/quick"}, {.url = base + "/hold"}};
  auto first = c.send_first(requests);
  // `index` is the position in the request list: /quick is second, though /hold was listed before
  // it.
  EXPECT_EQ(first.index, 1u);
  ASSERT_TRUE(first.response) << first.response.error().debug();
  EXPECT_EQ(first.response->body, "/quick");
  // The server notices a closed connection a little after the client has returned, so the count is
  // given up to 5 seconds to reach 2.
  for (auto t0 = std::chrono::steady_clock::now(); hung_up < 2 && std::chrono::steady_clock::now() - t0 < 5s;)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(hung_up, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A failure ends an exchange too, and an empty list is no exchange.
  const std::vector<Request> refused{{.url = base + "/hold"}, {.url = "https://127.0.0.1:1/none"}};
  auto failed = c.send_first(refused);
  EXPECT_EQ(failed.index, 1u);
  EXPECT_FALSE(failed.response);
  EXPECT_FALSE(c.send_first({}).response);
}

TEST_F(HttpPeers, RequestsAndAnswers) {
  LoopbackServer server(https(), site);
  std::string base = "https://localhost:" + std::to_string(server.port());
  ClientOptions o;
  o.tls = trust;
  Client c = client(o);

  auto hello = c.send({.url = base + "/hello"});
  ASSERT_TRUE(hello.has_value()) << hello.error().debug();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello");
  // The site sends X-Thing: one and x-thing: two. The lookup ignores case and gives the first.
  EXPECT_EQ(hello->header("X-THING"), "one");

  // An HTTP error status is still an answer: send gives a value with status 404, and errors are
  // left for exchanges that did not complete.
  auto missing = c.send({.url = base + "/missing"});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");

  Request post{.method = "PUT", .url = base + "/echo", .headers = {{"Content-Type", "application/json"}}, .body = "{\"a\":1}"};
  // The answer's body is the request as the server read it, so the checks below look at what the
  // client really sent.
  auto echoed = c.send(post);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().debug();
  EXPECT_TRUE(echoed->body.starts_with("PUT /echo HTTP/1.1\r\n")) << echoed->body;
  EXPECT_NE(echoed->body.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(echoed->body.ends_with("\r\n\r\n{\"a\":1}"));
  EXPECT_EQ(echoed->body.find("User-Agent"), std::string::npos);  // no user agent of its own
  EXPECT_NE(echoed->body.find("br"), std::string::npos);          // brotli offered
  EXPECT_NE(echoed->body.find("gzip"), std::string::npos);

  auto web = web_client(trust).send({.url = base + "/echo"});
  ASSERT_TRUE(web.has_value());
  // The web client does name itself, unlike the client above with default options.
  EXPECT_NE(web->body.find("User-Agent: Mail\r\n"), std::string::npos);
}

TEST_F(HttpPeers, RedirectPolicies) {
  LoopbackServer server(https(), site);
  std::string base = "https://localhost:" + std::to_string(server.port());

  // No redirect followed: the answer reaches the caller unchanged.
  auto plain = plain_client(trust).send({.url = base + "/r1"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 301);
  EXPECT_EQ(plain->header("location"), "/hello");

  // The web client follows two, not three.
  auto two = web_client(trust).send({.url = base + "/r2"});
  ASSERT_TRUE(two.has_value()) << two.error().debug();
  EXPECT_EQ(two->status, 200);
  EXPECT_EQ(two->body, "hello");
  EXPECT_EQ(two->header("x-thing"), "one");  // headers of the last answer only
  // The third hop is refused with an error; the caller does not get the last 302 as an answer.
  auto three = web_client(trust).send({.url = base + "/r3"});
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().kind(), CoreError::Kind::Network);
}

TEST_F(HttpPeers, DecodingAndTheSizeCap) {
  LoopbackServer server(https(), site);
  std::string base = "https://localhost:" + std::to_string(server.port());
  ClientOptions o;
  o.tls = trust;
  // 1 << 20 is 1048576, the number that the expected error text below repeats.
  o.max_body_bytes = 1 << 20;
  Client c = client(o);

  struct Row {
    const char* path;
    std::optional<std::string> body;  // none: refused by the cap
  };
  // /big is over the cap as sent. /bomb is only a few kilobytes on the wire and passes the cap
  // once unpacked, which shows that decoded bytes are counted.
  const Row rows[] = {{"/gzip", "squeezed text"}, {"/br", "brotli text"}, {"/big", std::nullopt}, {"/bomb", std::nullopt}};
  for (const auto& row : rows) {
    auto r = c.send({.url = base + row.path});
    if (row.body) {
      ASSERT_TRUE(r.has_value()) << row.path << ": " << r.error().debug();
      EXPECT_EQ(r->body, *row.body) << row.path;
    } else {
      ASSERT_FALSE(r.has_value()) << row.path;
      EXPECT_EQ(r.error(), CoreError::network("The response is larger than 1048576 bytes.")) << row.path;
    }
  }
}

// A streamed body reaches the receiver in pieces after the head, counts against the cap and can
// be ended by the receiver; nothing of it is kept in the response.
TEST_F(HttpPeers, StreamedBody) {
  LoopbackServer server(https(), site);
  std::string base = "https://localhost:" + std::to_string(server.port());
  ClientOptions o;
  o.tls = trust;
  o.max_body_bytes = 1 << 20;
  Client c = client(o);

  std::string got;
  std::vector<long> statuses;
  Request request{.url = base + "/missing"};
  // The status is noted once per piece, so the single 404 expected below also says that this short
  // body came in one piece. An error status is streamed like any other.
  request.receive_body = [&](const Response& head, std::string_view piece) {
    statuses.push_back(head.status);
    got.append(piece);
    return true;
  };
  auto r = c.send(request);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(got, "nope");
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(statuses, std::vector<long>{404});

  // The request keeps its receiver, which goes on appending to `got`; without clearing, the size
  // check below would include the first body.
  got.clear();
  request.url = base + "/big";
  r = c.send(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::network("The response is larger than 1048576 bytes."));
  // The receiver may have seen part of the body before the error, but no more than the cap. A
  // caller must therefore be ready to discard pieces it has already taken.
  EXPECT_LE(got.size(), std::size_t{1} << 20);

  // Returning false ends the exchange, and send reports it as a network error even though the
  // server answered properly.
  request.receive_body = [](const Response&, std::string_view) { return false; };
  request.url = base + "/hello";
  r = c.send(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
}

TEST_F(HttpPeers, RefusedServers) {
  TestCa stranger("Another CA");
  PeerOptions foreign;
  foreign.tls = stranger.issue({"localhost"}, {});
  struct Row {
    const char* what;
    PeerOptions peer;
  };
  // Each row breaks one thing only: the issuer, the name in the certificate, or the protocol,
  // where equal bounds leave the server nothing but TLS 1.1.
  const Row rows[] = {
      {"unknown CA", foreign},
      {"another name", https({"mail.example.com"})},
      {"TLS 1.1", https({"localhost"}, TLS1_1_VERSION, TLS1_1_VERSION)},
  };
  // The trust settings a user's environment could point at are not consulted.
  std::string bundle = ::testing::TempDir() + "/velmio-http-test-ca.pem";
  // The bundle holds both CAs, so a client that read it would accept the servers with an unknown
  // issuer. The unnamed stream closes at the end of the statement, so the file is complete before
  // any client is made.
  std::ofstream(bundle) << stranger.cert_pem() << ca.cert_pem();
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
  for (const auto& row : rows) {
    LoopbackServer server(row.peer, site);
    auto r = client({.tls = trust}).send({.url = "https://localhost:" + std::to_string(server.port()) + "/hello"});
    ASSERT_FALSE(r.has_value()) << row.what;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Network) << row.what;
  }
  // Not even a server whose CA sits in that bundle, when the program was not given it.
  LoopbackServer own(https(), site);
  // This client gets no CA at all, so the bundle would be its only way to accept the server.
  auto r = client({}).send({.url = "https://localhost:" + std::to_string(own.port()) + "/hello"});
  EXPECT_FALSE(r.has_value());
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
}

TEST_F(HttpPeers, TimeLimitEndsAStalledExchange) {
  LoopbackServer server(https(), site);
  Client c = client({.tls = trust});
  // The limit is set on this request, not on the client. The handler of /stall sends nothing, so
  // only the limit can end the exchange.
  auto r = c.send({.url = "https://localhost:" + std::to_string(server.port()) + "/stall", .time_limit = 300ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

TEST_F(HttpPeers, APinnedNameIsNeverResolved) {
  // ".invalid" never resolves, so an answer proves the pinned address was used.
  for (bool six : {false, true}) {
    // The certificate is for the name and not the address: pinning changes where the client
    // connects, while the certificate is still checked against the host in the URL.
    PeerOptions peer = https({"pinned.invalid"});
    peer.ipv6 = six;
    LoopbackServer server(peer, site);
    ClientOptions o;
    o.tls = trust;
    o.pin = Pin{"pinned.invalid", server.port(), six ? *net::IpAddress::parse("::1") : net::IpAddress::v4_of(127, 0, 0, 1)};
    Client c = client(o);
    std::string base = "https://pinned.invalid:" + std::to_string(server.port());
    auto r = c.send({.url = base + "/hello"});
    ASSERT_TRUE(r.has_value()) << six << ": " << r.error().debug();
    EXPECT_EQ(r->body, "hello");
    // The redirect comes back as it is; had it been followed, the status would be 200.
    auto redirect = c.send({.url = base + "/r1"});
    ASSERT_TRUE(redirect.has_value());
    EXPECT_EQ(redirect->status, 301);

    // A pin covers host and port together, so the right name on port 1 is refused too. The Invalid
    // kind sets these refusals apart from a failed connection, which is Network.
    const std::string others[] = {"https://other.invalid:" + std::to_string(server.port()) + "/hello",
                                  "https://pinned.invalid:1/hello", "not a url"};
    for (const auto& other : others) {
      auto refused = c.send({.url = other});
      ASSERT_FALSE(refused.has_value()) << other;
      EXPECT_EQ(refused.error().kind(), CoreError::Kind::Invalid) << other;
    }
  }
}

TEST(PublicPinnedClient, ChecksOnceAndPinsTheCheckedAddress) {
  TableResolver dns;
  auto public_ip = net::IpAddress::v4_of(8, 8, 8, 8);
  dns.answers["cal.example"] = {public_ip, *net::IpAddress::parse("2606:4700:4700::1111")};
  // One private address among the answers is enough to refuse the name, even though the first is
  // public.
  dns.answers["home.example"] = {public_ip, net::IpAddress::v4_of(192, 168, 1, 10)};

  auto client = net::public_pinned_client("https://cal.example/dav/", 4s, false, {}, dns);
  ASSERT_TRUE(client.has_value());
  // A second lookup could give another answer than the one checked, so the address from the single
  // lookup is what gets pinned.
  EXPECT_EQ(dns.lookups(), 1);
  ASSERT_TRUE(client->options().pin.has_value());
  EXPECT_EQ(client->options().pin->host, "cal.example");
  // The URL has no port, so the pin takes the https default.
  EXPECT_EQ(client->options().pin->port, 443);
  EXPECT_EQ(client->options().pin->address, public_ip);
  // A redirect could lead to a host that was not checked, so none is followed.
  EXPECT_EQ(client->options().max_redirects, 0);
  EXPECT_EQ(client->options().time_limit, 4s);
  EXPECT_TRUE(client->options().user_agent.empty());

  struct Row {
    const char* address;
    bool allow_http;
  };
  // In order: a name with a private address, a name not in the table, plain http without leave,
  // loopback written as an address in IPv4 and IPv6, and a URL with a user and password.
  const Row refused[] = {
      {"https://home.example/", false}, {"https://unknown.example/", false}, {"http://cal.example/", false},
      {"https://127.0.0.1/", false},    {"https://[::1]:8443/", false},      {"https://u:p@cal.example/", false},
  };
  for (const auto& row : refused) {
    EXPECT_FALSE(net::public_pinned_client(row.address, 4s, row.allow_http, {}, dns).has_value()) << row.address;
  }
  // The http scheme refused above is accepted once allow_http is true, and the pin takes the port
  // from the URL.
  auto http = net::public_pinned_client("http://cal.example:8080/", 60s, true, {}, dns);
  ASSERT_TRUE(http.has_value());
  EXPECT_EQ(http->options().pin->port, 8080);
}

// An international name is checked and pinned in the ASCII form libcurl would resolve: a table
// whose UTF-8 spelling looks public must not let a request through to what the ASCII form is
// (here "*.localhost", which libcurl answers with loopback itself); a pin reaches its own address
// whichever spelling the URL uses, and no other name.
TEST_F(HttpPeers, InternationalNamesAreCheckedAndPinnedInTheirAsciiForm) {
  // In a UTF-8 locale libcurl converts an international name to its ASCII form by itself.
  struct Utf8Locale {
    // The name is copied into a string before the constructor body runs, because the next
    // setlocale call may overwrite the text the pointer refers to. The destructor needs it to put
    // the locale back for later tests.
    std::string was = std::setlocale(LC_ALL, nullptr);
    Utf8Locale() { std::setlocale(LC_ALL, "C.UTF-8"); }
    ~Utf8Locale() { std::setlocale(LC_ALL, was.c_str()); }
  } utf8;
  LoopbackServer server(https({"xn--bcher-kva.localhost"}), site);
  const std::string port = std::to_string(server.port());
  TableResolver dns;
  // The literal is split because a hex escape takes in every hex digit that follows: the "c" of
  // "cher" would otherwise become part of \xbc.
  dns.answers["b\xc3\xbc" "cher.localhost"] = {net::IpAddress::v4_of(8, 8, 8, 8)};  // only the UTF-8 spelling
  const std::string spellings[] = {
      "https://b\xc3\xbc" "cher.localhost:" + port + "/hello",
      "https://B\xc3\x9c" "CHER.localhost:" + port + "/hello",
      "https://\xef\xbd\x82\xc3\xbc" "cher.localhost:" + port + "/hello",  // a full-width "b"
      "https://xn--bcher-kva.localhost:" + port + "/hello",
  };
  for (const auto& url : spellings) {
    SCOPED_TRACE(url);
    dns.asked.clear();
    auto client = net::public_pinned_client(url, 4s, false, trust, dns);
    // Not expected to run. If the check did let a client through, the request would reach the
    // server and show in the connection count below.
    if (client) (void)client->send({.url = url});
    EXPECT_FALSE(client.has_value());
    // Every spelling leads to one lookup, under the ASCII name. The table has no entry for that,
    // hence the refusal.
    EXPECT_EQ(dns.asked, std::vector<std::string>{"xn--bcher-kva.localhost"});
  }
  EXPECT_EQ(server.connections(), 0);

  // A client pinned to the ASCII form (what the check allowed) takes any spelling of that name.
  ClientOptions o;
  o.tls = trust;
  o.pin = Pin{"xn--bcher-kva.localhost", server.port(), net::IpAddress::v4_of(127, 0, 0, 1)};
  Client c = client(o);
  for (const auto& url : spellings) {
    auto r = c.send({.url = url});
    ASSERT_TRUE(r.has_value()) << url << ": " << r.error().debug();
    EXPECT_EQ(r->body, "hello");
  }
  const int reached = server.connections();
  // One name only begins like the pinned one, the other differs by the accent alone. Neither may
  // count as the same name.
  for (const std::string& other : {"https://b\xc3\xbc" "cherei.localhost:" + port + "/hello", "https://bucher.localhost:" + port + "/hello"}) {
    auto refused = c.send({.url = other});
    ASSERT_FALSE(refused.has_value()) << other;
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Invalid);
  }
  // An unchanged count shows that the refusals came before any connection was opened.
  EXPECT_EQ(server.connections(), reached);
}

}  // namespace
}  // namespace velmio::http
