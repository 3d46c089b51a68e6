// JSON forms of the shared records: front-end objects, stored compact texts and their readers.
#include "model/model.h"

namespace velmio {

// ---------------------------------------------------------------- choices

std::string_view Security::text() const { return value_ == Plain ? "plain" : "tls"; }

// Never fails: any text other than exactly "plain" gives Tls, so an unknown column value such as
// "Plain" selects TLS rather than an unencrypted connection. The read_value overload for JSON is
// strict and refuses such a name instead.
Security Security::from_column(std::string_view text) { return text == "plain" ? Plain : Tls; }

std::string_view SmtpSecurity::text() const {
  switch (value_) {
    case Tls: return "tls";
    case Starttls: return "starttls";
    case Plain: return "plain";
  }
  // Reached only if value_ holds none of the three choices; it agrees with parse, which also falls
  // back to Tls.
  return "tls";
}

// Matching is exact and case-sensitive, so "STARTTLS" gives Tls, not Starttls. Each name returned
// by text() parses back to the same choice, which has to stay true when a choice is added.
SmtpSecurity SmtpSecurity::parse(std::string_view text) {
  if (text == "plain") return Plain;
  if (text == "starttls") return Starttls;
  return Tls;
}

namespace rd {
namespace {
// The name of a choice: a string, or an object with exactly one key whose value is null.
std::optional<std::string> choice_name(In in) {
  // Both "tls" and {"tls": null} give the name tls. An empty object, {"tls": 1} and any other kind
  // of value give none. Whether the name is a known choice is left to the read_value overloads.
  if (in->is_string()) return in->get<std::string>();
  // The size test comes before begin() is used, since an empty object has no first member to look
  // at. Size alone does not show a repeated key: {"tls": null, "tls": null} ends up as one member
  // once parsed, which is why repeats_a_key is asked as well.
  if (in->is_object() && in->size() == 1 && !in.repeats_a_key() && in->begin().value().is_null()) {
    return in->begin().key();
  }
  return std::nullopt;
}
}  // namespace

// Strict reading: a value of the wrong shape or an unknown name returns false and leaves out as it
// was. "starttls" is refused here, because this type has only two choices, but is accepted by the
// SmtpSecurity overload below.
bool read_value(In in, Security& out) {
  auto name = choice_name(in);
  if (!name) return false;
  if (*name == "tls") {
    out = Security::Tls;
  } else if (*name == "plain") {
    out = Security::Plain;
  } else {
    return false;
  }
  return true;
}

// A new choice has to be added in four places that the compiler does not tie together: here, in
// text(), in parse() and in the list given to enum_kind below. If it were left out here, a name
// that text() writes would be refused on reading.
bool read_value(In in, SmtpSecurity& out) {
  auto name = choice_name(in);
  if (!name) return false;
  if (*name == "tls") {
    out = SmtpSecurity::Tls;
  } else if (*name == "starttls") {
    out = SmtpSecurity::Starttls;
  } else if (*name == "plain") {
    out = SmtpSecurity::Plain;
  } else {
    return false;
  }
  return true;
}
}  // namespace rd

namespace model {
std::string arrived() { return "arrived"; }
}  // namespace model

namespace rd {
// States the same names that read_value accepts, so that the schema and the reader agree. The
// pointer only selects the overload and the schema argument is not used, as a choice refers to no
// other record.
OrderedJson describe_value(Schema&, const Security*) { return enum_kind({"tls", "plain"}); }
OrderedJson describe_value(Schema&, const SmtpSecurity*) { return enum_kind({"tls", "starttls", "plain"}); }
}  // namespace rd

// ---------------------------------------------------------------- tables

using rd::Emit;
using rd::field;
using P = rd::Presence;

// The tables from here on drive both JSON forms: to_json and stored hand a record to rd::write,
// which works from the table of the record's type. A key is therefore renamed or added in one
// place, and the change reaches the front end and the stored texts together.
const std::array<rd::Field<Addr>, 2>& record_fields(Addr*) {
  static const std::array fields{
      field<&Addr::name>("name", P::Required),
      field<&Addr::address>("address", P::Required),
  };
  return fields;
}

// Signatures are kept inside AccountPrefs. The leniency of the preferences table covers only its
// own keys: a signature in the list still needs its id, name and html.
const std::array<rd::Field<Signature>, 3>& record_fields(Signature*) {
  static const std::array fields{
      field<&Signature::id>("id", P::Required),
      field<&Signature::name>("name", P::Required),
      field<&Signature::html>("html", P::Required),
  };
  return fields;
}

// Every preference may be missing (and an array may stop early): a text from an older or newer
// version still reads, with the defaults filling what it lacks.
const std::array<rd::Field<AccountPrefs>, 17>& record_fields(AccountPrefs*) {
  // Row order matters beyond looks. An array is matched to the rows by position, so a new
  // preference belongs at the end; put in the middle, it would shift the meaning of the later
  // elements in an array written before. Plain members use Defaulted and std::optional ones
  // OptionalDefaulted, and a Required row here would make older texts unreadable.
  static const std::array fields{
      field<&AccountPrefs::label>("label", P::Defaulted),
      field<&AccountPrefs::color>("color", P::OptionalDefaulted),
      field<&AccountPrefs::in_all_inbox>("in_all_inbox", P::Defaulted),
      field<&AccountPrefs::signatures>("signatures", P::Defaulted),
      field<&AccountPrefs::signature_new>("signature_new", P::OptionalDefaulted),
      field<&AccountPrefs::signature_reply>("signature_reply", P::OptionalDefaulted),
      field<&AccountPrefs::aliases>("aliases", P::Defaulted),
      field<&AccountPrefs::reply_from>("reply_from", P::Defaulted),
      field<&AccountPrefs::alerts>("alerts", P::Defaulted),
      field<&AccountPrefs::folder_roles>("folder_roles", P::Defaulted),
      field<&AccountPrefs::default_for_new>("default_for_new", P::Defaulted),
      field<&AccountPrefs::team_shared>("team_shared", P::Defaulted),
      field<&AccountPrefs::team_id>("team_id", P::Defaulted),
      field<&AccountPrefs::ai_allowed>("ai_allowed", P::Defaulted),
      field<&AccountPrefs::shared_ai_allowed>("shared_ai_allowed", P::Defaulted),
      field<&AccountPrefs::ai_skip_folders>("ai_skip_folders", P::Defaulted),
      field<&AccountPrefs::about>("about", P::Defaulted),
  };
  return fields;
}

// Accounts, folders, thread rows, messages, drafts, contacts and sync results are only written:
// their presences state what the front end can count on finding.
const std::array<rd::Field<Account>, 15>& record_fields(Account*) {
  // The table has no row for a password or token. auth is "password" or a provider's name, and
  // credential_for uses it to decide which kind of secret the account signs in with. prefs is
  // written as a nested object from the AccountPrefs table.
  static const std::array fields{
      field<&Account::id>("id", P::Required),
      field<&Account::sync_id>("sync_id", P::Required),
      field<&Account::email>("email", P::Required),
      field<&Account::display_name>("display_name", P::Required),
      field<&Account::imap_host>("imap_host", P::Required),
      field<&Account::imap_port>("imap_port", P::Required),
      field<&Account::security>("security", P::Required),
      field<&Account::username>("username", P::Required),
      field<&Account::smtp_host>("smtp_host", P::Required),
      field<&Account::smtp_port>("smtp_port", P::Required),
      field<&Account::smtp_security>("smtp_security", P::Required),
      field<&Account::signature>("signature", P::Required),
      field<&Account::settings_updated_at>("settings_updated_at", P::Required),
      field<&Account::prefs>("prefs", P::Required),
      field<&Account::auth>("auth", P::Required),
  };
  return fields;
}

// last_synced_at is the one value that may be absent, so a reader has to handle a folder without a
// sync time; the other seven are there for every folder.
const std::array<rd::Field<Folder>, 8>& record_fields(Folder*) {
  static const std::array fields{
      field<&Folder::id>("id", P::Required),
      field<&Folder::account_id>("account_id", P::Required),
      field<&Folder::path>("path", P::Required),
      field<&Folder::name>("name", P::Required),
      field<&Folder::role>("role", P::Required),
      field<&Folder::total>("total", P::Required),
      field<&Folder::unread>("unread", P::Required),
      field<&Folder::last_synced_at>("last_synced_at", P::Optional),
  };
  return fields;
}

// Written as the team value of a ThreadSummary, which drops the whole key when there is none.
// Inside it only assignee and assignee_email may be without a value, so an unassigned conversation
// can still carry its comments, viewing and replying.
const std::array<rd::Field<ThreadTeam>, 7>& record_fields(ThreadTeam*) {
  static const std::array fields{
      field<&ThreadTeam::assignee>("assignee", P::Optional),
      field<&ThreadTeam::assignee_email>("assignee_email", P::Optional),
      field<&ThreadTeam::mine>("mine", P::Required),
      field<&ThreadTeam::done>("done", P::Required),
      field<&ThreadTeam::comments>("comments", P::Required),
      field<&ThreadTeam::viewing>("viewing", P::Required),
      field<&ThreadTeam::replying>("replying", P::Required),
  };
  return fields;
}

// Emit::WhenSet leaves the key out instead of writing an empty value: a tag without an amount is
// written with tag_id alone. Such a row needs a presence that allows a missing key, here
// OptionalDefaulted, or the table would promise a key that is not always written.
const std::array<rd::Field<ThreadTag>, 2>& record_fields(ThreadTag*) {
  static const std::array fields{
      field<&ThreadTag::tag_id>("tag_id", P::Required),
      field<&ThreadTag::amount, Emit::WhenSet>("amount", P::OptionalDefaulted),
  };
  return fields;
}

// Three kinds of row are mixed here. Twenty are Required and can be counted on, seven are Optional
// and may have no value, and team, code and sort_date are left out altogether when unset. A reader
// of the last three must test for the key itself, not only for null.
const std::array<rd::Field<ThreadSummary>, 30>& record_fields(ThreadSummary*) {
  static const std::array fields{
      field<&ThreadSummary::thread_id>("thread_id", P::Required),
      field<&ThreadSummary::account_id>("account_id", P::Required),
      field<&ThreadSummary::account_email>("account_email", P::Required),
      field<&ThreadSummary::lead_address>("lead_address", P::Required),
      field<&ThreadSummary::folder_id>("folder_id", P::Required),
      field<&ThreadSummary::subject>("subject", P::Required),
      field<&ThreadSummary::participants>("participants", P::Required),
      field<&ThreadSummary::snippet>("snippet", P::Required),
      field<&ThreadSummary::last_date>("last_date", P::Required),
      field<&ThreadSummary::message_count>("message_count", P::Required),
      field<&ThreadSummary::unread_count>("unread_count", P::Required),
      field<&ThreadSummary::flagged>("flagged", P::Required),
      field<&ThreadSummary::has_attachments>("has_attachments", P::Required),
      field<&ThreadSummary::risk>("risk", P::Required),
      field<&ThreadSummary::label>("label", P::Optional),
      field<&ThreadSummary::team, Emit::WhenSet>("team", P::OptionalDefaulted),
      field<&ThreadSummary::needs_you>("needs_you", P::Required),
      field<&ThreadSummary::why>("why", P::Optional),
      field<&ThreadSummary::ai_line>("ai_line", P::Optional),
      field<&ThreadSummary::due_at>("due_at", P::Optional),
      field<&ThreadSummary::pinned>("pinned", P::Required),
      field<&ThreadSummary::muted>("muted", P::Required),
      field<&ThreadSummary::snooze_until>("snooze_until", P::Optional),
      field<&ThreadSummary::returned_at>("returned_at", P::Optional),
      field<&ThreadSummary::follow_due>("follow_due", P::Required),
      field<&ThreadSummary::follow_at>("follow_at", P::Optional),
      field<&ThreadSummary::best_match>("best_match", P::Required),
      field<&ThreadSummary::tags>("tags", P::Required),
      field<&ThreadSummary::code, Emit::WhenSet>("code", P::OptionalDefaulted),
      field<&ThreadSummary::sort_date, Emit::WhenSet>("sort_date", P::OptionalDefaulted),
  };
  return fields;
}

// This table serves the front end and the stored text alike. part and inline may be missing on
// reading, and inline then falls back to the member's default. The member is called inline_
// because inline is a C++ keyword, while the JSON key has no underscore.
const std::array<rd::Field<AttachmentInfo>, 5>& record_fields(AttachmentInfo*) {
  static const std::array fields{
      field<&AttachmentInfo::name>("name", P::Required),
      field<&AttachmentInfo::mime>("mime", P::Required),
      field<&AttachmentInfo::size>("size", P::Required),
      field<&AttachmentInfo::part>("part", P::OptionalDefaulted),
      field<&AttachmentInfo::inline_>("inline", P::Defaulted),
  };
  return fields;
}

// The last three flags are written only when true, in both forms.
const std::array<rd::Field<PgpInfo>, 8>& record_fields(PgpInfo*) {
  // With the last three flags false, the object has only the five keys from encrypted to problem.
  // Their Defaulted presence is what lets that shorter text read back, with each missing flag
  // taking its default. signed_ carries the underscore because signed is a C++ keyword.
  static const std::array fields{
      field<&PgpInfo::encrypted>("encrypted", P::Required),
      field<&PgpInfo::signed_>("signed", P::Required),
      field<&PgpInfo::verified>("verified", P::Required),
      field<&PgpInfo::signer>("signer", P::Optional),
      field<&PgpInfo::problem>("problem", P::Optional),
      field<&PgpInfo::signer_unconfirmed, Emit::WhenSet>("signer_unconfirmed", P::Defaulted),
      field<&PgpInfo::key_changed, Emit::WhenSet>("key_changed", P::Defaulted),
      field<&PgpInfo::partial, Emit::WhenSet>("partial", P::Defaulted),
  };
  return fields;
}

// text, html and pgp may each be without a value, so a body can have either text form, both or
// neither. attachments is Required: a body without any has an empty list, not a missing one.
const std::array<rd::Field<Body>, 4>& record_fields(Body*) {
  static const std::array fields{
      field<&Body::text>("text", P::Optional),
      field<&Body::html>("html", P::Optional),
      field<&Body::attachments>("attachments", P::Required),
      field<&Body::pgp>("pgp", P::Optional),
  };
  return fields;
}

// body is Optional, so a message can be shown from its other fields while it has no body; rfc_id
// and due_at may be without a value too. The remaining sixteen rows are Required.
const std::array<rd::Field<MessageDetail>, 19>& record_fields(MessageDetail*) {
  static const std::array fields{
      field<&MessageDetail::id>("id", P::Required),
      field<&MessageDetail::account_id>("account_id", P::Required),
      field<&MessageDetail::thread_id>("thread_id", P::Required),
      field<&MessageDetail::rfc_id>("rfc_id", P::Optional),
      field<&MessageDetail::subject>("subject", P::Required),
      field<&MessageDetail::from>("from", P::Required),
      field<&MessageDetail::reply_to>("reply_to", P::Required),
      field<&MessageDetail::to>("to", P::Required),
      field<&MessageDetail::cc>("cc", P::Required),
      field<&MessageDetail::bcc>("bcc", P::Required),
      field<&MessageDetail::date>("date", P::Required),
      field<&MessageDetail::seen>("seen", P::Required),
      field<&MessageDetail::flagged>("flagged", P::Required),
      field<&MessageDetail::folder_id>("folder_id", P::Required),
      field<&MessageDetail::body>("body", P::Optional),
      field<&MessageDetail::risk>("risk", P::Required),
      field<&MessageDetail::warnings>("warnings", P::Required),
      field<&MessageDetail::can_unsubscribe>("can_unsubscribe", P::Required),
      field<&MessageDetail::due_at>("due_at", P::Optional),
  };
  return fields;
}

// Describes an attachment without its content: the id, name, type and size are all that this
// record carries.
const std::array<rd::Field<DraftAttachment>, 4>& record_fields(DraftAttachment*) {
  static const std::array fields{
      field<&DraftAttachment::id>("id", P::Required),
      field<&DraftAttachment::name>("name", P::Required),
      field<&DraftAttachment::mime>("mime", P::Required),
      field<&DraftAttachment::size>("size", P::Required),
  };
  return fields;
}

// parent_message_id, send_at, send_problem and remind_days may be without a value; the other
// nineteen rows are Required. The quoted message has its own keys, quoted_html and quoted_text,
// apart from the html and text of the draft, so a reader that wants the whole message has to take
// both pairs.
const std::array<rd::Field<Draft>, 23>& record_fields(Draft*) {
  static const std::array fields{
      field<&Draft::id>("id", P::Required),
      field<&Draft::account_id>("account_id", P::Required),
      field<&Draft::mode>("mode", P::Required),
      field<&Draft::parent_message_id>("parent_message_id", P::Optional),
      field<&Draft::from_address>("from_address", P::Required),
      field<&Draft::to>("to", P::Required),
      field<&Draft::cc>("cc", P::Required),
      field<&Draft::bcc>("bcc", P::Required),
      field<&Draft::subject>("subject", P::Required),
      field<&Draft::html>("html", P::Required),
      field<&Draft::text>("text", P::Required),
      field<&Draft::quoted_html>("quoted_html", P::Required),
      field<&Draft::quoted_text>("quoted_text", P::Required),
      field<&Draft::attachments>("attachments", P::Required),
      field<&Draft::updated_at>("updated_at", P::Required),
      field<&Draft::send_at>("send_at", P::Optional),
      field<&Draft::send_problem>("send_problem", P::Optional),
      field<&Draft::remind_days>("remind_days", P::Optional),
      field<&Draft::made_by_ai>("made_by_ai", P::Required),
      field<&Draft::encrypt>("encrypt", P::Required),
      field<&Draft::sign>("sign", P::Required),
      field<&Draft::from_encrypted>("from_encrypted", P::Required),
      field<&Draft::plain_ok>("plain_ok", P::Required),
  };
  return fields;
}

// Has the same two keys as Addr but needs its own table, because the lookup goes by the record's
// type.
const std::array<rd::Field<Contact>, 2>& record_fields(Contact*) {
  static const std::array fields{
      field<&Contact::name>("name", P::Required),
      field<&Contact::address>("address", P::Required),
  };
  return fields;
}

// new_mail goes to the new-mail pipeline, not to the front end: it has no row.
const std::array<rd::Field<SyncStats>, 10>& record_fields(SyncStats*) {
  static const std::array fields{
      field<&SyncStats::folders>("folders", P::Required),
      field<&SyncStats::new_messages>("new_messages", P::Required),
      field<&SyncStats::removed_messages>("removed_messages", P::Required),
      field<&SyncStats::bodies_fetched>("bodies_fetched", P::Required),
      field<&SyncStats::filtered>("filtered", P::Required),
      field<&SyncStats::already_running>("already_running", P::Required),
      field<&SyncStats::errors>("errors", P::Required),
      field<&SyncStats::older_saved>("older_saved", P::Required),
      field<&SyncStats::more_to_download>("more_to_download", P::Required),
      field<&SyncStats::flags_changed>("flags_changed", P::Required),
  };
  return fields;
}

// ---------------------------------------------------------------- front-end form

Json to_json(const Addr& a) { return rd::write<Json>(a); }
// These overloads take one argument and return the value, so they are not the two-argument to_json
// hook that nlohmann's own conversions look for. Code has to call them by name.
Json to_json(const Signature& s) { return rd::write<Json>(s); }
Json to_json(const AccountPrefs& p) { return rd::write<Json>(p); }
Json to_json(const Account& a) { return rd::write<Json>(a); }
Json to_json(const Folder& f) { return rd::write<Json>(f); }
Json to_json(const ThreadTeam& t) { return rd::write<Json>(t); }
Json to_json(const ThreadTag& t) { return rd::write<Json>(t); }
Json to_json(const ThreadSummary& s) { return rd::write<Json>(s); }
Json to_json(const AttachmentInfo& a) { return rd::write<Json>(a); }
Json to_json(const PgpInfo& p) { return rd::write<Json>(p); }
Json to_json(const Body& b) { return rd::write<Json>(b); }
Json to_json(const MessageDetail& m) { return rd::write<Json>(m); }
Json to_json(const DraftAttachment& a) { return rd::write<Json>(a); }
Json to_json(const Draft& d) { return rd::write<Json>(d); }
Json to_json(const Contact& c) { return rd::write<Json>(c); }
Json to_json(const SyncStats& s) { return rd::write<Json>(s); }

// ---------------------------------------------------------------- stored form

OrderedJson stored(const Addr& a) { return rd::write<OrderedJson>(a); }
// OrderedJson keeps the keys in the order they are written, so moving a row in one of these tables
// changes the stored text of a record whose values are the same. Body has no overload here, only
// its parts AttachmentInfo and PgpInfo do.
OrderedJson stored(const Signature& s) { return rd::write<OrderedJson>(s); }
OrderedJson stored(const AccountPrefs& p) { return rd::write<OrderedJson>(p); }
OrderedJson stored(const AttachmentInfo& a) { return rd::write<OrderedJson>(a); }
OrderedJson stored(const PgpInfo& p) { return rd::write<OrderedJson>(p); }
OrderedJson stored(const DraftAttachment& a) { return rd::write<OrderedJson>(a); }

// ---------------------------------------------------------------- schema

rd::Schema model_schema() {
  // Only the seven records listed are added by name. Others, such as AccountPrefs, ThreadTag or
  // Body, occur as fields inside them. A new record that stands on its own needs a line here,
  // since having a table does not put it in the schema by itself.
  rd::Schema schema;
  schema.add<Account>();
  schema.add<Folder>();
  schema.add<ThreadSummary>();
  schema.add<MessageDetail>();
  schema.add<Draft>();
  schema.add<Contact>();
  schema.add<SyncStats>();
  return schema;
}

namespace model {
AccountPrefs prefs_or_default(std::string_view text) {
  // Missing keys and an unreadable text end differently. {} reads successfully and each preference
  // takes its default, while a text with only some keys keeps those. If from_text gives none,
  // nothing of the text is kept and the whole record is a default one; the caller cannot tell the
  // two cases apart.
  auto prefs = rd::from_text<AccountPrefs>(text);
  // *prefs is an lvalue, so without the move the conditional would copy the whole record,
  // signatures included.
  return prefs ? std::move(*prefs) : AccountPrefs{};
}
}  // namespace model

}  // namespace velmio
