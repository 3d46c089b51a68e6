// Discovery: the directory and the name rules as tables; MX and SRV look-ups against a real
// dnsmasq on 127.0.0.1; autoconfig documents from a loopback HTTPS server trusted through a test
// CA; the whole run with every source failing, under small limits, to show it ends.
#include "providers/providers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "support/peer_process.h"
#include "support/tls_peer.h"

namespace velmio {
namespace {

using providers::Discovery;

// ---------------------------------------------------------------- tables without network

TEST(ProviderDirectory, RowsByDomain) {
  const auto rows = providers::known_providers();
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows.front().id, "google");
  EXPECT_EQ(rows.back().id, "ionos");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.id));
    if (!row.steps.empty()) {
      EXPECT_EQ(row.steps.back(), "Paste it here");
    }
  }

  Discovery offline;
  offline.dns.servers = "127.0.0.1:9";  // never asked: the directory answers first
  struct Case {
    std::string typed, provider, method, imap_host;
    std::uint16_t imap_port;
    std::string smtp_host;
    std::uint16_t smtp_port;
    std::string security;
    std::vector<std::string> usernames;
  };
  const Case cases[] = {
      {"  Ann.Lee@GMail.com. ", "google", "app_password", "imap.gmail.com", 993, "smtp.gmail.com", 465, "tls",
       {"Ann.Lee@GMail.com."}},
      {"x@y@icloud.com", "icloud", "app_password", "imap.mail.me.com", 993, "smtp.mail.me.com", 587, "starttls",
       {"x", "x@y@icloud.com"}},
      {"me@hotmail.co.uk", "microsoft", "browser_soon", "outlook.office365.com", 993, "smtp-mail.outlook.com", 587,
       "starttls", {"me@hotmail.co.uk"}},
      {"me@pm.me", "proton", "bridge", "127.0.0.1", 1143, "127.0.0.1", 1025, "plain", {"me@pm.me"}},
      {"me@tuta.io", "tuta", "unsupported", "", 993, "", 0, "tls", {"me@tuta.io"}},
      {"me@hey.com", "hey", "unsupported", "", 993, "", 0, "tls", {"me@hey.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto j = providers::look_up(c.typed, offline).to_json();
    EXPECT_EQ(j["provider"], c.provider);
    EXPECT_EQ(j["method"], c.method);
    EXPECT_EQ(j["imap_host"], c.imap_host);
    EXPECT_EQ(j["imap_port"], c.imap_port);
    EXPECT_EQ(j["smtp_host"], c.smtp_host);
    EXPECT_EQ(j["smtp_port"], c.smtp_port);
    EXPECT_EQ(j["smtp_security"], c.security);
    EXPECT_EQ(j["usernames"], c.usernames);
    EXPECT_EQ(j["source"], "list");
    EXPECT_TRUE(j["browser"].is_null());
  }
}

TEST(ProviderDirectory, FoundJsonShape) {
  const auto j = providers::look_up("a@gmail.com", Discovery{}).to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "name", "method", "imap_host", "imap_port", "smtp_host",
                                            "smtp_port", "smtp_security", "usernames", "steps", "link", "link_label",
                                            "note", "source", "browser"}));
  EXPECT_EQ(j["steps"][1], "Create an app password|Name it Velmio.|link");
  EXPECT_EQ(j["link_label"], "Open App passwords");
}

TEST(ProviderDirectory, RowsByMailRecords) {
  struct Case {
    std::vector<std::string> records;
    std::string id, name, imap, smtp;
  };
  const Case cases[] = {
      {{"ASPMX.L.GOOGLE.COM."}, "google", "Google Workspace", "imap.gmail.com", "smtp.gmail.com"},
      {{"example-com.mail.protection.outlook.com"}, "microsoft", "Microsoft 365", "outlook.office365.com",
       "smtp.office365.com"},
      {{"mx.zoho.eu"}, "zoho_eu", "Zoho Mail", "imappro.zoho.eu", "smtppro.zoho.eu"},
      {{"mx.unknown.example", "mx1.emailsrvr.com"}, "rackspace", "Rackspace", "secure.emailsrvr.com",
       "secure.emailsrvr.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* row = providers::known_from_records(c.records);
    ASSERT_NE(row, nullptr);
    const auto f = providers::from_known(*row, "it@company.example", true);
    EXPECT_EQ(f.provider, c.id);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.imap_host, c.imap);
    EXPECT_EQ(f.smtp_host, c.smtp);
    EXPECT_EQ(f.source, "mail_records");
  }
  // A pattern matches whole labels only.
  EXPECT_EQ(providers::known_from_records(std::vector<std::string>{"notgoogle.com", "google.com.evil.example"}), nullptr);
}

