// The shared mail records: accounts and their preferences, folders, thread-list rows, messages,
// bodies, attachments, drafts, contacts, the device identity and sync results.
//
// Records are plain values: no connection, lock or secret lives in them (passwords and tokens stay
// in the secret store). This header also fixes their JSON forms:
// - the front-end form (`to_json`): a generic JSON object, so keys come out in byte order; absent
//   optional values are null except where a record says a key is left out;
// - the stored form (`stored`, `stored_text`): compact text with keys in declaration order, kept in
//   database columns and vault entries. Triggers and queries match this text with LIKE patterns
//   ('%"inline":false%', '%"encrypted":true%'), so its spelling is part of the file format;
// - the read-back form: only stored texts (and a few command arguments) are read back, with the
//   strict rules of model/read.h.
// One table of fields per record (`record_fields`) gives all three forms and the record's schema.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/read.h"
#include "model/tags.h"

namespace velmio {

// ---------------------------------------------------------------- connection security choices

// How the IMAP connection is protected. Written and read as "tls" / "plain".
class Security {
 public:
  enum Value : std::uint8_t { Tls, Plain };
  constexpr Security(Value v = Tls) : value_(v) {}  // NOLINT: converts like the enum it wraps
  constexpr operator Value() const { return value_; }
  std::string_view text() const;
  // The stored column reads "plain" as plain and any other text as tls.
  static Security from_column(std::string_view text);

 private:
  Value value_;
};

// How the SMTP connection is protected. Written and read as "tls" / "starttls" / "plain".
class SmtpSecurity {
 public:
  enum Value : std::uint8_t { Tls, Starttls, Plain };
  constexpr SmtpSecurity(Value v = Tls) : value_(v) {}  // NOLINT: converts like the enum it wraps
  constexpr operator Value() const { return value_; }
  std::string_view text() const;
  // Exact, case-sensitive: "plain" and "starttls" give those; every other text (the empty text,
  // "TLS", " starttls") gives tls. Never fails.
  static SmtpSecurity parse(std::string_view text);

