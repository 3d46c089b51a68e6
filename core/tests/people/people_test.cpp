// The address-book commands through Engine::call over an in-memory store, with the engine clock
// moved through Seams: saving with its cleaning and refusals, deleting, the People list and the
// person card, the "person:" rows that carry people to the user's other devices (two engines
// exchanging their followable settings the way the vault will), and names resolved for questions.
#include "people/people.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include "engine/engine.h"
#include "engine/seams.h"
#include "model/vcard.h"
#include "services/host.h"
#include "store/people.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"
#include "vault/follow.h"

namespace velmio {
namespace {

using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

constexpr std::int64_t kNow = 1'800'000'000;

// One device: an engine over its own store, with a clock the test moves.
struct Device {
  explicit Device(Host host = {}) {
    auto store = Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    account = testing::add_account(*store, "Me@Example.com");
    inbox = add_folder(*store, account, "INBOX", "inbox");
    sent = add_folder(*store, account, "Sent", "sent");
    secrets = std::make_shared<testing::MemorySecretStore>();
    Seams seams;
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*store), secrets, std::move(host), sync::Limits{}, std::move(seams));
  }
  const Store& store() const { return engine->store(); }
  Result<Json> call(std::string_view name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  Json ok(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json{};
  }
  std::string refusal(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    return r ? "accepted" : r.error().message();
  }
  // Mail from `from` in the inbox, `times` messages.
  void mail_from(const std::string& from, const std::string& name, int times = 1, std::int64_t date = kNow - 100) {
    for (int i = 0; i < times; ++i) {
      add_message(store(), MessageRow{.folder_id = inbox, .uid = ++uid, .thread_id = "t" + std::to_string(uid),
                                      .from_name = name, .from_addr = from, .date = date});
    }
  }
  std::int64_t people_rows() { return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM people"); }

  std::atomic<std::int64_t> now{kNow};
  std::shared_ptr<testing::MemorySecretStore> secrets;
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0, inbox = 0, sent = 0;
  std::uint32_t uid = 0;
};

// Carries the followable settings of `from` to `to`: both offer, `to` merges the other's set
// into its own and applies the result, as a vault sync does.
void carry(Device& from, Device& to) {
  auto theirs = vault::shared_settings(from.store(), *from.secrets);
  auto mine = vault::shared_settings(to.store(), *to.secrets);
  ASSERT_TRUE(theirs && mine);
  const SettingsSet merged = vault::merge_settings(mine->first, mine->second, theirs->first, theirs->second);
  auto applied = vault::apply_shared_settings(to.store(), *to.secrets, merged, std::max(mine->second, theirs->second));
  ASSERT_TRUE(applied) << applied.error().message();
}

std::optional<PersonCopy> published(const Device& d, const std::string& uid) {
  auto row = get_setting(d.store(), "person:" + uid);
  return row ? PersonCopy::read(*row) : std::nullopt;
}

TEST(PeopleCommands, SavingCleansWhatWasTyped) {
  Device d;
  const Json saved = d.ok("person_save", Json{{"name", "  Anna  "},
                                              {"emails", {" Anna@Example.org", "anna@example.org", " "}},
                                              {"phones", {" +1 555 ", "+1 555", ""}},
                                              {"company", " Acme "},
                                              {"notes", " hi "}});
  EXPECT_TRUE(std::regex_match(saved["uid"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  Json expected{{"id", saved["id"]},      {"uid", saved["uid"]},   {"name", "Anna"},     {"emails", {"anna@example.org"}},
                {"phones", {"+1 555"}},   {"company", "Acme"},     {"notes", "hi"},      {"updated_at", kNow}};
  EXPECT_EQ(saved, expected);
  EXPECT_NE(saved["uid"], d.ok("person_save", Json{{"name", "Bo"}})["uid"]) << "each new person gets a new uid";
  // The saved person is published with its version.
  const std::string uid = saved["uid"];
  EXPECT_EQ(published(d, uid),
            (PersonCopy{uid, "Anna", {"anna@example.org"}, {"+1 555"}, "Acme", "hi", kNow, false}));
  EXPECT_TRUE(get_setting(d.store(), "settings_changed_at"));

  // Editing keeps the uid and the own address; the version moves with the clock.
  d.now = kNow + 5;
  const Json edited =
      d.ok("person_save", Json{{"id", saved["id"]}, {"name", "Anna Lee"}, {"emails", {"ANNA@example.org"}}});
  EXPECT_EQ(edited["uid"], saved["uid"]);
  EXPECT_EQ(edited["id"], saved["id"]);
  EXPECT_EQ(edited["updated_at"], kNow + 5);
  EXPECT_EQ(edited["phones"], Json::array()) << "an edit replaces the whole entry";
}

TEST(PeopleCommands, SavingRefusals) {
  Device d;
  const Json anna = d.ok("person_save", Json{{"name", "Anna"}, {"emails", {"anna@example.org"}}});
  d.ok("person_save", Json{{"emails", {"x@y.org"}}});
  const auto rows = d.people_rows();
  const auto published_rows = sql_value<std::int64_t>(d.store(), "SELECT COUNT(*) FROM settings");
  struct Case {
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {Json{{"emails", {"a b@c.org"}}}, "\u201Ca b@c.org\u201D isn't an email address."},
      {Json{{"emails", {" Ann@Example "}}}, "\u201Cann@example\u201D isn't an email address."},
      {Json{{"emails", {"ann@example.org."}}}, "\u201Cann@example.org.\u201D isn't an email address."},
      {Json{{"emails", {"ann@x@example.org"}}}, "\u201Cann@x@example.org\u201D isn't an email address."},
      {Json{{"emails", {"@example.org"}}}, "\u201C@example.org\u201D isn't an email address."},
      {Json{{"emails", {"ann@.example.org"}}}, "\u201Cann@.example.org\u201D isn't an email address."},
      {Json{{"emails", {"<ann@example.org>"}}}, "\u201C<ann@example.org>\u201D isn't an email address."},
      {Json{{"name", "Ann"}, {"emails", {"ok@example.org", "bad"}}}, "\u201Cbad\u201D isn't an email address."},
      {Json{{"phones", {"+1 555"}}}, "Add a name or an email address."},
      {Json::object(), "Add a name or an email address."},
      {Json{{"name", "  "}, {"emails", {" "}}}, "Add a name or an email address."},
      {Json{{"name", "Other"}, {"emails", {"Anna@Example.org"}}}, "anna@example.org is already saved for Anna."},
      {Json{{"name", "Other"}, {"emails", {"x@y.org"}}}, "x@y.org is already saved for x@y.org."},
      {Json{{"id", 999}, {"name", "Ghost"}}, "That person isn't in your address book any more."},
      {Json{{"name", 5}}, "Bad request."},
      {Json{{"emails", "a@b.org"}}, "Bad request."},
      {Json{{"id", "1"}}, "Bad request."},
  };
  for (const Case& c : cases) EXPECT_EQ(d.refusal("person_save", c.args), c.message) << c.args.dump();
  // A repeated key in the typed entry is refused before the handler runs.
  auto repeated = d.engine->call_text("person_save", R"({"name": "A", "name": "B"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), "Bad request.");
  EXPECT_EQ(d.people_rows(), rows) << "nothing is written before the checks pass";
  EXPECT_EQ(sql_value<std::int64_t>(d.store(), "SELECT COUNT(*) FROM settings"), published_rows);
  EXPECT_EQ(d.ok("person_save", Json{{"id", anna["id"]}, {"emails", {"anna@example.org"}}})["name"], "")
      << "a person keeping its own address passes";
}

TEST(PeopleCommands, DeletingLeavesATombstoneThatTravels) {
  Device d;
  const Json anna = d.ok("person_save", Json{{"name", "Anna"}, {"emails", {"anna@example.org"}}});
  put_setting(d.store(), "person:stale", R"({"uid":"stale"})");
  d.now = kNow + 10;
  EXPECT_EQ(d.ok("person_delete", Json{{"id", anna["id"]}}), (Json{{"deleted", true}}));
  const std::string uid = anna["uid"];
  EXPECT_EQ(published(d, uid),
            (PersonCopy{uid, "Anna", {"anna@example.org"}, {}, "", "", kNow + 10, true}))
      << "the tombstone keeps the fields and carries the deletion's time";
  EXPECT_FALSE(get_setting(d.store(), "person:stale")) << "a row without its person is removed";
  for (std::string_view name : {"person_delete", "person_save"}) {
    EXPECT_EQ(d.refusal(name, Json{{"id", anna["id"]}}), "That person isn't in your address book any more.");
  }
  EXPECT_EQ(d.ok("people_list"), Json::array());
  // The address is free again for someone new.
  EXPECT_EQ(d.ok("person_save", Json{{"emails", {"anna@example.org"}}})["emails"], Json::array({"anna@example.org"}));
}

TEST(PeopleCommands, ListAndCard) {
  Device d;
  d.mail_from("carol@c.com", "Carol", 3, kNow - 50);
  d.mail_from("me@example.com", "Me");
  d.mail_from("noreply@shop.com", "Shop", 5);
  d.mail_from("dan@d.com", "", 1, kNow - 70);
  d.mail_from("anna@example.org", "Anna Mail", 2, kNow - 30);
  const Json zoe = d.ok("person_save", Json{{"name", "Zoe"}, {"emails", {"zoe@z.org"}}, {"company", "Zed"}});
  const Json anna = d.ok("person_save", Json{{"name", "Anna"}, {"emails", {"anna@example.org"}}});

  const Json rows = d.ok("people_list");
  const Json expected = Json::array({
      Json{{"id", anna["id"]}, {"name", "Anna"}, {"emails", {"anna@example.org"}}, {"company", ""}, {"saved", true},
           {"count", 2}, {"last_at", kNow - 30}},
      Json{{"id", zoe["id"]}, {"name", "Zoe"}, {"emails", {"zoe@z.org"}}, {"company", "Zed"}, {"saved", true},
           {"count", 0}, {"last_at", nullptr}},
      Json{{"id", nullptr}, {"name", "Carol"}, {"emails", {"carol@c.com"}}, {"company", ""}, {"saved", false},
           {"count", 3}, {"last_at", kNow - 50}},
      Json{{"id", nullptr}, {"name", ""}, {"emails", {"dan@d.com"}}, {"company", ""}, {"saved", false},
           {"count", 1}, {"last_at", kNow - 70}},
  });
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(d.ok("people_list", Json{{"query", "  ZED "}}).size(), 1u) << "the query is trimmed and lower-cased";
  EXPECT_EQ(d.ok("people_list", Json{{"query", "c"}})[0]["name"], "Carol");
  EXPECT_EQ(d.ok("people_list", Json{{"limit", 0}}).size(), 1u);
  EXPECT_EQ(d.ok("people_list", Json{{"limit", 3}})[2]["name"], "Carol") << "mail rows fill what is left";
  EXPECT_EQ(d.refusal("people_list", Json{{"limit", nullptr}}), "Bad request.");

  // The person card: a saved person's figures over all its addresses, or the one asked address.
  EXPECT_EQ(d.ok("person_get", Json{{"address", " Anna@Example.ORG "}}),
            (Json{{"person", anna}, {"name_from_mail", "Anna Mail"}, {"count", 2}, {"last_at", kNow - 30},
                  {"first_at", kNow - 30}}));
  EXPECT_EQ(d.ok("person_get", Json{{"address", "Carol@C.com"}}),
            (Json{{"person", nullptr}, {"name_from_mail", "Carol"}, {"count", 3}, {"last_at", kNow - 50},
                  {"first_at", kNow - 50}}));
  EXPECT_EQ(d.ok("person_get", Json{{"address", "nobody@n.org"}}),
            (Json{{"person", nullptr}, {"name_from_mail", ""}, {"count", 0}, {"last_at", nullptr},
                  {"first_at", nullptr}}));
}

TEST(PeopleCommands, ListLimits) {
  Device d;
  sql(d.store(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
                 "INSERT INTO people (uid, name, emails_json, updated_at) SELECT 'u' || i, 'P' || i, '[]', 1 FROM n");
  d.mail_from("carol@c.com", "Carol");
  EXPECT_EQ(d.ok("people_list", Json{{"limit", 100000}}).size(), 5000u);
  EXPECT_EQ(d.ok("people_list").size(), 200u);
  EXPECT_EQ(d.ok("people_list", Json{{"query", "p4999"}}).size(), 1u);
}

TEST(PeopleCopies, TwoDevicesSettleOnTheNewerChange) {
  Device a, b;
  const Json anna = a.ok("person_save", Json{{"name", "Anna"}, {"emails", {"anna@example.org"}}});
  const std::string uid = anna["uid"];
  carry(a, b);
  auto on_b = [&] { return testing::ok(store::person_by_uid(b.store(), uid)); };
  ASSERT_TRUE(on_b());
  EXPECT_EQ(on_b()->name, "Anna");

  // A's later edit reaches B.
  a.now = kNow + 100;
  a.ok("person_save", Json{{"id", anna["id"]}, {"name", "Anna Lee"}, {"emails", {"anna@example.org"}}});
  carry(a, b);
  EXPECT_EQ(on_b()->name, "Anna Lee");

  // B's own newer edit stays when A's older copy comes again.
  b.now = kNow + 200;
  b.ok("person_save", Json{{"id", on_b()->id}, {"name", "Anna B"}, {"emails", {"anna@example.org"}}});
  carry(a, b);
  EXPECT_EQ(on_b()->name, "Anna B");
  EXPECT_EQ(on_b()->updated_at, kNow + 200);
  // An equal version with other fields changes nothing here.
  SettingsSet equal = testing::ok(vault::shared_settings(b.store(), *b.secrets)).first;
  equal["person:" + uid] = PersonCopy{uid, "Same Time", {}, {}, "", "", kNow + 200, false}.to_json_text();
  ASSERT_TRUE(vault::apply_shared_settings(b.store(), *b.secrets, equal, kNow + 300));
  EXPECT_EQ(on_b()->name, "Anna B");

  // Values that do not read as a person are ignored, and the next publication drops their rows.
  SettingsSet odd = testing::ok(vault::shared_settings(b.store(), *b.secrets)).first;
  odd["person:junk"] = "not json";
  odd["person:nouid"] = R"({"name":"No uid","updated_at":9})";
  ASSERT_TRUE(vault::apply_shared_settings(b.store(), *b.secrets, odd, kNow + 300));
  EXPECT_EQ(b.people_rows(), 1);
  ASSERT_TRUE(people::people_changed(b.engine->services()));
  EXPECT_FALSE(get_setting(b.store(), "person:junk"));
  EXPECT_FALSE(get_setting(b.store(), "person:nouid"));

  // A's later delete wins on B; then a newer live copy revives the tombstone.
  a.now = kNow + 400;
  a.ok("person_delete", Json{{"id", anna["id"]}});
  carry(a, b);
  EXPECT_TRUE(on_b()->deleted);
  EXPECT_EQ(b.ok("people_list"), Json::array());
  SettingsSet revive = testing::ok(vault::shared_settings(b.store(), *b.secrets)).first;
  revive["person:" + uid] = PersonCopy{uid, "Anna Again", {"anna@example.org"}, {}, "", "", kNow + 500, false}
                                .to_json_text();
  ASSERT_TRUE(vault::apply_shared_settings(b.store(), *b.secrets, revive, kNow + 600));
  EXPECT_FALSE(on_b()->deleted);
  EXPECT_EQ(on_b()->name, "Anna Again");
}

class ResolveNames : public ::testing::Test {
 protected:
  std::vector<people::Resolved> resolve(std::vector<std::string> names) {
    return testing::ok(people::resolve_names(d.store(), names));
  }
  people::Resolved one(const std::string& name) { return resolve({name}).at(0); }
  void written_to(const std::string& address) {
    sql(d.store(), "INSERT INTO contacts (address) VALUES (?1)", address);
  }
  Device d;
};

TEST_F(ResolveNames, SelfWordsAndNothingFound) {
  sql(d.store(), "UPDATE accounts SET prefs_json = ?1",
      R"({"aliases":[{"name":"","address":"Alias@Example.com"}]})");
  const std::vector<std::string> own{"me@example.com", "alias@example.com"};
  const auto got = resolve({"Me", "MY", "i", " me", "Nobody"});
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], (people::Resolved{got[i].name, own, {}, std::nullopt}));
  EXPECT_EQ(got[3], (people::Resolved{" me", {}, {}, std::nullopt})) << "a self word is not trimmed";
  EXPECT_EQ(got[4], (people::Resolved{"Nobody", {}, {}, std::nullopt}));
  EXPECT_TRUE(resolve({}).empty());
}

TEST_F(ResolveNames, SavedPeopleByTheirMail) {
  d.ok("person_save", Json{{"name", "Zoe Adams"}, {"emails", {"za@x.org"}}});
  d.ok("person_save", Json{{"name", "Zoe Baker"}, {"emails", {"zb@x.org", "zb2@x.org"}}});
  EXPECT_EQ(one("zoe"), (people::Resolved{"zoe", {"za@x.org"}, {}, "Zoe Baker"}))
      << "without mail the first in name order wins";
  d.mail_from("zb@x.org", "Zoe", 10);
  d.mail_from("za@x.org", "Zoe", 4);
  EXPECT_EQ(one("Zoe"), (people::Resolved{"Zoe", {"zb@x.org", "zb2@x.org"}, {}, std::nullopt}));
  d.mail_from("za@x.org", "Zoe");
  EXPECT_EQ(one("Zoe"), (people::Resolved{"Zoe", {"zb@x.org", "zb2@x.org"}, {}, "Zoe Adams"}));
  EXPECT_EQ(one("Adams").addresses, std::vector<std::string>{"za@x.org"});
  EXPECT_TRUE(one("zo").addresses.empty()) << "whole words only";
}

TEST_F(ResolveNames, CompanyDomains) {
  d.mail_from("billing@acme.co.uk", "Billing");
  d.mail_from("news@mail.acme.com", "News");
  d.mail_from("sales@acmecorp.com", "Sales");
  auto sorted_domains = [&](const std::string& name) {
    auto r = one(name);
    EXPECT_TRUE(r.addresses.empty()) << name;
    std::sort(r.domains.begin(), r.domains.end());
    return r.domains;
  };
  EXPECT_EQ(sorted_domains("acme"), (std::vector<std::string>{"acme.co.uk", "mail.acme.com"}));
  EXPECT_EQ(sorted_domains("Acme Corp"), std::vector<std::string>{"acmecorp.com"});
  d.ok("person_save", Json{{"name", "Acme Labs"}, {"emails", {"labs@acme.io"}}});
  EXPECT_EQ(one("Acme"), (people::Resolved{"Acme", {"labs@acme.io"}, {}, std::nullopt}))
      << "a saved person wins over domains";
}

TEST_F(ResolveNames, PeopleSeenInMail) {
  d.mail_from("sam1@x.com", "Sam Lee", 8);
  d.mail_from("sam2@y.com", "Sam Lee", 6);
  d.mail_from("sam3@z.com", "sam lee ", 1);
  d.mail_from("park@p.com", "Sam Park", 2);
  written_to("sam2@y.com");
  written_to("sam3@z.com");
  EXPECT_EQ(one("Sam"), (people::Resolved{"Sam", {"sam2@y.com", "sam3@z.com"}, {}, std::nullopt}))
      << "the written-to one first, a same-named one added only when both were written to, and the other "
         "same-named ones never the second candidate; Sam Park has less than half of the first's mail";
  d.mail_from("park@p.com", "Sam Park", 1);
  EXPECT_EQ(one("sam").other, "Sam Park");
  EXPECT_EQ(one("Lee").addresses.front(), "sam2@y.com");
  // Without anyone written to, more mail comes first.
  sql(d.store(), "DELETE FROM contacts");
  EXPECT_EQ(one("sam"), (people::Resolved{"sam", {"sam1@x.com"}, {}, std::nullopt}));
}

}  // namespace
}  // namespace velmio

namespace velmio {
namespace {

std::string card(std::string_view body) {
  std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  out += body;
  out += "END:VCARD\r\n";
  return out;
}

Json counts(int added, int updated, int skipped) {
  return Json{{"added", added}, {"updated", updated}, {"skipped", skipped}};
}

TEST(VcardImport, MergesMatchesAndSkips) {
  Device d;
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", ""}}), counts(0, 0, 0));
  const std::string text = card("UID:u-ann\r\nFN:Ann Lee\r\nEMAIL:ANN@example.com\r\nEMAIL:not an address\r\nTEL: 1 \r\n") +
                           card("TEL:555\r\n") + card("FN:Bob\r\nEMAIL:bob@example.com\r\nORG:Acme\r\n");
  d.now = kNow + 1;
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", text}}), counts(2, 0, 1)) << "the phone-only card is skipped";
  auto ann = store::person_by_uid(d.store(), "u-ann");
  ASSERT_TRUE(ann && *ann);
  EXPECT_EQ(**ann, (Person{(*ann)->id, "u-ann", "Ann Lee", {"ann@example.com"}, {"1"}, "", "", kNow + 1, false}));
  EXPECT_TRUE(published(d, "u-ann")) << "the new people travel";

  const std::int64_t version = sql_value<std::int64_t>(d.store(), "SELECT COUNT(*) FROM settings");
  d.now = kNow + 2;
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", text}}), counts(0, 0, 3)) << "nothing new the second time";
  EXPECT_EQ(published(d, "u-ann")->updated_at, kNow + 1) << "nothing written or published again";
  EXPECT_EQ(sql_value<std::int64_t>(d.store(), "SELECT COUNT(*) FROM settings"), version);

  // Matched by address: adds, replaces only with non-empty values, never takes another's address.
  d.now = kNow + 3;
  EXPECT_EQ(d.ok("people_import_vcard",
                 Json{{"text", card("FN:\r\nEMAIL:bob@example.com\r\nEMAIL:ann@example.com\r\nEMAIL:b2@example.com\r\n"
                                    "NOTE: likes tea \r\n")}}),
            counts(0, 1, 0));
  const Json bob = d.ok("person_get", Json{{"address", "b2@example.com"}})["person"];
  EXPECT_EQ(bob["name"], "Bob");
  EXPECT_EQ(bob["company"], "Acme");
  EXPECT_EQ(bob["notes"], "likes tea");
  EXPECT_EQ(bob["emails"], Json::array({"bob@example.com", "b2@example.com"}));
  EXPECT_EQ(bob["updated_at"], kNow + 3);
  // A new person left with nothing of its own is skipped.
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", card("UID:x\r\nEMAIL:ann@example.com\r\n") +
                                                          card("EMAIL:bob@example.com\r\nUID:u-ann\r\n")}}),
            counts(0, 0, 2))
      << "the second card matches Ann by uid and cannot take Bob's address";
}

TEST(VcardImport, UidsOfNewPeople) {
  Device d;
  const Json gone = d.ok("person_save", Json{{"name", "Gone"}, {"emails", {"gone@example.com"}}});
  d.ok("person_delete", Json{{"id", gone["id"]}});
  const std::string gone_uid = gone["uid"];
  const std::string long_uid(300, 'u');
  const std::string text = card("UID:" + gone_uid + "\r\nEMAIL:new@example.com\r\n") +
                           card("UID:a\\nb\r\nFN:Line\r\n") + card("UID:" + long_uid + "\r\nFN:Long\r\n") +
                           card("UID:  \r\nFN:Blank\r\n") + card("UID:urn:uuid:keep-me\r\nFN:Kept\r\n");
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", text}}), counts(5, 0, 0));
  const std::regex fresh("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  auto saved = store::saved_people(d.store());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 5U);
  for (const Person& p : *saved) {
    if (p.name == "Kept") continue;
    EXPECT_TRUE(std::regex_match(p.uid, fresh)) << p.name << ": " << p.uid;
  }
  auto kept = store::person_by_uid(d.store(), "urn:uuid:keep-me");
  ASSERT_TRUE(kept && *kept) << "the uid byte for byte";
  EXPECT_EQ((*kept)->name, "Kept");
  auto tomb = store::person_by_uid(d.store(), gone_uid);
  ASSERT_TRUE(tomb && *tomb);
  EXPECT_TRUE((*tomb)->deleted) << "the tombstone stays";
  EXPECT_EQ((*tomb)->name, "Gone");
}

// A card read in and written out again keeps what the address book has no field for: its other
// lines, the types of its addresses and numbers, and its UID as it came. Merging a second card
// into the person replaces the other lines only when it has some, and a person imported before
// UIDs were kept whole is still found by the card's "urn:uuid:" form.
TEST(VcardImport, RoundTripKeepsTheRestOfTheCard) {
  Device d;
  const std::string uid = "urn:uuid:0b6e7c2a-5d4f-4e21-9c3b-6a7d8e9f0a1b";
  const std::string text = card("UID:" + uid + "\r\nFN:Ann Lee\r\nTITLE:Engineer\r\nADR;TYPE=WORK:;;1 Quay;Lyon;;;France\r\n"
                                "BDAY:1980-04-01\r\nURL:https://ann.example/\r\nEMAIL;TYPE=HOME:Ann@Home.example\r\n"
                                "TEL;TYPE=CELL:+33 6 00\r\nX-CUSTOM;X-P=1:kept\r\n");
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", text}}), counts(1, 0, 0));
  const std::string out = d.ok("people_export_vcard")["text"];
  for (const std::string& line : {"UID:" + uid + "\r\n", std::string("TITLE:Engineer\r\n"),
                                 std::string("ADR;TYPE=WORK:;;1 Quay;Lyon;;;France\r\n"), std::string("BDAY:1980-04-01\r\n"),
                                 std::string("URL:https://ann.example/\r\n"), std::string("EMAIL;TYPE=HOME:ann@home.example\r\n"),
                                 std::string("TEL;TYPE=CELL:+33 6 00\r\n"), std::string("X-CUSTOM;X-P=1:kept\r\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", out}}), counts(0, 0, 1)) << "its own export changes nothing";

  // A later card with other lines replaces them; one without keeps them.
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", card("UID:" + uid + "\r\nTITLE:Director\r\n")}}), counts(0, 1, 0));
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", card("UID:" + uid + "\r\nFN:Ann Lee\r\n")}}), counts(0, 0, 1));
  const std::string later = d.ok("people_export_vcard")["text"];
  EXPECT_NE(later.find("TITLE:Director\r\n"), std::string::npos);
  EXPECT_EQ(later.find("BDAY"), std::string::npos);
  EXPECT_NE(later.find("EMAIL;TYPE=HOME:ann@home.example\r\n"), std::string::npos) << "the address keeps its type";

  d.ok("person_save", Json{{"name", "Bob"}, {"emails", {"bob@example.com"}}});
  const std::string bob_uid = store::person_with_address(d.store(), "bob@example.com").value()->uid;
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", card("UID:urn:uuid:" + bob_uid + "\r\nTEL:777\r\n")}}),
            counts(0, 1, 0));
  EXPECT_EQ(store::person_with_address(d.store(), "bob@example.com").value()->phones, std::vector<std::string>{"777"});
}