TEST(ProviderNames, CleanParentReal) {
  const std::pair<std::string, std::optional<std::string>> clean[] = {
      {" Example.COM. ", "example.com"}, {"bücher.example", "xn--bcher-kva.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"}, {"localhost", std::nullopt},
      {"-a.example", std::nullopt}, {"a..example", std::nullopt}, {"a_b.example", std::nullopt},
      {"a b.example", std::nullopt}, {"", std::nullopt}, {"1.2.3.4", "1.2.3.4"},
  };
  for (const auto& [in, out] : clean) {
    SCOPED_TRACE(in);
    EXPECT_EQ(providers::clean_domain(in), out);
  }
  const std::pair<std::string, std::optional<std::string>> parent[] = {
      {"mx1.mail.hosting.example.", "hosting.example"}, {"hosting.example", "hosting.example"}, {"example", std::nullopt}};
  for (const auto& [in, out] : parent) {
    SCOPED_TRACE(in);
    EXPECT_EQ(providers::parent_domain(in), out);
  }
  const std::pair<std::string, bool> real[] = {
      {"imap.example.com", true}, {" IMAP.Example.com ", true}, {"localhost", false}, {"printer.local", false},
      {"app.localhost", false}, {"10.0.0.1", false}, {"imap", false}, {"", false}};
  for (const auto& [in, out] : real) {
    SCOPED_TRACE(in);
    EXPECT_EQ(providers::real_host(in), out);
  }
}

// An autoconfig document with one incoming and one outgoing server of the given kinds.
std::string document(const std::string& imap_socket, const std::string& imap_host, const std::string& auth,
                     const std::string& extra = "") {
  return "<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"isp\">"
         "<displayName> Example ISP </displayName>"
         "<incomingServer type=\"pop3\"><hostname>pop.isp.example</hostname><port>995</port>"
         "<socketType>SSL</socketType></incomingServer>"
         "<incomingServer type=\"imap\"><hostname>" + imap_host + "</hostname><port>+993</port><socketType>" +
         imap_socket + "</socketType><username>%EMAILADDRESS%</username><authentication>" + auth +
         "</authentication></incomingServer>" + extra +
         "<outgoingServer type=\"smtp\"><hostname>smtp.local</hostname><port>465</port><socketType>SSL</socketType>"
         "</outgoingServer>"
         "<outgoingServer type=\"smtp\"><hostname>SMTP.isp.example</hostname><port>587</port>"
         "<socketType>STARTTLS</socketType></outgoingServer></emailProvider></clientConfig>";
}

