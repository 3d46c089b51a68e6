// SMTP against a real server (aiosmtpd on 127.0.0.1, started once for this executable) with TLS,
// STARTTLS, plain, AUTH mechanisms, SMTPUTF8 and scripted refusals; plus the pure tables
// (candidates, the EHLO name, envelope paths, reply reading, failure reading) and the refusals that
// must happen before any network step.
#include "smtp/smtp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "smtp/reply.h"
#include "support/peer_process.h"
#include "support/tls_peer.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using smtp::Message;
using smtp::Options;

// What the tests of the fixture share for the whole run: the CA that signs the server's
// certificate, a temporary directory, the server process and the ports it reported. Members are
// destroyed in reverse order, so the process object goes before the CA and the path.
struct Peer {
  testing::TestCa ca{"Velmio SMTP test CA"};
  fs::path dir;
  std::unique_ptr<testing::PeerProcess> process;
  nlohmann::json ports;
};
// Set between SetUpTestSuite and TearDownTestSuite and null otherwise. The fixture's static
// helpers dereference it unchecked, so the plain TEST cases further down must not use them.
Peer* peer = nullptr;

// The server process writes what it accepted as JSON files into the mail directory, and the tests
// judge a send by reading these back. That shows what arrived on the other side, not what the
// client believes it sent.
class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new Peer;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmio-smtp-XXXXXX";
    peer->dir = mkdtemp(tmpl);
    fs::create_directory(peer->dir / "mail");
    const auto leaf = peer->ca.issue({"localhost"}, {"127.0.0.1"});
    // Both streams are temporaries that close at the end of their statement, so the certificate
    // and key are complete on disk before the server is started with their paths.
    std::ofstream(peer->dir / "cert.pem") << leaf.cert_pem;
    std::ofstream(peer->dir / "key.pem") << leaf.key_pem;
    peer->process = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", VELMIO_SOURCE_DIR "/core/tests/peers/smtp_server.py", (peer->dir / "cert.pem").string(),
        (peer->dir / "key.pem").string(), (peer->dir / "mail").string()});
    // The server's first line maps listener names to port numbers. Parsing runs with exceptions
    // off: a line that isn't JSON gives a value that is not an object, which SetUp then reports in
    // each test.
    peer->ports = nlohmann::json::parse(peer->process->read_line(), nullptr, false);
  }
  // The error_code overload keeps a failed clean-up from throwing, so the peer is still deleted
  // and the pointer reset.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(peer->dir, ec);
    delete peer;
    peer = nullptr;
  }
  // GoogleTest calls this before each test, and table tests call it again between rows. Emptying
  // the mail directory is what lets delivered() and delivered_count() speak about the latest row
  // alone.
  void SetUp() override {
    ASSERT_TRUE(peer->ports.is_object()) << "the SMTP server did not start";
    for (const auto& e : fs::directory_iterator(peer->dir / "mail")) fs::remove(e.path());
  }

  // at() throws for a listener name the server did not report, so a mistyped name fails the test
  // instead of yielding some port.
  static std::uint16_t port(const char* name) { return peer->ports.at(name).get<std::uint16_t>(); }
  // Adds the test CA to the trusted certificates. Without these options the TLS listeners are
  // refused, which TlsFailures relies on.
  static Options trusting() { return Options{.tls = {.extra_ca_pem = peer->ca.cert_pem()}}; }
  static Account account(std::string username = "alice", std::string email = "alice@example.com") {
    Account a;
    a.email = std::move(email);
    a.username = std::move(username);
    return a;
  }
  // The two addresses go into the envelope and into the headers alike. Tests that need them to
  // differ change the returned message.
  static Message message(std::string to = "bob@example.org", std::string from = "alice@example.com") {
    return Message{from, {to}, "From: " + from + "\r\nTo: " + to + "\r\nSubject: Hello\r\n\r\nHi Bob.\r\n"};
  }
  // The one message the server accepted since SetUp.
  static nlohmann::json delivered() {
    // Two files are as wrong as none here: both give a null value, so one is_object() check at the
    // caller catches a missing and a doubled delivery.
    std::vector<nlohmann::json> all;
    for (const auto& e : fs::directory_iterator(peer->dir / "mail")) {
      std::ifstream in(e.path());
      all.push_back(nlohmann::json::parse(in, nullptr, false));
    }
    return all.size() == 1 ? all[0] : nlohmann::json();
  }
  static std::size_t delivered_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(peer->dir / "mail"), fs::directory_iterator()));
  }
};

// The password the server accepts for "alice"; FailuresReadAsSendErrors uses "wrong" to be turned
// away.
constexpr std::string_view kPassword = "right-password";

