/*
 * Plays an identity provider, its mail API and the user's browser for sign-in tests. The HTTPS
 * server hands out a code at /authorize, swaps it at /token for an access token after the PKCE
 * check, and answers the API paths; the plain HTTP server tells a mail server whether a token is
 * active. Both work on one set of codes, tokens and recorded requests under a mutex, so a token
 * issued by the first is known to the second until it is revoked. Browser walks the redirect on
 * its own thread, and the functions at the end build a mailbox, an engine and an account to go
 * with the provider.
 */
#include "support/fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "imap/connection.h"
#include "net/http.h"
#include "net/net.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/imap_account.h"

namespace velmio::testing {

namespace {

// Base64 with the URL alphabet and no padding. Three bytes become four characters ("Man" gives
// "TWFu"); one byte left over becomes two ("M" gives "TQ") and two become three ("Ma" gives
// "TWE").
std::string b64url(const std::string& bytes) {
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from turning negative where char is signed, which
    // would set the higher bits as well.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kUrl[(v >> 18) & 63], kUrl[(v >> 12) & 63], kUrl[(v >> 6) & 63], kUrl[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kUrl[(v >> 18) & 63], kUrl[(v >> 12) & 63]};
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kUrl[(v >> 18) & 63], kUrl[(v >> 12) & 63], kUrl[(v >> 6) & 63]};
  }
  return out;
}

// Encodes the 32 raw digest bytes, not their hex form, so the result has 43 characters, as an S256
// challenge does.
std::string s256(const std::string& verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return b64url(std::string(reinterpret_cast<char*>(d), sizeof d));
}

// Undoes form encoding: "a%40b+c" becomes "a@b c". A percent sign with fewer than two characters
// after it is kept as it is.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// extra_headers must end in CRLF when it is not empty, since Content-Length follows directly.
void reply(PeerConn& conn, long status, const std::string& body, const std::string& extra_headers = "",
           const std::string& type = "application/json") {
  conn.write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nConnection: close\r\n" +
             extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The value of the request's first header of that name (ASCII case-insensitive), spaces around it
// trimmed; empty when absent.
std::string header_value(const std::string& request, const std::string& name) {
  // at stands on the CRLF that ends the line before, so the request line is skipped. The CRLF of
  // the last header is where head_end points, which stops the loop before the body.
  const auto head_end = request.find("\r\n\r\n");
  std::size_t at = request.find("\r\n");
  while (at != std::string::npos && at < head_end) {
    const std::size_t start = at + 2;
    const std::size_t end = request.find("\r\n", start);
    const std::string line = request.substr(start, end - start);
    const auto colon = line.find(':');
    // Equal lengths rule out names that only share a start and keep name[i] in range.
    if (colon != std::string::npos && colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i)
        same = same && std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
      }
    }
    at = end;
  }
  return "";
}

}  // namespace

// Splits first and decodes afterwards, so an encoded "&" or "=" stays in its value: "a=1&b=x%26y"
// gives a as "1" and b as "x&y". A name without "=" gets an empty value, and empty pairs, as after
// a trailing "&", are skipped.
Form parse_form(const std::string& text) {
  Form out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string::npos) amp = text.size();
    const std::string pair = text.substr(at, amp - at);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      out.emplace(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    }
    at = amp + 1;
  }
  return out;
}

// Has the three dot-separated parts of a JWT, but nothing is signed: the last part is fixed text.
// It serves readers that take the claims without checking a signature.
std::string identity_token(const std::string& claims_json) {
  return b64url(R"({"alg":"none"})") + "." + b64url(claims_json) + ".sig";
}

FakeProvider::FakeProvider() {
  PeerOptions tls;
  tls.tls = ca_.issue({"localhost"}, {"127.0.0.1"});
  https_ = std::make_unique<LoopbackServer>(tls, [this](PeerConn& c) { serve(c); });
  introspection_ = std::make_unique<LoopbackServer>(PeerOptions{}, [this](PeerConn& c) { introspect(c); });
}

// Both callbacks use the maps and the mutex through this, so the servers go first.
FakeProvider::~FakeProvider() {
  https_.reset();
  introspection_.reset();
}

std::string FakeProvider::base() const { return "https://127.0.0.1:" + std::to_string(https_->port()); }
std::string FakeProvider::introspection_url() const {
  return "http://127.0.0.1:" + std::to_string(introspection_->port()) + "/introspect";
}

