// The address book's rows and what the mail says about people. Saved people are rows of table
// `people`; people seen in mail are worked out from the stored messages on every call, through
// the view `ex` (see store/people.h), so they never go stale and need no upkeep.
#include "store/people.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "search/search.h"
#include "store/db.h"
#include "store/json.h"

#include <optional>
#include <utility>

namespace velmio {

namespace {

// Serves the address book by pairing short SQL statements with a few row mappers. Whole-person
// reads select this column list and pass each row to person_row, which reads by position, so the
// list and that function change together. Reads take a connection from reading_db() and writes
// take db(), while the helpers ending in _on use the caller's connection, so the same statement
// works alone, inside a PeopleImport or while received copies are taken in. The counting queries
// put mail_view() in their WITH clause, and match its lower-cased addresses exactly against the
// addresses asked for or saved.
constexpr std::string_view kPersonColumns =
    "id, uid, name, emails_json, phones_json, company, notes, updated_at, deleted";

// Joins SQL pieces; built by appending, so no piece is a temporary added to a literal.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

// Besides filling the list columns, this turns a list of addresses into one bound parameter that
// the SQL unpacks with json_each, so a statement's text is the same for any number of addresses.
// Starting from array() matters: an empty span gives [], which has no rows, where a default JSON
// value would give null, which json_each returns as one row.
std::string json_texts(std::span<const std::string> texts) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& t : texts) list.push_back(t);
  // Text that is not UTF-8 is stored with replacement characters rather than failing the write.
  return dump_json(list);
}

// A person's addresses as json_each rows; a damaged column (not JSON, or not a list) gives none,
// so one bad row never breaks a lookup or a count of the others.
std::string emails_of(std::string_view alias) {
  const std::string col = joined({alias, ".emails_json"});
  // json_valid has to be tested before json_type, because json_type raises an error on malformed
  // text and CASE stops at the first branch that holds. A NULL column satisfies neither test and
  // reaches the ELSE list.
  return joined({"json_each(CASE WHEN NOT json_valid(", col, ") THEN '[]' WHEN json_type(", col, ") = 'array' THEN ",
                 col, " ELSE '[]' END)"});
}

// The recipients of one list column of a sent message as rows of `ex`; a damaged column counts
// as no recipients, and only text entries count as an address or a name.
std::string recipients_of(std::string_view column) {
  const std::string col = joined({"m.", column});
  // An entry without a text address yields a NULL address, not a missing row; the queries on `ex`
  // drop it through their comparisons. A sent message with two To entries and one Cc entry gives
  // three rows that share one mid, and a message with id 42 and no rfc_id has the mid #42.
  return joined({"SELECT lower(CASE WHEN j.type = 'object' AND json_type(j.value, '$.address') = 'text' "
                 "THEN json_extract(j.value, '$.address') END), "
                 "CASE WHEN j.type = 'object' AND json_type(j.value, '$.name') = 'text' "
                 "THEN json_extract(j.value, '$.name') END, m.date, COALESCE(m.rfc_id, '#' || m.id) "
                 "FROM messages m JOIN folders f ON f.id = m.folder_id, json_each(CASE WHEN json_valid(",
                 col, ") THEN ", col, " ELSE '[]' END) j WHERE f.role = 'sent'"});
}

// The mail appearances of every address: (address, name, date, mid), duplicates kept.
const std::string& mail_view() {
  // UNION ALL keeps repeated rows because mail_stats picks a name by counting rows; message counts
  // have to use COUNT(DISTINCT mid) instead. A sent message is in the first part too, under its
  // sender.
  static const std::string sql =
      joined({"ex (address, name, date, mid) AS ("
              "SELECT lower(m.from_addr), m.from_name, m.date, COALESCE(m.rfc_id, '#' || m.id) "
              "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role != 'junk' UNION ALL ",
              recipients_of("to_json"), " UNION ALL ", recipients_of("cc_json"), ")"});
  return sql;
}

