// The header set of an outgoing message and the message written out: who it is from, the
// recipients as checked mailboxes, the subject as one line, the reply threading headers made
// from received Message-IDs, and the finished message with its SMTP envelope.
//
// Every header value except the Autocrypt one is handed to GMime, which encodes and folds it; no
// line break taken from data reaches the header block. The Autocrypt value is written as
// pgp::autocrypt_value folded it. Pure apart from the random identifier; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "parse/gobject.h"
#include "smtp/envelope.h"

namespace velmio::compose {

// References keep at most this many Message-IDs: the first of the thread and the last 19.
inline constexpr std::size_t kMaxReferences = 20;
// A received Message-ID longer than this is not written: "In-Reply-To: <{id}>" and each folded
// References line then stay within RFC 5322's 998 characters.
inline constexpr std::size_t kMaxMessageIdBytes = 900;

// A sender or recipient as the message writes it: an address that passed the envelope check and
// a display name, none when there is none to show.
struct Mailbox {
  std::optional<std::string> name;
  std::string address;
  bool operator==(const Mailbox&) const = default;
};

// The two reply threading header values, ids in angle brackets.
struct Threading {
  std::string in_reply_to;
  std::string references;  // joined with single spaces
  bool operator==(const Threading&) const = default;
};

// Everything the header block of a message holds, in the order it is written: From, Message-ID,
// Date, Subject, To, Cc, Bcc (only with keep_bcc), In-Reply-To and References, Autocrypt.
struct Head {
  Mailbox from;
  std::string message_id;  // with its angle brackets
  std::int64_t date = 0;   // Unix seconds, written in the computer's time zone
  std::string subject;     // one line (subject_line)
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
  std::vector<Mailbox> bcc;
  bool keep_bcc = false;   // false: the Bcc addresses are only in the envelope
  std::optional<Threading> threading;
  std::optional<std::string> autocrypt;  // the folded value, written as it is
};

// The id between angle brackets, as Message-ID, In-Reply-To and References write it.
std::string bracketed(std::string_view id);

// CoreError::Send "bad_address": the address in double quotes, then " isn't a valid email address.".
CoreError bad_address(std::string_view address);

// A display name as a header may carry it: line breaks and tabs made spaces, every other control
// character (NUL included) dropped, then trimmed; none when that leaves nothing. GMime would cut
// the name at a NUL and keep a line break inside an encoded word.
std::optional<std::string> display_name(std::string_view name);

// The addresses as mailboxes, in order: each address trimmed of white space at both ends must
// pass smtp::envelope_address; the name as display_name makes it. The first address
// that fails is bad_address with the address as stored (untrimmed).
[[nodiscard]] Result<std::vector<Mailbox>> mailboxes(std::span<const Addr> addresses);

// The sender of a draft: the first alias whose address equals `from_address` (ASCII case
// ignored), with its own name when that is not blank after display_name and the account's name
// otherwise; else the account's address with the account's name. The account's name is its
// display name (through display_name) unless that is empty or the address itself (ASCII case
// ignored). bad_address when
// the chosen address does not pass smtp::envelope_address.
[[nodiscard]] Result<Mailbox> sender(const Account& account, std::string_view from_address);

// The subject with every CR and every LF replaced by one space and every other control character
// but the tab (NUL included, which would cut the subject) dropped.
std::string subject_line(std::string_view subject);

// Whether a Message-ID taken from received mail may be written between angle brackets: not
// empty, at most kMaxMessageIdBytes, printable ASCII without space, "<" or ">". An id beyond
// ASCII is left out of the threading headers.
bool writable_message_id(std::string_view id);

// The threading headers of a reply: `thread_ids` (oldest first) without the ids that are not
// writable, the parent's id added at the end when missing, then the first and the last 19 when
// more than kMaxReferences. None when the parent's id itself is not writable.
std::optional<Threading> threading(std::span<const std::string> thread_ids, std::string_view parent_id);

// A new message identifier, without angle brackets: 32 random lower-case hex digits, "@" and the
// domain of the account's address (mail_domain).
std::string message_identifier(std::string_view account_email);

// The message with `root` (not taken over; may be written into several messages) under the
// header block of `head`, plus GMime's MIME-Version and the root's Content-Type: `data` is the
// whole message with CR LF line ends, `from` the sender's address and `to` every To, Cc and Bcc
// address in that order, whether or not the Bcc header is written. CoreError::Send
// "bad_message", "This message couldn't be prepared: {reason}" when it has no sender, no
// Message-ID or no body, or GMime cannot write it.
[[nodiscard]] Result<smtp::Message> finished_message(const Head& head, GMimeObject* root);

}  // namespace velmio::compose
