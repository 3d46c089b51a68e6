// JSON forms of the shared records: front-end objects, stored compact texts and their readers.
#include "model/model.h"

namespace velmio {

// ---------------------------------------------------------------- choices

std::string_view Security::text() const { return value_ == Plain ? "plain" : "tls"; }

Security Security::from_column(std::string_view text) { return text == "plain" ? Plain : Tls; }

std::string_view SmtpSecurity::text() const {
  switch (value_) {
    case Tls: return "tls";
    case Starttls: return "starttls";
    case Plain: return "plain";
  }
  return "tls";
}

SmtpSecurity SmtpSecurity::parse(std::string_view text) {
  if (text == "plain") return Plain;
  if (text == "starttls") return Starttls;
  return Tls;
}

namespace rd {
namespace {
// The name of a choice: a string, or an object with exactly one key whose value is null.
std::optional<std::string> choice_name(In in) {
  if (in->is_string()) return in->get<std::string>();
  if (in->is_object() && in->size() == 1 && !in.repeats_a_key() && in->begin().value().is_null()) {
    return in->begin().key();
  }
  return std::nullopt;
}
}  // namespace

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

// ---------------------------------------------------------------- helpers

namespace {
template <class T, class J>
J opt(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

Json strings(const std::vector<std::string>& items) { return Json(items); }
}  // namespace

// ---------------------------------------------------------------- front-end form

Json to_json(const Addr& a) { return Json{{"name", a.name}, {"address", a.address}}; }

Json to_json(const Signature& s) { return Json{{"id", s.id}, {"name", s.name}, {"html", s.html}}; }

Json to_json(const AccountPrefs& p) {
  Json roles = Json::object();
  for (const auto& [path, role] : p.folder_roles) roles[path] = role;
  Json j = Json::object();
  j["label"] = p.label;
  j["color"] = opt<std::uint16_t, Json>(p.color);
  j["in_all_inbox"] = p.in_all_inbox;
  j["signatures"] = to_json(p.signatures);
  j["signature_new"] = opt<std::string, Json>(p.signature_new);
  j["signature_reply"] = opt<std::string, Json>(p.signature_reply);
  j["aliases"] = to_json(p.aliases);
  j["reply_from"] = p.reply_from;
  j["alerts"] = p.alerts;
  j["folder_roles"] = std::move(roles);
  j["default_for_new"] = p.default_for_new;
  j["team_shared"] = p.team_shared;
  j["team_id"] = p.team_id;
  j["ai_allowed"] = p.ai_allowed;
  j["shared_ai_allowed"] = p.shared_ai_allowed;
  j["ai_skip_folders"] = strings(p.ai_skip_folders);
  j["about"] = p.about;
  return j;
}

Json to_json(const Account& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["sync_id"] = a.sync_id;
  j["email"] = a.email;
  j["display_name"] = a.display_name;
  j["imap_host"] = a.imap_host;
  j["imap_port"] = a.imap_port;
  j["security"] = a.security.text();
  j["username"] = a.username;
  j["smtp_host"] = a.smtp_host;
  j["smtp_port"] = a.smtp_port;
  j["smtp_security"] = a.smtp_security.text();
  j["signature"] = a.signature;
  j["settings_updated_at"] = a.settings_updated_at;
  j["prefs"] = to_json(a.prefs);
  j["auth"] = a.auth;
  return j;
}

Json to_json(const Folder& f) {
  return Json{{"id", f.id},       {"account_id", f.account_id}, {"path", f.path},
              {"name", f.name},   {"role", f.role},             {"total", f.total},
              {"unread", f.unread}, {"last_synced_at", opt<std::int64_t, Json>(f.last_synced_at)}};
}

Json to_json(const ThreadTeam& t) {
  Json j = Json::object();
  j["assignee"] = opt<std::int64_t, Json>(t.assignee);
  j["assignee_email"] = opt<std::string, Json>(t.assignee_email);
  j["mine"] = t.mine;
  j["done"] = t.done;
  j["comments"] = t.comments;
  j["viewing"] = strings(t.viewing);
  j["replying"] = strings(t.replying);
  return j;
}

Json to_json(const ThreadTag& t) {
  Json j = Json::object();
  j["tag_id"] = t.tag_id;
  if (t.amount) j["amount"] = *t.amount;
  return j;
}

Json to_json(const ThreadSummary& s) {
  Json j = Json::object();
  j["thread_id"] = s.thread_id;
  j["account_id"] = s.account_id;
  j["account_email"] = s.account_email;
  j["lead_address"] = s.lead_address;
  j["folder_id"] = s.folder_id;
  j["subject"] = s.subject;
  j["participants"] = strings(s.participants);
  j["snippet"] = s.snippet;
  j["last_date"] = s.last_date;
  j["message_count"] = s.message_count;
  j["unread_count"] = s.unread_count;
  j["flagged"] = s.flagged;
  j["has_attachments"] = s.has_attachments;
  j["risk"] = s.risk;
  j["label"] = opt<std::string, Json>(s.label);
  if (s.team) j["team"] = to_json(*s.team);
  j["needs_you"] = s.needs_you;
  j["why"] = opt<std::string, Json>(s.why);
  j["ai_line"] = opt<std::string, Json>(s.ai_line);
  j["due_at"] = opt<std::int64_t, Json>(s.due_at);
  j["pinned"] = s.pinned;
  j["muted"] = s.muted;
  j["snooze_until"] = opt<std::int64_t, Json>(s.snooze_until);
  j["returned_at"] = opt<std::int64_t, Json>(s.returned_at);
  j["follow_due"] = s.follow_due;
  j["follow_at"] = opt<std::int64_t, Json>(s.follow_at);
  j["best_match"] = s.best_match;
  j["tags"] = to_json(s.tags);
  if (s.code) j["code"] = *s.code;
  return j;
}

Json to_json(const AttachmentInfo& a) {
  return Json{{"name", a.name},
              {"mime", a.mime},
              {"size", a.size},
              {"part", opt<std::uint32_t, Json>(a.part)},
              {"inline", a.inline_}};
}

Json to_json(const PgpInfo& p) {
  Json j = Json::object();
  j["encrypted"] = p.encrypted;
  j["signed"] = p.signed_;
  j["verified"] = p.verified;
  j["signer"] = opt<std::string, Json>(p.signer);
  j["problem"] = opt<std::string, Json>(p.problem);
  if (p.signer_unconfirmed) j["signer_unconfirmed"] = true;
  if (p.key_changed) j["key_changed"] = true;
  if (p.partial) j["partial"] = true;
  return j;
}

Json to_json(const Body& b) {
  return Json{{"text", opt<std::string, Json>(b.text)},
              {"html", opt<std::string, Json>(b.html)},
              {"attachments", to_json(b.attachments)},
              {"pgp", b.pgp ? to_json(*b.pgp) : Json(nullptr)}};
}

Json to_json(const MessageDetail& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["account_id"] = m.account_id;
  j["thread_id"] = m.thread_id;
  j["rfc_id"] = opt<std::string, Json>(m.rfc_id);
  j["subject"] = m.subject;
  j["from"] = to_json(m.from);
  j["reply_to"] = to_json(m.reply_to);
  j["to"] = to_json(m.to);
  j["cc"] = to_json(m.cc);
  j["bcc"] = to_json(m.bcc);
  j["date"] = m.date;
  j["seen"] = m.seen;
  j["flagged"] = m.flagged;
  j["folder_id"] = m.folder_id;
  j["body"] = m.body ? to_json(*m.body) : Json(nullptr);
  j["risk"] = m.risk;
  j["warnings"] = strings(m.warnings);
  j["can_unsubscribe"] = m.can_unsubscribe;
  j["due_at"] = opt<std::int64_t, Json>(m.due_at);
  return j;
}

Json to_json(const DraftAttachment& a) {
  return Json{{"id", a.id}, {"name", a.name}, {"mime", a.mime}, {"size", a.size}};
}

Json to_json(const Draft& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["account_id"] = d.account_id;
  j["mode"] = d.mode;
  j["parent_message_id"] = opt<std::int64_t, Json>(d.parent_message_id);
  j["from_address"] = d.from_address;
  j["to"] = to_json(d.to);
  j["cc"] = to_json(d.cc);
  j["bcc"] = to_json(d.bcc);
  j["subject"] = d.subject;
  j["html"] = d.html;
  j["text"] = d.text;
  j["quoted_html"] = d.quoted_html;
  j["quoted_text"] = d.quoted_text;
  j["attachments"] = to_json(d.attachments);
  j["updated_at"] = d.updated_at;
  j["send_at"] = opt<std::int64_t, Json>(d.send_at);
  j["send_problem"] = opt<std::string, Json>(d.send_problem);
  j["remind_days"] = opt<std::int64_t, Json>(d.remind_days);
  j["made_by_ai"] = d.made_by_ai;
  j["encrypt"] = d.encrypt;
  j["sign"] = d.sign;
  j["from_encrypted"] = d.from_encrypted;
  j["plain_ok"] = d.plain_ok;
  return j;
}

Json to_json(const Contact& c) { return Json{{"name", c.name}, {"address", c.address}}; }

Json to_json(const SyncStats& s) {
  Json j = Json::object();
  j["folders"] = s.folders;
  j["new_messages"] = s.new_messages;
  j["removed_messages"] = s.removed_messages;
  j["bodies_fetched"] = s.bodies_fetched;
  j["filtered"] = s.filtered;
  j["already_running"] = s.already_running;
  j["errors"] = strings(s.errors);
  j["older_saved"] = s.older_saved;
  j["more_to_download"] = s.more_to_download;
  j["flags_changed"] = s.flags_changed;
  return j;
}

// ---------------------------------------------------------------- stored form

OrderedJson stored(const Addr& a) {
  OrderedJson j = OrderedJson::object();
  j["name"] = a.name;
  j["address"] = a.address;
  return j;
}

OrderedJson stored(const Signature& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["html"] = s.html;
  return j;
}

OrderedJson stored(const AccountPrefs& p) {
  OrderedJson roles = OrderedJson::object();
  for (const auto& [path, role] : p.folder_roles) roles[path] = role;  // std::map: byte order
  OrderedJson skip = OrderedJson::array();
  for (const auto& path : p.ai_skip_folders) skip.push_back(path);
  OrderedJson j = OrderedJson::object();
  j["label"] = p.label;
  j["color"] = opt<std::uint16_t, OrderedJson>(p.color);
  j["in_all_inbox"] = p.in_all_inbox;
  j["signatures"] = stored(p.signatures);
  j["signature_new"] = opt<std::string, OrderedJson>(p.signature_new);
  j["signature_reply"] = opt<std::string, OrderedJson>(p.signature_reply);
  j["aliases"] = stored(p.aliases);
  j["reply_from"] = p.reply_from;
  j["alerts"] = p.alerts;
  j["folder_roles"] = std::move(roles);
  j["default_for_new"] = p.default_for_new;
  j["team_shared"] = p.team_shared;
  j["team_id"] = p.team_id;
  j["ai_allowed"] = p.ai_allowed;
  j["shared_ai_allowed"] = p.shared_ai_allowed;
  j["ai_skip_folders"] = std::move(skip);
  j["about"] = p.about;
  return j;
}

OrderedJson stored(const AttachmentInfo& a) {
  OrderedJson j = OrderedJson::object();
  j["name"] = a.name;
  j["mime"] = a.mime;
  j["size"] = a.size;
  j["part"] = opt<std::uint32_t, OrderedJson>(a.part);
  j["inline"] = a.inline_;
  return j;
}

OrderedJson stored(const PgpInfo& p) {
  OrderedJson j = OrderedJson::object();
  j["encrypted"] = p.encrypted;
  j["signed"] = p.signed_;
  j["verified"] = p.verified;
  j["signer"] = opt<std::string, OrderedJson>(p.signer);
  j["problem"] = opt<std::string, OrderedJson>(p.problem);
  if (p.signer_unconfirmed) j["signer_unconfirmed"] = true;
  if (p.key_changed) j["key_changed"] = true;
  if (p.partial) j["partial"] = true;
  return j;
}

OrderedJson stored(const DraftAttachment& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["name"] = a.name;
  j["mime"] = a.mime;
  j["size"] = a.size;
  return j;
}

// ---------------------------------------------------------------- read-back

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<Addr>, 2>& record_fields(Addr*) {
  static const std::array fields{
      field<&Addr::name>("name", P::Required),
      field<&Addr::address>("address", P::Required),
  };
  return fields;
}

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

const std::array<rd::Field<PgpInfo>, 8>& record_fields(PgpInfo*) {
  static const std::array fields{
      field<&PgpInfo::encrypted>("encrypted", P::Required),
      field<&PgpInfo::signed_>("signed", P::Required),
      field<&PgpInfo::verified>("verified", P::Required),
      field<&PgpInfo::signer>("signer", P::Optional),
      field<&PgpInfo::problem>("problem", P::Optional),
      field<&PgpInfo::signer_unconfirmed>("signer_unconfirmed", P::Defaulted),
      field<&PgpInfo::key_changed>("key_changed", P::Defaulted),
      field<&PgpInfo::partial>("partial", P::Defaulted),
  };
  return fields;
}

const std::array<rd::Field<DraftAttachment>, 4>& record_fields(DraftAttachment*) {
  static const std::array fields{
      field<&DraftAttachment::id>("id", P::Required),
      field<&DraftAttachment::name>("name", P::Required),
      field<&DraftAttachment::mime>("mime", P::Required),
      field<&DraftAttachment::size>("size", P::Required),
  };
  return fields;
}

namespace model {
AccountPrefs prefs_or_default(std::string_view text) {
  auto prefs = rd::from_text<AccountPrefs>(text);
  return prefs ? std::move(*prefs) : AccountPrefs{};
}
}  // namespace model

}  // namespace velmio
