// The outgoing message of a draft: its body tree, its header block, the unprotected message kept
// as a server draft, and the pair that sending needs. The OpenPGP wrapping of the body, when a
// draft asks for it, stands between `message_content` and the writing of the message; so the
// writing takes the root part from the caller.
//
// Every failure is the store's, the settings' or a CoreError::Send of the steps below; nothing
// is stored or sent here. Any thread; several drafts at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "compose/head.h"
#include "model/model.h"
#include "parse/gobject.h"
#include "smtp/envelope.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::drafts {

// The body tree of the draft (compose::body_tree): its HTML cleaned, spaced and styled with the
// "font" and "font_size" settings, pasted pictures as inline parts with content ids in the
// account's domain, its text and quote, and its files read from the draft's folder. Send
// "too_big" when the files' sizes and the pictures' bytes add up to more than
// compose::kMaxMessageBytes (checked before any file is read); Send "attachment_missing" naming
// the first file that cannot be read. The caller owns the tree.
[[nodiscard]] Result<parse::GPtr<GMimeObject>> message_content(const Services& s, const Draft& draft,
                                                                const Account& account);

// The header block of the draft's message with this Message-ID (angle brackets included) and
// date: the sender (compose::sender), the subject on one line, the recipients as
// compose::mailboxes (its bad_address is the answer), the Bcc header only when `keep_bcc`,
// In-Reply-To and References for a reply with a parent (only writable received ids; the
// thread's ids failing to read is the answer; an unreadable parent or one without a writable id
// adds nothing), and Autocrypt when the account's own key names the sender's address (an own
// key that cannot be read adds nothing).
[[nodiscard]] Result<compose::Head> message_head(const Services& s, const Draft& draft, const Account& account,
                                                 std::string_view message_id, std::int64_t date, bool keep_bcc);

// The unprotected message of the draft, whatever it asks for signing and encryption: the body
// tree under the header block, written with CR LF, with its envelope. The first failure of the
// two steps, or Send "bad_message".
[[nodiscard]] Result<smtp::Message> build_message(const Services& s, const Draft& draft, const Account& account,
                                                  std::string_view message_id, std::int64_t date, bool keep_bcc);

// What sending submits and files, made with one new identifier and the engine's time.
struct Outgoing {
  std::string rfc_id;     // the identifier without angle brackets
  std::int64_t date = 0;  // Unix seconds
  smtp::Message smtp;     // for SMTP: the Bcc addresses in the envelope only
  std::string with_bcc;   // the same message keeping its Bcc header, for Graph and the Sent copy
};

// The two messages of a send with `root` (the body tree, or its OpenPGP wrapping) under the
// draft's header block; `root` stays the caller's. The failures of message_head, or Send
// "bad_message".
[[nodiscard]] Result<Outgoing> outgoing_message(const Services& s, const Draft& draft, const Account& account,
                                                GMimeObject* root);

}  // namespace velmio::drafts