TEST(VcardExport, TextAndFile) {
  const auto downloads = std::filesystem::temp_directory_path() / ("velmio-vcard-" + std::to_string(::getpid()));
  std::filesystem::remove_all(downloads);
  Device d(Host{.downloads_dir = downloads});
  d.ok("person_save", Json{{"name", "Zed"}, {"emails", {"zed@example.com"}}});
  d.ok("person_save", Json{{"emails", {"amy@example.com"}}, {"phones", {"1"}}});
  const std::string text = d.ok("people_export_vcard")["text"];
  const auto cards = people::parse_vcards(text);
  ASSERT_EQ(cards.size(), 2U);
  EXPECT_EQ(cards[0].name, "amy@example.com") << "name order: the nameless person first";
  EXPECT_EQ(cards[1].name, "Zed");

  const Json first = d.ok("people_export_file");
  EXPECT_EQ(first["name"], "Velmio contacts.vcf");
  EXPECT_EQ(first.size(), 2U) << "only path and name";
  const Json second = d.ok("people_export_file");
  EXPECT_NE(second["name"], first["name"]);
  std::ifstream in(std::filesystem::path(first["path"].get<std::string>()), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), text);
  EXPECT_EQ(std::filesystem::path(first["path"].get<std::string>()).parent_path(), downloads);
  std::filesystem::remove_all(downloads);
}