// Starts from the Microsoft settings and replaces only the addresses, so the other settings are
// the ones the factory gives. The port is known once the server exists, which is why the addresses
// are built here.
MailSignIn FakeProvider::config() const {
  MailSignIn c = MailSignIn::microsoft("client-123");
  c.authorize_url = base() + "/authorize";
  c.token_url = base() + "/token";
  c.graph_settings_url = base() + "/v1.0/me/mailboxSettings";
  return c;
}

MailSignIn FakeProvider::google_config() const {
  MailSignIn c = MailSignIn::google("google-client", "google-secret");
  c.authorize_url = base() + "/authorize";
  c.token_url = base() + "/token";
  c.vacation_url = base() + "/gmail/v1/users/me/settings/vacation";
  // The base alone, without a path; serve() routes targets under /calendar/ to answer_api().
  c.calendar_api_url = base();
  return c;
}

std::vector<FakeProvider::ApiRequest> FakeProvider::api_requests() const {
  std::lock_guard lock(mutex_);
  return api_requests_;
}

void FakeProvider::clear_api_requests() {
  std::lock_guard lock(mutex_);
  api_requests_.clear();
}

FakeProvider::Answer FakeProvider::answer_api(const ApiRequest& request) {
  // The test's hook goes first and runs without the lock, so it may call members that lock, such
  // as issue() or api_requests(). When it returns nothing, the built-in answers below apply.
  if (on_api) {
    if (auto answer = on_api(request)) return *answer;
  }
  std::lock_guard lock(mutex_);
  if (request.method == "POST" && request.path == "/v1.0/me/sendMail") return {202, ""};
  if (request.path == "/v1.0/me/mailboxSettings/automaticRepliesSetting" && request.method == "GET")
    return {200, graph_setting};
  if (request.path == "/v1.0/me/mailboxSettings" && request.method == "PATCH") {
    const auto sent = nlohmann::json::parse(request.body, nullptr, false);
    if (!sent.is_object() || !sent.contains("automaticRepliesSetting")) return {400, "{}"};
    // Only the inner object is kept, because the GET above returns the setting without its
    // wrapper. What a PATCH stores is what the next GET shows.
    graph_setting = sent["automaticRepliesSetting"].dump();
    return {200, request.body};
  }
  if (request.path == "/gmail/v1/users/me/settings/vacation") {
    if (request.method == "GET") return {200, vacation};
    if (request.method == "PUT") {
      vacation = request.body;
      return {200, request.body};
    }
  }
  // Calendar paths end here as well unless the hook answers them.
  return {404, "{}"};
}

// Tokens count up as at-1, at-2 and so on. A new one does not end the older ones of the same user.
std::string FakeProvider::issue(const std::string& user) {
  std::lock_guard lock(mutex_);
  std::string token = "at-" + std::to_string(++issued_);
  active_[token] = user;
  return token;
}

void FakeProvider::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  active_.erase(token);
}

// Issues a token as a side effect, so every call makes one more active. extra_members is raw JSON
// without a leading comma: with "expires_in":3600 the first body is
// {"access_token":"at-1","token_type":"Bearer","expires_in":3600}. Must not be called with the
// mutex held, since issue() takes it.
std::string FakeProvider::token_body(const std::string& user, const std::string& extra_members) {
  return R"({"access_token":")" + issue(user) + R"(","token_type":"Bearer")" +
         (extra_members.empty() ? "" : "," + extra_members) + "}";
}

// Counts refused requests too, as the form is stored before it is judged.
int FakeProvider::token_requests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(token_forms_.size());
}
std::vector<Form> FakeProvider::token_forms() const {
  std::lock_guard lock(mutex_);
  return token_forms_;
}
std::vector<Form> FakeProvider::authorize_queries() const {
  std::lock_guard lock(mutex_);
  return authorize_queries_;
}
int FakeProvider::introspections() const {
  std::lock_guard lock(mutex_);
  return introspections_;
}

