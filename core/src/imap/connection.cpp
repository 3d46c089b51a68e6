// The IMAP session: opening it (address rule, TCP, TLS, greeting, sign-in), running tagged
// commands over the stream with deadlines, the error mapping and logout.
//
// A command is written chunk by chunk (a synchronizing literal waits for the server's "+"), then
// responses are read until the tagged completion. Untagged responses read meanwhile are handed to
// the operation that sent the command; nothing is interpreted here beyond the completion.
#include "imap/connection.h"
#include "base/ascii.h"
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "imap/session_internal.h"

namespace velmio {

using imap::LibError;
using imap::LibResult;

namespace imap {

Endpoint endpoint_of(const Account& account) { return Endpoint{account.imap_host, account.imap_port, account.security}; }

// Sorts session errors into two of the program's kinds: transport trouble becomes a network error,
// and a server's refusal, an unreadable answer or a command that can't be built becomes an IMAP
// error. The return after the switch covers a value outside the listed kinds.
CoreError imap_err(const LibError& e) {
  switch (e.kind) {
    case LibError::Kind::Io: return CoreError::network(e.text);
    case LibError::Kind::TimedOut: return CoreError::network(e.text);
    case LibError::Kind::Closed: return CoreError::network("the connection was lost");
    case LibError::Kind::Bad: return CoreError::imap("bad response: " + e.text);
    case LibError::Kind::No: return CoreError::imap("no response: " + e.text);
    case LibError::Kind::Parse: return CoreError::imap("parse: " + e.text);
    case LibError::Kind::Validate: return CoreError::imap("validate: " + e.text);
    case LibError::Kind::Append: return CoreError::imap("could not append mail to mailbox");
  }
  return CoreError::imap(e.text);
}

Result<void> check_security(std::string_view host, bool unencrypted) {
  if (!unencrypted) return {};
  if (host == "localhost" || host == "127.0.0.1" || host == "::1") return {};
  return fail(CoreError::invalid("Unencrypted connections are only allowed to this computer."));
}

// The text is lowered before the search, so new needles must be lower case. "temporar" matches
// both "temporary" and "temporarily"; the bracketed needles match response codes, which
// status_text puts in front of the text.
bool for_now(std::string_view text) {
  const std::string lower = ascii::lower(text);
  for (std::string_view needle : {"too many", "try again", "temporar", "unavailable", "[inuse]", "exceeded", "[limit]",
                                  "throttl", "busy"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

Result<tls::ServerName> tls_server_name(std::string_view host) {
  auto name = tls::server_name(host);
  if (!name) return fail(CoreError::invalid("That server name is not valid."));
  return *name;
}

Result<std::shared_ptr<tls::Config>> tls_connector(const tls::Options& options) { return tls::client_config(options); }

// Code ALERT without a value and text "Down" give "[ALERT] Down". The code has to stay in the text
// because for_now searches it there.
std::string status_text(const StatusResponse& s) {
  if (!s.code) return s.text;
  return "[" + s.code->name + (s.code->value.empty() ? "" : " " + s.code->value) + "] " + s.text;
}

}  // namespace imap

std::string XOAuth2::process(std::string_view /*challenge*/) {
  // In XOAUTH2 a second challenge reports a failure. The empty answer lets the server finish with
  // its tagged refusal, which authenticate goes on to read.
  if (answered) return "";
  answered = true;
  std::string out = "user=" + user;
  // Added apart from "auth=" because a hex escape takes in every hex digit after it: "\x01auth"
  // would swallow the "a".
  out += '\x01';
  out += "auth=Bearer " + access_token;
  out += "\x01\x01";
  return out;
}

// ---- the session ----

ImapConnection::Session::Session(std::unique_ptr<net::Stream> stream, ImapOptions options)
    : options_(std::move(options)), stream_(std::move(stream)), reader_(options_.limits) {}

LibError ImapConnection::Session::io_error(const net::IoError& e) { return LibError{LibError::Kind::Io, e.text, e.timed_out}; }

LibResult<void> ImapConnection::Session::write(std::string_view bytes, net::Clock::time_point deadline) {
  // ends_by_ caps the session as a whole, so whichever moment comes first applies; read does the
  // same.
  auto r = stream_->write_all(std::as_bytes(std::span(bytes.data(), bytes.size())), std::min(deadline, ends_by_));
  if (!r) return tl::unexpected(io_error(r.error()));
  return {};
}

// Returns one response. Bytes that arrived beyond it stay in reader_ for the next call, so
// responses must be taken through here and not from the stream directly.
LibResult<imap::ImapResponse> ImapConnection::Session::read(net::Clock::time_point deadline) {
  std::array<std::byte, 16384> buf;
  while (true) {
    // The reader is asked before the stream because one read may bring several responses. Reading
    // first could wait for bytes while a complete answer is already held.
    auto n = reader_.next();
    if (auto* r = std::get_if<imap::ImapResponse>(&n)) return std::move(*r);
    if (auto* e = std::get_if<imap::ParseError>(&n))
      return tl::unexpected(LibError{LibError::Kind::Parse, e->reason + " at byte " + std::to_string(e->offset), false});
    auto got = stream_->read_some(buf, std::min(deadline, ends_by_));
    if (!got) return tl::unexpected(io_error(got.error()));
    // A read of zero bytes is the end of the stream. Without this test the loop would spin,
    // feeding the reader nothing.
    if (*got == 0) return tl::unexpected(LibError{LibError::Kind::Closed, "the connection was lost", false});
    reader_.feed(std::span<const std::byte>(buf.data(), *got));
  }
}

// Records peaks and changes nothing else. The caller passes what its running command holds; the
// unsolicited responses and the reader's unparsed bytes are added here, so callers must not count
// them too.
void ImapConnection::Session::note_held(std::size_t responses, std::size_t bytes) {
  auto* c = options_.counters;
  if (!c) return;
  responses += unsolicited_.size();
  bytes += unsolicited_bytes_ + reader_.held_bytes();
  c->peak_held_bytes = std::max(c->peak_held_bytes, bytes);
  c->peak_held_responses = std::max(c->peak_held_responses, responses);
}

// The limits for one command's answer also bound what gathers between commands. The test comes
// before the push, so a response over the limit is not stored and the byte count still matches the
// list.
LibResult<void> ImapConnection::Session::keep_unsolicited(imap::ImapResponse r, std::size_t bytes) {
  const auto& l = options_.limits;
  if (unsolicited_.size() + 1 > l.max_command_responses || unsolicited_bytes_ + bytes > l.max_command_bytes)
    return tl::unexpected(LibError{LibError::Kind::Parse, "the server sent too much outside a command", false});
  unsolicited_.push_back(std::move(r));
  unsolicited_bytes_ += bytes;
  // Zeros, because note_held adds the unsolicited totals itself.
  note_held(0, 0);
  return {};
}

// List and byte count are cleared together; a stale count would make keep_unsolicited refuse too
// early.
void ImapConnection::Session::drop_unsolicited() {
  unsolicited_.clear();
  unsolicited_bytes_ = 0;
}

// Success means a tagged OK, and done then carries that status and the responses read on the way.
// With NO or BAD the gathered responses are dropped and the status text becomes the error.
LibResult<ImapConnection::Session::Done> ImapConnection::Session::run(const std::string& tag, const imap::WireCommand& cmd,
                                                                    net::Clock::time_point deadline) {
  Done done;
  // The size of an answer is measured as the distance from this position, so it also counts
  // responses that are skipped and not stored.
  const std::size_t start = reader_.position();
  // Bytes of the whole answer so far, and (before one more is kept) the responses kept.
  auto too_much = [&](bool keeping) {
    note_held(done.data.size(), reader_.position() - start);
    // With a limit of 3 responses, a fourth is refused when 3 are kept. The count is tested only
    // when one more is about to be stored, so the tagged completion can still arrive at a full
    // list.
    return reader_.position() - start > options_.limits.max_command_bytes ||
           (keeping && done.data.size() >= options_.limits.max_command_responses);
  };
  auto finish = [&](imap::StatusResponse s) -> LibResult<Done> {
    if (s.cond == imap::Cond::Ok) {
      done.status = std::move(s);
      return std::move(done);
    }
    // Whatever is neither OK nor NO is treated as BAD.
    auto kind = s.cond == imap::Cond::No ? LibError::Kind::No : LibError::Kind::Bad;
    return tl::unexpected(LibError{kind, imap::status_text(s), false});
  };
  for (std::size_t i = 0; i < cmd.chunks.size(); ++i) {
    if (auto w = write(cmd.chunks[i], deadline); !w) return tl::unexpected(w.error());
    // No "+" is due after the last chunk; the loop below waits for the completion instead.
    if (i + 1 == cmd.chunks.size()) break;
    // A synchronizing literal: the server must say "+" before the literal's bytes.
    while (true) {
      auto r = read(deadline);
      if (!r) return tl::unexpected(r.error());
      if (std::holds_alternative<imap::Continuation>(*r)) break;
      // The server may end the command instead of asking for the literal. The remaining chunks
      // must then stay unsent, or it would read them as new commands.
      if (auto* s = std::get_if<imap::StatusResponse>(&*r); s && s->tag == tag) return finish(std::move(*s));
      if (too_much(true)) return tl::unexpected(LibError{LibError::Kind::Parse, "the answer to one command is too large", false});
      done.data.push_back(std::move(*r));
    }
  }
  while (true) {
    auto r = read(deadline);
    if (!r) return tl::unexpected(r.error());
    // Bytes are checked before the tag is looked at, so skipped completions count towards the
    // limit as well.
    if (too_much(false)) return tl::unexpected(LibError{LibError::Kind::Parse, "the answer to one command is too large", false});
    if (auto* s = std::get_if<imap::StatusResponse>(&*r); s && !s->tag.empty()) {
      if (s->tag == tag) return finish(std::move(*s));
      continue;  // a completion of no command of ours
    }
    if (too_much(true)) return tl::unexpected(LibError{LibError::Kind::Parse, "the answer to one command is too large", false});
    // A capability list is taken from the answer to any command, so one sent along with the
    // sign-in updates caps_ too. The response is still kept in done for the caller.
    if (auto* c = std::get_if<imap::Capability>(&*r)) caps_ = c->caps;
    done.data.push_back(std::move(*r));
  }
}

// Builds the command under a fresh tag and passes it to run. A null fill means a command without
// arguments, such as LOGOUT.
LibResult<ImapConnection::Session::Done> ImapConnection::Session::exec(std::string_view name,
                                                                     const std::function<void(imap::CommandBuilder&)>& fill,
                                                                     net::Clock::time_point deadline) {
  std::string tag = next_tag();
  imap::CommandBuilder b(tag, name);
  if (fill) fill(b);
  auto cmd = b.finish();
  if (!cmd) {
    std::string text = cmd.error().text();
    // The prefix is 10 characters long. imap_err puts "validate: " in front of this kind again, so
    // leaving it would show it twice.
    if (text.starts_with("validate: ")) text.erase(0, 10);
    return tl::unexpected(LibError{LibError::Kind::Validate, text, false});
  }
  return run(tag, *cmd, deadline);
}

LibResult<std::vector<std::string>> ImapConnection::Session::capability(net::Clock::time_point deadline) {
  auto r = exec("CAPABILITY", nullptr, deadline);
  if (!r) return tl::unexpected(r.error());
  // The answer is read from caps_, which run filled on the way. If the server says OK without a
  // list, this is the list known before.
  return caps_;
}

// Compares exactly, case included, against the last list received; it sends nothing.
bool ImapConnection::Session::has_capability(std::string_view name) const {
  for (const auto& c : caps_)
    if (c == name) return true;
  return false;
}

// ---- opening and closing ----

namespace {

// The sign-in refusal rule shared by LOGIN and AUTHENTICATE.
CoreError refused(const Credential& credential, const std::string& text) {
  // Tested before the credential is blamed, so that a busy server is reported as a network error
  // and not as a wrong password or an expired sign-in.
  if (imap::for_now(text)) return CoreError::network("the mail server is busy for now: " + text);
  std::fprintf(stderr, "%s: the mail server turned the sign-in down: %s\n", credential.email.c_str(), text.c_str());
  if (credential.kind == Credential::Kind::Password) return CoreError::auth();
  return CoreError::needs_sign_in(credential.email);
}

// A line break or NUL in what LOGIN would send can't travel in one IMAP line: refused before
// anything is sent, and said as ours rather than as the server's.
Result<void> sendable(const Credential& credential) {
  // The length 3 is given because a view built from the bare literal would stop at the NUL and
  // miss it.
  auto unsendable = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  // The secret is checked for passwords only: an access token travels base64-encoded, where such
  // bytes can't break the line.
  if (unsendable(credential.username) || (credential.kind == Credential::Kind::Password && unsendable(credential.secret)))
    return fail(CoreError::invalid("The user name or password contains a line break or a NUL byte, so it was not sent."));
  return {};
}

}  // namespace

ImapConnection::ImapConnection(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// Defaulted here, where Session is a complete type, since unique_ptr needs that to destroy it.
ImapConnection::ImapConnection(ImapConnection&&) noexcept = default;
ImapConnection& ImapConnection::operator=(ImapConnection&&) noexcept = default;
ImapConnection::~ImapConnection() = default;

// Needs a live session: not for use on a moved-from connection, whose session_ is null.
const std::vector<std::string>& ImapConnection::capabilities() const { return session_->caps(); }

// Checks that need no network come first, so a forbidden plain connection or an unsendable
// credential fails before a socket is opened. The stream is then TCP, wrapped in TLS unless the
// endpoint is plain, and open_session does the rest.
Result<ImapConnection> ImapConnection::connect(const imap::Endpoint& endpoint, const Credential& credential,
                                               bool check_address, const ImapOptions& options) {
  const bool plain = endpoint.security == Security::Plain;
  if (auto r = imap::check_security(endpoint.host, plain); !r) return fail(r.error());
  if (auto ok = sendable(credential); !ok) return fail(ok.error());

  const auto& t = options.timeouts;
  // Each stage counts its time from its own start, so a slow connect does not shorten the time for
  // TLS.
  auto tcp = net::connect_server(endpoint.host, endpoint.port, check_address, net::Clock::now() + t.connecting);
  if (!tcp) {
    // A timeout is told from other network errors by its text, so this depends on connect_server
    // reporting exactly net::kTimedOut.
    if (tcp.error().kind() == CoreError::Kind::Network && tcp.error().text() == net::kTimedOut)
      return fail(CoreError::network("Connecting timed out"));
    return fail(tcp.error());
  }
  std::unique_ptr<net::Stream> stream = std::move(*tcp);

  if (!plain) {
    auto name = imap::tls_server_name(endpoint.host);
    if (!name) return fail(name.error());
    auto config = imap::tls_connector(options.tls);
    if (!config) return fail(config.error());
    // The TCP stream is handed over here; on failure there is nothing left to fall back to, and
    // the connection is never continued in plain text.
    auto secured = tls::connect(std::move(stream), **config, *name, net::Clock::now() + t.securing);
    if (!secured) {
      if (secured.error().timed_out) return fail(CoreError::network("Securing the connection timed out"));
      return fail(CoreError::network(secured.error().text));
    }
    stream = std::move(*secured);
  }

  return open_session(std::move(stream), credential, options);
}

Result<ImapConnection> ImapConnection::open_session(std::unique_ptr<net::Stream> stream, const Credential& credential,
                                                    const ImapOptions& options) {
  // Repeated from connect so that the rule also holds for a caller that brings its own stream.
  if (auto ok = sendable(credential); !ok) return fail(ok.error());
  const auto& t = options.timeouts;
  auto session = std::make_unique<Session>(std::move(stream), options);
  // An IMAP server speaks first. The greeting is taken off the stream before any command, or run
  // would collect it as part of the first answer.
  auto greeting = imap::timed("Greeting", t.greeting, [&](net::Clock::time_point d) { return session->read(d); });
  if (!greeting) {
    if (greeting.error().kind == LibError::Kind::Closed) return fail(CoreError::network("the server closed the connection"));
    return fail(imap::imap_err(greeting.error()));
  }

  LibResult<void> signed_in;
  if (credential.kind == Credential::Kind::Password) {
    auto r = imap::timed("Signing in", t.signing_in, [&](net::Clock::time_point d) {
      return session->exec("LOGIN", [&](imap::CommandBuilder& b) { b.astring(credential.username).astring(credential.secret); }, d);
    });
    if (!r) signed_in = tl::unexpected(r.error());
  } else {
    XOAuth2 auth{credential.username, credential.secret, false};
    signed_in = imap::timed("Signing in", t.signing_in, [&](net::Clock::time_point d) { return session->authenticate(auth, d); });
  }
  if (!signed_in) {
    const auto& e = signed_in.error();
    // Only the server's own refusal is put down to the credential. A timeout or lost connection
    // goes through imap_err, so it does not send the user to sign in again.
    if (e.kind == LibError::Kind::No || e.kind == LibError::Kind::Bad) return fail(refused(credential, e.text));
    return fail(imap::imap_err(e));
  }
  return ImapConnection(std::move(session));
}

// Written by hand instead of through exec because "+" means something else here: it is a challenge
// to answer, where run takes it as leave to send the next chunk. The token is not sent with the
// command but after the first challenge.
LibResult<void> ImapConnection::Session::authenticate(XOAuth2& auth, net::Clock::time_point deadline) {
  std::string tag = next_tag();
  if (auto w = write(tag + " AUTHENTICATE XOAUTH2\r\n", deadline); !w) return w;
  while (true) {
    auto r = read(deadline);
    if (!r) return tl::unexpected(r.error());
    if (auto* c = std::get_if<imap::Continuation>(&*r)) {
      // A challenge that does not decode counts as empty; XOAuth2::process ignores its content
      // anyway.
      auto challenge = base64::decode(c->text).value_or("");
      // The second answer is empty and encodes to nothing, so a bare line break goes out.
      if (auto w = write(base64::encode(auth.process(challenge)) + "\r\n", deadline); !w) return w;
      continue;
    }
    // Responses that are neither a challenge nor our completion are passed over, so a capability
    // list sent here does not reach caps_.
    if (auto* s = std::get_if<imap::StatusResponse>(&*r); s && s->tag == tag) {
      if (s->cond == imap::Cond::Ok) return {};
      auto kind = s->cond == imap::Cond::No ? LibError::Kind::No : LibError::Kind::Bad;
      return tl::unexpected(LibError{kind, imap::status_text(*s), false});
    }
  }
}

// Uses the connection up, hence the && qualifier. The outcome of LOGOUT is ignored and the session
// is dropped either way; the signing_out limit bounds the wait. After a move there is no session
// and nothing happens.
void ImapConnection::logout() && {
  if (!session_) return;
  (void)imap::timed("Signing out", session_->options().timeouts.signing_out,
                    [&](net::Clock::time_point d) { return session_->exec("LOGOUT", nullptr, d); });
  session_.reset();
}

// Bounds the session as a whole, on top of the limits of single steps: a later step deadline does
// not extend it. Without a session it does nothing.
void ImapConnection::end_by(net::Clock::time_point deadline) {
  if (session_) session_->end_by(deadline);
}

// Finds out whether a server answers over TLS, and returns the first response it sends. No command
// is sent and no credential is needed. One deadline covers all the steps together, and every
// failure gives the same empty result.
std::optional<imap::ImapResponse> imap::answers(std::string_view host, std::uint16_t port, bool check_address,
                                                net::Clock::time_point deadline, const tls::Options& options) {
  auto name = tls::server_name(host);
  if (!name) return std::nullopt;
  auto tcp = net::connect_server(host, port, check_address, deadline);
  if (!tcp) return std::nullopt;
  auto config = tls_connector(options);
  if (!config) return std::nullopt;
  auto secured = tls::connect(std::move(*tcp), **config, *name, deadline);
  if (!secured) return std::nullopt;
  // The session lives for this one read and takes its stream with it on return; limits and
  // timeouts are the defaults.
  ImapConnection::Session session(std::move(*secured), ImapOptions{options, {}, {}});
  auto r = session.read(deadline);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace velmio