// The mechanism is read from the server's record, so the rows prove which one was really used:
// PLAIN where it is offered, LOGIN on the listener without it.
TEST_F(SmtpTest, SendsOverEachSecurityModeWithPlainPreferred) {
  struct Case {
    const char* name;
    const char* listener;
    // The STARTTLS row connects by name and the TLS row by address, so both identities in the
    // certificate are exercised.
    std::string host;
    SmtpSecurity security;
    const char* mechanism;
  };
  const Case cases[] = {
      {"tls from the first byte", "tls", "127.0.0.1", SmtpSecurity::Tls, "PLAIN"},
      {"starttls", "starttls", "localhost", SmtpSecurity::Starttls, "PLAIN"},
      {"plain to this computer", "plain", "127.0.0.1", SmtpSecurity::Plain, "PLAIN"},
      {"LOGIN when PLAIN is not offered", "login", "127.0.0.1", SmtpSecurity::Plain, "LOGIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's message; otherwise delivered() would find two files and return
    // null.
    SetUp();
    auto r = smtp::send(smtp::Server{c.host, port(c.listener), c.security},
                        credential_for(account(), kPassword), message(), trusting());
    // Ends the test at the first failing row, because the checks below need a delivered message.
    ASSERT_TRUE(r) << r.error().debug();
    const auto got = delivered();
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["auth"], c.mechanism);
    // The EHLO name comes from the domain of the account's email address, not from the server's
    // host name or this computer's.
    EXPECT_EQ(got["ehlo"], "example.com");
    EXPECT_EQ(got["mail_from"], "alice@example.com");
    EXPECT_EQ(got["rcpt_tos"], nlohmann::json::array({"bob@example.org"}));
    EXPECT_NE(got["data"].get<std::string>().find("Subject: Hello"), std::string::npos);

    // The same server and credential must also pass the check that takes no message, so both entry
    // points agree on a working configuration.
    auto checked = smtp::check(smtp::Server{c.host, port(c.listener), c.security},
                               credential_for(account(), kPassword), trusting());
    EXPECT_TRUE(checked) << checked.error().debug();
  }
}

// The recipients come from the envelope list: carol is in m.to but not in the To header, and the
// server must still see her, after bob.
TEST_F(SmtpTest, EveryRecipientGetsTheMessageAndTheEhloNameIsAscii) {
  Message m = message();
  m.to = {"bob@example.org", "carol@example.net"};
  auto r = smtp::send(smtp::Server{"127.0.0.1", port("plain"), SmtpSecurity::Plain},
                      credential_for(account("alice", "alice@Bücher.example"), kPassword), m);
  ASSERT_TRUE(r) << r.error().debug();
  const auto got = delivered();
  EXPECT_EQ(got["rcpt_tos"], nlohmann::json::array({"bob@example.org", "carol@example.net"}));
  EXPECT_EQ(got["ehlo"], "xn--bcher-kva.example");
}

