// Address suggestions and the addresses written to, against an in-memory store with saved people
// and mail: saved people first, correspondents merged ignoring case with their counts summed, the
// no-reply filter, typed wildcards taken literally, and what sent mail teaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/contacts.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;

// Two accounts with an inbox each, but suggestions are asked for `account` alone. Mail put in
// `other_inbox` therefore shows whether another account's correspondents leak in.
class ContactsWorld : public testing::StoreTest {
 protected:
  void SetUp() override {
    account = add_account(store, "me@example.com");
    inbox = add_folder(store, account, "INBOX", "inbox");
    sent = add_folder(store, account, "Sent", "sent");
    const auto other = add_account(store, "other@example.com");
    other_inbox = add_folder(store, other, "INBOX", "inbox");
  }
  // `emails` is the raw JSON list. A deleted person keeps a row with the flag set, so readers have
  // to filter on it.
  void person(const std::string& name, const std::string& emails, bool deleted = false) {
    sql(store, "INSERT INTO people (uid, name, emails_json, updated_at, deleted) VALUES (?1, ?2, ?3, 1, ?4)",
        "uid-" + std::to_string(++uid), name, emails, deleted);
  }
  // Adds `times` messages from one sender, which is how a test sets a correspondent's count.
  // Returns the id of the last one, or 0 if none was added.
  std::int64_t mail(std::int64_t folder, const std::string& name, const std::string& addr, int times = 1,
                    const std::string& to_json = "[]") {
    std::int64_t id = 0;
    for (int i = 0; i < times; ++i) {
      MessageRow row;
      row.folder_id = folder;
      row.uid = ++uid;
      row.from_name = name;
      row.from_addr = addr;
      id = add_message(store, row);
      sql(store, "UPDATE messages SET to_json = ?2 WHERE id = ?1", id, to_json);
    }
    return id;
  }
  std::vector<std::string> suggest(std::string_view typed, std::int64_t limit) {
    std::vector<std::string> out;
    for (const auto& c : ok(store::contacts(store, account, typed, limit)))
      out.push_back(c.name + " <" + c.address + ">");
    return out;
  }

  std::int64_t account = 0;
  std::int64_t inbox = 0;
  std::int64_t sent = 0;
  std::int64_t other_inbox = 0;
  // One counter for people and messages, raised before each use, so no uid repeats within a test.
  std::uint32_t uid = 0;
};

