// Records described once, by a table of fields, and the one set of rules every record reader of
// the core follows (stored column texts, vault and team records, and command argument records).
// The same table writes a record out (the front-end form and the stored form of model.h) and
// describes it (the schema the front end's record types are made from).
//
// The reading rules:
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
//
// The writing rules: a record is written as an object holding its table's keys (the table's order
// in the stored form; a generic object, so byte order, in the front-end form). An absent optional
// is null; a field marked Emit::WhenSet is left out while false or absent. A field whose value has
// no writer (a secret) is never written.
#pragma once

#include <array>
#include <concepts>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret_text.h"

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

// Whether `value` (a node of `doc`) or anything inside it repeated a key: a host that reads a
// whole request line asks this of the arguments' part only.
bool repeats_within(const StrictDoc& doc, const Json& value);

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

// How a field is written out.
enum class Emit {
  Always,   // the key is always written; an absent optional is written as null
  WhenSet,  // the key is left out while the value is false (a flag) or absent (an optional)
};

class Schema;

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(In, R&);
  Emit emit = Emit::Always;
  // Write the value into the slot of the front-end form / the stored form; false leaves the key
  // out (Emit::WhenSet on an unset value). None when the value is never written.
  bool (*write)(const R&, Json&) = nullptr;
  bool (*write_stored)(const R&, OrderedJson&) = nullptr;
  // The kind of the value, for the schema; none when the kind has no description (the schema
  // names such a field as a problem).
  OrderedJson (*describe)(Schema&) = nullptr;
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
// A secret: a JSON string, kept as SecretText.
bool read_value(In in, SecretText& out);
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

// ---- writers, one per kind ----
// A writer fills the slot it is given. `Out` names the slot and brings this namespace into the
// lookup of `write_value`, so writers declared beside their types (model.h's choices) are found.
template <class J>
struct Out {
  J& slot;
};

template <class J>
void write_value(Out<J> out, const std::string& v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, bool v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, std::int64_t v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, std::uint64_t v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, std::uint32_t v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, std::uint16_t v) { out.slot = v; }
template <class J>
void write_value(Out<J> out, double v) { out.slot = v; }
template <class J, class T>
  requires std::same_as<T, Json>  // exactly: many types convert to Json on their own
void write_value(Out<J> out, const T& v) { out.slot = J(v); }
template <class T, class J>
concept Writable = requires(Out<J> out, const T& v) { write_value(out, v); };

// Keys in byte order in both forms: the map holds them so.
template <class J, class T>
  requires Writable<T, J>
void write_value(Out<J> out, const std::map<std::string, T>& v) {
  out.slot = J::object();
  auto& object = out.slot.template get_ref<typename J::object_t&>();
  for (const auto& [key, value] : v) {
    J slot;
    write_value(Out<J>{slot}, value);
    // The ordered form looks a key up by scanning what it holds, which made a map of thousands
    // of keys (the vault's followed settings) quadratic; the keys come unique and in order, so
    // they are appended as they are.
    if constexpr (requires { typename J::object_t::Container; }) {
      static_cast<typename J::object_t::Container&>(object).emplace_back(key, std::move(slot));
    } else {
      object.emplace(key, std::move(slot));
    }
  }
}

template <class J, class T>
  requires Writable<T, J>
void write_value(Out<J> out, const std::optional<T>& v) {
  if (!v) {
    out.slot = nullptr;
    return;
  }
  write_value(out, *v);
}

template <class J, class T>
  requires Writable<T, J>
void write_value(Out<J> out, const std::vector<T>& v) {
  out.slot = J::array();
  for (const T& item : v) {
    J slot;
    write_value(Out<J>{slot}, item);
    out.slot.push_back(std::move(slot));
  }
}

// ---- descriptions, one per kind ----
// The kind of a value as the schema states it, e.g. {"kind": "integer"} or
// {"kind": "array", "of": {"kind": "record", "name": "Addr"}}. Kinds: string, integer, number,
// boolean, any, enum (with its "words"), optional / array / map (with what they hold, "of"), and
// record (with its "name"; the schema describes the record itself once, under that name).
inline OrderedJson kind(std::string_view name) { return OrderedJson{{"kind", name}}; }
inline OrderedJson describe_value(Schema&, const std::string*) { return kind("string"); }
inline OrderedJson describe_value(Schema&, const SecretText*) { return kind("string"); }
inline OrderedJson describe_value(Schema&, const bool*) { return kind("boolean"); }
inline OrderedJson describe_value(Schema&, const std::int64_t*) { return kind("integer"); }
inline OrderedJson describe_value(Schema&, const std::uint64_t*) { return kind("integer"); }
inline OrderedJson describe_value(Schema&, const std::uint32_t*) { return kind("integer"); }
inline OrderedJson describe_value(Schema&, const std::uint16_t*) { return kind("integer"); }
inline OrderedJson describe_value(Schema&, const double*) { return kind("number"); }
inline OrderedJson describe_value(Schema&, const Json*) { return kind("any"); }
// An enum's description: its words in the order the type lists them.
OrderedJson enum_kind(std::initializer_list<std::string_view> words);

template <class T>
concept Describable = requires(Schema& s, const T* v) { describe_value(s, v); };

template <class T>
  requires Describable<T>
OrderedJson describe_value(Schema& s, const std::optional<T>*) {
  OrderedJson k = kind("optional");
  k["of"] = describe_value(s, static_cast<const T*>(nullptr));
  return k;
}

