// Address-book entries as they travel to the user's other devices, and taking in the entries of a
// received settings set. A copy replaces the saved person only when it is newer, so two devices
// that edit the same person settle on the later edit whatever order the copies arrive in.
#include "store/people_copy.h"

#include <nlohmann/json.hpp>

#include "model/read.h"
#include "store/db.h"
#include "store/people.h"

namespace velmio {

namespace {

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
  // A repeated key would leave it to chance which of two versions is read.
  const auto doc = rd::parse_strict(text);
  if (!doc || !doc->repeated().empty()) return std::nullopt;
  const Json& j = doc->root();
  if (!j.is_object()) return std::nullopt;
  PersonCopy p;
  auto uid = j.find("uid");
  if (uid == j.end() || !uid->is_string()) return std::nullopt;
  p.uid = uid->get<std::string>();
  if (auto updated = j.find("updated_at"); updated != j.end()) {
    if (!updated->is_number_integer()) return std::nullopt;
    if (updated->is_number_unsigned() && updated->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    p.updated_at = updated->get<std::int64_t>();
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
  // Equal texts hold one time, so no answer; a merge of two computers that agree meets this for
  // every person, and reading thousands of copies twice over was most of its cost.
  if (*first == *second) return std::nullopt;
  const auto a = PersonCopy::read(*first);
  const auto b = PersonCopy::read(*second);
  if (!a || !b || a->updated_at == b->updated_at) return std::nullopt;
  return b->updated_at > a->updated_at;
}

Result<void> receive_from_settings(db::Connection& conn, const std::map<std::string, std::string>& set) {
  std::vector<PersonCopy> copies;
  // The prefix sorts the "person:" keys together; the uid inside the value is the one used.
  for (auto it = set.lower_bound(std::string(kPersonPrefix)); it != set.end() && it->first.starts_with(kPersonPrefix);
       ++it) {
    if (auto copy = PersonCopy::read(it->second)) copies.push_back(std::move(*copy));
  }
  return store::receive_people(conn, copies);
}

}  // namespace people
}  // namespace velmio
