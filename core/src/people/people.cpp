// The address book. People travel to the user's other devices as one
// settings row each ("person:" + uid), rewritten from the table after every local change, so a
// deletion (a tombstone row) travels like an edit and the later change wins everywhere.
#include "people/people.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "appsettings/settings.h"
#include "base/text.h"
#include "later/later.h"
#include "model/vcard.h"
#include "search/search.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/contacts.h"
#include "store/people.h"
#include "store/settings.h"

namespace velmio {

namespace {

constexpr std::int64_t kMaxListRows = 5000;
// People seen in mail considered for one asked name.
constexpr std::int64_t kSeenCandidates = 50;

CoreError gone_person() { return CoreError::invalid("That person isn't in your address book any more."); }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The refusal of an address that another saved person holds, naming that person by name, else
// by first address.
CoreError held_by(const std::string& address, const Person& holder) {
  std::string who = holder.name;
  if (who.empty() && !holder.emails.empty()) who = holder.emails.front();
  std::string message = address;
  message += " is already saved for ";
  message += who;
  message += ".";
  return CoreError::invalid(message);
}

CoreError not_an_address(const std::string& address) {
  std::string message = "\u201C";
  message += address;
  message += "\u201D isn't an email address.";
  return CoreError::invalid(message);
}

bool is_self_word(std::string_view lowered) {
  static constexpr std::array<std::string_view, 4> kSelf{"i", "me", "my", "myself"};
  return std::find(kSelf.begin(), kSelf.end(), lowered) != kSelf.end();
}

std::string folded_trimmed(std::string_view s) { return trimmed(search::fold(s)); }

// The saved people named so, most mail first (equal counts keep the name order).
bool resolve_saved(people::Resolved& out, const std::vector<Person>& saved,
                   const std::map<std::int64_t, store::MailCount>& counts) {
  struct Candidate {
    const Person* person;
    std::int64_t count;
  };
  std::vector<Candidate> found;
  for (const Person& p : saved) {
    if (!search::is_named(out.name, p.name, "")) continue;
    auto c = counts.find(p.id);
    found.push_back({&p, c == counts.end() ? 0 : c->second.count});
  }
  if (found.empty()) return false;
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
  out.addresses = found[0].person->emails;
  if (found.size() > 1 && 2 * found[1].count >= found[0].count) out.other = found[1].person->name;
  return true;
}

// The people seen in mail named so: those the user wrote to first, then more mail, then the later
// last date. A second address of the same name joins only when the user wrote to both.
Result<bool> resolve_seen(people::Resolved& out, const Store& store, std::span<const std::string> own,
                          const std::set<std::string>& written) {
  auto seen = store::mail_people(store, own, search::fold(out.name), kSeenCandidates);
  if (!seen) return fail(seen.error());
  struct Candidate {
    Seen seen;
    bool written_to;
  };
  std::vector<Candidate> found;
  for (Seen& s : *seen) {
    if (!search::is_named(out.name, s.name, s.address)) continue;
    const bool wrote = written.contains(text::lower(s.address));
    found.push_back({std::move(s), wrote});
  }
  if (found.empty()) return false;
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.written_to != b.written_to) return a.written_to;
    if (a.seen.count != b.seen.count) return a.seen.count > b.seen.count;
    if (a.seen.last_at.has_value() != b.seen.last_at.has_value()) return a.seen.last_at.has_value();
    return a.seen.last_at.value_or(0) > b.seen.last_at.value_or(0);
  });
  const Candidate& primary = found.front();
  out.addresses.push_back(primary.seen.address);
  const std::string reference = folded_trimmed(primary.seen.name);
  for (std::size_t i = 1; i < found.size(); ++i) {
    const Candidate& c = found[i];
    if (!reference.empty() && folded_trimmed(c.seen.name) == reference) {
      if (c.written_to && primary.written_to) out.addresses.push_back(c.seen.address);
      continue;
    }
    if (!out.other && 2 * c.seen.count >= primary.seen.count) out.other = c.seen.name;
  }
  return true;
}

