/*
 * Fetches pictures from loopback servers and checks which addresses, redirects and answers are let
 * through. A plain and a TLS server share one PictureSite, which picks its answer by path and
 * records the requests. A Guard carries the scripted resolver, the rule for private addresses and
 * the test CA into the fetch, so no real name lookup or certificate is needed. Tests then compare
 * the outcome with the names asked for and the requests that arrived, since a refusal must also
 * stop the traffic behind it. The last tests use a server that holds its connections, to show the
 * limits on fetches and time.
 */
#include "images/images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/holding_server.h"
#include "support/table_resolver.h"
#include "support/tls_peer.h"

namespace velmio::images {
namespace {

using namespace std::chrono_literals;
using testing::HoldingServer;
using testing::http_answer;
using testing::LoopbackServer;
using testing::PeerConn;
using testing::PeerOptions;
using testing::TableResolver;
using testing::TestCa;

const net::IpAddress kLoopback = net::IpAddress::v4_of(127, 0, 0, 1);
// The largest picture answered, 20 MiB, written out: a change of the library's own cap must fail here.
constexpr std::size_t kLargestPicture = 20'971'520;

// The name must match in its exact case. The search starts with a line break, so it cannot match
// inside the request line, and the 4 skips that break, the colon and the space. A missing header
// gives an empty string.
std::string header_of(const std::string& request, const std::string& name) {
  auto at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

// A picture site that records every request it gets (path and Host).
class PictureSite {
 public:
  struct Seen {
    std::string path, host, user_agent;
  };

  // Called by both servers, possibly at the same time, which is why the list of requests is
  // locked.
  void operator()(PeerConn& c) {
    std::string request = c.read_http_request();
    auto sp = request.find(' ');
    std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({path, header_of(request, "Host"), header_of(request, "User-Agent")});
    }
    // Static, so that the bodies of 20 MiB are built once and not for each request. The second is
    // one byte longer, to land just past the limit.
    static const std::string kExact(kLargestPicture, 'p');
    static const std::string kOver(kLargestPicture + 1, 'p');
    static const std::map<std::string, std::string> kRoutes = {
        {"/pic.png", http_answer("200 OK", "PNGDATA", "Content-Type: image/png\r\n")},
        {"/pic.svg", http_answer("200 OK", "<svg/>", "Content-Type: image/svg+xml\r\n")},
        {"/page", http_answer("200 OK", "<p>hi</p>", "Content-Type: text/html\r\n")},
        {"/untyped", http_answer("200 OK", "PNGDATA")},
        {"/capital", http_answer("200 OK", "PNGDATA", "Content-Type: Image/png\r\n")},
        {"/missing", http_answer("404 Not Found", "PNGDATA", "Content-Type: image/png\r\n")},
        {"/to-private", http_answer("302 Found", "", "Location: http://mixed.test:" + port + "/pic.png\r\n")},
        {"/to-ftp", http_answer("302 Found", "", "Location: ftp://pics.test/pic.png\r\n")},
        {"/no-location", http_answer("302 Found", "")},
        {"/odd-location", http_answer("302 Found", "", "Location: /pic\xc3\xa9.png\r\n")},
        {"/exact", http_answer("200 OK", kExact, "Content-Type: image/png\r\n")},
        {"/over", http_answer("200 OK", kOver, "Content-Type: image/png\r\n")},
        // No length announced: only counting while reading can stop it.
        {"/over-unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/png\r\n\r\n" + kOver},
    };
    // "/hop/N" needs N redirects to reach the picture: "/hop/2" sends "../hop/1", which resolves
    // to "/hop/1", then comes "/hop/0" with the PNG. The relative form makes the fetcher resolve
    // each location against the current address.
    if (path.starts_with("/hop/")) {
      int left = std::stoi(path.substr(5));
      c.write(left == 0 ? kRoutes.at("/pic.png")
                        : http_answer("302 Found", "", "Location: ../hop/" + std::to_string(left - 1) + "\r\n"));
    } else if (auto it = kRoutes.find(path); it != kRoutes.end()) {
      c.write(it->second);
    } else {
      c.write(http_answer("500 Internal Server Error", "no route"));
    }
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // In order of arrival, so comparing with a list checks the sequence as well as the set.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.path);
    return out;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  std::string port;  // the server's, for absolute Locations

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class Pictures : public ::testing::Test {
 protected:
  // The port is known once the plain server is up, so site.port is filled in afterwards and before
  // a request is made, as the site writes it into an absolute location.
  void SetUp() override {
    plain_ = std::make_unique<LoopbackServer>(PeerOptions{}, [this](PeerConn& c) { site(c); });
    PeerOptions tls;
    // The certificate covers the two public names but not mixed.test, which is fetched over plain
    // HTTP here.
    tls.tls = ca.issue({"pics.test", "elsewhere.test"}, {"127.0.0.1"});
    secure_ = std::make_unique<LoopbackServer>(tls, [this](PeerConn& c) { site(c); });
    site.port = std::to_string(plain_->port());
    guard.resolver = &dns;
    // Only the test servers' own address counts as public; every other private range stays closed.
    guard.is_private = [](const net::IpAddress& ip) { return ip != kLoopback && net::private_address(ip); };
    guard.tls = tls::Options{ca.cert_pem()};
  }

  std::string http(const std::string& path, const std::string& host = "pics.test") {
    return "http://" + host + ":" + std::to_string(plain_->port()) + path;
  }
  std::string https(const std::string& path) { return "https://pics.test:" + std::to_string(secure_->port()) + path; }

  // Turns a result into text that can be compared. An error of any other kind gets the prefix
  // "other: ", so a network failure cannot pass for a refusal.
  static std::string refusal(const Result<Picture>& r) {
    if (r) return "fetched";
    return r.error().kind() == CoreError::Kind::Invalid ? r.error().text() : "other: " + r.error().text();
  }

  TestCa ca{"Velmio Picture Test CA"};
  PictureSite site;
  // mixed.test has one address that counts as public and one that is private, to show that a
  // single private answer is enough for a refusal.
  TableResolver dns{{
      {"pics.test", {kLoopback}},
      {"elsewhere.test", {kLoopback}},
      {"mixed.test", {kLoopback, net::IpAddress::v4_of(10, 0, 0, 7)}},
  }};
  Guard guard;
  // Declared after the site and the resolver and so destroyed before them: the handlers call into
  // the site until their server is gone.
  std::unique_ptr<LoopbackServer> plain_;
  std::unique_ptr<LoopbackServer> secure_;
};

TEST(ImageAddress, DecodesThePath) {
  struct Row {
    std::string_view path, address;
  };
  // All leading slashes go, and escapes are decoded once: in "100%25%20sure%zz%4" the "%25"
  // becomes "%" and "%20" a space, while "%zz" and the cut-off "%4" stay as they are. The byte FF
  // is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. That expected literal is split in
  // two because the "b" of "byte" would otherwise be read as part of the hex escape.
  const Row rows[] = {
      {"/https%3A%2F%2Fpics.example%2Fa.png%3Fw%3D1", "https://pics.example/a.png?w=1"},
      {"///https%3a%2f%2fpics.example%2Fa.png", "https://pics.example/a.png"},
      {"/100%25%20sure%zz%4", "100% sure%zz%4"},
      {"/%", "%"},
      {"/caf%C3%A9", "caf\xc3\xa9"},
      {"/bad%FFbyte", "bad\xef\xbf\xbd" "byte"},
      {"", ""},
      {"///", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(image_address(row.path), row.address) << row.path;
}

TEST_F(Pictures, RefusedBeforeAnyLookUpOrRequest) {
  const std::string kRefused = "That picture can't be shown.";
  const std::string refused_early[] = {
      "ftp://pics.test/a.png",
      "data:image/png;base64,iVBORw0KGgo=",
      "file:///etc/hosts",
      "not an address",
      "",
      http("/pic.png").replace(0, 7, "http://ann@"),
      http("/pic.png").replace(0, 7, "http://ann:secret@"),
      "http://pics.test\\@elsewhere.test/pic.png",
      "http://10.1.2.3/a.png",
      "http://192.168.1.1/a.png",
      "http://127.0.0.1:" + std::to_string(plain_->port()) + "/pic.png",
      "http://127.1/a.png",
      "http://2130706433/a.png",
      "http://0.0.0.0/a.png",
      "http://[::1]/a.png",
      "http://[::ffff:127.0.0.1]/a.png",
      "http://[fe80::1]/a.png",
  };
  // The program's own rules: loopback is as private as any other range.
  for (const auto& address : refused_early) EXPECT_EQ(refusal(email_image(address)), kRefused) << address;
  // The same addresses again with the scripted resolver but without the exemption for loopback.
  // The first pass does not use this resolver, so it takes this one for the empty list of asked
  // names to mean anything.
  Guard scripted = guard;
  scripted.is_private = {};
  for (const auto& address : refused_early) EXPECT_EQ(refusal(email_image(address, scripted)), kRefused) << address;
  EXPECT_TRUE(dns.asked.empty());
  EXPECT_TRUE(site.seen().empty());
  EXPECT_EQ(refused().kind(), CoreError::Kind::Invalid);
}

TEST_F(Pictures, EveryHopIsResolvedOnceCheckedAndPinned) {
  // A name the system could not resolve reaches the server: the connection went to the scripted
  // address, with the name and the exact user agent in the request.
  auto picture = email_image(http("/pic.png", "elsewhere.test"), guard);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(picture->content_type, "image/png");
  EXPECT_EQ(picture->bytes, "PNGDATA");
  ASSERT_EQ(site.seen().size(), 1u);
  // The connection goes to the checked address, yet the Host header must keep the name and port
  // from the picture's address.
  EXPECT_EQ(site.seen()[0].host, "elsewhere.test:" + site.port);
  EXPECT_EQ(site.seen()[0].user_agent, kUserAgent);
  // Fixes the length of the user agent, so a change to its text that alters the length is noticed
  // although the line above compares with the constant itself.
  EXPECT_EQ(kUserAgent.size(), 88u);

  // Five relative redirects pass, each hop looked up once; a sixth is refused.
  dns.asked.clear();
  site.forget();
  auto five = email_image(https("/hop/5"), guard);
  ASSERT_TRUE(five) << five.error().message();
  EXPECT_EQ(five->bytes, "PNGDATA");
  // Five redirects make six requests, and each has its own lookup even though the name stays the
  // same.
  EXPECT_EQ(dns.asked, std::vector<std::string>(6, "pics.test"));
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/hop/5", "/hop/4", "/hop/3", "/hop/2", "/hop/1", "/hop/0"}));
  site.forget();
  // Requests run from /hop/6 to /hop/1, which is six. The answer to the last one is the sixth
  // redirect, and /hop/0 is not asked for.
  EXPECT_EQ(refusal(email_image(http("/hop/6"), guard)), "That picture can't be shown.");
  EXPECT_EQ(site.seen().size(), 6u) << "the sixth Location is never requested";

  // A name with a private address among its answers, directly or as a redirect's target.
  site.forget();
  EXPECT_EQ(refusal(email_image(http("/pic.png", "mixed.test"), guard)), "That picture can't be shown.");
  EXPECT_TRUE(site.seen().empty());
  // A target with a private address, a scheme other than HTTP, a redirect without a location, and
  // a location with bytes outside ASCII. The redirect itself is the single request seen.
  for (const char* path : {"/to-private", "/to-ftp", "/no-location", "/odd-location"}) {
    site.forget();
    EXPECT_EQ(refusal(email_image(http(path), guard)), "That picture can't be shown.") << path;
    EXPECT_EQ(site.paths(), std::vector<std::string>{path}) << "nothing fetched after " << path;
  }
}

TEST_F(Pictures, OnlyPicturesAreAnswered) {
  struct Row {
    const char* path;
    const char* outcome;  // the content type, or the refusal
  };
  // The type must be present and is compared with its case, so "Image/png" is refused. A 404 is
  // refused although its type and body are those of a picture.
  const Row rows[] = {
      {"/pic.png", "image/png"},
      {"/pic.svg", "image/svg+xml"},
      {"/page", "That picture can't be shown."},
      {"/untyped", "That picture can't be shown."},
      {"/capital", "That picture can't be shown."},
      {"/missing", "That picture can't be shown."},
  };
  for (const auto& row : rows) {
    // Run over both servers, so the rules are shown to be the same with and without TLS.
    for (const auto& address : {http(row.path), https(row.path)}) {
      auto r = email_image(address, guard);
      EXPECT_EQ(r ? r->content_type : refusal(r), row.outcome) << address;
    }
  }
  // The cap: exactly 20 MiB passes, one byte more is refused, announced or not.
  auto exact = email_image(http("/exact"), guard);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->bytes.size(), kLargestPicture);
  EXPECT_EQ(refusal(email_image(http("/over"), guard)), "That picture can't be shown.");
  EXPECT_EQ(refusal(email_image(https("/over-unannounced"), guard)), "That picture can't be shown.");

  // An answer is judged before its body is read.
  auto page = fetch_pinned(http("/page"), guard);
  // At this level a page is a success with its status and an empty body: the type ruled it out
  // before any of the body was kept. It is email_image that turns this into a refusal.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->body.empty());
}

TEST_F(Pictures, ProxySettingsAreIgnored) {
  std::atomic<int> proxied{0};
  // Answers with a valid picture of its own, so a fetch that went through it would succeed and be
  // given away by the bytes.
  LoopbackServer proxy(PeerOptions{}, [&](PeerConn& c) {
    ++proxied;
    c.read_http_request();
    c.write(http_answer("200 OK", "FROMPROXY", "Content-Type: image/png\r\n"));
  });
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  // Both spellings are set, since either may be read. They apply to the whole process and are
  // removed before the first assertion, because a failing ASSERT leaves the test and later tests
  // would inherit them.
  for (const char* name : names) setenv(name, at.c_str(), 1);
  auto plain = email_image(http("/pic.png"), guard);
  auto secure = email_image(https("/pic.png"), guard);
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(secure) << secure.error().message();
  EXPECT_EQ(plain->bytes, "PNGDATA");
  EXPECT_EQ(secure->bytes, "PNGDATA");
  EXPECT_EQ(proxied.load(), 0);
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(Pictures, NoMoreThanEightFetchesRunAtOnce) {
  HoldingServer server;
  const std::string address = "http://pics.test:" + std::to_string(server.port()) + "/pic.png";
  std::vector<std::thread> fetches;
  std::atomic<int> done{0};
  for (int i = 0; i < 9; ++i) {
    // Nine fetches of one address: equal addresses must not be merged into one download, or the
    // counts below would not come out.
    fetches.emplace_back([&] {
      (void)email_image(address, guard);
      ++done;
    });
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (server.accepted() < 8 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Time for a ninth connection to appear if the limit were missing.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.accepted(), 8);
  // No fetch has returned yet, so the ninth is waiting for its slot and was not turned away.
  EXPECT_EQ(done.load(), 0);
  server.release();  // the eight fail, and the ninth gets its slot
  for (auto& t : fetches) t.join();
  EXPECT_EQ(server.accepted(), 9);
}

// The real limit, so this waits 20 s.
TEST_F(Pictures, AStallPastTheTimeLimitIsANetworkError) {
  HoldingServer server;
  auto started = std::chrono::steady_clock::now();
  auto r = email_image("http://pics.test:" + std::to_string(server.port()) + "/pic.png", guard);
  ASSERT_FALSE(r);
  // A stall must be told apart from a refused picture, which has the kind Invalid.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network) << r.error().text();
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
  // The clock was started before the call, so this shows that the fetch used its full time and did
  // not fail early for another reason.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kTimeLimit);
}

}  // namespace
}  // namespace velmio::images
