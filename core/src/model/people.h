// The address book's records: a saved person, what the mail says about one address, an entry as
// the user typed it, one resolved name of a question; and the pure rules that clean what the user
// typed, check an address, make a new identity and read a company out of a mail domain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmio {

struct Person {
  std::int64_t id = 0;  // 0: not stored yet
  std::string uid;      // the identity across devices and vCard files
  std::string name;
  std::vector<std::string> emails;  // lower case, in the user's order
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
  std::int64_t updated_at = 0;  // Unix seconds of the last change on any device
  bool deleted = false;         // a tombstone: kept so the deletion can travel
  bool operator==(const Person&) const = default;

  // True for an empty query, or when the lower-cased name or company, or one of the stored
  // addresses, contains the (already lower-cased) query.
  bool matches(std::string_view lowered_query) const;
};

// One address as the mail shows it: the greatest display name it came with ("" when none), the
// number of distinct messages it appears in and the latest of their dates.
struct Seen {
  std::string address;
  std::string name;
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
  bool operator==(const Seen&) const = default;
};

// A person as the user typed it (the "person_save" argument): no id means a new person.
struct PersonInput {
  std::optional<std::int64_t> id;
  std::string name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
};

namespace people {

// One name of a question, resolved: the addresses it stands for, or the sender domains of the
// company it names, and the display name of a second candidate nearly as likely as the first.
struct Resolved {
  std::string name;  // as asked
  std::vector<std::string> addresses;
  std::vector<std::string> domains;
  std::optional<std::string> other;
  bool operator==(const Resolved&) const = default;
};

// Each text trimmed of Unicode white space (and Unicode lower-cased when `lower`); empty results
// and repeats of an earlier result dropped, the first occurrence's order kept.
std::vector<std::string> clean_list(std::span<const std::string> texts, bool lower);

// The address check of the address book: something before the first "@", a domain after it with
// a "." not at its start and no further "@", no final ".", and no white space or any of
// `"(),:;<>[\]`.
bool valid_email(std::string_view text);

// A new identity: 16 bytes of the program's secure random source as lower-case hex in the groups
// 8-4-4-4-12 joined by "-". Every bit is random (no version bits). Any thread.
std::string new_uid();

// The company part of a lower-case mail domain: the label before the public suffix ("acme" of
// "mail.acme.com" and of "acme.co.uk"); none for a domain of fewer than two labels.
std::optional<std::string> company_of(std::string_view domain);

}  // namespace people
}  // namespace velmio
