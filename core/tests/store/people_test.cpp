// The address book's table family against an in-memory store holding mail of two accounts: what
// counts as a person seen in mail and how often, the saved people's lookups and order, the row
// writer, the statistics of one person, company domains and the newer-wins write of copies
// received from the user's other devices.
#include "store/people.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

// One mail of the world: where it is, who sent it, its date and Message-ID, and its lists.
struct Mail {
  std::int64_t folder = 0;
  std::string from;
  std::string from_name;
  std::int64_t date = 0;
  // Left empty, the mail has no Message-ID, and mail() then gives it a conversation of its own.
  std::optional<std::string> rfc_id;
  // The three lists are JSON text, so a mail without recipients still stores a valid empty array.
  std::string to = "[]";
  std::string cc = "[]";
  std::string bcc = "[]";
};

// Every test here starts with two accounts and their folders. The tests add mail through mail()
// and saved people through person(), then compare what the store functions return with
// hand-counted results.
class PeopleStore : public testing::StoreTest {
 protected:
  void SetUp() override {
    me = add_account(store, "me@example.com");
    inbox = add_folder(store, me, "INBOX", "inbox");
    sent = add_folder(store, me, "Sent", "sent");
    junk = add_folder(store, me, "Junk", "junk");
    archive = add_folder(store, me, "Archive", "archive");
    other = add_account(store, "work@example.net");
    other_inbox = add_folder(store, other, "INBOX", "inbox");
    other_sent = add_folder(store, other, "Sent", "sent");
  }

  // Inserts one message and returns its row id. The sender's address goes in as spelled, so the
  // tests can mix letter case and expect lower-case results.
  std::int64_t mail(const Mail& m) {
    MessageRow row;
    row.folder_id = m.folder;
    row.uid = ++uid;
    row.rfc_id = m.rfc_id;
    // Copies of one mail in an account share their conversation.
    row.thread_id = m.rfc_id.value_or("t" + std::to_string(uid));
    row.from_addr = m.from;
    row.from_name = m.from_name;
    row.date = m.date;
    const std::int64_t id = add_message(store, row);
    // The recipient lists are set in a second statement once the row exists; the id is bound first
    // because ?1 is the WHERE value.
    sql(store, "UPDATE messages SET to_json = ?2, cc_json = ?3, bcc_json = ?4 WHERE id = ?1", id, m.to, m.cc, m.bcc);
    return id;
  }
  // Builds a one-entry recipient list as JSON text. The Cc and Bcc lists use it as well.
  static std::string to(std::string_view address, std::string_view name = "") {
    return Json::array({Json{{"address", std::string(address)}, {"name", std::string(name)}}}).dump();
  }
  // Writes the row with plain SQL instead of write_person, so a test can store text that is no
  // valid address list, such as "not json".
  std::int64_t person(const std::string& name, const std::string& emails_json, bool deleted = false,
                      std::int64_t updated_at = 1) {
    sql(store, "INSERT INTO people (uid, name, emails_json, updated_at, deleted) VALUES (?1, ?2, ?3, ?4, ?5)",
        "uid-" + std::to_string(++uid), name, emails_json, updated_at, deleted);
    // The row just inserted has the highest id, since the tests remove people by setting the
    // deleted flag and not by deleting rows.
    return sql_value<std::int64_t>(store, "SELECT max(id) FROM people");
  }

