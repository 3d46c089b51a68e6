// The user's layer; see layer.h.
#include "subscriptions/layer.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "crypto/crypto.h"

namespace velmio::subscriptions {

using rd::Emit;
using rd::field;
using rd::Presence;

// `out` is assigned only once the name is known, so a failed read leaves the caller's period as it
// was. The false return is what refuses an unknown name.
bool read_value(rd::In in, Period& out) {
  if (!in->is_string()) return false;
  const auto p = period_named(in->get<std::string>());
  if (!p) return false;
  out = *p;
  return true;
}

bool read_value(rd::In in, Status& out) {
  if (!in->is_string()) return false;
  const auto s = status_named(in->get<std::string>());
  if (!s) return false;
  out = *s;
  return true;
}

// The names are written out here, apart from period_name and period_named. A period added to the
// enum must be added to this list too, or the schema will lack a name that the reader and writer
// use.
OrderedJson describe_value(rd::Schema&, const Period*) {
  return rd::enum_kind({"week", "month", "quarter", "half_year", "year"});
}
OrderedJson describe_value(rd::Schema&, const Status*) {
  return rd::enum_kind({"active", "failed", "ending", "cancelled", "unsure", "stopped"});
}

// The pointer is unnamed and only picks the overload; the table is built once, on the first call.
// The array size is part of the return type, so a new field means changing the count here and in
// the header.
const std::array<rd::Field<Manual>, 6>& record_fields(Manual*) {
  static const std::array f{
      field<&Manual::key>("key", Presence::Required),
      field<&Manual::name>("name", Presence::Required),
      field<&Manual::amount>("amount", Presence::Required),
      field<&Manual::currency>("currency", Presence::Required),
      field<&Manual::period>("period", Presence::Required),
      field<&Manual::next>("next", Presence::OptionalDefaulted),
  };
  return f;
}

// No field is Required, so an edit that names just a price can be read. `hidden` is a plain flag
// rather than an optional, hence its different presence.
const std::array<rd::Field<Edit>, 7>& record_fields(Edit*) {
  static const std::array f{
      field<&Edit::name, Emit::WhenSet>("name", Presence::OptionalDefaulted),
      field<&Edit::amount, Emit::WhenSet>("amount", Presence::OptionalDefaulted),
      field<&Edit::currency, Emit::WhenSet>("currency", Presence::OptionalDefaulted),
      field<&Edit::period, Emit::WhenSet>("period", Presence::OptionalDefaulted),
      field<&Edit::next, Emit::WhenSet>("next", Presence::OptionalDefaulted),
      field<&Edit::status, Emit::WhenSet>("status", Presence::OptionalDefaulted),
      field<&Edit::hidden, Emit::WhenSet>("hidden", Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Saved>, 2>& record_fields(Saved*) {
  static const std::array f{
      field<&Saved::edits>("edits", Presence::Defaulted),
      field<&Saved::manual>("manual", Presence::Defaulted),
  };
  return f;
}

// Unlike in Edit, `hidden` is optional here: absent leaves the stored flag alone, while false
// clears it.
const std::array<rd::Field<Change>, 8>& record_fields(Change*) {
  static const std::array f{
      field<&Change::name>("name", Presence::OptionalDefaulted),
      field<&Change::amount>("amount", Presence::OptionalDefaulted),
      field<&Change::currency>("currency", Presence::OptionalDefaulted),
      field<&Change::period>("period", Presence::OptionalDefaulted),
      field<&Change::next>("next", Presence::OptionalDefaulted),
      field<&Change::status>("status", Presence::OptionalDefaulted),
      field<&Change::hidden>("hidden", Presence::OptionalDefaulted),
      field<&Change::forget>("forget", Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Subscription>, 16>& record_fields(Subscription*) {
  static const std::array f{
      field<&Subscription::key>("key", Presence::Required),
      field<&Subscription::name>("name", Presence::Required),
      field<&Subscription::account_id>("account_id", Presence::Optional),
      field<&Subscription::addresses>("addresses", Presence::Required),
      field<&Subscription::amount>("amount", Presence::Optional),
      field<&Subscription::currency>("currency", Presence::Optional),
      field<&Subscription::period>("period", Presence::Optional),
      field<&Subscription::period_sure>("period_sure", Presence::Required),
      field<&Subscription::last_paid>("last_paid", Presence::Optional),
      field<&Subscription::next>("next", Presence::Optional),
      field<&Subscription::next_sure>("next_sure", Presence::Required),
      field<&Subscription::status>("status", Presence::Required),
      field<&Subscription::ends>("ends", Presence::Optional),
      field<&Subscription::payments>("payments", Presence::Required),
      field<&Subscription::manual>("manual", Presence::Required),
      field<&Subscription::edited>("edited", Presence::Required),
  };
  return f;
}

const std::array<rd::Field<Subscriptions>, 2>& record_fields(Subscriptions*) {
  static const std::array f{
      field<&Subscriptions::items>("items", Presence::Required),
      field<&Subscriptions::hidden>("hidden", Presence::Required),
  };
  return f;
}

bool read_value(rd::In in, std::map<std::string, Edit>& out) {
  // A repeated key has to be asked about up front: emplace in the loop would quietly keep the
  // entry already there.
  if (!in->is_object() || in.repeats_a_key()) return false;
  std::map<std::string, Edit> edits;
  for (auto it = in->begin(); it != in->end(); ++it) {
    Edit e;
    if (!rd::read_record(in.at(it.value()), e)) return false;
    edits.emplace(it.key(), std::move(e));
  }
  // Edits gather in a local map and are handed over at the end, so one bad edit refuses all of
  // them and leaves `out` untouched.
  out = std::move(edits);
  return true;
}

namespace {

// The finite test is needed for infinity, which is greater than zero; NaN fails both tests.
bool positive_finite(double v) { return std::isfinite(v) && v > 0; }
// No date at all passes, and both ends are included: 0 and kLastNext are accepted, -1 is not.
bool next_in_range(std::optional<std::int64_t> next) { return !next || (*next >= 0 && *next <= kLastNext); }

// Only ASCII letters change, so " usd " becomes "USD" and the bytes of other characters stay as
// they are.
std::string upper_trimmed(std::string_view s) {
  std::string out(text::trim(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<Saved> read_saved(std::string_view text) {
  const auto doc = rd::parse_strict(text);
  if (!doc) return std::nullopt;
  Saved saved;
  // The list of repeated keys travels with the root, because repeats_a_key needs it. A half-filled
  // `saved` is dropped when any record fails.
  if (!rd::read_record(rd::In{&doc->root(), &doc->repeated()}, saved)) return std::nullopt;
  return saved;
}

std::string write_saved(const Saved& saved) { return rd::write<OrderedJson>(saved).dump(); }

Result<std::string> add_manual(Saved& saved, std::string_view name, double amount, std::string_view currency,
                               Period period, std::optional<std::int64_t> next) {
  const std::string_view trimmed = text::trim(name);
  // Every check comes before the first change to `saved`, which is what keeps the layer unchanged
  // on failure.
  if (trimmed.empty() || !positive_finite(amount)) return fail(CoreError::invalid("Add a name and a price."));
  if (!next_in_range(next)) return fail(CoreError::bad_request());
  Manual m;
  m.key = "manual:" + crypto::random_hex(8);
  m.name = std::string(trimmed);
  m.amount = amount;
  m.currency = upper_trimmed(currency);
  m.period = period;
  m.next = next;
  // Copied rather than moved, because the key is still returned from `m` afterwards.
  saved.manual.push_back(m);
  return m.key;
}

Result<void> edit_payment(Saved& saved, const std::string& key, const Change& change) {
  if (!next_in_range(change.next)) return fail(CoreError::bad_request());
  Edit e;
  // `forget` starts from an empty edit, so whatever else the change carries becomes the whole
  // edit. Without it, absent fields keep their stored values, and a stored name can be replaced
  // but not cleared.
  if (const auto it = saved.edits.find(key); it != saved.edits.end() && !change.forget) e = it->second;
  if (change.name) e.name = change.name;
  // A zero, negative or non-finite amount is skipped, not refused: the stored amount stays and the
  // other fields still apply.
  if (change.amount && positive_finite(*change.amount)) e.amount = change.amount;
  if (change.currency) e.currency = upper_trimmed(*change.currency);
  if (change.period) e.period = change.period;
  if (change.next) e.next = change.next;
  if (change.status) e.status = change.status;
  // Must follow the assignment of `next`, so that cancelling also drops a date given in the same
  // change.
  if (change.status == Status::Cancelled) e.next.reset();
  if (change.hidden) e.hidden = *change.hidden;
  // `forget` alone ends here: the edit is empty and its entry goes. Erasing a key that has no
  // entry does nothing.
  if (e == Edit{}) {
    saved.edits.erase(key);
  } else {
    saved.edits[key] = std::move(e);
  }
  return {};
}

// Both places are cleared whatever kind of payment the key belongs to; an unknown key changes
// nothing. If the edit stayed behind, it would be stored for a payment that is gone.
void remove_payment(Saved& saved, const std::string& key) {
  std::erase_if(saved.manual, [&](const Manual& m) { return m.key == key; });
  saved.edits.erase(key);
}

}  // namespace velmio::subscriptions
