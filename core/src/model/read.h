// Strict reading of JSON into typed records: the one set of rules every record reader of the core
// follows (stored column texts, vault and team records, and command argument records).
//
// The rules:
// - A record is read from a JSON object (keys matched exactly, unknown keys skipped whatever their
//   value) or from a JSON array (values in declaration order; the array may end early only where
//   every remaining field has a default; a longer array is refused).
// - Values must have exactly the field's JSON kind: no conversion of "5" to 5, of 5.0 to 5, of 1
//   to true. Integers must be written as integers and fit the field's range.
// - Optional fields read null as absent; defaulted fields take their default only when missing.
// - An object that repeats a key refuses the record. The command path parses arguments with the
//   ordinary DOM parser, which keeps the later value, so the rule only bites on texts read with
//   `parse_strict`, which remembers which objects repeated a key. Maps (not records) let the later
//   value win in both cases.
//
// A refusal carries no account of the misfit: callers word their own error ("Bad request.", or a
// fallback to defaults), so the readers only say yes or no.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmio {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace rd {

// A JSON text parsed by `parse_strict`: the value (later duplicates win, as in the DOM parser)
// plus the set of objects in it that repeated a key.
class StrictDoc {
 public:
  const Json& root() const { return *root_; }
  const std::unordered_set<const Json*>& repeated() const { return repeated_; }

 private:
  friend class StrictBuilder;
  std::unique_ptr<Json> root_ = std::make_unique<Json>();  // on the heap: `repeated_` points into it
  std::unordered_set<const Json*> repeated_;
};

// Parses JSON text, remembering every object that names a key twice. None when the text is not
// one complete JSON value (trailing garbage, bad UTF-8, empty text).
std::optional<StrictDoc> parse_strict(std::string_view text);

// A value being read, with the duplicate-key knowledge of the text it came from (none on the
// command path, where the DOM already kept one value per key).
struct In {
  const Json* value;
  const std::unordered_set<const Json*>* repeated = nullptr;

  const Json& operator*() const { return *value; }
  const Json* operator->() const { return value; }
  In at(const Json& child) const { return {&child, repeated}; }
  bool repeats_a_key() const { return repeated != nullptr && repeated->count(value) != 0; }
};

enum class Presence {
  Required,           // must be given
  Optional,           // may be missing (object form) or null: absent; the array form needs its element
  OptionalDefaulted,  // may be missing, null, or cut off by a short array: absent
  Defaulted,          // may be missing or cut off: takes the record's default (member initialiser)
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(In, R&);
};

// ---- value readers, one per kind ----
bool read_value(In in, std::string& out);
bool read_value(In in, bool& out);
bool read_value(In in, std::int64_t& out);
bool read_value(In in, std::uint64_t& out);
bool read_value(In in, std::uint32_t& out);
bool read_value(In in, std::uint16_t& out);
bool read_value(In in, double& out);
bool read_value(In in, Json& out);  // any JSON value, null included
// A map of text to text: an object whose values are all strings; a repeated key keeps the later value.
bool read_value(In in, std::map<std::string, std::string>& out);

template <class T>
bool read_value(In in, std::optional<T>& out) {
  if (in->is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_value(in, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool read_value(In in, std::vector<T>& out) {
  if (!in->is_array()) return false;
  std::vector<T> items;
  items.reserve(in->size());
  for (const Json& element : *in) {
    T item{};
    if (!read_value(in.at(element), item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

// Records declare their fields with `record_fields(R*)`, found by argument-dependent lookup:
//   inline const auto& record_fields(Addr*) { static const std::array f{...}; return f; }
template <class R>
concept Record = requires(R* r) { record_fields(r); };

template <Record R>
bool read_record(In in, R& out) {
  const auto& fields = record_fields(static_cast<R*>(nullptr));
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R record{};
  if (in->is_object()) {
    if (in.repeats_a_key()) return false;
    std::array<bool, n> seen{};
    for (auto it = in->begin(); it != in->end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < n; ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return false;
        seen[i] = true;
        if (!fields[i].read(in.at(it.value()), record)) return false;
        break;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) return false;
    }
  } else if (in->is_array()) {
    const std::size_t given = in->size();
    if (given > n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < given) {
        if (!fields[i].read(in.at((*in)[i]), record)) return false;
        continue;
      }
      const Presence p = fields[i].presence;
      if (p == Presence::Required || p == Presence::Optional) return false;
    }
  } else {
    return false;
  }
  out = std::move(record);
  return true;
}

template <Record R>
bool read_value(In in, R& out) {
  return read_record(in, out);
}

// ---- declaring fields from members ----
template <class R, class T>
R record_of(T R::*);

template <auto Member>
constexpr Field<decltype(record_of(Member))> field(std::string_view key, Presence presence) {
  using R = decltype(record_of(Member));
  return {key, presence, [](In in, R& r) { return read_value(in, r.*Member); }};
}

// ---- entry points ----

// Reads a record from an already parsed value (command arguments): the value a parser kept for a
// repeated key is the one read. None on any misfit.
template <class T>
std::optional<T> from_value(const Json& value) {
  T out{};
  if (!read_value(In{&value}, out)) return std::nullopt;
  return out;
}

// Reads a record from JSON text with the strict rules (a repeated key refuses it). None on any
// misfit, and when the text is not JSON.
template <class T>
std::optional<T> from_text(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::nullopt;
  T out{};
  if (!read_value(In{&doc->root(), &doc->repeated()}, out)) return std::nullopt;
  return out;
}

}  // namespace rd

// Writes JSON compactly. Never fails: invalid UTF-8 (which parsing already replaced where mail is
// read) is replaced by U+FFFD here as a last guard.
std::string dump_json(const nlohmann::json& j);
std::string dump_json(const nlohmann::ordered_json& j);

}  // namespace velmio
