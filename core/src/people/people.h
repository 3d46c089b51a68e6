// The address book: saving, deleting and showing people, the People list,
// publishing the people to the user's other devices, and the names of questions resolved to
// addresses or company domains. Each function runs on the calling thread; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/people.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::people {

// The person card of one address: the saved person holding it (none when nobody does) and what
// the mail says about that person's addresses, or about the one address.
struct PersonCard {
  std::optional<Person> person;
  std::string name_from_mail;
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
  std::optional<std::int64_t> first_at;
};

// One row of the People list: a saved person, or an address seen in mail (no id, not saved).
struct PeopleRow {
  std::optional<std::int64_t> id;
  std::string name;
  std::vector<std::string> emails;
  std::string company;
  bool saved = false;
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
};

// Saves what the user typed at `now` and publishes the people: refused (CoreError::Invalid, with
// nothing written) for an id that is unknown or deleted, an address that fails the check, neither
// name nor address, or an address another saved person holds. A failed publication is the
// answer although the row was written. Answers the saved person.
[[nodiscard]] Result<Person> person_save(const Services& s, const PersonInput& input, std::int64_t now);
// Turns the person into a tombstone at `now` (everything else kept) and publishes the people;
// refused for an id that is unknown or already deleted.
[[nodiscard]] Result<void> person_delete(const Services& s, std::int64_t id, std::int64_t now);
// The person card of an address (trimmed and lower-cased first).
[[nodiscard]] Result<PersonCard> person_get(const Store& store, std::string_view address);
// The People list: matching saved people in name order, then the addresses of the mail (not the
// own ones, not saved, not no-reply), at most `limit` rows in all (clamped to 1 to 5,000).
[[nodiscard]] Result<std::vector<PeopleRow>> people_list(const Store& store, std::string_view query,
                                                         std::int64_t limit);
// Mirrors every person, tombstones included, into its "person:" settings row (stale rows
// deleted, unchanged rows left alone) and notes the change for the other devices. The first
// failure is returned; rows written before it stay.
[[nodiscard]] Result<void> people_changed(const Services& s);
// The counts of one vCard import.
struct VcardImported {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t skipped = 0;
  bool operator==(const VcardImported&) const = default;
};

// Merges the cards of a vCard text into the saved people, every write carrying `now`, in one
// transaction: a card matches a live person by uid (its "urn:uuid:" form also by the bare one),
// else the first holder of one of its addresses; merging only adds (addresses another person
// holds left out) and replaces name, company and notes with non-empty values; a new person takes
// the card's uid as it came when it is usable and free, else a fresh one. What the card holds
// beyond those fields is kept with the person for the export (model/vcard.h's CardExtra). The
// people are published when something was added or updated. The first database failure ends it;
// what was written before stays, unpublished.
[[nodiscard]] Result<VcardImported> people_import_vcard(const Services& s, std::string_view text, std::int64_t now);
// The saved people, in name order, as one vCard 3.0 text, each with what its card kept.
[[nodiscard]] Result<std::string> people_vcard(const Store& store);

// One answer per asked name, in order: the own addresses for a self word, else a saved person
// named so, else the sender domains of a company of that name, else people seen in mail named so;
// nothing found leaves the answer empty. Reads the people and their counts once per call; any
// failing read ends the call.
[[nodiscard]] Result<std::vector<people::Resolved>> resolve_names(const Store& store,
                                                                  std::span<const std::string> names);

}  // namespace velmio::people
