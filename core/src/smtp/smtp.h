// Outgoing mail: one SMTP transport per account and server, built on libcurl's SMTP client.
//
// This module decides how the client is set up (security mode, which authentication it may use,
// the EHLO name, time limits, which address it dials) and how its outcomes read as send errors
// with a short code and a sentence for the user. It does not build messages, pick between SMTP and
// other sending routes, file Sent copies or fetch passwords and tokens: callers hand in a finished
// message, the server and a credential. Nor does it know providers: which servers a provider's
// token may reach is the caller's check, made before calling here.
//
// Every call builds its own transport and connection; nothing is shared, pooled or kept, so the
// functions may run on any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/credential.h"
#include "model/model.h"
#include "net/net.h"
#include "net/tls.h"
#include "smtp/envelope.h"

namespace velmio::smtp {

// The send-error codes the front end knows.
inline constexpr std::string_view kConnect = "smtp_connect";
inline constexpr std::string_view kAuth = "smtp_auth";
inline constexpr std::string_view kRefused = "smtp_refused";
inline constexpr std::string_view kBusy = "smtp_busy";

// How a transport is built besides the account and server: the engine's switch for mail-server
// addresses, the trust anchors (tests add their CA), the resolver used when addresses are checked,
// and the limit for the address step and for each command and reply.
// Called once when the server has answered DATA and before the first byte of the message goes:
// the last moment at which nothing has been handed over. A failure stops the send there, with
// that failure as the answer.
using BeforeData = std::function<Result<void>()>;

struct Options {
  bool check_address = false;
  tls::Options tls{};
  net::Resolver* resolver = nullptr;  // null: the system's
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  BeforeData before_data = nullptr;
};

// One server setting; also what `candidates` proposes.
struct Server {
  std::string host;
  std::uint16_t port = 0;
  SmtpSecurity security;

  bool operator==(const Server&) const = default;
};

// A failure of the SMTP client. reply_code is the server's three-digit reply when the failure was
// a reply (0 for connection, TLS, protocol and client failures); description names the reply code
// and the server's text, or carries the client's own words.
struct Failure {
  int reply_code = 0;
  std::string description;
};

// A transport ready to connect: everything checked and decided, nothing sent yet.
struct Transport {
  std::string host;           // the TLS name and the name in messages (ASCII form of a host name)
  std::string dial;           // the address actually dialled (host, or the checked IP)
  std::uint16_t port = 0;
  SmtpSecurity security;
  std::string ehlo;           // the name sent with EHLO
  std::string username;
  std::string secret;
  bool password = true;       // false: XOAUTH2 with the secret as the access token
  std::shared_ptr<tls::Config> tls;  // null for "plain"
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  BeforeData before_data = nullptr;  // see Options

  Transport() = default;
  Transport(const Transport&) = default;
  Transport(Transport&&) = default;
  Transport& operator=(const Transport&) = default;
  Transport& operator=(Transport&&) = default;
  ~Transport();  // wipes the secret
};

// Builds the transport, in this order: "plain" only to "localhost", "127.0.0.1" or "::1"
// (CoreError::Invalid "Unencrypted connections are only allowed to this computer."); a host that
// is neither a host name nor an address literal (CoreError::Invalid "This isn't a valid outgoing mail server name: <host>");
// the address to dial
// (net::server_to_dial under options.time_limit: a time-out is Send smtp_connect "Looking up <host>
// timed out.", another failure Send smtp_connect with its message); the TLS configuration (a
// failure is CoreError::Network with the TLS stack's text). No network traffic except the
// address look-up when options.check_address is on.
[[nodiscard]] Result<Transport> transport(const Server& server, const Credential& credential, const Options& options = {});

// Sends the message: greeting, EHLO, STARTTLS when asked, authentication, MAIL FROM, RCPT TO for
// each recipient, DATA, QUIT. The message is first checked by `envelope` (its refusals are
// CoreError::Invalid before any connection). A domain goes in its ASCII form. A local part beyond
// ASCII goes only to a server whose EHLO reply offered SMTPUTF8, with SMTPUTF8 on MAIL FROM;
// otherwise the send stops before MAIL FROM with Send smtp_refused "The outgoing mail server doesn't
// accept international email addresses such as <address>." The data goes with every line ending
// made CRLF (`crlf_lines`), and every line starting with "." is stuffed with a second one.
// Transport errors come back unchanged; the client's failures through `explain`.
[[nodiscard]] Result<void> send(const Server& server, const Credential& credential, const Message& message,
                                const Options& options = {});

// Tests a server setting without sending: connect, authenticate, NOOP (its answer ignored), QUIT.
// Failures through `explain`, except that a refusal (smtp_refused) reads as smtp_auth here.
[[nodiscard]] Result<void> check(const Server& server, const Credential& credential, const Options& options = {});

// The same two exchanges over a transport already built (what the calls above do after
// `transport`): callers holding a transport, and tests that set its fields directly.
[[nodiscard]] Result<void> send(const Transport& transport, const Message& message);
[[nodiscard]] Result<void> check(const Transport& transport);

// The servers to try for an account that has none, first to try first.
std::vector<Server> candidates(std::string_view imap_host);

// The send error for a client failure at host.
CoreError explain(std::string_view host, const Failure& failure);

// CoreError::Send with this code and message.
CoreError send_error(std::string code, std::string message);

// The name to greet with: the domain of an address with exactly one "@", in its ASCII form, when
// that is a valid host name; otherwise (no "@", several, a domain that is not a host name) the
// address literal "[127.0.0.1]", so nothing a user typed can add text to the EHLO line.
std::string ehlo_name(std::string_view email);

}  // namespace velmio::smtp