// The addresses of every non-deleted person, as (pid, address) rows.
const std::string& saved_addresses() {
  // Addresses are taken as stored, without lower(), so a saved address meets the mail only if it
  // was saved in lower case; write_person_on stores the list unchanged.
  static const std::string sql =
      joined({"pa (pid, address) AS (SELECT p.id, e.value FROM people p, ", emails_of("p"), " e WHERE p.deleted = 0)"});
  return sql;
}

// The no-reply words: an address holding one (in any ASCII case) is never a person seen in mail.
constexpr std::array<std::string_view, 6> kNoReplyWords{"noreply",       "no-reply",     "donotreply",
                                                        "do-not-reply", "notifications@", "mailer-daemon"};

// The words are pasted between quotes in a LIKE pattern, so a new one must hold no quote, percent
// sign or underscore. LIKE ignores ASCII case by default, which is what makes the match
// case-blind.
std::string no_reply_filter() {
  std::string out;
  for (std::string_view word : kNoReplyWords) {
    if (!out.empty()) out += " AND ";
    out += "address NOT LIKE '%";
    out += word;
    out += "%'";
  }
  return out;
}

// `where` becomes part of the statement, so it must be SQL built by this code; it may use the
// alias p and may end in ORDER BY and LIMIT. The outside value travels only as `key`, bound to ?1.
Result<std::optional<Person>> one_person(const Store& store, std::string_view where, std::string_view key) {
  auto conn = store.reading_db();
  auto st = conn->prepare(joined({"SELECT ", kPersonColumns, " FROM people p WHERE ", where}));
  if (!st) return fail(st.error());
  st->bind(1, key);
  return st->maybe_one(people::person_row);
}

// Deleted rows are found as well. receive_people depends on it: without the tombstone it would
// take an old copy for a new person and insert a uid that already has a row.
Result<std::optional<Person>> person_by_uid_on(db::Connection& conn, std::string_view uid) {
  auto st = conn.prepare(joined({"SELECT ", kPersonColumns, " FROM people WHERE uid = ?1"}));
  if (!st) return fail(st.error());
  st->bind(1, uid);
  return st->maybe_one(people::person_row);
}

// An id of 0 means the person has no row yet. Neither statement names vcard_extra, so editing a
// person or receiving a copy leaves that column as it was.
Result<std::int64_t> write_person_on(db::Connection& conn, const Person& p) {
  const std::string emails = json_texts(p.emails);
  const std::string phones = json_texts(p.phones);
  if (p.id != 0) {
    auto done = conn.execute(
        "UPDATE people SET name = ?2, emails_json = ?3, phones_json = ?4, company = ?5, notes = ?6, updated_at = ?7, "
        "deleted = ?8 WHERE id = ?1",
        p.id, p.name, emails, phones, p.company, p.notes, p.updated_at, p.deleted);
    if (!done) return fail(done.error());
    return p.id;
  }
  auto done = conn.execute(
      "INSERT INTO people (uid, name, emails_json, phones_json, company, notes, updated_at, deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      p.uid, p.name, emails, phones, p.company, p.notes, p.updated_at, p.deleted);
  if (!done) return fail(done.error());
  // SQLite keeps the last row id per connection, so it is read here, on the connection that did
  // the insert and before anything else can insert on it.
  return conn.last_insert_rowid();
}

}  // namespace

// The indexes 0 to 8 follow kPersonColumns; a column added in the middle would shift every later
// one.
Person people::person_row(db::Row& r) {
  Person p;
  p.id = r.i64(0);
  p.uid = r.text(1);
  p.name = r.text(2);
  p.emails = store::parse_json<std::string>(r.text(3));
  p.phones = store::parse_json<std::string>(r.text(4));
  p.company = r.text(5);
  p.notes = r.text(6);
  p.updated_at = r.i64(7);
  p.deleted = r.flag(8);
  return p;
}