// python3-vobject, the vCard library of a CardDAV server, as an independent reader and writer:
// core/tests/peers/vcard_peer.py run with `args`; true when it ended well.
extern "C" char** environ;
bool run_vcard_peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", VELMIO_SOURCE_DIR "/core/tests/peers/vcard_peer.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct PeerFolder {
  PeerFolder() { std::filesystem::create_directories(path); }
  ~PeerFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("velmio-vcard-peer-" + std::to_string(::getpid()));
};

TEST(VcardPeer, ReadsEveryCardOfAnExport) {
  Device d;
  PeerFolder folder;
  std::vector<Json> people;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    Json person{{"name", "Person " + n + (i % 3 == 0 ? " Ünïcödé-Ñame, Jr; the \\ " + std::string(40, 'x') : "")},
                {"emails", {"p" + n + "@example.com", "p" + n + "@home.example"}},
                {"phones", {"+1 555 " + n}},
                {"company", i % 2 == 0 ? "Acme; Labs, Inc" : ""},
                {"notes", i % 4 == 0 ? "Line one\nline two; with, marks \u00e9" + std::string(90, 'n') : ""}};
    if (i == 7) person["name"] = "";
    people.push_back(d.ok("person_save", person));
  }
  std::ofstream(folder.path / "export.vcf", std::ios::binary) << d.ok("people_export_vcard")["text"].get<std::string>();
  ASSERT_TRUE(run_vcard_peer({"read", (folder.path / "export.vcf").string(), (folder.path / "read.json").string()}));
  const Json read = Json::parse(file_text(folder.path / "read.json"));
  ASSERT_EQ(read.size(), 200U);

  std::map<std::string, Json> by_uid;
  for (const Json& card : read) by_uid[card["uid"]] = card;
  for (const Json& person : people) {
    SCOPED_TRACE(person.dump());
    const auto found = by_uid.find(person["uid"]);
    ASSERT_NE(found, by_uid.end());
    const Json& card = found->second;
    EXPECT_EQ(card["version"], "3.0");
    const std::string name = person["name"];
    EXPECT_EQ(card["fn"], name.empty() ? person["emails"][0] : person["name"]);
    if (!name.empty()) {
      EXPECT_EQ(card["family"], name.substr(name.rfind(' ') + 1));
    }
    EXPECT_EQ(card["emails"], person["emails"]);
    EXPECT_EQ(card["email_types"], Json::array({Json::array({"INTERNET", "PREF"}), Json::array({"INTERNET"})}));
    EXPECT_EQ(card["tels"], person["phones"]);
    EXPECT_EQ(card["org"], person["company"]);
    EXPECT_EQ(card["note"], person["notes"]);
  }
}

