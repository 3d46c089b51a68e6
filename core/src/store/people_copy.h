// Address-book entries as they travel to the user's other devices: each saved person is one
// "person:" settings row (key "person:" + UID) whose value is a PersonCopy in JSON. A deletion
// travels as a copy with `deleted` set, so it can win over an older copy elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio {

namespace db {
class Connection;
}

// The settings key of a person's copy is this prefix and the person's UID.
inline constexpr std::string_view kPersonPrefix = "person:";

struct PersonCopy {
  std::string uid;
  std::string name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
  std::int64_t updated_at = 0;  // Unix seconds of the last change
  bool deleted = false;
  bool operator==(const PersonCopy&) const = default;

  // Compact JSON with the keys uid, name, emails, phones, company, notes, updated_at, deleted.
  std::string to_json_text() const;
  // None unless the text is one JSON object with a text uid and no repeated key; the other
  // members, when present, must have their types (texts, lists of texts, a whole number, a
  // boolean), read as empty, 0 or false when missing, and unknown members are ignored.
  static std::optional<PersonCopy> read(std::string_view text);
};

namespace people {

// Which of two values of one settings key is the newer person: true when the second copy's
// updated_at is later, false when the first's is. No answer unless the key starts with "person:"
// and both values are present and read as PersonCopy with different times.
std::optional<bool> newer_copy(std::string_view key, std::optional<std::string_view> first,
                               std::optional<std::string_view> second);

// Writes each "person:" entry of a received settings set into the address book when it is newer
// than the saved entry with the same UID (or there is none), deletions included, through
// store::receive_people; entries that do not read as PersonCopy are skipped. Runs on the caller's connection and inside the caller's
// transaction, so it can be part of a larger all-or-nothing write. Fails with CoreError::Db.
[[nodiscard]] Result<void> receive_from_settings(db::Connection& conn, const std::map<std::string, std::string>& set);

}  // namespace people
}  // namespace velmio