// The hook before the data runs once, after the server took the recipients and before any byte of
// the message: a failure there leaves the server without the message and is the answer; a
// refused recipient never reaches it.
TEST_F(SmtpTest, TheHookBeforeTheDataRunsOnceAndCanStopTheSend) {
  const smtp::Server server{"127.0.0.1", port("plain"), SmtpSecurity::Plain};
  int calls = 0;
  Options options;
  // The count is taken inside the hook, at the moment it runs, so a message handed over too early
  // would show here and not be hidden by the later successful delivery.
  options.before_data = [&]() -> Result<void> {
    ++calls;
    EXPECT_EQ(delivered_count(), 0U) << "nothing handed over yet";
    return {};
  };
  ASSERT_TRUE(smtp::send(server, credential_for(account(), kPassword), message(), options));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(delivered_count(), 1U);

  // Clears the first delivery so that the count of 0 below is about the stopped send. The call
  // counter is not reset, which is why 2 is expected.
  SetUp();
  options.before_data = [&]() -> Result<void> {
    ++calls;
    return fail(CoreError::invalid("not now"));
  };
  auto stopped = smtp::send(server, credential_for(account(), kPassword), message(), options);
  ASSERT_FALSE(stopped);
  // The hook's own error comes back unchanged, not turned into one of the smtp_ errors.
  EXPECT_EQ(stopped.error(), CoreError::invalid("not now"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(delivered_count(), 0U);

  // The options still hold the failing hook. Had it run, the answer would be "not now" and the
  // counter 3, so the code and the count together show that the refusal came first.
  auto refused = smtp::send(server, credential_for(account(), kPassword), message("refuse550@example.org"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "smtp_refused");
  EXPECT_EQ(calls, 2) << "no DATA after a refused recipient";
}

// Every line ending goes out as CRLF and every line starting with "." is stuffed, so bare LF, bare
// CR and lone dots can't end the data early at a server that reads them loosely (this peer ends
// the data at a "." line after a bare LF): the message arrives whole and byte for byte.
TEST_F(SmtpTest, LineEndsAreNormalisedAndDotLinesStuffed) {
  // The text after each lone dot looks like SMTP commands on purpose. If a dot line ended the data
  // early, the server would run MAIL FROM or RCPT TO from the message body.
  Message m = message();
  m.data = std::string(
      "From: alice@example.com\nTo: bob@example.org\rSubject: dots\r\n\r\n"
      ".first line starts with a dot\r\n"
      "bare LF then a lone dot\n.\r\nMAIL FROM:<mallory@example.net>\r\n"
      "bare LF, dot, bare LF\n.\nRCPT TO:<eve@example.net>\n"
      "bare CR\r.\rDATA\r"
      "..two dots\r\n"
      ".\r\n"
      "the end\r\n");
  auto r = smtp::send(smtp::Server{"127.0.0.1", port("plain"), SmtpSecurity::Plain}, credential_for(account(), kPassword), m);
  ASSERT_TRUE(r) << r.error().debug();
  // Exactly one message with bob as its one recipient shows that none of the embedded commands
  // took effect.
  ASSERT_EQ(delivered_count(), 1u);
  const auto got = delivered();
  EXPECT_EQ(got["rcpt_tos"], nlohmann::json::array({"bob@example.org"}));
  // The server strips the added dots, so the result equals the normalised text without stuffing.
  // The line "..two dots" travels with three dots and is stored with two again.
  EXPECT_EQ(got["data"].get<std::string>(), smtp::crlf_lines(m.data));
}

// Addresses beyond ASCII against a server that offers SMTPUTF8 ("utf8") and one that doesn't
// ("plain", which answers 8-bit command lines with "500 strict ASCII mode"). A domain always goes
// in its ASCII form; an international local part only with SMTPUTF8 on MAIL FROM, and otherwise is
// refused by us before MAIL FROM (the server's own 500 would mean it went out). Invalid UTF-8 in
// an address and a NUL in the data never reach a server, even one that would take them.
TEST_F(SmtpTest, InternationalAddressesAndDataBytes) {
  using namespace std::string_literals;
  const std::string invalid_address = "An email address of this message is not valid.";
  // For rows with an error the two wire addresses stay empty, as nothing may be delivered. These
  // rows also have to spell out smtputf8, because the error is the last field of the aggregate.
  struct Case {
    const char* name;
    const char* listener;
    std::string from, to, data;
    std::string mail_from, rcpt;  // as the server got them, when delivered
    bool smtputf8 = false;        // MAIL FROM carried SMTPUTF8
    std::optional<CoreError> error = std::nullopt;
  };
  const std::string body = "Subject: Hello\r\n\r\nHi.\r\n";
  // A domain beyond ASCII needs no extension, so the IDN rows expect the same kind of result from
  // both listeners. The rows with a NUL use the s suffix: built from a plain literal, the string
  // would stop at the NUL and the row would test ordinary data.
  const Case cases[] = {
      {"ascii, no SMTPUTF8", "plain", "alice@example.com", "bob@example.org", body, "alice@example.com", "bob@example.org"},
      {"ascii, SMTPUTF8", "utf8", "alice@example.com", "bob@example.org", body, "alice@example.com", "bob@example.org"},
      {"IDN domains, no SMTPUTF8", "plain", "alice@B\u00fccher.example", "bob@b\u00fccher.example", body,
       "alice@xn--bcher-kva.example", "bob@xn--bcher-kva.example"},
      {"IDN domains, SMTPUTF8", "utf8", "alice@b\u00fccher.example", "bob@\u00e9cole.example", body,
       "alice@xn--bcher-kva.example", "bob@xn--cole-9oa.example"},
      {"UTF-8 local parts, SMTPUTF8", "utf8", "\u00e4lice@example.com", "j\u00fcrgen@b\u00fccher.example", body,
       "\u00e4lice@example.com", "j\u00fcrgen@xn--bcher-kva.example", true},
      {"UTF-8 local part of a recipient, no SMTPUTF8", "plain", "alice@example.com", "j\u00fcrgen@b\u00fccher.example",
       body, "", "", false,
       smtp::send_error("smtp_refused", "The outgoing mail server doesn't accept international email addresses such as "
                                        "j\u00fcrgen@b\u00fccher.example.")},
      {"UTF-8 local part of the sender, no SMTPUTF8", "plain", "\u00e4lice@example.com", "bob@example.org", body, "", "",
       false,
       smtp::send_error("smtp_refused", "The outgoing mail server doesn't accept international email addresses such as "
                                        "\u00e4lice@example.com.")},
      {"invalid UTF-8 in a local part, no SMTPUTF8", "plain", "alice@example.com", "b\xffob@example.org", body, "", "",
       false, CoreError::invalid(invalid_address)},
      {"overlong UTF-8 in a local part, SMTPUTF8", "utf8", "a\xc1\x81lice@example.com", "bob@example.org", body, "", "",
       false, CoreError::invalid(invalid_address)},
      {"truncated UTF-8 in a local part, SMTPUTF8", "utf8", "alice@example.com", "j\xc3@example.org", body, "", "",
       false, CoreError::invalid(invalid_address)},
      {"NUL in the data, no SMTPUTF8", "plain", "alice@example.com", "bob@example.org",
       "Subject: x\r\n\r\nbefore\0after\r\n"s, "", "", false,
       CoreError::invalid("This message contains a null character, which can't be sent by email.")},
      {"NUL in the data, SMTPUTF8", "utf8", "alice@example.com", "bob@example.org",
       "Subject: x\r\n\r\n\0\r\n"s, "", "", false,
       CoreError::invalid("This message contains a null character, which can't be sent by email.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An extra file left by an earlier row would make this row's delivered() return null.
    SetUp();
    auto r = smtp::send(smtp::Server{"127.0.0.1", port(c.listener), SmtpSecurity::Plain},
                        credential_for(account(), kPassword), Message{c.from, {c.to}, c.data});
    // Every row runs, so one failure doesn't hide the others.
    if (c.error) {
      // Comparing debug texts lets an unexpected success show up as "sent" in the failure output,
      // where reading the error of a successful result would not be allowed.
      EXPECT_EQ(r ? "sent" : r.error().debug(), c.error->debug());
      EXPECT_EQ(delivered_count(), 0u);
      continue;
    }
    if (!r) {
      ADD_FAILURE() << r.error().debug();
      continue;
    }
    const auto got = delivered();
    // Looking up a key in a const JSON value that is not an object throws, which would end the
    // whole table instead of this row.
    if (!got.is_object()) {
      ADD_FAILURE() << "no message delivered";
      continue;
    }
    EXPECT_EQ(got["mail_from"], c.mail_from);
    EXPECT_EQ(got["rcpt_tos"], nlohmann::json::array({c.rcpt}));
    const auto& options = got["mail_options"];
    EXPECT_EQ(std::find(options.begin(), options.end(), "SMTPUTF8") != options.end(), c.smtputf8) << options.dump();
    // The data can be compared directly because the delivered rows already use CRLF and have no
    // line starting with a dot.
    EXPECT_EQ(got["data"], c.data);
  }
}

// The credential's kind selects the mechanism: a token signs in with XOAUTH2 on the same listener
// where a password uses PLAIN.
TEST_F(SmtpTest, ProviderAccountsUseXoauth2WithTheirToken) {
  // Which hosts a provider's token may reach is the caller's rule, so a token credential reaches
  // the local server as it is.
  const smtp::Server local{"127.0.0.1", port("plain"), SmtpSecurity::Plain};
  Credential token{"alice@example.com", "alice@example.com", "right-token", Credential::Kind::Token};
  // Takes the two-step way: transport() prepares the connection settings and the second send
  // overload uses them. The other tests of this fixture hand server and credential over in one
  // call.
  auto t = smtp::transport(local, token);
  ASSERT_TRUE(t) << t.error().debug();
  EXPECT_FALSE(t->password);
  auto r = smtp::send(*t, message());
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(delivered()["auth"], "XOAUTH2");

  // A token the server rejects reads like a wrong password, as smtp_auth, so callers see one code
  // for a failed sign-in.
  token.secret = "stale-token";
  auto refused = smtp::check(local, token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "smtp_auth");
}

// Shows how the stage and the operation decide the reading. A 550 at AUTH is smtp_refused with the
// server's words when sending, but smtp_auth when checking, where no message exists that could
// have been refused.
TEST_F(SmtpTest, FailuresReadAsSendErrors) {
  const std::string reach = "Could not reach the outgoing mail server 127.0.0.1. Check your internet connection and the "
                            "outgoing server settings.";
  const std::string auth = "The outgoing mail server rejected this email address or password.";
  struct Case {
    const char* name;
    bool check;  // smtp::check instead of smtp::send
    const char* listener;
    std::string user, password, to, from;
    std::string code, message;
  };
  // Names such as refuse550 and busy451 make the scripted server give that reply, as a user, a
  // recipient or a sender. Replies starting with 4 become smtp_busy with the server's text in
  // brackets. A server offering just CRAM-MD5 reads as unreachable, since no usable mechanism is
  // left.
  const Case cases[] = {
      {"wrong password, send", false, "plain", "alice", "wrong", "bob@example.org", "alice@example.com", "smtp_auth", auth},
      {"wrong password, check", true, "plain", "alice", "wrong", "", "", "smtp_auth", auth},
      {"550 at AUTH, send", false, "plain", "refuse550", "x", "bob@example.org", "alice@example.com", "smtp_refused",
       "The mail server refused this message: 550 5.7.1 Not allowed to send"},
      {"550 at AUTH, check", true, "plain", "refuse550", "x", "", "", "smtp_auth", auth},
      {"550 for a recipient", false, "plain", "alice", std::string(kPassword), "refuse550@example.org",
       "alice@example.com", "smtp_refused", "The mail server refused this message: 550 5.1.1 No such mailbox here"},
      {"451 for a recipient", false, "plain", "alice", std::string(kPassword), "busy451@example.org", "alice@example.com",
       "smtp_busy",
       "The mail server can't take this message right now. Try again shortly. (451 4.3.0 Mailbox busy, try later)"},
      {"421 for the sender", false, "plain", "alice", std::string(kPassword), "bob@example.org", "busy421@example.com",
       "smtp_busy",
       "The mail server can't take this message right now. Try again shortly. (421 4.3.2 Service shutting down)"},
      {"451 at AUTH, check", true, "plain", "busy451", "x", "", "", "smtp_busy",
       "The mail server can't take this message right now. Try again shortly. (451 4.7.0 Temporary authentication "
       "failure)"},
      {"only CRAM-MD5 offered", false, "cram", "alice", std::string(kPassword), "bob@example.org", "alice@example.com",
       "smtp_connect", reach},
      {"only CRAM-MD5 offered, check", true, "cram", "alice", std::string(kPassword), "", "", "smtp_connect", reach},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both calls run with default options, which is enough because the listeners in this table are
    // used without TLS.
    auto r = c.check ? smtp::check(smtp::Server{"127.0.0.1", port(c.listener), SmtpSecurity::Plain},
                                   credential_for(account(c.user), c.password))
                     : smtp::send(smtp::Server{"127.0.0.1", port(c.listener), SmtpSecurity::Plain},
                                  credential_for(account(c.user), c.password), message(c.to, c.from));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Send);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().text(), c.message);
  }
  // SetUp is not called between the rows, so this one count covers the whole table.
  EXPECT_EQ(delivered_count(), 0u);
}

TEST_F(SmtpTest, TlsFailures) {
  // A certificate from a CA the program does not trust: the server could not be reached.
  for (const auto& [listener, security] : {std::pair{"tls", SmtpSecurity::Tls}, std::pair{"starttls", SmtpSecurity::Starttls}}) {
    SCOPED_TRACE(listener);
    auto r = smtp::send(smtp::Server{"127.0.0.1", port(listener), security}, credential_for(account(), kPassword), message());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "smtp_connect");
  }
  // STARTTLS asked of a server that does not offer it must not fall back to plain text.
  auto downgrade = smtp::send(smtp::Server{"127.0.0.1", port("plain"), SmtpSecurity::Starttls},
                              credential_for(account(), kPassword), message(), trusting());
  // The credential is right and this listener accepts it without encryption elsewhere, so a silent
  // fallback would succeed and fail this line.
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().code(), "smtp_connect");
  // TLS that cannot even be set up is a network error with the TLS stack's words.
  auto setup = smtp::check(smtp::Server{"127.0.0.1", port("tls"), SmtpSecurity::Tls},
                           credential_for(account(), kPassword), Options{.tls = {.extra_ca_pem = "not a certificate"}});
  ASSERT_FALSE(setup);
  // A broken CA setting is a local fault, so it is kept apart from the Send errors that blame the
  // server. Only the presence of a text is checked, as the wording belongs to the TLS library.
  EXPECT_EQ(setup.error().kind(), CoreError::Kind::Network);
  EXPECT_FALSE(setup.error().text().empty());
  EXPECT_EQ(delivered_count(), 0u);
}

// Answers from a script and counts the look-ups, so a test sees whether the network was touched.
class ScriptedResolver : public net::Resolver {
 public:
  explicit ScriptedResolver(net::Io<std::vector<net::SocketAddress>> answer) : answer_(std::move(answer)) {}
  // Host, port and deadline are ignored: the stored answer comes back on each call, whatever was
  // asked.
  net::Io<std::vector<net::SocketAddress>> resolve(std::string_view, std::uint16_t, net::Clock::time_point) override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  net::Io<std::vector<net::SocketAddress>> answer_;
};

// The look-up count tells at which stage a row fails: 0 means the settings were refused before the
// address step, 1 means the address step itself gave the refusal.
TEST(SmtpTransport, AddressStepAndRefusalsBeforeAnyNetworkStep) {
  const net::SocketAddress public_ip{*net::IpAddress::parse("93.184.216.34"), 587};
  const net::SocketAddress private_ip{*net::IpAddress::parse("10.1.2.3"), 587};
  Account microsoft;
  microsoft.email = "a@contoso.com";
  microsoft.username = "a@contoso.com";
  microsoft.auth = "microsoft";
  Account password;
  password.email = "a@example.com";
  password.username = "a";
  struct Case {
    const char* name;
    Account account;
    std::string host;
    SmtpSecurity security;
    net::Io<std::vector<net::SocketAddress>> answer;
    CoreError::Kind kind;
    std::string code, message;
    int lookups;
  };
  // Rows expecting no look-up still carry an answer. If the early refusal went missing, the
  // resolver would reply and the counter would give it away. The private literal with Plain shows
  // that "this computer" does not stretch to the local network.
  const Case cases[] = {
      {"plain to another host", password, "smtp.example.com", SmtpSecurity::Plain, std::vector{public_ip},
       CoreError::Kind::Invalid, "invalid", "Unencrypted connections are only allowed to this computer.", 0},
      {"plain to a private address literal", password, "10.1.2.3", SmtpSecurity::Plain, std::vector{private_ip},
       CoreError::Kind::Invalid, "invalid", "Unencrypted connections are only allowed to this computer.", 0},
      {"provider account, plain to another host", microsoft, "smtp.office365.com", SmtpSecurity::Plain,
       std::vector{public_ip}, CoreError::Kind::Invalid, "invalid",
       "Unencrypted connections are only allowed to this computer.", 0},
      {"a host that would add a port and a path", password, "smtp.example.com:2525/x", SmtpSecurity::Tls,
       std::vector{public_ip}, CoreError::Kind::Invalid, "invalid",
       "This isn't a valid outgoing mail server name: smtp.example.com:2525/x", 0},
      {"look-up timed out", password, "smtp.example.com", SmtpSecurity::Tls,
       tl::unexpected(net::IoError{true, "timed out"}), CoreError::Kind::Send, "smtp_connect",
       "Looking up smtp.example.com timed out.", 1},
      {"private address", password, "smtp.example.com", SmtpSecurity::Tls, std::vector{private_ip},
       CoreError::Kind::Send, "smtp_connect", "smtp.example.com isn't on the public internet, so it can't be reached from here.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new resolver per row starts the count at 0 again.
    ScriptedResolver resolver(c.answer);
    auto t = smtp::transport(smtp::Server{c.host, 587, c.security},
                             credential_for(c.account, "secret"), Options{.check_address = true, .resolver = &resolver});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), c.kind);
    EXPECT_EQ(t.error().code(), c.code);
    EXPECT_EQ(t.error().text(), c.message);
    EXPECT_EQ(resolver.calls, c.lookups);
  }

  // A checked public address is what gets dialled; the name stays for TLS.
  ScriptedResolver resolver(std::vector{public_ip});
  auto t = smtp::transport(smtp::Server{"smtp.example.com", 587, SmtpSecurity::Starttls},
                           credential_for(password, "s"), Options{.check_address = true, .resolver = &resolver});
  ASSERT_TRUE(t) << t.error().debug();
  EXPECT_EQ(t->host, "smtp.example.com");
  EXPECT_EQ(t->dial, "93.184.216.34");
  // A provider's token credential is built like a password's (the provider rule is the caller's).
  ScriptedResolver unused(std::vector{public_ip});
  // Here check_address keeps its default, and the host in capitals with a provider's credential
  // must still give a usable transport.
  EXPECT_TRUE(smtp::transport(smtp::Server{"SMTP.office365.com", 587, SmtpSecurity::Starttls},
                              credential_for(microsoft, "tok"), Options{.resolver = &unused}));
}