TEST(VcardPeer, ImportsCardsItWrote) {
  Device d;
  PeerFolder folder;
  ASSERT_TRUE(run_vcard_peer({"write", (folder.path / "peer.vcf").string()}));
  EXPECT_EQ(d.ok("people_import_vcard", Json{{"text", file_text(folder.path / "peer.vcf")}}), counts(3, 0, 0));

  const Json grace = d.ok("person_get", Json{{"address", "grace@example.com"}})["person"];
  EXPECT_EQ(grace["uid"], "peer-grace");
  EXPECT_EQ(grace["name"], "Grace Hopper");
  EXPECT_EQ(grace["emails"], Json::array({"grace@example.com"})) << "the grouped EMAIL with TYPE parameters";
  EXPECT_EQ(grace["phones"], Json::array({"+1 555 0100"}));
  EXPECT_EQ(grace["company"], "Navy; Research") << "the organisation without its unit";

  const Json zoe = d.ok("person_get", Json{{"address", "zoe@example.com"}})["person"];
  EXPECT_EQ(zoe["name"], "Zoë Åkesson-Ångström");
  std::string note;
  for (int i = 0; i < 6; ++i) note += "Ünïcödé, all the way; ";
  EXPECT_EQ(zoe["notes"], note + "\nsecond line \\ end") << "the folded note";

  const Json olle = d.ok("person_get", Json{{"address", "olle@example.com"}})["person"];
  EXPECT_EQ(olle["notes"], "Café au lait, = noch en gång") << "quoted-printable, soft break joined, lone = kept";
}

}  // namespace
}  // namespace velmio

