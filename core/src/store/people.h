// The address book's table family: the saved people of table `people` (never removed, only
// marked deleted so a deletion can travel), and the people the stored mail shows, counted on
// demand over every account's mail.
//
// The mail counts read one view of the mail: the sender of every message outside Junk, and each
// To and Cc entry of the messages in Sent, lower-cased, each row with its message's date and an
// identity (the Message-ID, else the row id) so that copies of one message count once. Bcc
// entries and the recipients of received mail never count. Each call scans that view: no cache.
//
// Every function fails with CoreError::Db when the database does and opens no transaction; each
// holds one connection for its statements. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/people.h"
#include "store/people_copy.h"
#include "store/store.h"

namespace velmio {

namespace db {
class Connection;
class Row;
}  // namespace db

namespace people {
// One `people` row read from the columns "id, uid, name, emails_json, phones_json, company, notes,
// updated_at, deleted" by position; a JSON list column that is not a list of texts reads as an
// empty list. A column of the wrong kind is the row's read failure.
Person person_row(db::Row& row);
}  // namespace people

namespace store {

// How often the mail shows a saved person's addresses: distinct messages and the latest date.
struct MailCount {
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
  bool operator==(const MailCount&) const = default;
};

// What the mail says about a set of addresses: the display name used in the most rows (ties to
// the smallest; "" when none), distinct messages, and the latest and earliest dates.
struct MailStats {
  std::string name;
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
  std::optional<std::int64_t> first_at;
  bool operator==(const MailStats&) const = default;
};

// The saved people (not deleted), by lower-cased name, stably.
[[nodiscard]] Result<std::vector<Person>> saved_people(const Store& store);
// The person with that id unless deleted.
[[nodiscard]] Result<std::optional<Person>> person(const Store& store, std::int64_t id);
// The person with that uid, deleted or not.
[[nodiscard]] Result<std::optional<Person>> person_by_uid(const Store& store, std::string_view uid);
// The non-deleted person holding the address (trimmed and lower-cased first); the lowest id when
// several do.
[[nodiscard]] Result<std::optional<Person>> person_with_address(const Store& store, std::string_view address);
// Every person, tombstones included, as the copies that travel, by uid.
[[nodiscard]] Result<std::vector<PersonCopy>> person_copies(const Store& store);
// Updates the row of a person with an id (its uid kept; the id is answered whether or not a row
// changed) or inserts one with the person's uid (a taken uid is the database's error) and answers
// the new id.
[[nodiscard]] Result<std::int64_t> write_person(const Store& store, const Person& person);
// Per non-deleted person whose addresses the mail shows: its count. Others have no entry.
[[nodiscard]] Result<std::map<std::int64_t, MailCount>> saved_counts(const Store& store);
// The addresses of the mail, most messages first, then by address, at most `limit`: not the own
// addresses, not a saved person's, none holding a no-reply word; with a query (lower-cased), only
// those whose address or one of whose names (lower-cased) contains it.
[[nodiscard]] Result<std::vector<Seen>> mail_people(const Store& store, std::span<const std::string> own,
                                                    std::string_view query, std::int64_t limit);
// What the mail says about these (lower-case) addresses.
[[nodiscard]] Result<MailStats> mail_stats(const Store& store, std::span<const std::string> addresses);
// One contact per address of every saved person matching the lower-cased query, in name order.
[[nodiscard]] Result<std::vector<Contact>> saved_contacts(const Store& store, std::string_view query);
// The distinct lower-cased sender domains outside Junk whose company part is the name folded with
// its white space removed; none for a name that folds to nothing.
[[nodiscard]] Result<std::vector<std::string>> sender_domains_named(const Store& store, std::string_view name);

// The vCard extra (model/vcard.h, as stored by extra_json) of every live person that has one.
[[nodiscard]] Result<std::map<std::int64_t, std::string>> vcard_extras(const Store& store);

// The writes of one vCard import, on the writer inside one transaction (one wait for the disk for
// the whole import): its reads see its own writes. Nothing is written until commit; going
// without it rolls back. Holds the writer until it ends.
class PeopleImport {
 public:
  [[nodiscard]] static Result<PeopleImport> begin(const Store& store);
  PeopleImport(PeopleImport&&) noexcept;
  PeopleImport& operator=(PeopleImport&&) = delete;
  ~PeopleImport();

  // As person_by_uid and write_person.
  [[nodiscard]] Result<std::optional<Person>> person_by_uid(std::string_view uid);
  [[nodiscard]] Result<std::int64_t> write_person(const Person& person);
  // The person's stored vCard extra ("" when none), and its new value.
  [[nodiscard]] Result<std::string> vcard_extra(std::int64_t person_id);
  [[nodiscard]] Result<void> set_vcard_extra(std::int64_t person_id, std::string_view extra);
  [[nodiscard]] Result<void> commit();

 private:
  struct State;
  explicit PeopleImport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes received copies by the newer-wins rule, in order: a copy without uid is skipped, and so
// is one whose stored person (tombstones included) is as new or newer; otherwise the stored row
// (or a new one) takes the copy, with the name trimmed and the lists cleaned. The first failure
// ends the run; earlier copies stay written.
[[nodiscard]] Result<void> receive_people(const Store& store, std::span<const PersonCopy> copies);
// The same on the caller's connection, inside the caller's transaction.
[[nodiscard]] Result<void> receive_people(db::Connection& conn, std::span<const PersonCopy> copies);

}  // namespace store
}  // namespace velmio