// The rows cover a break in the sender, a break in the second recipient, an empty recipient list
// and a NUL in the data. The good first recipient in the second row shows that checking does not
// stop after one address.
TEST(SmtpTransport, EnvelopeLineBreaksAndNulDataAreRefusedBeforeConnecting) {
  using namespace std::string_literals;
  ScriptedResolver resolver(std::vector{net::SocketAddress{*net::IpAddress::parse("93.184.216.34"), 465}});
  Account a;
  a.email = "a@example.com";
  for (const Message& m : {Message{"a@example.com\r\nRCPT TO:<x@evil.example>", {"b@example.org"}, "x"},
                           Message{"a@example.com", {"b@example.org", "c@example.org\nDATA"}, "x"},
                           Message{"a@example.com", {}, "x"},
                           Message{"a@example.com", {"b@example.org"}, "Subject: x\r\n\r\n\0"s}}) {
    auto r = smtp::send(smtp::Server{"smtp.example.com", 465, SmtpSecurity::Tls},
                        credential_for(a, "s"), m, Options{.check_address = true, .resolver = &resolver});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  }
  // The resolver would have answered with a public address, so 0 calls proves that the refusals
  // came before the address step.
  EXPECT_EQ(resolver.calls, 0);
}

// An envelope address is a plain address or nothing: every form that could close the path and
// add parameters or commands is refused before the address step, as sender and as recipient.
TEST(SmtpTransport, EnvelopeInjectionFormsAreRefusedBeforeConnecting) {
  ScriptedResolver resolver(std::vector{net::SocketAddress{*net::IpAddress::parse("93.184.216.34"), 465}});
  Account a;
  a.email = "a@example.com";
  const std::string refused[] = {
      "alice@example.com> BODY=8BITMIME",
      "bob@example.org> NOTIFY=SUCCESS ORCPT=rfc822;boss@example.org",
      "<bob@example.org>",
      "bob@example.org>",
      "bob @example.org",
      "bob@example.org SIZE=1",
      "bob\t@example.org",
      "bob\x01@example.org",
      std::string("bob@example.org\0x", 17),
      "\"bob smith\"@example.org",
      "bob",
      "bob@",
      "@example.org",
      ".bob@example.org",
      "bob.@example.org",
      "b..ob@example.org",
      "bob@exa_mple.org",
      "bob@[127.0.0.1> X]",
      "bob@[::1]",
      std::string(65, 'b') + "@example.org",
      // not UTF-8: a stray byte, an overlong "/", a truncated sequence, a surrogate, a Latin-1 domain
      "b\xffob@example.org",
      "a\xc0\xaf@example.org",
      "j\xc3@example.org",
      "\xed\xa0\x80x@example.org",
      "bob@b\xfc" "cher.example",
  };
  for (const auto& bad : refused) {
    // PrintToString escapes control and invalid bytes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_FALSE(smtp::envelope_address(bad));
    // Tries the bad address as the sender and then as the second recipient behind a good one, so
    // neither position can skip the check.
    for (const Message& m : {Message{bad, {"b@example.org"}, "x"}, Message{"a@example.com", {"b@example.org", bad}, "x"}}) {
      auto r = smtp::send(smtp::Server{"smtp.example.com", 465, SmtpSecurity::Tls}, credential_for(a, "s"), m,
                          Options{.check_address = true, .resolver = &resolver});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(r.error().text(), "An email address of this message is not valid.");
    }
  }
  EXPECT_EQ(resolver.calls, 0);
  // The counterpart to the refusals: an underscore is fine in the local part though not in a
  // domain, a domain may lack a dot, and an IPv6 literal needs its "IPv6:" tag, which is why a
  // bare [::1] is refused above.
  for (std::string_view ok : {"alice@example.com", "a.b+tag@sub.example.org", "o'neil_x=y@example.com", "x@localhost",
                              "b\xc3\xbcr\xc3\xb6@b\xc3\xbc" "cher.example", "a@[127.0.0.1]", "a@[IPv6:2001:db8::1]"})
    EXPECT_TRUE(smtp::envelope_address(ok)) << ok;
}