namespace velmio {
namespace {

TEST(MailWith, ConversationsWithAPerson) {
  Device d;
  const std::int64_t other = testing::add_account(d.store(), "me2@example.net");
  const std::int64_t other_sent = add_folder(d.store(), other, "Sent", "sent");
  const std::int64_t junk = add_folder(d.store(), d.account, "Junk", "junk");
  auto mail = [&](std::int64_t folder, std::string thread, std::string from, std::int64_t date, bool screened = false) {
    add_message(d.store(), MessageRow{.folder_id = folder, .uid = ++d.uid, .thread_id = std::move(thread),
                                      .from_addr = std::move(from), .date = date, .screened = screened});
    return d.uid;
  };
  mail(d.inbox, "from-ann", "Ann@Example.com", kNow - 50);
  mail(d.inbox, "held", "ann@example.com", kNow - 40, true);
  mail(junk, "junk", "ann@example.com", kNow - 30);
  mail(d.inbox, "someone", "bob@example.com", kNow - 20);
  const auto to_ann = mail(d.sent, "wrote-to", "me@example.com", kNow - 60);
  sql(d.store(), "UPDATE messages SET to_json = '[{\"name\":\"A\",\"address\":\"ANN@example.com\"}]' WHERE uid = ?1",
      static_cast<std::int64_t>(to_ann));
  const auto cc_ann = mail(other_sent, "cc-other", "me2@example.net", kNow - 10);
  sql(d.store(), "UPDATE messages SET cc_json = '[{\"address\":\"ann@example.com\"}]' WHERE uid = ?1",
      static_cast<std::int64_t>(cc_ann));

  auto threads = [&](Json args) {
    std::vector<std::string> out;
    for (const Json& t : d.ok("mail_with", std::move(args))) out.push_back(t["thread_id"]);
    return out;
  };
  EXPECT_EQ(threads(Json{{"addresses", {"ann@example.com"}}}),
            (std::vector<std::string>{"cc-other", "from-ann", "wrote-to"}))
      << "newest first, across accounts, never held or junk mail";
  EXPECT_EQ(threads(Json{{"account_id", d.account}, {"addresses", {"ANN@example.com", "bob@example.com"}}}),
            (std::vector<std::string>{"someone", "from-ann", "wrote-to"}));
  EXPECT_EQ(threads(Json{{"addresses", Json::array()}}), std::vector<std::string>{});
  EXPECT_NE(d.refusal("mail_with", Json::object()), "accepted");
}

}  // namespace
}  // namespace velmio