TEST(ProviderDocuments, ParseSettings) {
  const auto ok = providers::parse_settings(document("SSL", "IMAP.isp.example", "password-cleartext"), "ann@isp.example");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->imap_host, "imap.isp.example");
  EXPECT_EQ(ok->imap_port, 993);
  // The SSL outgoing server has a ".local" host, so the STARTTLS one is taken.
  EXPECT_EQ(ok->smtp_host, "smtp.isp.example");
  EXPECT_EQ(ok->smtp_port, 587);
  EXPECT_EQ(ok->smtp_security, SmtpSecurity::Starttls);
  EXPECT_EQ(ok->method, Method::Password);
  EXPECT_EQ(ok->name, "Example ISP");
  EXPECT_EQ(ok->usernames, std::vector<std::string>{"ann@isp.example"});
  EXPECT_EQ(ok->note, "If it's refused, check that IMAP is switched on in your provider's settings, or whether it asks "
                      "for an app password.");

  const auto own_page = providers::parse_settings(document("SSL", "imap.isp.example", "OAuth2"), "ann@isp.example");
  ASSERT_TRUE(own_page);
  EXPECT_EQ(own_page->method, Method::BrowserSoon);
  EXPECT_EQ(own_page->note, "This provider only allows sign-in through its own page, which this app can't do yet.");

  std::string local_part = document("SSL", "imap.isp.example", "plain");
  local_part.replace(local_part.find("%EMAILADDRESS%"), 14, "%EMAILLOCALPART%");
  const auto lp = providers::parse_settings(local_part, "ann@isp.example");
  ASSERT_TRUE(lp);
  EXPECT_EQ(lp->usernames, (std::vector<std::string>{"ann", "ann@isp.example"}));

  const std::pair<const char*, std::string> nothing[] = {
      {"only STARTTLS IMAP", document("STARTTLS", "imap.isp.example", "password-cleartext")},
      {"IMAP host ends in .local", document("SSL", "imap.isp.local", "password-cleartext")},
      {"IMAP host is an address", document("SSL", "192.0.2.7", "password-cleartext")},
      {"no IMAP block", "<incomingServer type=\"pop3\"><socketType>SSL</socketType></incomingServer>"},
      {"port out of range", "<incomingServer type=\"imap\"><hostname>imap.isp.example</hostname><port>99999</port>"
                            "<socketType>SSL</socketType></incomingServer>"},
      {"empty", ""},
      // Used to come back with a name that could not be written as JSON text, so the answer threw.
      {"not UTF-8", [] {
         std::string d = document("SSL", "imap.isp.example", "password-cleartext");
         d.replace(d.find("Example ISP"), 7, "Ex\x97mple");
         return d;
       }()},
  };
  for (const auto& [name, doc] : nothing) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(providers::parse_settings(doc, "ann@isp.example"));
  }
  EXPECT_EQ(providers::tag("<a> x </a>", "a"), "x");
  EXPECT_EQ(providers::tag("<A>x</A>", "a"), std::nullopt);
}

TEST(ProviderAnswers, BrowserSignIn) {
  const std::vector<MailSignIn> configured{MailSignIn::microsoft("00000000-0000-0000-0000-000000000000")};
  const auto found = providers::look_up("me@outlook.com", Discovery{});
  const auto with = providers::answer(found, configured, true);
  EXPECT_EQ(with["method"], "browser");
  EXPECT_EQ(with["browser"], "microsoft");
  EXPECT_TRUE(with["note"].is_null());
  const auto without = providers::answer(found, {}, true);
  EXPECT_EQ(without["method"], "browser_soon");
  EXPECT_TRUE(without["browser"].is_null());
  EXPECT_EQ(without["note"], "Microsoft only allows sign-in through its own page. That's being added to this app next.");
  EXPECT_EQ(providers::answer(found, configured, false)["method"], "browser_soon");

  EXPECT_EQ(providers::sign_in_providers(configured, true), (std::map<std::string, bool>{{"microsoft", true}}));
  EXPECT_EQ(providers::sign_in_providers(configured, false), (std::map<std::string, bool>{{"microsoft", false}}));
  EXPECT_TRUE(providers::sign_in_providers({}, true).empty());
}

