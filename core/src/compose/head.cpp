// The header block of an outgoing message, built on a GMime message made without any header of
// its own, so each header lands in the order it is set. Names go in UTF-8 encoded words when
// they need encoding; GMime quotes, encodes and folds every value it is handed. The Autocrypt
// value is set as the header's raw text instead: it arrives folded, and encoding it again would
// break the key data.
#include "compose/head.h"

#include <gmime/gmime.h>

#include <utility>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "compose/body.h"
#include "crypto/crypto.h"

namespace velmio::compose {

namespace {

using parse::GPtr;

// 16 random bytes: the identifier's 32 hex digits.
constexpr std::size_t kIdentifierBytes = 16;

// `reason` completes the sentence, so callers pass it in lower case with its own full stop.
CoreError not_prepared(std::string_view reason) {
  std::string message = "This message couldn't be prepared: ";
  message += reason;
  return CoreError::send("bad_message", std::move(message));
}

// Takes a decoded code point, not a byte: 0x80 to 0x9f are controls as characters but ordinary
// continuation bytes inside UTF-8.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Appends to the list the message itself owns, so the list is not released here. With no boxes the
// list is never touched.
void add_mailboxes(GMimeMessage* message, GMimeAddressType type, std::span<const Mailbox> boxes) {
  if (boxes.empty()) return;
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  for (const Mailbox& box : boxes) {
    // A null name makes a bare address without a display part.
    GPtr<InternetAddress> address(
        internet_address_mailbox_new(box.name ? box.name->c_str() : nullptr, box.address.c_str()));
    internet_address_set_charset(address.get(), "utf-8");
    internet_address_list_add(list, address.get());  // takes its own reference
  }
}

void set_header(GMimeMessage* message, const char* name, const std::string& value) {
  g_mime_object_append_header(GMIME_OBJECT(message), name, value.c_str(), "utf-8");
}

// The header with `folded` as its text exactly: GMime writes a raw value as it stands.
void set_raw_header(GMimeMessage* message, const char* name, std::string_view folded) {
  // The empty header is appended first so that there is a header object to give the raw value to.
  // The lookup below goes by name, so the message must not already carry a header of this name.
  g_mime_object_append_header(GMIME_OBJECT(message), name, "", nullptr);
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  GMimeHeader* header = g_mime_header_list_get_header(headers, name);
  // A raw value is everything after the colon, so the leading space and the closing line end are
  // supplied here; `folded` comes without a final CR LF.
  std::string raw = " ";
  raw += folded;
  raw += "\r\n";
  g_mime_header_set_raw_value(header, raw.c_str());
}

}  // namespace

std::string bracketed(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 2);
  out.push_back('<');
  out.append(id);
  out.push_back('>');
  return out;
}

CoreError bad_address(std::string_view address) {
  std::string message = "\"";
  message += address;
  message += "\" isn't a valid email address.";
  return CoreError::send("bad_address", std::move(message));
}

// Works on whole characters. Line breaks and tabs become spaces, so words stay apart and a name
// can't start a new header line; other controls are dropped. "Ann\r\nLee" comes out with two
// spaces, and a name of controls or spaces alone gives none.
std::optional<std::string> display_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = utf8::next_char(name, at);
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else if (!is_control(c)) {
      utf8::append(out, c);
    }
  }
  const std::string_view trimmed = text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// All or nothing: the first address that can't go in an SMTP envelope fails the whole list, and
// the error quotes it untrimmed, as it was given. Order and duplicates are kept.
Result<std::vector<Mailbox>> mailboxes(std::span<const Addr> addresses) {
  std::vector<Mailbox> out;
  out.reserve(addresses.size());
  for (const Addr& a : addresses) {
    const std::string_view address = ascii::trim(a.address);
    if (!smtp::envelope_address(address)) return fail(bad_address(a.address));
    out.push_back({display_name(a.name), std::string(address)});
  }
  return out;
}

// Starts from the account's own name and address, then lets the first alias matching
// `from_address` replace them. A `from_address` that matches no alias falls back to the account's
// address without an error.
Result<Mailbox> sender(const Account& account, std::string_view from_address) {
  std::optional<std::string> account_name;
  // A display name that merely repeats the address is left out.
  if (!account.display_name.empty() && !ascii::iequals(account.display_name, account.email)) {
    account_name = display_name(account.display_name);
  }
  Mailbox from{account_name, account.email};
  for (const Addr& alias : account.prefs.aliases) {
    if (!ascii::iequals(alias.address, from_address)) continue;
    // The alias's stored spelling is used, not the caller's, since the match ignores case. An
    // alias without a usable name keeps the account's name.
    from.address = alias.address;
    if (auto own = display_name(alias.name)) from.name = std::move(own);
    break;
  }
  // Checked last, so it covers the account's address and an alias alike.
  if (!smtp::envelope_address(from.address)) return fail(bad_address(from.address));
  return from;
}

