/*
 * Carries the team's records between C++ values, compact JSON text and sealed text. The field
 * tables name each record's keys, their order and which may be missing, and the generic reader and
 * writer in rd work from them. Sealing runs from the record through its table to JSON text and
 * then into crypto::vault_seal; opening runs the same path backwards and ends in a filled record
 * or one error. The tables are constant once built, and no other state is shared between calls.
 */
#include "team/records.h"

#include "crypto/crypto.h"

namespace velmio::team {
namespace {

using rd::Presence;

// A secret's field: read as a string, written only in the stored form (which is sealed or kept
// in the secret store), never in the front-end form.
template <auto Member>
rd::Field<decltype(rd::record_of(Member))> secret_field(std::string_view key) {
  using R = decltype(rd::record_of(Member));
  // Member is a template argument, so the lambdas need no captures. Required means a record
  // without its secret is refused instead of being read with an empty one.
  rd::Field<R> f{key, Presence::Required, [](rd::In in, R& r) { return rd::read_value(in, r.*Member); }};
  f.write_stored = [](const R& r, OrderedJson& slot) {
    slot = (r.*Member).reveal();
    return true;
  };
  f.describe = [](rd::Schema&) { return rd::kind("string"); };
  return f;
}

// Takes a single record or a vector of them. OrderedJson keeps keys in the order they were put in,
// so the text follows the table's row order.
template <class T>
std::optional<std::string> stored_text(const T& value) {
  return exact_json(rd::write<OrderedJson>(value));
}

}  // namespace

// The pointer argument is unnamed and unread; its type alone picks the overload. The table is
// built on the first call and lives until the program ends, so the reference stays valid. The
// count in the return type must match the rows, or the function does not compile. "at" stands last
// so that the array form can drop it: a two-value array reads with at = 0.
const std::array<rd::Field<TeamKey>, 3>& record_fields(TeamKey*) {
  static const std::array f{
      rd::field<&TeamKey::team_id>("team_id", Presence::Required),
      secret_field<&TeamKey::key>("key"),
      rd::field<&TeamKey::at>("at", Presence::Defaulted),
  };
  return f;
}

// With all twelve rows Required, the struct's initial values, such as "password" for auth, do not
// stand in for a missing key. Row order is also the meaning of the array form, so moving a row
// changes how such records read.
const std::array<rd::Field<TeamInbox>, 12>& record_fields(TeamInbox*) {
  static const std::array f{
      rd::field<&TeamInbox::email>("email", Presence::Required),
      rd::field<&TeamInbox::display_name>("display_name", Presence::Required),
      rd::field<&TeamInbox::imap_host>("imap_host", Presence::Required),
      rd::field<&TeamInbox::imap_port>("imap_port", Presence::Required),
      rd::field<&TeamInbox::security>("security", Presence::Required),
      rd::field<&TeamInbox::username>("username", Presence::Required),
      secret_field<&TeamInbox::secret>("secret"),
      rd::field<&TeamInbox::smtp_host>("smtp_host", Presence::Required),
      rd::field<&TeamInbox::smtp_port>("smtp_port", Presence::Required),
      rd::field<&TeamInbox::smtp_security>("smtp_security", Presence::Required),
      rd::field<&TeamInbox::auth>("auth", Presence::Required),
      rd::field<&TeamInbox::updated_at>("updated_at", Presence::Required),
  };
  return f;
}

// The value of "inboxes" is read by the map overload of read_value below, which adds the check for
// repeated sync ids.
const std::array<rd::Field<TeamVault>, 2>& record_fields(TeamVault*) {
  static const std::array f{
      rd::field<&TeamVault::version>("version", Presence::Required),
      rd::field<&TeamVault::inboxes>("inboxes", Presence::Required),
  };
  return f;
}

// {"text":"hi"} reads as a comment with no mentions.
const std::array<rd::Field<CommentBody>, 2>& record_fields(CommentBody*) {
  static const std::array f{
      rd::field<&CommentBody::text>("text", Presence::Required),
      rd::field<&CommentBody::mentions>("mentions", Presence::Defaulted),
  };
  return f;
}

// Both values are strings, so swapping these rows would make array-form records read with name and
// body exchanged, and no kind check would notice.
const std::array<rd::Field<TemplateBody>, 2>& record_fields(TemplateBody*) {
  static const std::array f{
      rd::field<&TemplateBody::name>("name", Presence::Required),
      rd::field<&TemplateBody::body>("body", Presence::Required),
  };
  return f;
}

// Fills a local map first, so a refusal leaves `out` as it was. An empty object is accepted and
// gives an empty map.
bool read_value(rd::In in, std::map<std::string, TeamInbox>& out) {
  // A sync id named twice would leave it to the parser which entry counts; teammates' computers
  // must agree on the vault, so such a vault is refused as a record repeating a key is.
  if (!in->is_object() || in.repeats_a_key()) return false;
  std::map<std::string, TeamInbox> inboxes;
  for (auto it = in->begin(); it != in->end(); ++it) {
    TeamInbox inbox;
    // One unreadable entry refuses the whole map: if the second of three inboxes lacks its
    // smtp_port, none of the three is handed over.
    if (!rd::read_record(in.at(it.value()), inbox)) return false;
    inboxes.emplace(it.key(), std::move(inbox));
  }
  out = std::move(inboxes);
  return true;
}

std::optional<std::string> exact_json(const OrderedJson& value) {
  try {
    // The strict handler: a text that is not UTF-8 makes dump() throw rather than be altered.
    return value.dump();
  } catch (const OrderedJson::exception&) {
    // Just the JSON library's own errors become none; running out of memory still leaves as an
    // exception.
    return std::nullopt;
  }
}

// These overloads are how other files, and seal_record below, reach the file-local stored_text. A
// new record type needs its own line here before it can be sealed.
std::optional<std::string> record_text(const TeamKey& record) { return stored_text(record); }
std::optional<std::string> record_text(const std::vector<TeamKey>& keys) { return stored_text(keys); }
std::optional<std::string> record_text(const TeamInbox& record) { return stored_text(record); }
std::optional<std::string> record_text(const TeamVault& record) { return stored_text(record); }
std::optional<std::string> record_text(const CommentBody& record) { return stored_text(record); }
std::optional<std::string> record_text(const TemplateBody& record) { return stored_text(record); }

template <rd::Record T>
Result<T> open_record(std::string_view key_text, std::string_view sealed) {
  auto opened = crypto::vault_open(key_text, sealed);
  if (!opened) return fail(opened.error());
  // Declared after `opened`, so it is destroyed first and wipes the text while the buffer still
  // exists, on the failing return as well as the good one.
  const WipeOnExit wipe(*opened);  // a vault's text holds the inboxes' passwords
  auto record = read_text<T>(*opened);
  // The same error as for a text that does not open, so callers have one case to handle.
  if (!record) return fail(crypto::opening_error());
  return std::move(*record);
}

template <rd::Record T>
Result<std::string> seal_record(std::string_view key_text, const T& record, const CoreError& unwritable) {
  auto text = record_text(record);
  if (!text) return fail(unwritable);
  const WipeOnExit wipe(*text);  // a vault's text holds the inboxes' passwords
  // The sealed result is made before the locals are destroyed, so the wipe comes after vault_seal
  // has read the text.
  return crypto::vault_seal(key_text, *text);
}

// The template bodies live in this file, so other files can link against just the types
// instantiated here. A further sealed record type needs both an open_record and a seal_record
// line.
template Result<TeamVault> open_record<TeamVault>(std::string_view, std::string_view);
template Result<CommentBody> open_record<CommentBody>(std::string_view, std::string_view);
template Result<TemplateBody> open_record<TemplateBody>(std::string_view, std::string_view);
template Result<std::string> seal_record<TeamVault>(std::string_view, const TeamVault&, const CoreError&);
template Result<std::string> seal_record<CommentBody>(std::string_view, const CommentBody&, const CoreError&);
template Result<std::string> seal_record<TemplateBody>(std::string_view, const TemplateBody&, const CoreError&);

}  // namespace velmio::team