  // The mail of the edge cases, across both accounts.
  void fill_world() {
    // One mail in the inbox and its copy in the archive; two mails without Message-ID.
    mail({.folder = inbox, .from = "Anna@Example.org", .from_name = "Anna", .date = 100, .rfc_id = "<a1>"});
    mail({.folder = archive, .from = "anna@example.org", .from_name = "Anna", .date = 100, .rfc_id = "<a1>"});
    // Same sender, date and folder as the next mail: without a Message-ID nothing marks them as
    // copies, so Bob must count twice.
    mail({.folder = other_inbox, .from = "bob@x.com", .from_name = "Bob", .date = 50});
    mail({.folder = other_inbox, .from = "bob@x.com", .from_name = "Bob", .date = 50});
    // A Junk-only sender, and a Junk sender the user also wrote to from Sent.
    mail({.folder = junk, .from = "spam@junk.com", .date = 300});
    // Dated later than the sent mail to Carol below. If Junk were counted, her result would be 2
    // mails with last date 300 instead of 1 and 200.
    mail({.folder = junk, .from = "carol@c.com", .from_name = "Carol", .date = 300});
    mail({.folder = other_sent, .from = "work@example.net", .date = 200, .to = to("Carol@C.com", "Carol C")});
    // Sent mail with To, Cc and Bcc; received mail with a recipient; a no-reply address written to.
    mail({.folder = sent, .from = "me@example.com", .date = 400, .rfc_id = "<s1>", .to = to("dave@d.com", "Dave"),
          .cc = to("erin@e.com", "Erin"), .bcc = to("frank@f.com", "Frank")});
    // The sender's address does not contain "ann" but the name does, which lets a query show that
    // names are matched too. Gina is a recipient of received mail and must not appear.
    mail({.folder = inbox, .from = "zed@z.com", .from_name = "Annabel Zed", .date = 20, .to = to("gina@g.com", "Gina")});
    // The two no-reply addresses differ in spelling, with and without the hyphen, and in
    // direction: one is written to, the other writes.
    mail({.folder = sent, .from = "me@example.com", .date = 500, .to = to("NoReply@Service.com", "Service")});
    mail({.folder = inbox, .from = "no-reply@Shop.com", .date = 600});
  }
  // Flattens each result to "address name count", so one comparison covers content and order
  // together.
  std::vector<std::string> seen(std::string_view query, std::int64_t limit = 50) {
    // These must stay the addresses of the two accounts made in SetUp, because the caller tells
    // mail_people which addresses are the user's own.
    const std::vector<std::string> own{"me@example.com", "work@example.net"};
    std::vector<std::string> out;
    for (const Seen& s : ok(store::mail_people(store, own, query, limit)))
      out.push_back(s.address + " " + s.name + " " + std::to_string(s.count));
    return out;
  }

  std::int64_t me = 0, inbox = 0, sent = 0, junk = 0, archive = 0, other = 0, other_inbox = 0, other_sent = 0;
  std::uint32_t uid = 0;
};

TEST_F(PeopleStore, WhatCountsAsAPersonSeenInMail) {
  fill_world();
  // Most messages first, then by address; own addresses, Junk-only senders, Bcc and received
  // recipients and every no-reply address are left out.
  EXPECT_EQ(seen(""), (std::vector<std::string>{"bob@x.com Bob 2", "anna@example.org Anna 1", "carol@c.com Carol C 1",
                                                  "dave@d.com Dave 1", "erin@e.com Erin 1", "zed@z.com Annabel Zed 1"}));
  // The limit applies after sorting: Bob leads with 2, and Anna is the first by address among
  // those with 1.
  EXPECT_EQ(seen("", 2), (std::vector<std::string>{"bob@x.com Bob 2", "anna@example.org Anna 1"}));
  // A query matches the address, or any display name in any case.
  EXPECT_EQ(seen("ann"), (std::vector<std::string>{"anna@example.org Anna 1", "zed@z.com Annabel Zed 1"}));
  EXPECT_EQ(seen("c.com"), (std::vector<std::string>{"carol@c.com Carol C 1"}));
  EXPECT_EQ(seen("%"), std::vector<std::string>{}) << "a typed wildcard is a plain character";

  // A saved person's address is never a person seen in mail.
  person("Bob", R"(["bob@x.com"])");
  // Bob would match by address and name but is now saved; Zed still matches through the "b" in
  // "Annabel".
  EXPECT_EQ(seen("b"), (std::vector<std::string>{"zed@z.com Annabel Zed 1"}));
}

TEST_F(PeopleStore, SavedCountsFollowTheMail) {
  fill_world();
  const auto anna = person("Anna", R"(["anna@example.org"])");
  const auto bob = person("Bob", R"(["bob@x.com"])");
  const auto carol = person("Carol", R"(["carol@c.com"])");
  const auto frank = person("Frank", R"(["frank@f.com"])");
  const auto gina = person("Gina", R"(["gina@g.com"])");
  const auto junk_only = person("Spam", R"(["spam@junk.com"])");
  // Dave is in To and Erin in Cc of the same sent mail, so adding up the two addresses would
  // wrongly give 2.
  const auto both = person("Dave and Erin", R"(["dave@d.com", "erin@e.com"])");
  // Shares Anna's address but is deleted, so it must neither gain an entry nor disturb hers.
  person("Gone", R"(["anna@example.org"])", true);
  const auto counts = ok(store::saved_counts(store));
  EXPECT_EQ(counts.at(anna), (store::MailCount{1, 100})) << "the archived copy counts once";
  EXPECT_EQ(counts.at(bob), (store::MailCount{2, 50})) << "two mails without Message-ID count twice";
  EXPECT_EQ(counts.at(carol), (store::MailCount{1, 200})) << "only the sent mail counts, not the Junk";
  EXPECT_EQ(counts.at(both), (store::MailCount{1, 400})) << "one message naming both addresses";
  // People without counted mail are missing from the map, not present with zero, so a reader has
  // to check before using at().
  for (auto none : {frank, gina, junk_only}) EXPECT_FALSE(counts.contains(none)) << none;
  EXPECT_EQ(counts.size(), 4u) << "a deleted person has no count";
}