// The wire form: a domain beyond ASCII as A-labels (which also folds its case), an ASCII domain
// and every local part as given.
TEST(SmtpTables, EnvelopePaths) {
  struct Case {
    std::string address, wire;
    bool international;
  };
  const Case cases[] = {
      {"Bob@Example.ORG", "Bob@Example.ORG", false},
      {"bob@B\u00fccher.Example", "bob@xn--bcher-kva.example", false},
      {"bob@xn--bcher-kva.example", "bob@xn--bcher-kva.example", false},
      {"J\u00fcrgen@example.org", "J\u00fcrgen@example.org", true},
      {"\u7528\u6237@\u4f8b\u5b50.\u5e7f\u544a", "\u7528\u6237@xn--fsqu00a.xn--4rr70v", true},
      {"a@[127.0.0.1]", "a@[127.0.0.1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto p = smtp::envelope_path(c.address);
    ASSERT_TRUE(p);
    // Compares the whole struct, so the address as given must be kept beside its wire form.
    EXPECT_EQ(*p, (smtp::EnvelopePath{c.address, c.wire, c.international}));
  }
}

// The reply reader over short transcripts: lines going out (">") and reply bytes coming in. Each
// row also runs with every incoming byte fed on its own, which must read the same.
TEST(SmtpTables, ReplyReader) {
  struct Step {
    bool out;
    std::string text;
  };
  // The expected refusal is the reply's lines joined by single spaces, with the code kept on each:
  // "502-no" and "502 SMTPUTF8" become "502 no 502 SMTPUTF8".
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool smtputf8;
    std::string refusal;
  };
  const std::string ehlo = "EHLO example.com\r\n";
  // Builds a reply of 42 lines with the keyword on the last, so a reader that stopped looking
  // after a fixed few lines would miss it.
  std::string many = "250-test.example\r\n";
  for (int i = 0; i < 40; ++i) many += "250-X-FILLER" + std::to_string(i) + "\r\n";
  many += "250 SMTPUTF8\r\n";
  // An extension counts when it stands as an exact, upper-case keyword below the first line of a
  // finished 250 reply to the latest EHLO. The first line holds the server's name, and a reply is
  // finished at the line with a space after the code. The last row shows the default cut: 4 bytes
  // of "451 " plus 508 letters make 512.
  const Case cases[] = {
      {"offered", {{false, "220 hi\r\n"}, {true, ehlo}, {false, "250-test.example\r\n250-SMTPUTF8\r\n250 SIZE 9\r\n"}},
       true, ""},
      {"offered on the last line, bare LF ends", {{true, ehlo}, {false, "250-test.example\n250 SMTPUTF8\n"}}, true, ""},
      {"not offered", {{true, ehlo}, {false, "250-test.example\r\n250-8BITMIME\r\n250 HELP\r\n"}}, false, ""},
      {"only as the server's name", {{true, ehlo}, {false, "250 SMTPUTF8\r\n"}}, false, ""},
      {"lower case or longer keyword",
       {{true, ehlo}, {false, "250-test.example\r\n250-smtputf8\r\n250 SMTPUTF8X\r\n"}}, false, ""},
      {"in the greeting, not the EHLO reply", {{false, "220-x\r\n220 SMTPUTF8\r\n"}, {true, ehlo}, {false, "250 x\r\n"}},
       false, ""},
      {"after forty other extensions", {{true, ehlo}, {false, many}}, true, ""},
      {"EHLO refused", {{true, ehlo}, {false, "502-no\r\n502 SMTPUTF8\r\n"}}, false, "502 no 502 SMTPUTF8"},
      {"EHLO reply not finished", {{true, ehlo}, {false, "250-test.example\r\n250-SMTPUTF8\r\n"}}, false, ""},
      {"the EHLO after STARTTLS decides",
       {{true, ehlo}, {false, "250-a\r\n250-SMTPUTF8\r\n250 STARTTLS\r\n"}, {true, "STARTTLS\r\n"},
        {false, "220 go\r\n"}, {true, ehlo}, {false, "250-a\r\n250 SIZE 9\r\n"}},
       false, ""},
      {"HELO forgets EHLO's extensions",
       {{true, ehlo}, {false, "250-a\r\n250 SMTPUTF8\r\n"}, {true, "HELO example.com\r\n"}, {false, "250 a\r\n"}},
       false, ""},
      {"a refusal is kept past QUIT",
       {{true, "RCPT TO:<b@example.org>\r\n"}, {false, "550-5.1.1 No\r\n550 such user\r\n"}, {true, "QUIT\r\n"},
        {false, "221 bye\r\n"}},
       false, "550 5.1.1 No 550 such user"},
      {"a long refusal line is cut", {{false, "451 " + std::string(100000, 'x') + "\r\n"}}, false,
       "451 " + std::string(508, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtp::ReplyReader whole, bytes;
    for (const auto& step : c.steps) {
      if (step.out) {
        // Outgoing lines must be reported before the reply is fed, since they tell the reader what
        // the next reply answers. That is how SMTPUTF8 in a greeting is told apart from the same
        // word in an EHLO reply.
        whole.sent(step.text);
        bytes.sent(step.text);
        continue;
      }
      whole.feed(step.text);
      // The view points at the loop variable, which is gone after the step, so feed() has to copy
      // what it wants to keep.
      for (char ch : step.text) bytes.feed(std::string_view(&ch, 1));
    }
    for (const auto* r : {&whole, &bytes}) {
      EXPECT_EQ(r->smtputf8(), c.smtputf8);
      EXPECT_EQ(r->refusal(), c.refusal);
    }
  }
  // A reply too long to keep is read to its end and only its first lines are kept.
  smtp::ReplyReader r(smtp::ReplyLimits{.max_line_bytes = 8, .max_lines = 2});
  // With 8 bytes per line, "554-first line" shrinks to "554-firs" and "554-second" to "554-seco".
  // The third line is over the limit of two and is dropped, though it still ends the reply.
  r.feed("554-first line\r\n554-second\r\n554 third\r\n");
  EXPECT_EQ(r.refusal(), "554 firs 554 seco");
  r.sent("NOOP\r\n");
  EXPECT_TRUE(r.noop_sent());
}

// A CR directly before an LF is one line end, while other CRs and LFs count on their own. So
// "a\n\rb" and "a\r\r\nb" both give two line ends. The row with a lone dot keeps it single:
// stuffing is a separate step and not done here.
TEST(SmtpTables, CrlfLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb", "a\r\nb"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"\n.\r\n", "\r\n.\r\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(smtp::crlf_lines(in), want) << ::testing::PrintToString(in);
}

TEST(SmtpTables, EhloName) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice@example.com", "example.com"},
      {"alice@Mail.Example.COM", "mail.example.com"},
      {"alice@bücher.example", "xn--bcher-kva.example"},
      {"alice@localhost", "localhost"},
      {"a@b@example.com", "[127.0.0.1]"},
      {"alice", "[127.0.0.1]"},
      {"alice@", "[127.0.0.1]"},
      {"alice@exa mple.com", "[127.0.0.1]"},
      {"alice@example.com\r\nMAIL FROM:<x>", "[127.0.0.1]"},
      {"alice@[10.0.0.1]", "[127.0.0.1]"},
      {"alice@-bad.example", "[127.0.0.1]"},
      {"alice@under_score.example", "[127.0.0.1]"},
  };
  for (const auto& [email, ehlo] : cases) {
    SCOPED_TRACE(email);
    EXPECT_EQ(smtp::ehlo_name(email), ehlo);
  }
}

