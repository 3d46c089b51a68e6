// The user's layer over the worked-out payments: its stored form (one JSON document, read
// strictly), the change of one payment's edit, and the add, edit and remove steps on a layer in
// memory. Reading and writing the settings row is the store's; these steps are pure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "subscriptions/records.h"
#include "subscriptions/work_out.h"

namespace velmio::subscriptions {

// One change of a payment's edit; null counts as absent except for `forget`.
struct Change {
  std::optional<std::string> name;
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<Period> period;
  std::optional<std::int64_t> next;
  std::optional<Status> status;
  std::optional<bool> hidden;
  bool forget = false;
};

// The stored layer read from its text; none when the text does not read as a layer (bad JSON, an
// unknown period or status, a missing required field of a hand-entered payment, a repeated key).
std::optional<Saved> read_saved(std::string_view text);
// The compact stored form: `edits` (keys in byte order) before `manual`.
std::string write_saved(const Saved& saved);

// The latest next date a user may give: the last second of the year 9999. Later work adds periods
// to it and counts forward from it, so a date outside 0 to this is refused.
inline constexpr std::int64_t kLastNext = 253'402'300'799;

// Adds a hand-entered payment and answers its new key ("manual:" and 16 lower-case hex digits).
// A blank name or an amount that is not positive and finite: Invalid "Add a name and a price.";
// a next date outside 0 to kLastNext: Invalid "Bad request."; the layer is then unchanged.
[[nodiscard]] Result<std::string> add_manual(Saved& saved, std::string_view name, double amount,
                                             std::string_view currency, Period period,
                                             std::optional<std::int64_t> next);
// Merges the change into the key's stored edit; an edit left with nothing is dropped. A next date
// outside 0 to kLastNext: Invalid "Bad request." and the layer unchanged.
[[nodiscard]] Result<void> edit_payment(Saved& saved, const std::string& key, const Change& change);
// Drops the hand-entered payment with the key and the key's edit.
void remove_payment(Saved& saved, const std::string& key);

// JSON of the records (ADL for the record readers and writers of model/read.h).
bool read_value(rd::In in, Period& out);
bool read_value(rd::In in, Status& out);
// Edits by payment key; a repeated payment key refuses the layer like any other repeated key.
bool read_value(rd::In in, std::map<std::string, Edit>& out);
template <class J>
void write_value(rd::Out<J> out, Period v) { out.slot = std::string(period_name(v)); }
template <class J>
void write_value(rd::Out<J> out, Status v) { out.slot = std::string(status_name(v)); }
OrderedJson describe_value(rd::Schema&, const Period*);
OrderedJson describe_value(rd::Schema&, const Status*);
const std::array<rd::Field<Manual>, 6>& record_fields(Manual*);
const std::array<rd::Field<Edit>, 7>& record_fields(Edit*);
const std::array<rd::Field<Saved>, 2>& record_fields(Saved*);
const std::array<rd::Field<Change>, 8>& record_fields(Change*);
const std::array<rd::Field<Subscription>, 16>& record_fields(Subscription*);
const std::array<rd::Field<Subscriptions>, 2>& record_fields(Subscriptions*);
inline std::string_view record_name(Change*) { return "Change"; }
inline std::string_view record_name(Subscription*) { return "Subscription"; }
inline std::string_view record_name(Subscriptions*) { return "Subscriptions"; }

}  // namespace velmio::subscriptions