TEST_F(PeopleStore, MailStatsOfAddresses) {
  fill_world();
  // Two rows named "Anna B" now stand against two named "Anna", the inbox mail and its archived
  // copy. The count is 3, as the copies are one message, and the dates run from 10 to 700.
  mail({.folder = inbox, .from = "anna@example.org", .from_name = "Anna B", .date = 700});
  mail({.folder = inbox, .from = "anna@example.org", .from_name = "Anna B", .date = 10});
  EXPECT_EQ(ok(store::mail_stats(store, std::vector<std::string>{"anna@example.org"})),
            (store::MailStats{"Anna", 3, 700, 10}))
      << "the copy's name counts as a row, so the tie goes to the smaller name";
  // Anna's three messages plus the one sent to Carol; Carol's Junk mail stays out.
  EXPECT_EQ(ok(store::mail_stats(store, std::vector<std::string>{"anna@example.org", "carol@c.com"})).count, 4);
  EXPECT_EQ(ok(store::mail_stats(store, std::vector<std::string>{"frank@f.com"})), (store::MailStats{}));
  EXPECT_EQ(ok(store::mail_stats(store, std::vector<std::string>{})), (store::MailStats{}));
}

TEST_F(PeopleStore, LookupsAndOrder) {
  // The address searched for is second in the list, so a lookup that read just the first entry
  // would fail.
  const auto anna = person("Anna", R"(["other@example.org", "anna@example.org"])");
  person("Anna Old", R"(["anna@example.org"])", true);
  person("Broken", "not json");
  // Valid JSON holding the right address, but an object and not an array, so it must not answer
  // for that address.
  person("Object", R"({"a": "anna@example.org"})");
  EXPECT_EQ(ok(store::person_with_address(store, " Anna@Example.ORG "))->id, anna);
  EXPECT_FALSE(ok(store::person_with_address(store, "gone@example.org")));
  sql(store, "UPDATE people SET deleted = 1 WHERE id = ?1", anna);
  EXPECT_FALSE(ok(store::person_with_address(store, "anna@example.org"))) << "a tombstone holds no address";
  EXPECT_FALSE(ok(store::person(store, anna)));
  // Lookup by uid still returns the tombstone that lookup by id and by address hide.
  const auto tomb = ok(store::person_by_uid(store, sql_value<std::string>(store, "SELECT uid FROM people WHERE id = ?1", anna)));
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(tomb->deleted);

  // A damaged address list reads as no addresses and breaks nobody's lookup.
  const auto broken = ok(store::person(store, anna + 2));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->name, "Broken");
  EXPECT_TRUE(broken->emails.empty());
  EXPECT_TRUE(ok(store::person(store, anna + 3))->emails.empty());
  EXPECT_TRUE(ok(store::saved_counts(store)).empty());

  person("charlie", "[]");
  person("Bravo", "[]");
  person("alpha", "[]");
  std::vector<std::string> names;
  for (const Person& p : ok(store::saved_people(store))) names.push_back(p.name);
  // Order ignores case, so "alpha" precedes "Bravo"; both deleted rows are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "Broken", "charlie", "Object"}));
  // Copies include the tombstones, by uid.
  std::vector<std::string> uids;
  for (const PersonCopy& c : ok(store::person_copies(store))) uids.push_back(c.uid + (c.deleted ? " deleted" : ""));
  EXPECT_EQ(uids, (std::vector<std::string>{"uid-1 deleted", "uid-2 deleted", "uid-3", "uid-4", "uid-5", "uid-6",
                                             "uid-7"}));
}

TEST_F(PeopleStore, WritingAPerson) {
  // Id 0 asks for a new row, and the call returns the id it was given.
  Person p{0, "u-1", "Ann", {"ann@example.com"}, {"+1 555"}, "Acme", "note", 10, false};
  const auto id = ok(store::write_person(store, p));
  p.id = id;
  EXPECT_EQ(ok(store::person(store, id)), p);
  p.uid = "changed";
  p.name = "Ann Lee";
  p.updated_at = 20;
  // With an id set, the same call updates that row and returns the same id.
  EXPECT_EQ(ok(store::write_person(store, p)), id);
  const auto stored = ok(store::person(store, id));
  EXPECT_EQ(stored->uid, "u-1") << "an update keeps the uid";
  EXPECT_EQ(stored->name, "Ann Lee");

  // A new row with a uid already in use must fail with an error and not overwrite Ann.
  Person twin{0, "u-1", "Twin", {}, {}, "", "", 1, false};
  auto taken = store::write_person(store, twin);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), "db");
  // The returned id is therefore no proof that a row exists.
  EXPECT_EQ(ok(store::write_person(store, Person{999, "x", "Nobody", {}, {}, "", "", 1, false})), 999)
      << "an update of a missing row still answers its id";
}