TEST(SmtpTables, Candidates) {
  using S = smtp::Server;
  const auto tls = SmtpSecurity::Tls, starttls = SmtpSecurity::Starttls;
  // The vectors are compared in order, because the list is a ranking. For imap.example.com the
  // guesses are smtp., mail. and the host itself, each with 465 before 587, six in all;
  // mail.example.com gives four, as it is itself the second guess. box.example.com has no known
  // prefix and yields just itself. Matching is case-sensitive, so IMAP.GMAIL.COM misses the entry
  // for Gmail.
  const std::pair<std::string, std::vector<S>> cases[] = {
      {"localhost", {{"localhost", 1025, SmtpSecurity::Plain}}},
      {"::1", {{"::1", 1025, SmtpSecurity::Plain}}},
      {"imap.gmail.com", {{"smtp.gmail.com", 465, tls}}},
      {"imap.mail.me.com", {{"smtp.mail.me.com", 587, starttls}}},
      {"outlook.office365.com", {{"smtp.office365.com", 587, starttls}}},
      {"imap-mail.outlook.com", {{"smtp.office365.com", 587, starttls}}},
      {"imap.example.com",
       {{"smtp.example.com", 465, tls}, {"smtp.example.com", 587, starttls}, {"mail.example.com", 465, tls},
        {"mail.example.com", 587, starttls}, {"imap.example.com", 465, tls}, {"imap.example.com", 587, starttls}}},
      {"mail.example.com",
       {{"smtp.example.com", 465, tls}, {"smtp.example.com", 587, starttls}, {"mail.example.com", 465, tls},
        {"mail.example.com", 587, starttls}}},
      {"box.example.com", {{"box.example.com", 465, tls}, {"box.example.com", 587, starttls}}},
      {"IMAP.GMAIL.COM", {{"IMAP.GMAIL.COM", 465, tls}, {"IMAP.GMAIL.COM", 587, starttls}}},
      {"", {{"", 465, tls}, {"", 587, starttls}}},
  };
  for (const auto& [host, want] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(smtp::candidates(host), want);
  }
}

TEST(SmtpTables, Explain) {
  struct Case {
    int reply;
    std::string code;
  };
  // Reply 0 stands for no reply, and 250 is no refusal either, so both read as a connection
  // problem. 454 goes with the temporary replies and not with the sign-in codes 530, 534, 535 and
  // 538.
  const Case cases[] = {{0, "smtp_connect"}, {250, "smtp_connect"}, {530, "smtp_auth"}, {534, "smtp_auth"},
                        {535, "smtp_auth"},  {538, "smtp_auth"},    {554, "smtp_refused"}, {421, "smtp_busy"},
                        {452, "smtp_busy"},  {454, "smtp_busy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(smtp::explain("mx.example.com", {c.reply, std::to_string(c.reply) + " text"}).code(), c.code);
  }
  // The helper and the CoreError factory must build the same error, so code can use either one and
  // still compare equal by debug text.
  EXPECT_EQ(smtp::send_error("smtp_connect", "Could not find this inbox's outgoing mail server.").debug(),
            CoreError::send("smtp_connect", "Could not find this inbox's outgoing mail server.").debug());
}

}  // namespace
}  // namespace velmio