// ---------------------------------------------------------------- real DNS and HTTPS peers

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct Peers {
  std::unique_ptr<testing::PeerProcess> dnsmasq;
  std::string dns;
  testing::TestCa ca{"Velmio discovery test CA"};
  std::unique_ptr<testing::LoopbackServer> web;
  std::map<std::string, std::string> pages;  // path -> whole HTTP response
  std::vector<std::string> asked;            // paths asked, in order (the server runs one at a time)
  std::mutex mu;                             // guards asked
};
Peers* peers = nullptr;

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Discovered : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new Peers;
    const auto port = free_port();
    peers->dns = "127.0.0.1:" + std::to_string(port);
    peers->dnsmasq = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1",
        "--bind-interfaces", "--port=" + std::to_string(port), "--user=root", "--pid-file=",
        // equal preferences: the answer order must survive sorting
        "--mx-host=order.test,a.order-mx.test,20", "--mx-host=order.test,b.hosting.test,10",
        "--mx-host=order.test,c.other.test,10",
        "--mx-host=workspace.test,aspmx.l.google.com,1", "--mx-host=zcompany.test,mx.zoho.eu,10",
        "--mx-host=hosted.test,mx.hosted.test,10", "--mx-host=self.test,mx.self.test,10",
        "--srv-host=_imaps._tcp.srv.test,imap.srv.test,993,0,0",
        "--srv-host=_imaps._tcp.dot.test,.,993", "--srv-host=_imaps._tcp.p143.test,imap.p143.test,143",
        "--srv-host=_imaps._tcp.local.test,imap.local.test.local,993"});
    // dnsmasq says nothing when ready: ask until it answers.
    for (int i = 0; i < 100 && providers::mail_records("order.test", {peers->dns, std::chrono::milliseconds(200)}).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const auto leaf = peers->ca.issue({"localhost"}, {"127.0.0.1"});
    peers->web = std::make_unique<testing::LoopbackServer>(testing::PeerOptions{.tls = leaf}, [](testing::PeerConn& c) {
      const std::string req = c.read_http_request();
      const auto sp = req.find(' ');
      const std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      {
        std::lock_guard lock(peers->mu);
        peers->asked.push_back(path);
      }
      const auto it = peers->pages.find(path);
      c.write(it != peers->pages.end() ? it->second
                                       : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const std::string doc = document("SSL", "imap.isp.example", "password-cleartext");
    peers->pages["/v1.1/isp.test"] = ok(doc);
    peers->pages["/v1.1/other.test"] = ok(doc);   // parent of order.test's first MX host
    peers->pages["/own/self.test"] = ok(doc);
    peers->pages["/v1.1/moved.test"] = "HTTP/1.1 302 Found\r\nLocation: /v1.1/isp.test\r\nContent-Length: 0\r\n\r\n";
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }
  void SetUp() override {
    std::lock_guard lock(peers->mu);
    peers->asked.clear();
  }

  static providers::Dns dns() { return {peers->dns, std::chrono::seconds(4)}; }
  // Discovery against the peers; probes answer only for `answering`.
  static Discovery discovery(std::vector<std::string>* probed = nullptr, std::string answering = "") {
    Discovery d;
    const std::string base = "https://127.0.0.1:" + std::to_string(peers->web->port());
    d.autoconfig_base = base + "/v1.1";
    d.domain_document = base + "/own/{domain}";
    d.tls.extra_ca_pem = peers->ca.cert_pem();
    d.dns = dns();
    d.probe = [probed, answering](const std::string& host, net::Clock::time_point) {
      if (probed) probed->push_back(host);
      return host == answering;
    };
    return d;
  }
  static std::vector<std::string> asked() {
    std::lock_guard lock(peers->mu);
    return peers->asked;
  }
};

TEST_F(Discovered, MailRecordsSortedStablyAndTheParentDomainAsked) {
  // dnsmasq answers c, b, a; b and c share preference 10 and keep that order.
  EXPECT_EQ(providers::mail_records("order.test", dns()),
            (std::vector<std::string>{"c.other.test", "b.hosting.test", "a.order-mx.test"}));
  EXPECT_TRUE(providers::mail_records("none.test", dns()).empty());

  const auto f = providers::look_up("ann@order.test", discovery());
  EXPECT_EQ(f.source, "directory");
  EXPECT_EQ(f.imap_host, "imap.isp.example");
  EXPECT_EQ(asked(), (std::vector<std::string>{"/v1.1/order.test", "/v1.1/other.test"}));
}

TEST_F(Discovered, EachSourceInTurn) {
  struct Case {
    std::string email, source, provider, imap_host;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"it@workspace.test", "mail_records", "google", "imap.gmail.com", {}},
      {"it@zcompany.test", "mail_records", "zoho_eu", "imappro.zoho.eu", {}},
      {"ann@isp.test", "directory", "other", "imap.isp.example", {"/v1.1/isp.test"}},
      // MX host's parent equals the domain: asked once only, then the domain's own document.
      {"ann@self.test", "domain", "other", "imap.isp.example", {"/v1.1/self.test", "/own/self.test"}},
      {"ann@srv.test", "server_records", "other", "imap.srv.test", {"/v1.1/srv.test", "/own/srv.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    SetUp();
    const auto f = providers::look_up(c.email, discovery());
    EXPECT_EQ(f.source, c.source);
    EXPECT_EQ(f.provider, c.provider);
    EXPECT_EQ(f.imap_host, c.imap_host);
    EXPECT_EQ(asked(), c.asked);
  }
}

TEST_F(Discovered, SrvAnswersThatAreNotUsed) {
  EXPECT_EQ(providers::published_server("srv.test", dns()), "imap.srv.test");
  for (const char* domain : {"dot.test", "p143.test", "local.test", "none.test"}) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(providers::published_server(domain, dns()), std::nullopt);
  }
}

TEST_F(Discovered, GuessesThenNothingFound) {
  std::vector<std::string> probed;
  const auto guessed = providers::look_up("ann@dot.test", discovery(&probed, "mail.dot.test"));
  EXPECT_EQ(guessed.source, "guess");
  EXPECT_EQ(guessed.imap_host, "mail.dot.test");
  EXPECT_EQ(probed, (std::vector<std::string>{"imap.dot.test", "mail.dot.test"}));

  const auto none = providers::look_up(" ann@none.test ", discovery());
  EXPECT_EQ(none, providers::nothing_found("ann@none.test"));
  const auto j = none.to_json();
  EXPECT_EQ(j["source"], "none");
  EXPECT_EQ(j["method"], "manual");
  EXPECT_EQ(j["imap_port"], 993);
  EXPECT_EQ(j["note"], "We couldn't find the settings for this address. Your email provider's help pages will list them.");
  for (const char* typed : {"no-at-sign", "ann@localhost", "ann@"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(providers::look_up(typed, discovery()).source, "none");
  }
}

TEST_F(Discovered, DocumentsAreFetchedOnlyWhereAllowed) {
  const auto d = discovery();
  EXPECT_TRUE(providers::settings_at(d.autoconfig_base + "/isp.test", "a@isp.test", "directory", d));
  // A redirect is an answer like any non-2xx one: not followed.
  EXPECT_FALSE(providers::settings_at(d.autoconfig_base + "/moved.test", "a@moved.test", "directory", d));
  EXPECT_EQ(asked(), (std::vector<std::string>{"/v1.1/isp.test", "/v1.1/moved.test"}));
  // With server addresses checked, the domain's own document must be on a public address.
  Discovery checked = d;
  checked.check_server_addresses = true;
  EXPECT_FALSE(providers::settings_at(d.domain_document.substr(0, d.domain_document.find("{")) + "self.test",
                                      "a@self.test", "domain", checked));
  EXPECT_EQ(asked().size(), 2u);
}

TEST(DiscoveryBound, EverySourceSilentStillEnds) {
  // A DNS server that never answers and a web server that never answers: every step runs into its
  // own limit and the run ends with nothing found, within the sum of those limits.
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
  std::atomic<int> requests{0};
  testing::LoopbackServer silent(testing::PeerOptions{}, [&requests](testing::PeerConn& c) {
    ++requests;
    while (!c.read_some().empty()) {
    }  // until the client gives up
  });
  Discovery d;
  d.dns = {"127.0.0.1:" + std::to_string(ntohs(a.sin_port)), std::chrono::milliseconds(300)};
  d.autoconfig_base = "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1.1";
  d.domain_document = "http://127.0.0.1:" + std::to_string(silent.port()) + "/own/{domain}";
  d.document_limit = std::chrono::milliseconds(300);
  d.probe_limit = std::chrono::milliseconds(300);
  int probes = 0;
  d.probe = [&probes](const std::string&, net::Clock::time_point deadline) {
    ++probes;
    std::this_thread::sleep_until(deadline);
    return false;
  };
  // The steps that wait: the MX and SRV look-ups, the two documents, the two guessed hosts.
  const auto limits = 2 * d.dns.time_limit + 2 * d.document_limit + 2 * d.probe_limit;
  const auto started = std::chrono::steady_clock::now();
  const auto f = providers::look_up("ann@silent.test", d);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  close(udp);
  EXPECT_EQ(f.source, "none");
  EXPECT_EQ(requests.load(), 2);  // the public database and the domain's own document
  EXPECT_EQ(probes, 2);
  // Each step waited out its limit, and the run ended soon after the last one. The slack absorbs a
  // loaded machine; it is still shorter than any step's default limit, so a step that ignored the
  // limit it was given would show here.
  const auto ms = [](auto t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); };
  EXPECT_GE(ms(elapsed), ms(limits - std::chrono::milliseconds(50)));
  EXPECT_LT(ms(elapsed), ms(limits + std::chrono::seconds(3)));
}

}  // namespace
}  // namespace velmio