void FakeProvider::serve(PeerConn& conn) {
  const std::string request = conn.read_http_request();
  const auto line_end = request.find("\r\n");
  // Without a complete request line there is nothing to route, and the connection ends without an
  // answer.
  if (line_end == std::string::npos) return;
  const std::string line = request.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto body_at = request.find("\r\n\r\n");
  const std::string body = body_at == std::string::npos ? "" : request.substr(body_at + 4);

  if (method == "GET" && target.starts_with("/authorize?")) {
    // 11 is the length of "/authorize?".
    Form q = parse_form(target.substr(11));
    std::string location;
    {
      std::lock_guard lock(mutex_);
      authorize_queries_.push_back(q);
      if (refuse) {
        location = q["redirect_uri"] + "/?error=access_denied&state=" + q["state"];
      } else {
        // The query was stored just above, so the first code is code-1; refused sign-ins move the
        // number on too. With another challenge method the code is still sent but not stored, and
        // /token then rejects it.
        const std::string code = "code-" + std::to_string(authorize_queries_.size());
        // Only the S256 method is accepted, as the real providers do for public clients.
        if (q["code_challenge_method"] == "S256") codes_[code] = {q["code_challenge"], q["redirect_uri"]};
        location = q["redirect_uri"] + "/?code=" + code + "&state=" + q["state"];
      }
    }
    reply(conn, 302, "", "Location: " + location + "\r\n", "text/html");
    return;
  }
  if (target.starts_with("/v1.0/") || target.starts_with("/gmail/") || target.starts_with("/calendar/")) {
    // The authorization header is recorded, not compared with the active tokens; a test that wants
    // a 401 gives it through on_api.
    ApiRequest api{method, target, header_value(request, "authorization"), header_value(request, "content-type"), body,
                   header_value(request, "prefer")};
    {
      // Released before answer_api(), which locks the same mutex.
      std::lock_guard lock(mutex_);
      api_requests_.push_back(api);
    }
    const Answer answer = answer_api(api);
    reply(conn, answer.status, answer.body);
    return;
  }
  if (method != "POST" || target != "/token") {
    reply(conn, 404, "{}");
    return;
  }
  Form form = parse_form(body);
  bool good_code = false;
  {
    std::lock_guard lock(mutex_);
    token_forms_.push_back(form);
    if (form["grant_type"] == "authorization_code") {
      auto it = codes_.find(form["code"]);
      // Three things have to hold: the code is known, the verifier hashes to the challenge from
      // /authorize, and the redirect address is the same as there. The code is erased even when
      // one of them fails, so a second try with the right verifier is refused too.
      good_code = it != codes_.end() && it->second.first == s256(form["code_verifier"]) &&
                  it->second.second == form["redirect_uri"];
      if (it != codes_.end()) codes_.erase(it);  // a code works once
    }
  }
  // From here on the lock is free, because token_body() takes it through issue() and the hooks may
  // do the same.
  Answer answer;
  if (form["grant_type"] == "refresh_token") {
    // The refresh token sent is not checked here; a test that wants a refusal or a new refresh
    // token sets on_refresh.
    answer = on_refresh ? on_refresh(form) : Answer{200, token_body(refresh_user, R"("expires_in":3600)")};
  } else if (form["grant_type"] == "authorization_code") {
    if (!good_code) {
      answer = {400, R"({"error":"invalid_grant","error_description":"PKCE check failed"})"};
    } else if (on_code) {
      // Reached only after the PKCE check, so the hook cannot accept a bad code.
      answer = on_code(form);
    } else {
      answer = {200, token_body(code_user, R"("refresh_token":"rt-from-code","expires_in":3600,"id_token":")" +
                                               identity_token(R"({"email":")" + code_user + R"("})") + "\"")};
    }
  } else {
    answer = {400, R"({"error":"unsupported_grant_type"})"};
  }
  reply(conn, answer.status, answer.body);
}

// An unknown or revoked token is no HTTP error: the status stays 200 and the body says active is
// false. The user name comes from issue(), which is how a token leads to a mailbox. Each request
// is counted, whatever the outcome.
void FakeProvider::introspect(PeerConn& conn) {
  const std::string request = conn.read_http_request();
  const auto body_at = request.find("\r\n\r\n");
  Form form = parse_form(body_at == std::string::npos ? "" : request.substr(body_at + 4));
  std::string body = R"({"active":false})";
  {
    std::lock_guard lock(mutex_);
    ++introspections_;
    auto it = active_.find(form["token"]);
    if (it != active_.end()) body = R"({"active":true,"username":")" + it->second + "\"}";
  }
  reply(conn, 200, body);
}