// Sorting happens here and not in SQL because SQLite's built-in lower() and NOCASE fold ASCII
// letters only.
Result<std::vector<Person>> store::saved_people(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare(joined({"SELECT ", kPersonColumns, " FROM people WHERE deleted = 0"}));
  if (!st) return fail(st.error());
  auto people = st->all(people::person_row);
  if (!people) return fail(people.error());
  // Case is ignored in the order: compare the fully lower-cased names, stably.
  std::vector<std::pair<std::string, Person>> keyed;
  keyed.reserve(people->size());
  // The key is worked out once per person instead of in each comparison. std::move is only a cast
  // here: text::lower has read the name before emplace_back moves the person.
  for (auto& p : *people) keyed.emplace_back(text::lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Person> out;
  out.reserve(keyed.size());
  for (auto& [key, p] : keyed) out.push_back(std::move(p));
  return out;
}

// A deleted person and an unknown id look the same to the caller, an empty optional; only a
// database failure is an error.
Result<std::optional<Person>> store::person(const Store& store, std::int64_t id) {
  auto conn = store.reading_db();
  auto st = conn->prepare(joined({"SELECT ", kPersonColumns, " FROM people WHERE id = ?1 AND deleted = 0"}));
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->maybe_one(people::person_row);
}

Result<std::optional<Person>> store::person_by_uid(const Store& store, std::string_view uid) {
  auto conn = store.reading_db();
  return person_by_uid_on(*conn, uid);
}

// EXISTS tests the person as a whole, so an address listed twice in one row does not produce that
// person twice.
Result<std::optional<Person>> store::person_with_address(const Store& store, std::string_view address) {
  const std::string wanted = text::lower(text::trim(address));
  static const std::string where =
      joined({"p.deleted = 0 AND EXISTS (SELECT 1 FROM ", emails_of("p"), " j WHERE j.value = ?1) ORDER BY p.id LIMIT 1"});
  return one_person(store, where, wanted);
}

// The local id is left out, since row ids differ between databases and the uid is what identifies
// a person elsewhere. The braces fill PersonCopy by position, so their order must follow its
// fields.
Result<std::vector<PersonCopy>> store::person_copies(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare(joined({"SELECT ", kPersonColumns, " FROM people ORDER BY uid"}));
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) {
    Person p = people::person_row(r);
    return PersonCopy{std::move(p.uid), std::move(p.name),    std::move(p.emails), std::move(p.phones),
                      std::move(p.company), std::move(p.notes), p.updated_at,        p.deleted};
  });
}

Result<std::int64_t> store::write_person(const Store& store, const Person& person) {
  auto conn = store.db();
  return write_person_on(*conn, person);
}

Result<std::map<std::int64_t, std::string>> store::vcard_extras(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT id, vcard_extra FROM people WHERE deleted = 0 AND vcard_extra != ''");
  if (!st) return fail(st.error());
  auto rows = st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
  if (!rows) return fail(rows.error());
  std::map<std::int64_t, std::string> out;
  for (auto& [id, extra] : *rows) out.emplace(id, std::move(extra));
  return out;
}

// Members are destroyed in reverse order, so `tx` must stay below `conn`: a transaction still open
// then ends while the connection is held. It is optional because it can begin only once the
// connection is in place, and because commit empties it.
struct store::PeopleImport::State {
  Store::Held conn;
  std::optional<db::Transaction> tx;
};

