// Address-book entries as they travel to the user's other devices, and taking in the entries of a
// received settings set. A copy replaces the saved person only when it is newer, so two devices
// that edit the same person settle on the later edit whatever order the copies arrive in.
#include "store/people_copy.h"

#include <nlohmann/json.hpp>

#include "store/db.h"

namespace velmio {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kPersonPrefix = "person:";

bool read_text(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_texts(const Json& obj, const char* name, std::vector<std::string>& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& item : *it) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

std::string compact(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace

std::string PersonCopy::to_json_text() const {
  OrderedJson j;
  j["uid"] = uid;
  j["name"] = name;
  j["emails"] = emails;
  j["phones"] = phones;
  j["company"] = company;
  j["notes"] = notes;
  j["updated_at"] = updated_at;
  j["deleted"] = deleted;
  return compact(j);
}

std::optional<PersonCopy> PersonCopy::read(std::string_view text) {
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  PersonCopy p;
  auto uid = j.find("uid");
  auto updated = j.find("updated_at");
  if (uid == j.end() || !uid->is_string() || updated == j.end()) return std::nullopt;
  p.uid = uid->get<std::string>();
  if (updated->is_number_unsigned()) {
    if (updated->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    p.updated_at = static_cast<std::int64_t>(updated->get<std::uint64_t>());
  } else if (updated->is_number_integer()) {
    p.updated_at = updated->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (!read_text(j, "name", p.name) || !read_texts(j, "emails", p.emails) || !read_texts(j, "phones", p.phones) ||
      !read_text(j, "company", p.company) || !read_text(j, "notes", p.notes)) {
    return std::nullopt;
  }
  if (auto del = j.find("deleted"); del != j.end()) {
    if (!del->is_boolean()) return std::nullopt;
    p.deleted = del->get<bool>();
  }
  return p;
}

namespace people {

std::optional<bool> newer_copy(std::string_view key, std::optional<std::string_view> first,
                               std::optional<std::string_view> second) {
  if (!key.starts_with(kPersonPrefix) || !first || !second) return std::nullopt;
  const auto a = PersonCopy::read(*first);
  const auto b = PersonCopy::read(*second);
  if (!a || !b || a->updated_at == b->updated_at) return std::nullopt;
  return b->updated_at > a->updated_at;
}

Result<void> receive_from_settings(db::Connection& conn, const std::map<std::string, std::string>& set) {
  // The prefix sorts the "person:" keys together.
  for (auto it = set.lower_bound(std::string(kPersonPrefix)); it != set.end() && it->first.starts_with(kPersonPrefix);
       ++it) {
    const auto copy = PersonCopy::read(it->second);
    if (!copy) continue;
    auto saved = conn.prepare("SELECT updated_at FROM people WHERE uid = ?1");
    if (!saved) return fail(saved.error());
    saved->bind(1, copy->uid);
    auto saved_at = saved->maybe_one([](db::Row& r) { return r.i64(0); });
    if (!saved_at) return fail(saved_at.error());
    if (*saved_at && **saved_at >= copy->updated_at) continue;
    auto done = conn.execute(
        "INSERT INTO people (uid, name, emails_json, phones_json, company, notes, updated_at, deleted) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (uid) DO UPDATE SET name = excluded.name, "
        "emails_json = excluded.emails_json, phones_json = excluded.phones_json, company = excluded.company, "
        "notes = excluded.notes, updated_at = excluded.updated_at, deleted = excluded.deleted",
        copy->uid, copy->name, compact(OrderedJson(copy->emails)), compact(OrderedJson(copy->phones)), copy->company,
        copy->notes, copy->updated_at, copy->deleted);
    if (!done) return fail(done.error());
  }
  return {};
}

}  // namespace people
}  // namespace velmio