// Goes byte by byte: bytes from 0x80 up pass, which keeps UTF-8 intact. Unlike display_name, it
// keeps tabs and does not trim.
std::string subject_line(std::string_view subject) {
  std::string out;
  out.reserve(subject.size());
  for (const char c : subject) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) {
      out += c;
    }
  }
  return out;
}

bool writable_message_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxMessageIdBytes) return false;
  // Printable ASCII only: the message may go to a server without SMTPUTF8, which takes no 8-bit
  // header, and into a Sent folder read by programs that expect ASCII ids.
  for (const char c : id) {
    // Angle brackets are refused because bracketed() adds the only pair an id may have.
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>') return false;
  }
  return true;
}

// Without a writable parent id there is no threading at all, while an unwritable id among
// `thread_ids` is merely skipped. The parent goes last when the thread does not list it.
std::optional<Threading> threading(std::span<const std::string> thread_ids, std::string_view parent_id) {
  if (!writable_message_id(parent_id)) return std::nullopt;
  std::vector<std::string_view> ids;
  bool has_parent = false;
  for (const std::string& id : thread_ids) {
    if (!writable_message_id(id)) continue;
    ids.push_back(id);
    has_parent = has_parent || id == parent_id;
  }
  if (!has_parent) ids.push_back(parent_id);
  // Keeps the first id, the root of the thread, and the newest ones. With a limit of 4, ids 1 to 6
  // become 1, 4, 5, 6. The size check guarantees that the erased range is never reversed.
  if (ids.size() > kMaxReferences) ids.erase(ids.begin() + 1, ids.end() - (kMaxReferences - 1));

  Threading t;
  t.in_reply_to = bracketed(parent_id);
  for (std::string_view id : ids) {
    if (!t.references.empty()) t.references += ' ';
    t.references += bracketed(id);
  }
  return t;
}

std::string message_identifier(std::string_view account_email) {
  std::string id = crypto::random_hex(kIdentifierBytes);
  id += '@';
  id += mail_domain(account_email);
  return id;
}

// The order of the calls below is the order of the headers in the message. `root` stays the
// caller's: the message takes its own reference.
Result<smtp::Message> finished_message(const Head& head, GMimeObject* root) {
  if (head.from.address.empty()) return fail(not_prepared("it has no sender."));
  if (head.message_id.empty()) return fail(not_prepared("it has no Message-ID."));
  if (!root) return fail(not_prepared("it has no body."));
  parse::init_gmime();
  GPtr<GMimeMessage> message(g_mime_message_new(FALSE));
  GMimeMessage* m = message.get();
  add_mailboxes(m, GMIME_ADDRESS_TYPE_FROM, std::span(&head.from, 1));
  set_header(m, "Message-ID", head.message_id);
  // Local time, so the Date header carries this computer's UTC offset. GLib returns null for a
  // time it can't represent.
  GDateTime* date = g_date_time_new_from_unix_local(head.date);
  if (!date) return fail(not_prepared("its date is out of range."));
  g_mime_message_set_date(m, date);
  g_date_time_unref(date);
  g_mime_message_set_subject(m, head.subject.c_str(), "utf-8");
  add_mailboxes(m, GMIME_ADDRESS_TYPE_TO, head.to);
  add_mailboxes(m, GMIME_ADDRESS_TYPE_CC, head.cc);
  if (head.keep_bcc) add_mailboxes(m, GMIME_ADDRESS_TYPE_BCC, head.bcc);
  if (head.threading) {
    set_header(m, "In-Reply-To", head.threading->in_reply_to);
    set_header(m, "References", head.threading->references);
  }
  if (head.autocrypt) set_raw_header(m, "Autocrypt", *head.autocrypt);
  g_mime_message_set_mime_part(m, root);

  std::string data = parse::written(GMIME_OBJECT(m));
  if (data.empty()) return fail(not_prepared("it could not be written."));
  smtp::Message out{head.from.address, {}, std::move(data)};
  // The envelope takes Bcc recipients even when keep_bcc is off and no Bcc header was written;
  // otherwise they would get no copy. An address in both To and Cc is listed twice.
  for (const auto* list : {&head.to, &head.cc, &head.bcc}) {
    for (const Mailbox& box : *list) out.to.push_back(box.address);
  }
  return out;
}

}  // namespace velmio::compose
