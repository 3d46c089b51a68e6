// What a message becomes before an SMTP server sees it: the envelope addresses in their wire form
// and the data with its line ends made CRLF, or the refusal that stops it before any connection.
//
// Pure: no sockets, no client library, no state. Every function may be called from any thread and
// allocates only its result. Whether a server may receive an international local part is decided
// later, once its EHLO reply is known (smtp/reply.h); what is decided here never needs the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio::smtp {

// A finished message: the envelope as the sending feature took it from the message's own address
// fields, and the message bytes (CRLF line ends) as they go after DATA.
struct Message {
  std::string from;
  std::vector<std::string> to;
  std::string data;
};

// Whether an address may go in MAIL FROM or RCPT TO: local "@" domain, both well-formed UTF-8, the
// local part a dot-atom (letters, digits, "!#$%&'*+-/=?^_`{|}~" and non-ASCII characters, dots only
// between them, 64 bytes at most), the domain a valid host name (any IDNA form) or an address
// literal "[1.2.3.4]" / "[IPv6:...]". No "<", ">", spaces, quotes or control bytes.
bool envelope_address(std::string_view address);

// One envelope address as it goes between "<" and ">".
struct EnvelopePath {
  std::string given;   // the address as the message had it, for messages to the user
  std::string wire;    // the local part as given; a non-ASCII domain in its ASCII (A-label) form
  bool international;  // the local part has non-ASCII characters, so the server must offer SMTPUTF8

  bool operator==(const EnvelopePath&) const = default;
};

// The checked envelope and data of one message, ready for MAIL FROM, RCPT TO and DATA.
struct Envelope {
  EnvelopePath from;
  std::vector<EnvelopePath> to;
  std::string data;  // every line end CRLF (`crlf_lines`); dot-stuffing is the client's

  // The first address whose local part needs SMTPUTF8, or null when all are ASCII; it points
  // into this envelope and lives as long as it does.
  const EnvelopePath* first_international() const;
};

// The wire form of an address when it passes `envelope_address`; none otherwise.
std::optional<EnvelopePath> envelope_path(std::string_view address);

// Checks a message and gives its envelope. Every refusal is CoreError::Invalid, in this order: an
// address holding CR or LF ("An email address of this message contains a line break."), no sender
// ("This message has no sender address."), no recipient ("This message has no recipients."), an
// address that fails `envelope_address` ("An email address of this message is not valid."), a NUL
// byte in the data, which no server takes and some would cut the message at ("This message
// contains a null character, which can't be sent by email.").
[[nodiscard]] Result<Envelope> envelope(const Message& message);

// The message with every line ending (CRLF, bare LF, bare CR) written as CRLF.
std::string crlf_lines(std::string_view data);

}  // namespace velmio::smtp