 private:
  Value value_;
};

namespace rd {
// A choice is read from its exact name, or from an object whose one key is that name with a null
// value ({"tls": null}). Anything else is refused. It is written as its name.
bool read_value(In in, Security& out);
bool read_value(In in, SmtpSecurity& out);
template <class J>
void write_value(Out<J> out, Security v) { out.slot = v.text(); }
template <class J>
void write_value(Out<J> out, SmtpSecurity v) { out.slot = v.text(); }
OrderedJson describe_value(Schema&, const Security*);
OrderedJson describe_value(Schema&, const SmtpSecurity*);
}  // namespace rd

// ---------------------------------------------------------------- account records

struct Addr {
  std::string name;     // display name, may be empty
  std::string address;  // mail address
  bool operator==(const Addr&) const = default;
};

struct Signature {
  std::string id;    // the key that signature_new / signature_reply name
  std::string name;  // shown in the picker
  std::string html;
  bool operator==(const Signature&) const = default;
};

struct AccountPrefs {
  std::string label;
  std::optional<std::uint16_t> color;  // hue in degrees; the reader checks only the 16-bit range
  bool in_all_inbox = true;
  std::vector<Signature> signatures;
  std::optional<std::string> signature_new;
  std::optional<std::string> signature_reply;
  std::vector<Addr> aliases;
  std::string reply_from = "arrived";
  std::string alerts = "default";
  std::map<std::string, std::string> folder_roles;  // server path -> role, kept in byte order
  bool default_for_new = false;
  bool team_shared = false;
  std::int64_t team_id = 0;
  bool ai_allowed = true;
  bool shared_ai_allowed = false;
  std::vector<std::string> ai_skip_folders;
  std::string about;
  bool operator==(const AccountPrefs&) const = default;
};

struct Account {
  std::int64_t id = 0;
  std::string sync_id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
  std::string signature;
  std::int64_t settings_updated_at = 0;
  AccountPrefs prefs;
  std::string auth = "password";
  bool operator==(const Account&) const = default;
};

namespace model {
std::string arrived();  // "arrived": the value of a missing reply_from
// Reads stored preference text; text that does not read (damaged, a repeated key, a bad element)
// gives the default preferences, so a damaged column never blocks an account.
AccountPrefs prefs_or_default(std::string_view text);
}  // namespace model

// ---------------------------------------------------------------- mail records

struct Folder {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string path;
  std::string name;
  std::string role;  // inbox, sent, drafts, archive, junk, trash, folder
  std::int64_t total = 0;
  std::int64_t unread = 0;
  std::optional<std::int64_t> last_synced_at;
};

struct ThreadTeam {
  std::optional<std::int64_t> assignee;
  std::optional<std::string> assignee_email;
  bool mine = false;
  bool done = false;
  std::int64_t comments = 0;
  std::vector<std::string> viewing;
  std::vector<std::string> replying;
};

struct ThreadSummary {
  std::string thread_id;
  std::int64_t account_id = 0;
  std::string account_email;
  std::string lead_address;
  std::int64_t folder_id = 0;
  std::string subject;
  std::vector<std::string> participants;
  std::string snippet;
  std::int64_t last_date = 0;
  std::int64_t message_count = 0;
  std::int64_t unread_count = 0;
  bool flagged = false;
  bool has_attachments = false;
  std::int64_t risk = 0;
  std::optional<std::string> label;
  std::optional<ThreadTeam> team;  // left out of the JSON when absent
  bool needs_you = false;
  std::optional<std::string> why;
  std::optional<std::string> ai_line;
  std::optional<std::int64_t> due_at;
  bool pinned = false;
  bool muted = false;
  std::optional<std::int64_t> snooze_until;
  std::optional<std::int64_t> returned_at;
  bool follow_due = false;
  std::optional<std::int64_t> follow_at;
  bool best_match = false;
  std::vector<ThreadTag> tags;
  std::optional<std::string> code;  // left out of the JSON when absent
  // A list row's place in its list's date order: the later of last_date and returned_at. Set on
  // list rows only (the next page's cursor); left out of the JSON when absent.
  std::optional<std::int64_t> sort_date;
};

struct AttachmentInfo {
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> part;
  bool inline_ = false;  // JSON key "inline"
  bool operator==(const AttachmentInfo&) const = default;
};

struct PgpInfo {
  bool encrypted = false;
  bool signed_ = false;  // JSON key "signed"
  bool verified = false;
  std::optional<std::string> signer;
  std::optional<std::string> problem;
  bool signer_unconfirmed = false;  // written only when true
  bool key_changed = false;         // written only when true
  bool partial = false;             // written only when true
  bool operator==(const PgpInfo&) const = default;
};

struct Body {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<AttachmentInfo> attachments;
  std::optional<PgpInfo> pgp;
  bool operator==(const Body&) const = default;
};

struct MessageDetail {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string thread_id;
  std::optional<std::string> rfc_id;
  std::string subject;
  Addr from;
  std::vector<Addr> reply_to;
  std::vector<Addr> to;
  std::vector<Addr> cc;
  std::vector<Addr> bcc;
  std::int64_t date = 0;
  bool seen = false;
  bool flagged = false;
  std::int64_t folder_id = 0;
  std::optional<Body> body;
  std::int64_t risk = 0;
  std::vector<std::string> warnings;
  bool can_unsubscribe = false;
  std::optional<std::int64_t> due_at;
};

struct DraftAttachment {
  std::string id;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  bool operator==(const DraftAttachment&) const = default;
};

struct Draft {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string mode = "new";  // new, reply, reply_all, forward
  std::optional<std::int64_t> parent_message_id;
  std::string from_address;
  std::vector<Addr> to;
  std::vector<Addr> cc;
  std::vector<Addr> bcc;
  std::string subject;
  std::string html;
  std::string text;
  std::string quoted_html;
  std::string quoted_text;
  std::vector<DraftAttachment> attachments;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> send_at;
  std::optional<std::string> send_problem;
  std::optional<std::int64_t> remind_days;
  bool made_by_ai = false;
  bool encrypt = false;  // column pgp_encrypt
  bool sign = false;     // column pgp_sign
  bool from_encrypted = false;
  bool plain_ok = false;
};

// An address suggestion; its JSON is exactly that of Addr.
struct Contact {
  std::string name;
  std::string address;
  bool operator==(const Contact&) const = default;
};

// This device's link to the user's account service; no JSON form.
struct Identity {
  std::string email;
  std::int64_t device_id = 0;
  std::string device_name;
  std::string state;  // needs_setup, linking, ready
};

// One newly stored inbox message handed to the new-mail pipeline (alerts, rules, short replies);
// no JSON form.
struct NewMail {
  std::string thread_id;
  std::string message_key;
  Addr from;  // both empty when the message names no sender
  std::string subject;
  std::string preview;  // filled later by the pipeline
  std::optional<std::string> message_id;
  std::int64_t account_id = 0;
  bool from_person = false;
  bool needs_you = false;  // set later by the pipeline
  bool operator==(const NewMail&) const = default;
};

struct SyncStats {
  std::uint64_t folders = 0;
  std::uint64_t new_messages = 0;
  std::uint64_t removed_messages = 0;
  std::uint64_t bodies_fetched = 0;
  std::uint64_t filtered = 0;
  bool already_running = false;
  std::vector<std::string> errors;
  std::uint64_t older_saved = 0;
  bool more_to_download = false;
  std::uint64_t flags_changed = 0;
  std::vector<NewMail> new_mail;  // the new mail found by the pass; not part of the JSON form
  bool operator==(const SyncStats&) const = default;
};

// ---------------------------------------------------------------- the records' tables
// One table per record serves reading (strict rules), both written forms and the schema. Tables
// are in declaration order, which is also the stored form's key order and the array form's order.
const std::array<rd::Field<Addr>, 2>& record_fields(Addr*);
const std::array<rd::Field<Signature>, 3>& record_fields(Signature*);
const std::array<rd::Field<AccountPrefs>, 17>& record_fields(AccountPrefs*);
const std::array<rd::Field<Account>, 15>& record_fields(Account*);
const std::array<rd::Field<Folder>, 8>& record_fields(Folder*);
const std::array<rd::Field<ThreadTeam>, 7>& record_fields(ThreadTeam*);
const std::array<rd::Field<ThreadTag>, 2>& record_fields(ThreadTag*);
const std::array<rd::Field<ThreadSummary>, 30>& record_fields(ThreadSummary*);
const std::array<rd::Field<AttachmentInfo>, 5>& record_fields(AttachmentInfo*);
const std::array<rd::Field<PgpInfo>, 8>& record_fields(PgpInfo*);
const std::array<rd::Field<Body>, 4>& record_fields(Body*);
const std::array<rd::Field<MessageDetail>, 19>& record_fields(MessageDetail*);
const std::array<rd::Field<DraftAttachment>, 4>& record_fields(DraftAttachment*);
const std::array<rd::Field<Draft>, 23>& record_fields(Draft*);
const std::array<rd::Field<Contact>, 2>& record_fields(Contact*);
const std::array<rd::Field<SyncStats>, 10>& record_fields(SyncStats*);

// The names the schema gives the records (and the front end's types carry).
inline std::string_view record_name(Addr*) { return "Addr"; }
inline std::string_view record_name(Signature*) { return "Signature"; }
inline std::string_view record_name(AccountPrefs*) { return "AccountPrefs"; }
inline std::string_view record_name(Account*) { return "Account"; }
inline std::string_view record_name(Folder*) { return "Folder"; }
inline std::string_view record_name(ThreadTeam*) { return "ThreadTeam"; }
inline std::string_view record_name(ThreadTag*) { return "ThreadTag"; }
inline std::string_view record_name(ThreadSummary*) { return "ThreadSummary"; }
inline std::string_view record_name(AttachmentInfo*) { return "AttachmentInfo"; }
inline std::string_view record_name(PgpInfo*) { return "PgpInfo"; }
inline std::string_view record_name(Body*) { return "Body"; }
inline std::string_view record_name(MessageDetail*) { return "MessageDetail"; }
inline std::string_view record_name(DraftAttachment*) { return "DraftAttachment"; }
inline std::string_view record_name(Draft*) { return "Draft"; }
inline std::string_view record_name(Contact*) { return "Contact"; }
inline std::string_view record_name(SyncStats*) { return "SyncStats"; }

// ---------------------------------------------------------------- front-end JSON (keys in byte order)
// Written from the tables above.
Json to_json(const Addr& a);
Json to_json(const Signature& s);
Json to_json(const AccountPrefs& p);
Json to_json(const Account& a);
Json to_json(const Folder& f);
Json to_json(const ThreadTeam& t);
Json to_json(const ThreadTag& t);
Json to_json(const ThreadSummary& s);
Json to_json(const AttachmentInfo& a);
Json to_json(const PgpInfo& p);
Json to_json(const Body& b);
Json to_json(const MessageDetail& m);
Json to_json(const DraftAttachment& a);
Json to_json(const Draft& d);
Json to_json(const Contact& c);
Json to_json(const SyncStats& s);

template <class T>
Json to_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

// ---------------------------------------------------------------- stored JSON (declaration order)
OrderedJson stored(const Addr& a);
OrderedJson stored(const Signature& s);
OrderedJson stored(const AccountPrefs& p);
OrderedJson stored(const AttachmentInfo& a);
OrderedJson stored(const PgpInfo& p);
OrderedJson stored(const DraftAttachment& a);

template <class T>
OrderedJson stored(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const T& item : items) out.push_back(stored(item));
  return out;
}

// The compact stored text of a record or list. Never fails.
template <class T>
std::string stored_text(const T& value) {
  return dump_json(stored(value));
}

// The schema of every record the front end receives from the model (and the records they hold).
rd::Schema model_schema();

}  // namespace velmio
