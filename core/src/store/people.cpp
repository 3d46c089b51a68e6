// Saved people as the address suggestions read them: the rows of table people that are not
// deleted, each address of a matching person one contact.
#include "model/people.h"

#include <algorithm>

#include "store/store.h"
#include "store/contacts.h"
#include "base/text.h"
#include "model/model.h"

namespace velmio {

namespace {

// A list of texts from a JSON column; anything else (bad JSON, other kinds) is an empty list.
std::vector<std::string> texts_of(const std::string& json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  std::vector<std::string> out;
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<std::vector<Person>> store::saved_people(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare(
      "SELECT id, uid, name, emails_json, phones_json, company, notes, updated_at, deleted FROM people "
      "WHERE deleted = 0");
  if (!st) return fail(st.error());
  auto people = st->all([](db::Row& r) {
    Person p;
    p.id = r.i64(0);
    p.uid = r.text(1);
    p.name = r.text(2);
    p.emails = texts_of(r.text(3));
    p.phones = texts_of(r.text(4));
    p.company = r.text(5);
    p.notes = r.text(6);
    p.updated_at = r.i64(7);
    p.deleted = r.flag(8);
    return p;
  });
  if (!people) return fail(people.error());
  // Case is ignored in the order: compare the fully lower-cased names, stably.
  std::vector<std::pair<std::string, Person>> keyed;
  keyed.reserve(people->size());
  for (auto& p : *people) keyed.emplace_back(text::lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Person> out;
  out.reserve(keyed.size());
  for (auto& [key, p] : keyed) out.push_back(std::move(p));
  return out;
}

Result<std::vector<Contact>> store::saved_contacts(const Store& store, std::string_view query) {
  auto people = store::saved_people(store);
  if (!people) return fail(people.error());
  std::vector<Contact> out;
  for (const auto& p : *people) {
    if (!p.matches(query)) continue;
    for (const auto& e : p.emails) out.push_back(Contact{p.name, e});
  }
  return out;
}

}  // namespace velmio