template <class T>
  requires Describable<T>
OrderedJson describe_value(Schema& s, const std::vector<T>*) {
  OrderedJson k = kind("array");
  k["of"] = describe_value(s, static_cast<const T*>(nullptr));
  return k;
}

// A map from text keys (an object whose keys are data, not field names).
template <class T>
  requires Describable<T>
OrderedJson describe_value(Schema& s, const std::map<std::string, T>*) {
  OrderedJson k = kind("map");
  k["of"] = describe_value(s, static_cast<const T*>(nullptr));
  return k;
}

// ---- declaring fields from members ----
template <class R, class T>
R record_of(T R::*);
template <class R, class T>
T member_of(T R::*);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Whether a value counts as set for Emit::WhenSet.
template <class T>
bool is_set(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v.has_value();
  } else {
    return v;
  }
}

template <auto Member, Emit E, class J>
bool write_member(const decltype(record_of(Member))& r, J& slot) {
  if constexpr (E == Emit::WhenSet) {
    if (!is_set(r.*Member)) return false;
  }
  write_value(Out<J>{slot}, r.*Member);
  return true;
}

// One row of a table: the member, its key and presence; Emit::WhenSet only for flags and
// optionals, the two kinds whose unset value has a meaning of its own.
template <auto Member, Emit E = Emit::Always>
constexpr Field<decltype(record_of(Member))> field(std::string_view key, Presence presence) {
  using R = decltype(record_of(Member));
  using T = decltype(member_of(Member));
  static_assert(E == Emit::Always || std::is_same_v<T, bool> || is_optional<T>::value,
                "only a flag or an optional can be left out when unset");
  Field<R> f{key, presence, [](In in, R& r) { return read_value(in, r.*Member); }, E};
  if constexpr (Writable<T, Json>) {
    f.write = [](const R& r, Json& slot) { return write_member<Member, E>(r, slot); };
  }
  if constexpr (Writable<T, OrderedJson>) {
    f.write_stored = [](const R& r, OrderedJson& slot) { return write_member<Member, E>(r, slot); };
  }
  if constexpr (Describable<T>) {
    f.describe = [](Schema& s) { return describe_value(s, static_cast<const T*>(nullptr)); };
  }
  return f;
}

// ---- writing records ----
template <class J, class R>
auto writer_of(const Field<R>& f) {
  if constexpr (std::is_same_v<J, Json>) {
    return f.write;
  } else {
    return f.write_stored;
  }
}

template <class J, Record R>
void write_value(Out<J> out, const R& record) {
  J object = J::object();
  for (const auto& f : record_fields(static_cast<R*>(nullptr))) {
    const auto write = writer_of<J>(f);
    if (write == nullptr) continue;
    J slot;
    if (write(record, slot)) object[std::string(f.key)] = std::move(slot);
  }
  out.slot = std::move(object);
}

// The JSON form of a value: Json gives the front-end form, OrderedJson the stored form.
template <class J, class T>
  requires Writable<T, J>
J write(const T& value) {
  J out;
  write_value(Out<J>{out}, value);
  return out;
}

// ---- describing records ----
// Records that the schema describes name themselves with `record_name(R*)`, found like
// `record_fields`; a record without a name is left out of the schema, and so is every field that
// holds one.
template <class R>
concept Named = Record<R> && requires(R* r) {
  { record_name(r) } -> std::convertible_to<std::string_view>;
};

// The description of a set of records, built by walking their tables:
//   {"Folder": {"fields": {"id": {"kind": "integer", "presence": "required", "written": "always"},
//                          "last_synced_at": {"kind": "optional", "of": {"kind": "integer"}, ...}}}}
// Records come in byte order of their names, fields in table order. Each field states its kind (see
// `describe_value`), its presence when read ("required", "optional", "optional_defaulted",
// "defaulted") and when it is written ("always"; "when_set": left out while false or absent;
// "never": a secret).
class Schema {
 public:
  // Describes R and every record it reaches; returns R's name.
  template <Named R>
  std::string add();

  OrderedJson json() const;
  // What could not be described: fields of a kind without a description, as "Record.key", and
  // names that two different records share. Empty for a schema fit to export.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  OrderedJson describe_field(std::string_view key, Presence presence, Emit emit, bool written,
                             OrderedJson (*describe)(Schema&), const std::string& record);

  std::map<std::string, OrderedJson> records_;
  std::map<std::string, const void*> tables_;  // name -> the record's table, to catch a shared name
  std::vector<std::string> problems_;
};

template <Named R>
OrderedJson describe_value(Schema& s, const R*) {
  OrderedJson k = kind("record");
  k["name"] = s.add<R>();
  return k;
}

template <Named R>
std::string Schema::add() {
  const auto& fields = record_fields(static_cast<R*>(nullptr));
  std::string name(record_name(static_cast<R*>(nullptr)));
  if (auto known = tables_.find(name); known != tables_.end()) {
    if (known->second != &fields) problems_.push_back("two records named " + name);
    return name;
  }
  tables_[name] = &fields;  // before the fields: a record that reaches itself stops here
  OrderedJson described = OrderedJson::object();
  for (const auto& f : fields) {
    described[std::string(f.key)] = describe_field(f.key, f.presence, f.emit, f.write != nullptr, f.describe, name);
  }
  records_[name] = OrderedJson{{"fields", std::move(described)}};
  return name;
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