// ---------------------------------------------------------------- Browser

void Browser::open(const std::string& address, const std::string& ca_pem, std::function<void(const std::string&)> before) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier visit is
  // waited for first.
  join();
  // The strings are captured by copy because open() returns while the thread still runs.
  thread_ = std::thread([this, address, ca_pem, before = std::move(before)] {
    http::ClientOptions o;
    o.tls.extra_ca_pem = ca_pem;
    o.time_limit = std::chrono::seconds(20);
    auto client = http::Client::make(o);
    if (!client) return;
    // Runs before the first request, so a test can act on the redirect address while nobody has
    // called it yet.
    if (before) before(parse_form(address.substr(address.find('?') + 1))["redirect_uri"]);
    auto page = client->send({.method = "GET", .url = address});
    // The redirect is followed by hand, so the client has to hand back the 302 itself. A step that
    // fails ends the thread and leaves visit_ as it was.
    if (!page || page->status != 302) return;
    auto location = page->header("Location");
    if (!location) return;
    auto visit = client->send({.method = "GET", .url = std::string(*location)});
    std::lock_guard lock(mutex_);
    if (visit) visit_ = Visit{visit->status, visit->body};
  });
}

void Browser::join() {
  if (thread_.joinable()) thread_.join();
}

// Call join() first; until the thread is done this may still be empty or hold an earlier visit.
std::optional<Browser::Visit> Browser::redirect_visit() const {
  std::lock_guard lock(mutex_);
  return visit_;
}

// Sends the bytes exactly as given, so a test can send requests an HTTP client would not build. It
// reads until the peer closes, so the server has to end the connection. A failed connect gives an
// empty string.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The mail server asks this provider about tokens, so the provider has to stay alive while they
// are used. The object is returned even when it did not start; callers look at ok().
std::unique_ptr<Dovecot> mailbox_for(const FakeProvider& provider) {
  DovecotConfig config;
  config.oauth2_introspection_url = provider.introspection_url();
  auto dovecot = std::make_unique<Dovecot>(config);
  if (dovecot->ok()) {
    dovecot->add_user("ann@example.test", "ann-password");
    dovecot->add_user("bob@example.test", "bob-password");
  }
  return dovecot;
}

// The engine gets the provider's CA as an extra one, without which the TLS connection to the
// provider would be refused.
std::unique_ptr<Engine> engine_trusting(const FakeProvider& provider, std::shared_ptr<SecretStore> secrets) {
  auto store = Store::open_in_memory();
  EXPECT_TRUE(store);
  auto engine = std::make_unique<Engine>(std::move(*store), std::move(secrets));
  http::ClientOptions o;
  o.tls.extra_ca_pem = provider.ca_pem();
  o.time_limit = std::chrono::seconds(10);
  engine->sign_in().with_plain_http_for_testing(o);
  return engine;
}

Account stored_account(const Engine& engine, SecretStore& secrets, const std::string& email, const std::string& auth,
                       const std::string& host, std::uint16_t port, const std::string& secret) {
  // The loopback address means a plain connection and any other host TLS, which fits the local
  // mail server.
  auto a = store::insert_account(engine.store(), email, "Ann", host, port,
                                 host == "127.0.0.1" ? Security::Plain : Security::Tls, email);
  EXPECT_TRUE(a) << a.error().message();
  a->auth = auth;
  EXPECT_TRUE(store::save_account(engine.store(), *a));
  // The secret is filed under the account's id, which exists only after the insert.
  EXPECT_TRUE(secrets.set(secrets::account_secret(a->id), secret));
  return *a;
}

// Connects to the local server whatever host the account names. Only the port is captured, so the
// function does not refer to the Dovecot object later.
Seams::Connect local_mailbox(const Dovecot& dovecot) {
  return [port = dovecot.imap_port()](const Account& account, const Seams::Secret& secret) -> Result<ImapConnection> {
    // Read before connecting, so a secret that fails is reported without opening a connection.
    auto read = secret();
    if (!read) return fail(read.error());
    auto tcp = net::connect_server("127.0.0.1", port, false, net::Clock::now() + std::chrono::seconds(10));
    if (!tcp) return fail(tcp.error());
    return testing::open_session_as(std::move(*tcp), account, *read);
  };
}

}  // namespace velmio::testing