store::PeopleImport::PeopleImport(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move constructor and destructor are defined here, where State is complete, as unique_ptr
// needs that to destroy it. A moved-from import has no state, and its methods must not be called.
store::PeopleImport::PeopleImport(PeopleImport&&) noexcept = default;
store::PeopleImport::~PeopleImport() = default;

// If the transaction cannot begin, `state` goes out of scope and gives the writer back.
Result<store::PeopleImport> store::PeopleImport::begin(const Store& store) {
  auto state = std::make_unique<State>(State{store.db(), std::nullopt});
  auto tx = state->conn->begin();
  if (!tx) return fail(tx.error());
  state->tx.emplace(std::move(*tx));
  return PeopleImport(std::move(state));
}

// Reading on the import's own connection lets a second card with the same uid find the row that
// the first one has just inserted.
Result<std::optional<Person>> store::PeopleImport::person_by_uid(std::string_view uid) {
  return person_by_uid_on(*state_->conn, uid);
}

Result<std::int64_t> store::PeopleImport::write_person(const Person& person) {
  return write_person_on(*state_->conn, person);
}

// Unlike vcard_extras, this also answers for a deleted person.
Result<std::string> store::PeopleImport::vcard_extra(std::int64_t person_id) {
  auto st = state_->conn->prepare("SELECT vcard_extra FROM people WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, person_id);
  auto found = st->maybe_one([](db::Row& r) { return r.text(0); });
  if (!found) return fail(found.error());
  return found->value_or(std::string());
}

// An id without a row changes nothing and still succeeds, so a new person has to go through
// write_person first, and the id it answers is the one to pass here.
Result<void> store::PeopleImport::set_vcard_extra(std::int64_t person_id, std::string_view extra) {
  auto done = state_->conn->execute("UPDATE people SET vcard_extra = ?2 WHERE id = ?1", person_id, extra);
  if (!done) return fail(done.error());
  return {};
}

// The transaction is dropped whether or not the commit succeeded, so a second call does nothing
// and reports success. The connection stays held until the object is destroyed.
Result<void> store::PeopleImport::commit() {
  if (!state_->tx) return {};
  auto committed = state_->tx->commit();
  state_->tx.reset();
  return committed;
}

// A message sent to two addresses of one person joins twice but has one mid, so it adds 1 to the
// count.
Result<std::map<std::int64_t, store::MailCount>> store::saved_counts(const Store& store) {
  static const std::string sql = joined({"WITH ", mail_view(), ", ", saved_addresses(),
                                         " SELECT pa.pid, COUNT(DISTINCT ex.mid), MAX(ex.date) FROM ex "
                                         "JOIN pa ON pa.address = ex.address GROUP BY pa.pid"});
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  std::map<std::int64_t, MailCount> out;
  auto done = st->each([&](db::Row& r) { out[r.i64(0)] = MailCount{r.i64(1), r.opt_i64(2)}; });
  if (!done) return fail(done.error());
  return out;
}

// NOT IN is never true against a list holding a NULL, so the subquery on `pa` must filter NULL
// addresses or one bad entry would empty the whole result. The query is tested in HAVING, on whole
// groups: an address with 5 messages, 2 of them under a matching name, is listed with 5, where a
// WHERE test would leave 2. `own` is compared exactly and so must be in lower case.
Result<std::vector<Seen>> store::mail_people(const Store& store, std::span<const std::string> own,
                                             std::string_view query, std::int64_t limit) {
  // The query is tested with instr, not LIKE: a typed % or _ is a plain character.
  static const std::string sql = joined(
      {"WITH ", mail_view(), ", ", saved_addresses(),
       " SELECT address, MAX(NULLIF(name, '')), COUNT(DISTINCT mid), MAX(date) FROM ex "
       "WHERE address IS NOT NULL AND address != '' AND address NOT IN (SELECT value FROM json_each(?1)) "
       "AND address NOT IN (SELECT address FROM pa WHERE address IS NOT NULL) AND ",
       no_reply_filter(),
       " GROUP BY address HAVING ?2 = '' OR instr(address, ?2) > 0 OR MAX(instr(lower(name), ?2) > 0) "
       "ORDER BY COUNT(DISTINCT mid) DESC, address LIMIT ?3"});
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  // SQLite reads a negative LIMIT as no limit, so -1 is raised to 0 and gives no rows.
  st->bind(1, json_texts(own)).bind(2, query).bind(3, std::max<std::int64_t>(limit, 0));
  return st->all([](db::Row& r) { return Seen{r.text(0), r.opt_text(1).value_or(""), r.i64(2), r.opt_i64(3)}; });
}

// The name is chosen by rows and the count by distinct messages: two stored copies of a message
// with the same rfc_id give its name two votes but count once.
Result<store::MailStats> store::mail_stats(const Store& store, std::span<const std::string> addresses) {
  static const std::string name_sql = joined(
      {"WITH ", mail_view(),
       " SELECT name FROM ex WHERE address IN (SELECT value FROM json_each(?1)) AND name IS NOT NULL AND name != '' "
       "GROUP BY name ORDER BY COUNT(*) DESC, name LIMIT 1"});
  static const std::string numbers_sql = joined(
      {"WITH ", mail_view(),
       " SELECT COUNT(DISTINCT mid), MAX(date), MIN(date) FROM ex WHERE address IN (SELECT value FROM json_each(?1))"});
  const std::string wanted = json_texts(addresses);
  MailStats out;
  // One hold for both statements, so the name and the numbers describe the same mail.
  auto conn = store.reading_db();
  auto named = conn->prepare(name_sql);
  if (!named) return fail(named.error());
  named->bind(1, wanted);
  auto name = named->maybe_one([](db::Row& r) { return r.text(0); });
  if (!name) return fail(name.error());
  if (*name) out.name = std::move(**name);
  auto counted = conn->prepare(numbers_sql);
  if (!counted) return fail(counted.error());
  counted->bind(1, wanted);
  // An aggregate without GROUP BY gives exactly one row even when nothing matches, hence one()
  // here and maybe_one() for the name. No addresses therefore means a count of 0 and no dates. The
  // values go straight into `out`; the returned true is only there to give the mapper a result.
  auto numbers = counted->one([&](db::Row& r) {
    out.count = r.i64(0);
    out.last_at = r.opt_i64(1);
    out.first_at = r.opt_i64(2);
    return true;
  });
  if (!numbers) return fail(numbers.error());
  return out;
}

// The query selects people, not addresses: a match lists all of that person's addresses, and
// someone without any adds nothing.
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

Result<std::vector<std::string>> store::sender_domains_named(const Store& store, std::string_view name) {
  const std::string folded = search::fold(name);
  std::string key;
  for (std::string_view word : text::split_white_space(folded)) key += word;
  // Stopping here keeps an empty key from matching domains whose company part is empty.
  if (key.empty()) return std::vector<std::string>{};
  auto conn = store.reading_db();
  // instr counts from 1, so with the @ at position 4 the domain starts at 5. Without the test for
  // > 0, a sender lacking an @ would come through whole as a domain.
  auto st = conn->prepare(
      "SELECT DISTINCT lower(substr(m.from_addr, instr(m.from_addr, '@') + 1)) FROM messages m "
      "JOIN folders f ON f.id = m.folder_id WHERE instr(m.from_addr, '@') > 0 AND f.role != 'junk'");
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  auto done = st->each([&](db::Row& r) {
    std::string domain = r.text(0);
    if (people::company_of(domain) == key) out.push_back(std::move(domain));
  });
  if (!done) return fail(done.error());
  return out;
}

Result<void> store::receive_people(const Store& store, std::span<const PersonCopy> copies) {
  auto conn = store.db();
  return receive_people(*conn, copies);
}

// Each copy is looked up just before it is written, so repeats of a uid in one batch settle
// correctly: with 100 stored, copies of 120 then 110 write only the first, and 110 then 120 write
// both.
Result<void> store::receive_people(db::Connection& conn, std::span<const PersonCopy> copies) {
  for (const PersonCopy& copy : copies) {
    if (copy.uid.empty()) continue;
    // A deletion stored at 200 turns away an edit from 150, while an edit from 250 brings the
    // person back.
    auto stored = person_by_uid_on(conn, copy.uid);
    if (!stored) return fail(stored.error());
    // Equal versions keep what is stored: the tie is the settings merge's to settle.
    if (*stored && (*stored)->updated_at >= copy.updated_at) continue;
    Person p;
    p.id = *stored ? (*stored)->id : 0;
    p.uid = copy.uid;
    p.name = std::string(text::trim(copy.name));
    p.emails = people::clean_list(copy.emails, true);
    p.phones = people::clean_list(copy.phones, false);
    p.company = copy.company;
    p.notes = copy.notes;
    // The copy's own time is kept. Stamping the time of receipt would make an old edit look newer
    // than later ones made elsewhere.
    p.updated_at = copy.updated_at;
    p.deleted = copy.deleted;
    if (auto written = write_person_on(conn, p); !written) return fail(written.error());
  }
  return {};
}

}  // namespace velmio