TEST_F(PeopleStore, ReceivedCopiesNewerWins) {
  sql(store, "INSERT INTO people (uid, name, emails_json, updated_at, deleted) VALUES "
             "('u1', 'Ann', '[\"ann@example.com\"]', 100, 0), ('u2', 'Bob', '[]', 100, 1)");
  // Against stored versions at 100, the copies at 100 and 99 lose and the one at 150 wins. The
  // copy without a uid is skipped despite its 500. The last has no stored row to compare with, so
  // even 5 is accepted.
  const std::vector<PersonCopy> copies{
      {"u1", "Equal", {}, {}, "", "", 100, false},
      {"u1", "Older", {}, {}, "", "", 99, false},
      {"", "No uid", {}, {}, "", "", 500, false},
      {"u2", " Bob again ", {" Bob@X.com", "bob@x.com", ""}, {" +1 ", "+1"}, " Co ", "n", 150, false},
      {"u3", "Cy", {"ann@example.com"}, {}, "", "", 5, true},
  };
  ASSERT_TRUE(store::receive_people(store, copies));
  EXPECT_EQ(ok(store::person_by_uid(store, "u1"))->name, "Ann") << "equal and older versions keep the stored row";
  const auto bob = ok(store::person_by_uid(store, "u2"));
  // Name, addresses and numbers are trimmed, and repeats and blanks dropped; addresses are also
  // lower-cased. " Co " keeps its spaces.
  EXPECT_EQ(*bob, (Person{bob->id, "u2", "Bob again", {"bob@x.com"}, {"+1"}, " Co ", "n", 150, false}))
      << "a newer live copy revives the tombstone, cleaned";
  const auto cy = ok(store::person_by_uid(store, "u3"));
  ASSERT_TRUE(cy);
  EXPECT_TRUE(cy->deleted) << "a received tombstone is written as it comes";
  // u1, u2 and u3: the copy without a uid added no row.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM people"), 3);
}

TEST(PeopleStoreRules, CompanyDomainsAndTheirNames) {
  Store store = testing::open_store();
  const auto acct = add_account(store);
  const auto inbox = add_folder(store, acct, "INBOX", "inbox");
  const auto junk = add_folder(store, acct, "Junk", "junk");
  std::uint32_t uid = 0;
  // Two senders share acme.co.uk in different case and must yield one domain. The others probe a
  // subdomain, a name placed before another company's domain, a longer name, Junk and an address
  // without a domain.
  for (auto [folder, from] : std::vector<std::pair<std::int64_t, std::string>>{
           {inbox, "a@Acme.co.uk"}, {inbox, "b@mail.acme.com"}, {inbox, "c@acme.com.evil.org"},
           {inbox, "d@acmecorp.com"}, {junk, "e@acme.net"}, {inbox, "no-at-sign"}, {inbox, "f@acme.co.uk"}}) {
    add_message(store, MessageRow{.folder_id = folder, .uid = ++uid, .thread_id = "t" + std::to_string(uid),
                                  .from_addr = from});
  }
  // Sorted here so that the checks do not depend on the order in which domains are returned.
  auto domains = [&](std::string_view name) {
    auto d = ok(store::sender_domains_named(store, name));
    std::sort(d.begin(), d.end());
    return d;
  };
  EXPECT_EQ(domains("acme"), (std::vector<std::string>{"acme.co.uk", "mail.acme.com"}));
  EXPECT_EQ(domains(" ACME "), domains("acme"));
  // The space is dropped and the case folded, giving "acmecorp", which must equal the whole
  // company label; "acme" alone does not match it.
  EXPECT_EQ(domains("Acme Corp"), (std::vector<std::string>{"acmecorp.com"}));
  EXPECT_EQ(domains("  "), std::vector<std::string>{});
  EXPECT_EQ(domains("evil"), std::vector<std::string>{"acme.com.evil.org"});

  struct Case {
    std::string_view domain;
    std::optional<std::string> company;
  };
  // The company is the label before the ending, and "co.uk" or "com.au" counts as one ending:
  // "x.acme.com.au" gives "acme". With nothing before it, "co.uk" falls back to "co"; a name
  // without a dot has no company.
  for (const Case& c : std::vector<Case>{{"acme.com", "acme"},
                                         {"mail.acme.com", "acme"},
                                         {"acme.co.uk", "acme"},
                                         {"x.acme.com.au", "acme"},
                                         {"co.uk", "co"},
                                         {"localhost", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(people::company_of(c.domain), c.company) << c.domain;
  }
}

}  // namespace
}  // namespace velmio