// A card's uid becomes the person's identity everywhere, also inside the settings key that
// carries the person to the user's other devices; only a short, printable one is taken as it is.
bool usable_uid(std::string_view uid) {
  constexpr std::size_t kMaxUidBytes = 255;
  if (text::trim(uid).empty() || uid.size() > kMaxUidBytes) return false;
  return std::none_of(uid.begin(), uid.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// The live people of one import, read once and kept up to date with its own writes, so that
// finding who holds an address costs a lookup instead of a scan of every saved person per card.
class ImportBook {
 public:
  static Result<ImportBook> load(const Store& store) {
    auto saved = store::saved_people(store);
    if (!saved) return fail(saved.error());
    ImportBook book;
    std::sort(saved->begin(), saved->end(), [](const Person& a, const Person& b) { return a.id < b.id; });
    for (Person& p : *saved) book.keep(std::move(p));
    return book;
  }

  // The live person holding `address` (the lowest id when several do), or none.
  const Person* holder(const std::string& address) const {
    const auto found = holders_.find(address);
    return found == holders_.end() ? nullptr : &people_.at(found->second);
  }

  void keep(Person p) {
    for (const std::string& address : p.emails) holders_.emplace(address, p.id);
    const std::int64_t id = p.id;
    people_.insert_or_assign(id, std::move(p));
  }

 private:
  std::map<std::int64_t, Person> people_;
  std::map<std::string, std::int64_t, std::less<>> holders_;
};

// The person a card is merged into: a live person with its uid (a card's "urn:uuid:" form also
// finding a person imported under the bare form), else the first holder of one of its addresses,
// else a new one.
Result<Person> import_target(store::PeopleImport& writes, const ImportBook& book, const people::Card& card,
                             const std::vector<std::string>& emails) {
  constexpr std::string_view kUrn = "urn:uuid:";
  for (const std::string_view uid :
       {std::string_view(card.uid), card.uid.starts_with(kUrn) ? std::string_view(card.uid).substr(kUrn.size())
                                                               : std::string_view()}) {
    if (uid.empty()) continue;
    auto by_uid = writes.person_by_uid(uid);
    if (!by_uid) return fail(by_uid.error());
    if (*by_uid && !(*by_uid)->deleted) return std::move(**by_uid);
  }
  for (const std::string& address : emails) {
    if (const Person* holder = book.holder(address)) return *holder;
  }
  Person fresh;
  bool taken = false;
  if (usable_uid(card.uid)) {
    auto by_uid = writes.person_by_uid(card.uid);
    if (!by_uid) return fail(by_uid.error());
    taken = by_uid->has_value();
  }
  fresh.uid = (usable_uid(card.uid) && !taken) ? card.uid : people::new_uid();
  return fresh;
}

// The parameters of a card's EMAIL or TEL lines keyed by the values as the person keeps them.
std::map<std::string, std::string> cleaned_keys(const std::map<std::string, std::string>& params, bool lower) {
  std::map<std::string, std::string> out;
  for (const auto& [value, kept] : params) {
    const std::vector<std::string> key = people::clean_list(std::vector<std::string>{value}, lower);
    if (!key.empty()) out.insert_or_assign(key.front(), kept);
  }
  return out;
}

// The person's extra after the card: the card's other lines replace the stored ones when it has
// any; the card's parameters replace those of the same values; only values the person holds keep
// parameters.
people::CardExtra merged_extra(people::CardExtra stored, const people::Card& card, const Person& person) {
  if (!card.extra.lines.empty()) stored.lines = card.extra.lines;
  for (auto& [value, kept] : cleaned_keys(card.extra.email_params, true)) stored.email_params.insert_or_assign(value, kept);
  for (auto& [value, kept] : cleaned_keys(card.extra.phone_params, false)) stored.phone_params.insert_or_assign(value, kept);
  std::erase_if(stored.email_params, [&](const auto& e) {
    return std::find(person.emails.begin(), person.emails.end(), e.first) == person.emails.end();
  });
  std::erase_if(stored.phone_params, [&](const auto& e) {
    return std::find(person.phones.begin(), person.phones.end(), e.first) == person.phones.end();
  });
  return stored;
}

// Merges every card on one transaction; what the first failure leaves is committed with what
// came before it, as each card was its own write before.
Result<people::VcardImported> import_cards(ImportBook& book, store::PeopleImport& writes, std::string_view text,
                                           std::int64_t now) {
  people::VcardImported counts;
  for (const people::Card& card : people::parse_vcards(text)) {
    std::vector<std::string> emails = people::clean_list(card.emails, true);
    std::erase_if(emails, [](const std::string& e) { return !people::valid_email(e); });
    const std::vector<std::string> phones = people::clean_list(card.phones, false);
    const std::string name = trimmed(card.name);

    auto target = import_target(writes, book, card, emails);
    if (!target) return fail(target.error());
    const Person before = *target;
    Person merged = std::move(*target);
    for (const std::string& address : emails) {
      if (std::find(merged.emails.begin(), merged.emails.end(), address) != merged.emails.end()) continue;
      if (const Person* holder = book.holder(address); holder && holder->id != merged.id) continue;
      merged.emails.push_back(address);
    }
    for (const std::string& phone : phones) {
      if (std::find(merged.phones.begin(), merged.phones.end(), phone) == merged.phones.end()) merged.phones.push_back(phone);
    }
    if (!name.empty()) merged.name = name;
    if (std::string company = trimmed(card.company); !company.empty()) merged.company = std::move(company);
    if (std::string notes = trimmed(card.notes); !notes.empty()) merged.notes = std::move(notes);

    if (merged.name.empty() && merged.emails.empty()) {
      ++counts.skipped;
      continue;
    }
    std::string stored_extra;
    if (merged.id != 0) {
      auto extra = writes.vcard_extra(merged.id);
      if (!extra) return fail(extra.error());
      stored_extra = std::move(*extra);
    }
    const std::string extra = people::extra_json(merged_extra(people::extra_from_json(stored_extra), card, merged));
    if (merged == before && extra == stored_extra) {
      ++counts.skipped;
      continue;
    }
    if (!(merged == before)) {
      merged.updated_at = now;
      auto id = writes.write_person(merged);
      if (!id) return fail(id.error());
      ++(merged.id == 0 ? counts.added : counts.updated);
      merged.id = *id;
    } else {
      ++counts.updated;
    }
    if (extra != stored_extra) {
      if (auto kept = writes.set_vcard_extra(merged.id, extra); !kept) return fail(kept.error());
    }
    book.keep(std::move(merged));
  }
  return counts;
}

}  // namespace

Result<people::VcardImported> people::people_import_vcard(const Services& s, std::string_view text, std::int64_t now) {
  const Store& store = s.store;
  // Read before the import holds the writer, which an in-memory store also reads on.
  auto book = ImportBook::load(store);
  if (!book) return fail(book.error());
  Result<VcardImported> counts = VcardImported{};
  {
    auto writes = store::PeopleImport::begin(store);
    if (!writes) return fail(writes.error());
    counts = import_cards(*book, *writes, text, now);
    auto committed = writes->commit();
    if (!counts) return fail(counts.error());
    if (!committed) return fail(committed.error());
  }
  if (counts->added + counts->updated > 0) {
    if (auto published = people_changed(s); !published) return fail(published.error());
  }
  return counts;
}

Result<std::string> people::people_vcard(const Store& store) {
  auto saved = store::saved_people(store);
  if (!saved) return fail(saved.error());
  auto stored = store::vcard_extras(store);
  if (!stored) return fail(stored.error());
  std::map<std::int64_t, people::CardExtra> extras;
  for (const auto& [id, text] : *stored) extras.emplace(id, people::extra_from_json(text));
  return people::export_vcards(*saved, extras);
}

Result<Person> people::person_save(const Services& s, const PersonInput& input, std::int64_t now) {
  const Store& store = s.store;
  Person person;
  if (input.id) {
    auto stored = store::person(store, *input.id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(gone_person());
    person = std::move(**stored);
  } else {
    person.uid = people::new_uid();
  }

  const std::vector<std::string> emails = people::clean_list(input.emails, true);
  for (const std::string& address : emails) {
    if (!people::valid_email(address)) return fail(not_an_address(address));
  }
  std::string name = trimmed(input.name);
  if (name.empty() && emails.empty()) return fail(CoreError::invalid("Add a name or an email address."));
  for (const std::string& address : emails) {
    auto holder = store::person_with_address(store, address);
    if (!holder) return fail(holder.error());
    if (*holder && (*holder)->id != person.id) return fail(held_by(address, **holder));
  }

  person.name = std::move(name);
  person.emails = emails;
  person.phones = people::clean_list(input.phones, false);
  person.company = trimmed(input.company);
  person.notes = trimmed(input.notes);
  person.updated_at = now;
  person.deleted = false;
  auto id = store::write_person(store, person);
  if (!id) return fail(id.error());
  person.id = *id;
  if (auto published = people_changed(s); !published) return fail(published.error());
  return person;
}

Result<void> people::person_delete(const Services& s, std::int64_t id, std::int64_t now) {
  const Store& store = s.store;
  auto stored = store::person(store, id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(gone_person());
  Person person = std::move(**stored);
  person.deleted = true;
  person.updated_at = now;
  if (auto written = store::write_person(store, person); !written) return fail(written.error());
  return people_changed(s);
}

Result<people::PersonCard> people::person_get(const Store& store, std::string_view address) {
  const std::string wanted = text::lower(text::trim(address));
  auto holder = store::person_with_address(store, wanted);
  if (!holder) return fail(holder.error());
  const std::vector<std::string> addresses = *holder ? (*holder)->emails : std::vector<std::string>{wanted};
  auto stats = store::mail_stats(store, addresses);
  if (!stats) return fail(stats.error());
  return PersonCard{std::move(*holder), std::move(stats->name), stats->count, stats->last_at, stats->first_at};
}

Result<std::vector<people::PeopleRow>> people::people_list(const Store& store, std::string_view query,
                                                           std::int64_t limit) {
  const std::string q = text::lower(text::trim(query));
  limit = std::clamp<std::int64_t>(limit, 1, kMaxListRows);
  auto counts = store::saved_counts(store);
  if (!counts) return fail(counts.error());
  auto saved = store::saved_people(store);
  if (!saved) return fail(saved.error());

  std::vector<PeopleRow> rows;
  for (Person& p : *saved) {
    if (static_cast<std::int64_t>(rows.size()) >= limit) break;
    if (!p.matches(q)) continue;
    const auto c = counts->find(p.id);
    const store::MailCount mail = c == counts->end() ? store::MailCount{} : c->second;
    rows.push_back(PeopleRow{p.id, std::move(p.name), std::move(p.emails), std::move(p.company), true, mail.count,
                             mail.last_at});
  }
  const std::int64_t missing = limit - static_cast<std::int64_t>(rows.size());
  if (missing <= 0) return rows;

  auto own = store::own_addresses(store);
  if (!own) return fail(own.error());
  auto seen = store::mail_people(store, *own, q, missing);
  if (!seen) return fail(seen.error());
  for (Seen& s : *seen) {
    rows.push_back(PeopleRow{std::nullopt, std::move(s.name), {std::move(s.address)}, "", false, s.count, s.last_at});
  }
  return rows;
}

Result<void> people::people_changed(const Services& s) {
  auto copies = store::person_copies(s.store);
  if (!copies) return fail(copies.error());
  std::map<std::string, std::string> wanted;
  for (const PersonCopy& copy : *copies) {
    std::string key(kPersonPrefix);
    key += copy.uid;
    wanted.emplace(std::move(key), copy.to_json_text());
  }
  return appsettings::publish_copies(s, kPersonPrefix, wanted);
}

Result<std::vector<people::Resolved>> people::resolve_names(const Store& store, std::span<const std::string> names) {
  std::vector<people::Resolved> out;
  if (names.empty()) return out;
  auto own = store::own_addresses(store);
  if (!own) return fail(own.error());
  auto saved = store::saved_people(store);
  if (!saved) return fail(saved.error());
  auto counts = store::saved_counts(store);
  if (!counts) return fail(counts.error());
  auto written_rows = store::written_to(store);
  if (!written_rows) return fail(written_rows.error());
  std::set<std::string> written;
  for (const std::string& address : *written_rows) written.insert(text::lower(address));

  for (const std::string& name : names) {
    people::Resolved r;
    r.name = name;
    if (is_self_word(text::lower(name))) {
      r.addresses = *own;
    } else if (!resolve_saved(r, *saved, *counts)) {
      auto domains = store::sender_domains_named(store, name);
      if (!domains) return fail(domains.error());
      if (!domains->empty()) {
        r.domains = std::move(*domains);
      } else if (auto seen = resolve_seen(r, store, *own, written); !seen) {
        return fail(seen.error());
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velmio