TEST_F(ContactsWorld, Suggestions) {
  person("Zed Smith", R"(["zed@a.test","zed@b.test"])");
  person("anna Lee", R"(["anna@x.test"])");
  person("Bob Twin", R"(["freq@x.test"])");
  person("Gone", R"(["gone@x.test"])", true);
  // Also Bob Twin's address: despite six messages it is suggested once, under the saved name.
  mail(inbox, "Frequent", "freq@x.test", 6);
  mail(inbox, "Carl", "carl@x.test", 2);
  mail(inbox, "", "CARL@X.TEST", 3);  // one correspondent with a count of five
  // Nine messages each would put both no-reply spellings ahead of Carl's five. Their absence from
  // the results shows the filter, which "donotreply" passes.
  mail(inbox, "Robot", "No-Reply@x.test", 9);
  mail(inbox, "Robot", "noreply@x.test", 9);
  mail(inbox, "Polite robot", "donotreply@x.test", 2);
  mail(other_inbox, "Elsewhere", "elsewhere@x.test", 9);
  // Yields two correspondents with a count of one, the sender and Dana. The recipient without an
  // address is skipped.
  mail(sent, "Me", "me@example.com", 1, R"([{"name":"Dana","address":"dana@x.test"},{"name":"No address"}])");
  mail(inbox, "100% Real", "pct@x.test", 1);

  struct Case {
    const char* typed;
    std::int64_t limit;
    std::vector<std::string> want;
  };
  // Saved people come first, by name ignoring case, then correspondents by falling count: Carl 5,
  // the polite robot 2, the rest 1. The limit counts addresses, not people, so Zed takes two of
  // the five places.
  const std::vector<Case> cases = {
      {"", 9,
       {"anna Lee <anna@x.test>", "Bob Twin <freq@x.test>", "Zed Smith <zed@a.test>", "Zed Smith <zed@b.test>",
        "Carl <carl@x.test>", "Polite robot <donotreply@x.test>", "Me <me@example.com>", "Dana <dana@x.test>",
        "100% Real <pct@x.test>"}},
      {"", 5,
       {"anna Lee <anna@x.test>", "Bob Twin <freq@x.test>", "Zed Smith <zed@a.test>", "Zed Smith <zed@b.test>",
        "Carl <carl@x.test>"}},
      {"", 2, {"anna Lee <anna@x.test>", "Bob Twin <freq@x.test>"}},
      {"", 0, {}},
      {"  CARL ", 8, {"Carl <carl@x.test>"}},
      {"zed", 8, {"Zed Smith <zed@a.test>", "Zed Smith <zed@b.test>"}},
      {"freq", 8, {"Bob Twin <freq@x.test>"}},
      {"reply", 8, {"Polite robot <donotreply@x.test>"}},
      {"%", 8, {"100% Real <pct@x.test>"}},
      {"_", 8, {}},
      {"gone", 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "' limit " + std::to_string(c.limit));
    auto got = suggest(c.typed, c.limit);
    if (std::string(c.typed).empty() && c.limit == 9) {
      // Me, Dana and 100% Real each appear once: their order among themselves is not fixed.
      ASSERT_EQ(got.size(), c.want.size());
      // The first six places are fixed: four saved addresses, Carl and the polite robot. Only the
      // three tied entries after them are sorted, on both sides, before comparing.
      std::sort(got.begin() + 6, got.end());
      auto want = c.want;
      std::sort(want.begin() + 6, want.end());
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Merging by address applies to correspondents, not between saved people. The three messages from
// the same address in capitals add no third entry.
TEST_F(ContactsWorld, TwoSavedPeopleWithOneAddressAreBothSuggested) {
  person("Ann One", R"(["shared@x.test"])");
  person("Ann Two", R"(["shared@x.test"])");
  mail(inbox, "Shared", "SHARED@x.test", 3);
  EXPECT_EQ(suggest("", 8), (std::vector<std::string>{"Ann One <shared@x.test>", "Ann Two <shared@x.test>"}));
}

TEST_F(ContactsWorld, SentToListsAreLearned) {
  mail(sent, "Me", "me@example.com", 1,
       R"([{"name":"Dana","address":"DANA@x.test"},{"name":"No address"},{"name":"","address":"odd@"}])");
  mail(sent, "Me", "me@example.com", 1, R"([{"name":"Eve","address":"eve@y.test"},"not an object"])");
  mail(sent, "Me", "me@example.com", 1, "not json");
  // Valid JSON with entries of the wrong types: skipped, not learned as "5" nor failing the list.
  mail(sent, "Me", "me@example.com", 1,
       R"([{"name":"Num","address":5},{"name":7,"address":"ivy@w.test"},{"address":["x@y"]},{"name":"N"}])");
  // Received mail teaches nothing: Gus is missing from the addresses below.
  mail(inbox, "Fay", "fay@z.test", 1, R"([{"name":"Gus","address":"gus@inbox.test"}])");
  // Gives every message, sent ones included, a copy recipient. Hal is not expected below, so
  // learning reads only the "to" list.
  sql(store, "UPDATE messages SET cc_json = '[{\"name\":\"Hal\",\"address\":\"hal@cc.test\"}]'");
  ASSERT_TRUE(store::note_contacts(store, account));
  ASSERT_TRUE(store::note_contacts(store, account));  // again: nothing doubles
  sql(store, "INSERT INTO contacts (address) VALUES ('no-at-sign')");
  EXPECT_EQ(ok(store::written_to(store)),
            (std::set<std::string>{"dana@x.test", "eve@y.test", "ivy@w.test", "no-at-sign", "odd@"}));
  // The empty entry stands for an address with nothing after an "@", and "z.test" is absent
  // because Fay only wrote in.
  EXPECT_EQ(ok(store::contact_domains(store)), (std::set<std::string>{"", "w.test", "x.test", "y.test"}));
  // Her name was the number 7, which is dropped while the valid address is kept.
  EXPECT_EQ(suggest("ivy", 8), (std::vector<std::string>{" <ivy@w.test>"}));
  EXPECT_EQ(suggest("5", 8), (std::vector<std::string>{}));
}

TEST(People, MatchesNameCompanyOrAddress) {
  Person p;
  p.name = "Ängel Ruiz";
  p.company = "ACME Corp";
  p.emails = {"angel@acme.test"};
  // An empty query matches everyone. "ängel" must find "Ängel", so case is ignored beyond ASCII
  // too, and "@acme" shows that any part of an address will do.
  for (const auto& [q, want] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"ängel", true}, {"acme corp", true}, {"@acme", true}, {"bob", false}}) {
    EXPECT_EQ(p.matches(q), want) << q;
  }
}

}  // namespace
}  // namespace velmio
