// Teams and membership between teammates: engines, each on its own encrypted store on disk with
// its own secret store, signed in as different people to one fake account server on loopback
// (its team API plays the server teammates share). Also the team replies as read from the wire,
// the request paths and the team selector.
#include "team/membership.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud.h"
#include "crypto/crypto.h"
#include "engine/engine.h"
#include "identity/account_server.h"
#include "secrets/secrets.h"
#include "services/args.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/team.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "team/keys.h"
#include "team/server.h"
#include "team/teammates.h"

namespace velmio {
namespace {

using testing::CloudReply;
using testing::expect_cloud;
using testing::FakeAccountServer;
using testing::ok;
using testing::Person;

// The computer's own refusal, used both for a code of the wrong length and for a sealed key that
// the code does not open. Codes the server turns down keep the server's error code instead.
const std::string kWrongInvite = "That invite code isn't right, or it has already been used or run out.";

// The people are created inside each test body and not as fields, so their engines are gone before
// the server is destroyed.
class Teams : public ::testing::Test {
 protected:
  void TearDown() override { testing::expect_clean_wire(fake); }

  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // Turns the log into lines such as "PUT /team/members/502 team 1", with the team taken from
    // the x-team-id header, or just "GET /teams" where no such header was sent. The prefix
    // "/vault" skips the personal vault but still lets "/team/vault" through.
    for (const auto& r : fake.requests()) {
      // The personal vault's sync after a change is not what these tests look at.
      if (r.path.rfind("/vault", 0) == 0 || r.path.rfind("/devices", 0) == 0) continue;
      out.push_back(r.method + " " + r.path + (r.headers.count("x-team-id") ? " team " + r.headers.at("x-team-id") : ""));
    }
    return out;
  }
  std::int64_t create(Person& owner, const std::string& name = "Support") { return testing::create_team(owner, name); }
  std::string invite(Person& p, std::int64_t team, const std::string& role = "member") {
    return testing::invite_code(p, team, role);
  }

  FakeAccountServer fake;
};

// ---------------------------------------------------------------- the replies

TEST(TeamReplies, ReadStrictlyInObjectAndArrayForm) {
  // The pointer only carries the record type into the lambda; it is null and is not followed. The
  // text must at least parse, so where a test expects nothing back, it is the decoding into the
  // record that refused it and not broken JSON.
  const auto read = [](auto* record, const std::string& text) {
    using T = std::remove_pointer_t<decltype(record)>;
    auto doc = rd::parse_strict(text);
    EXPECT_TRUE(doc) << text;
    return doc ? cloud::decode<T>(*doc) : std::nullopt;
  };
  // The fields a conversation must have. The tests put one more field in front of them, so a
  // refusal can be put down to that field.
  const std::string thread = R"("thread_key":"k","assignee":null,"status":"open","status_at":5,"sent_count":0,"last_sent_at":0,"seq":3)";
  const std::string page_head = R"("team_id":7,"seq":9,"more":false,"revision":2,"members_version":1,"vault_version":0,"comments":[],"templates":[])";

  auto no_claim = read(static_cast<team::ChangedThread*>(nullptr), "{" + thread + "}");
  ASSERT_TRUE(no_claim);
  // A missing sending_until reads as 0, but the next line shows that null is refused. Absent and
  // null are different things for this field.
  EXPECT_EQ(no_claim->sending_until, 0);
  EXPECT_FALSE(no_claim->assignee);
  EXPECT_FALSE(read(static_cast<team::ChangedThread*>(nullptr), R"({"sending_until":null,)" + thread + "}"));
  // 5.0 and 1e3 are whole numbers in value but are not written as integers, so they are refused.
  // The value after them is one more than a signed 64-bit integer can hold.
  EXPECT_FALSE(read(static_cast<team::ChangedThread*>(nullptr), R"({"sending_until":5.0,)" + thread + "}"));
  EXPECT_FALSE(read(static_cast<team::ChangedThread*>(nullptr), R"({"sending_until":1e3,)" + thread + "}"));
  EXPECT_FALSE(read(static_cast<team::ChangedThread*>(nullptr), R"({"sending_until":9223372036854775808,)" + thread + "}"));
  EXPECT_FALSE(read(static_cast<team::ChangedThread*>(nullptr), R"({"seq":4,)" + thread + "}"));  // seq twice

  // An unknown field in a conversation is skipped, so the server can add fields without breaking
  // older programs. The presence row arrives as an array: thread, person, kind.
  const auto page = read(static_cast<team::Changes*>(nullptr), "{" + page_head + R"(,"threads":[{)" + thread +
                                                                  R"(,"extra":1}],"presence":[["k",5,"reading"]]})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->threads.size(), 1u);
  EXPECT_EQ(page->presence.at(0).kind, "reading");
  // An empty presence list has to be sent as such. Leaving it out makes the whole page unreadable,
  // because it could not be told apart from a reply that was cut short.
  EXPECT_FALSE(read(static_cast<team::Changes*>(nullptr), "{" + page_head + R"(,"threads":[]})"));  // no presence

  // A null body marks a deleted note and reads well. Leaving the body and the author out
  // altogether does not.
  auto deleted = read(static_cast<team::ChangedComment*>(nullptr),
                      R"({"id":"c","thread_key":"k","author":4,"blob":null,"created_at":1,"seq":2})");
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->blob);
  EXPECT_FALSE(read(static_cast<team::ChangedComment*>(nullptr), R"({"id":"c","thread_key":"k","created_at":1,"seq":2})"));

  // A seven-element array in field order reads like the object.
  const auto as_array = read(static_cast<team::TeamsReply*>(nullptr),
                             R"({"teams":[[7,"sealed","admin",12,3,0,[[12,"a@example.org","admin"]]]]})");
  // The object form lists its fields in reverse on purpose: names decide there, while the array
  // form goes by position alone.
  const auto as_object = read(static_cast<team::TeamsReply*>(nullptr),
                              R"({"teams":[{"members":[{"role":"admin","email":"a@example.org","user_id":12}],
                                 "vault_version":0,"members_version":3,"me":12,"role":"admin","name_sealed":"sealed","id":7}]})");
  ASSERT_TRUE(as_array);
  ASSERT_TRUE(as_object);
  EXPECT_EQ(as_array->teams.at(0).members.at(0).email, "a@example.org");
  EXPECT_EQ(as_array->teams.at(0).me, as_object->teams.at(0).me);
  EXPECT_EQ(as_array->teams.at(0).members_version, 3);
  // The array stops after six of its seven elements. With only positions to go by, a short row is
  // refused and the missing member list is not assumed to be empty.
  EXPECT_FALSE(read(static_cast<team::TeamsReply*>(nullptr), R"({"teams":[[7,"sealed","admin",12,3,0]]})"));
}

TEST(TeamPaths, EveryByteOutsideTheUnreservedSetIsEncoded) {
  // Dots are normally left alone, but a segment that is only "." or ".." would be resolved away as
  // a path step, so those two are encoded. In "../devices/5" the encoded slashes already make it
  // one ordinary segment, and its dots stay. Text is encoded byte by byte, so a two-byte letter
  // gives two escapes, and a zero byte does not end it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"../devices/5", "..%2Fdevices%2F5"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b?c#d&e=f%", "a%20b%3Fc%23d%26e%3Df%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("x\0y", 3), "x%00y"},
  };
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(team::path_segment(raw), encoded) << raw;
  EXPECT_EQ(team::id_path("/team/members/", -12), "/team/members/-12");
}

TEST(TeamSelector, OnlyAnInt64IntegerNamesATeam) {
  // The largest 64-bit value is accepted and the next one up is not. Text, 5.0, null and true are
  // not converted, and an array does not name a team by position. Commands given no team in this
  // way fall back to the first one, as the status and removal tests show.
  const std::vector<std::pair<Json, std::optional<std::int64_t>>> cases = {
      {Json{{"team_id", 5}}, 5},
      {Json{{"team_id", -5}}, -5},
      {Json::parse(R"({"team_id":9223372036854775807})"), INT64_MAX},
      {Json::parse(R"({"team_id":9223372036854775808})"), std::nullopt},
      {Json{{"team_id", "5"}}, std::nullopt},
      {Json{{"team_id", 5.0}}, std::nullopt},
      {Json{{"team_id", nullptr}}, std::nullopt},
      {Json{{"team_id", true}}, std::nullopt},
      {Json::array({5}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(asked_team(args).team_id, want) << args.dump();
}

TEST(TeamDone, OnlyADoneRowAtOrAfterTheTime) {
  store::TeamThreadRow row;
  row.status = "done";
  row.status_at = 100;
  // The time itself counts: done at 100 covers 100 but not 101, so anything later than the mark is
  // no longer covered by it.
  EXPECT_TRUE(team::is_done(row, 100));
  EXPECT_FALSE(team::is_done(row, 101));
  EXPECT_FALSE(team::is_done(std::nullopt, 0));
  // The status is compared exactly, so a different capital letter is not "done", whatever the
  // time.
  row.status = "Done";
  EXPECT_FALSE(team::is_done(row, 0));
}

// ---------------------------------------------------------------- the sender

TEST_F(Teams, ServerAnswersBecomeTheRightErrors) {
  Person a(fake, "ann@example.org");
  struct Case {
    CloudReply reply;
    std::string code;
    std::string message;
  };
  const std::string offline = cloud::unreachable().message();
  const std::string server_default = "The account server reported a problem.";
  // Replies that are not JSON, or that lack required fields, read as being offline, whatever their
  // status number. JSON errors keep the server's own message, with a default where there is none.
  // The code is used only if it is text, so 7 becomes "server".
  const std::vector<Case> cases = {
      {CloudReply::html(502), "offline", offline},
      {CloudReply::text(200, "not json"), "offline", offline},
      {CloudReply::json(500, {{"message", "Down for upkeep."}}), "server", "Down for upkeep."},
      {CloudReply::json(500, Json::object()), "server", server_default},
      {CloudReply::json(409, {{"code", 7}, {"message", "Odd."}}), "server", "Odd."},
      {CloudReply::json(403, {{"code", "not_allowed"}, {"message", "No."}}), "not_allowed", "No."},
      {CloudReply::json(200, {{"teams", {{{"id", 1}}}}}), "offline", offline},  // a team without its fields
  };
  for (const Case& c : cases) {
    // One scripted reply for one request, so each case meets its own answer and leaves nothing
    // over for the next.
    fake.script("GET", "/teams", {c.reply});
    expect_cloud(a.call("team_refresh"), c.code, c.message);
  }
  // None of the failed refreshes left a team behind in the store.
  EXPECT_EQ(a.done("teams_status"), (Json{{"teams", Json::array()}}));
}

TEST_F(Teams, SignedOutSendsNothing) {
  Person a(fake, "ann@example.org");
  // Removing the stored session signs the person out on this computer only; the server is not
  // told.
  a.secrets->items.erase("session");
  fake.clear_log();
  // Each command notices the missing session before it builds a request, which is why the log is
  // still empty at the end.
  for (const char* name : {"team_refresh", "teams_refresh"}) expect_cloud(a.call(name), "signed_out", "You are signed out.");
  expect_cloud(a.call("team_create", {{"name", "Acme"}}), "signed_out", "You are signed out.");
  expect_cloud(a.call("team_leave", {{"team_id", 3}}), "signed_out", "You are signed out.");
  EXPECT_TRUE(fake.requests().empty());
}

// ---------------------------------------------------------------- creating

TEST_F(Teams, CreateTrimsAndBoundsTheName) {
  Person a(fake, "ann@example.org");
  fake.clear_log();
  const std::string e_acute = "\xC3\xA9";
  std::string eighty;
  // Eighty letters of two bytes each make 160 bytes. This name is accepted at the end of the test
  // and one letter more is refused, so the limit counts characters and not bytes.
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  // An empty name, one made only of blanks, including the wide ideographic space, and one of 81
  // characters. All three are refused with the same message before anything is sent.
  for (const std::string& bad : {std::string(""), std::string(" \t\xE3\x80\x80 "), eighty + e_acute}) {
    auto r = a.call("team_create", {{"name", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), "Give your team a short name.");
  }
  EXPECT_TRUE(sent().empty());

  // The name ends in an em space, so trimming has to know Unicode blanks and not just the ASCII
  // ones.
  const Json acme = a.done("team_create", {{"name", "  Acme\xE2\x80\x83 "}});
  const std::int64_t team = acme.at("team_id").get<std::int64_t>();
  EXPECT_EQ(acme.at("status"), "ready");
  EXPECT_EQ(acme.at("name"), "Acme");
  EXPECT_EQ(acme.at("role"), "owner");
  EXPECT_EQ(acme.at("me"), fake.user_id("ann@example.org"));
  EXPECT_EQ(acme.at("members"), (Json::array({{{"user_id", fake.user_id("ann@example.org")}, {"email", "ann@example.org"}, {"role", "owner"}}})));
  // The server holds the name only sealed under the key this computer made.
  ASSERT_EQ(a.keys().size(), 1u);
  EXPECT_EQ(ok(crypto::vault_open(a.keys()[0].key.reveal(), fake.team(team)->name_sealed)), "Acme");
  EXPECT_EQ(fake.team(team)->name_sealed.find("Acme"), std::string::npos);
  // The team is created first and the list is then fetched, which is where the role and members in
  // the result come from. Neither request names a team in its header.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /team", "GET /teams"}));
  const std::string body = fake.requests().front().body;
  EXPECT_EQ(body.rfind(R"({"multi":true,"name_sealed":")", 0), 0u) << body;

  EXPECT_EQ(a.done("team_create", {{"name", eighty}}).at("name"), eighty);
}

TEST_F(Teams, CreateWithoutAnIntegerTeamIdIsAnUnexpectedReply) {
  Person a(fake, "ann@example.org");
  // The id as text, as a fraction, missing, and inside an array. None of them is converted.
  for (const Json& reply : {Json{{"team_id", "7"}}, Json{{"team_id", 7.5}}, Json::object(), Json::array({7})}) {
    fake.script("POST", "/team", {CloudReply::json(200, reply)});
    auto r = a.call("team_create", {{"name", "Acme"}});
    ASSERT_FALSE(r) << reply.dump();
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(r.error().text(), "unexpected reply");
  }
  // The key is kept only under a team id the server has confirmed. After these replies there is
  // none, so no key without a team is left behind.
  EXPECT_TRUE(a.keys().empty());
}

// ---------------------------------------------------------------- joining

TEST_F(Teams, JoinReadsTheCodeLooselyAndRefusesWhatDoesNotFit) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = create(a);

  // Lower case with spaces for dashes works.
  std::string code = invite(a, team);
  // The length includes the dashes, which the next lines replace with spaces to show that the
  // separators do not matter.
  ASSERT_EQ(code.size(), 39u);
  std::string typed;
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, and plain char may be signed.
  for (char c : code) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Json joined = b.done("team_join", {{"code", typed}});
  EXPECT_EQ(joined.at("team_id"), team);
  EXPECT_EQ(joined.at("status"), "ready");
  EXPECT_EQ(joined.at("name"), "Support");
  EXPECT_EQ(joined.at("role"), "member");
  // Both computers end up with the same team key, although it crossed the server only in sealed
  // form.
  EXPECT_EQ(b.keys().at(0).key, a.keys().at(0).key);
  // The server never held the code: only the hash of its proof and the key sealed under it.
  const auto parts = ok(crypto::recovery_parts(code));
  EXPECT_EQ(fake.invites().at(0).code_hash, crypto::proof_hash(parts.proof));
  EXPECT_EQ(fake.invites().at(0).sealed_key.find(a.keys().at(0).key.reveal()), std::string::npos);

  // The same code again, one that ran out, and one the server never made: the server's words.
  Person c(fake, "cat@example.org");
  // Cat tries each code and gets the server's own error code back unchanged, so she can tell a
  // used invite from one that ran out or is unknown.
  const auto refused = [&](const std::string& typed_code, const std::string& code_word) {
    auto r = c.call("team_join", {{"code", typed_code}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), code_word);
  };
  refused(code, "invite_used");
  // A negative lifetime makes the next invite run out before it is made, so the test does not have
  // to wait.
  fake.set_invite_lifetime(-1);
  refused(invite(a, team), "invite_expired");
  refused(crypto::new_recovery_key(), "invite_unknown");

  // A code of the wrong length is refused here, before any request.
  fake.clear_log();
  // Cutting the code to its first 31 characters makes it too short to be one, and no request is
  // made for it.
  expect_cloud(c.call("team_join", {{"code", code.substr(0, 31)}}), "wrong_invite", kWrongInvite);
  EXPECT_TRUE(fake.requests().empty());

  // A sealed key that does not open under the code.
  fake.script("POST", "/team/join", {CloudReply::json(200, {{"team_id", team}, {"sealed_key", "bm90IGEga2V5"}})});
  // The code itself has to be well formed here, or the join would be refused before it reached the
  // scripted reply. The failure comes from the sealed key, which this code does not open.
  expect_cloud(c.call("team_join", {{"code", crypto::new_recovery_key()}}), "wrong_invite", kWrongInvite);
  // A reply with no sealed key at all is a fault in the reply and not in the code, so it must not
  // tell the person that their invite is wrong.
  fake.script("POST", "/team/join", {CloudReply::json(200, {{"team_id", team}})});
  auto no_key = c.call("team_join", {{"code", crypto::new_recovery_key()}});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().text(), "unexpected reply");
  // After all these refusals Cat holds no key and no team, so a failed join leaves nothing half
  // done.
  EXPECT_TRUE(c.keys().empty());
  EXPECT_EQ(c.done("team_status"), (Json{{"status", "none"}}));
}

// ---------------------------------------------------------------- between teammates

TEST_F(Teams, RolesRemovalLeavingAndDeletingReachEveryTeammate) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = create(a);
  const std::int64_t bob = fake.user_id("bob@example.org");

  // Makes a new invite for every join, since a code works once, and gives Bob a shared inbox of
  // the team. Its id lets the caller check that the inbox disappears along with the team.
  const auto join = [&] {
    b.done("team_join", {{"code", invite(a, team)}});
    return b.shared_inbox("help@example.org", team);
  };
  // Checks that Bob's next refresh clears everything the team left with him: key, shared inbox and
  // stored team. The time is read before the refresh, so the recorded time of leaving can be no
  // earlier than it.
  const auto gone_from_b = [&](std::int64_t inbox) {
    const std::int64_t before = b.s().unix_now();
    EXPECT_EQ(b.done("team_refresh"), (Json{{"status", "none"}}));
    EXPECT_TRUE(b.keys().empty());
    EXPECT_FALSE(b.has_account(inbox));
    EXPECT_FALSE(ok(store::team_info(b.store(), team)));
    EXPECT_GE(ok(team::teams_left(b.store())).at(team), before);
  };

  std::int64_t inbox = join();
  fake.clear_log();
  const Json promoted = a.done("team_set_role", {{"team_id", team}, {"id", bob}, {"role", "admin"}});
  // Ann created the team and is listed first, so Bob is the second member.
  EXPECT_EQ(promoted.at("members").at(1), (Json{{"user_id", bob}, {"email", "bob@example.org"}, {"role", "admin"}}));
  EXPECT_EQ(fake.requests().at(0).body, R"({"role":"admin"})");
  EXPECT_EQ(b.done("team_refresh").at("role"), "admin");

  const Json removed = a.done("team_remove_member", {{"id", bob}});  // the first team, unnamed
  EXPECT_EQ(removed.at("members").size(), 1u);
  // In order: Ann's role change, her refresh after it, Bob's refresh, Ann's removal of Bob, and
  // her refresh after that. Changes carry the team in the header, while the list of teams is
  // fetched without it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"PUT /team/members/" + std::to_string(bob) + " team " + std::to_string(team),
                                              "GET /teams", "GET /teams",
                                              "DELETE /team/members/" + std::to_string(bob) + " team " + std::to_string(team),
                                              "GET /teams"}));
  gone_from_b(inbox);

  inbox = join();
  // Someone who leaves is cleared at once by the command itself. After a removal or a deletion,
  // the others find out only at their next refresh.
  EXPECT_EQ(b.done("team_leave"), (Json{{"status", "none"}}));
  EXPECT_TRUE(b.keys().empty());
  EXPECT_FALSE(b.has_account(inbox));
  EXPECT_EQ(a.done("team_refresh").at("members").size(), 1u);

  inbox = join();
  EXPECT_EQ(b.done("team_refresh").at("members").size(), 2u);
  EXPECT_EQ(a.done("team_delete", {{"team_id", team}}), (Json{{"status", "none"}}));
  // The team is gone from the server as well, so Bob's refresh no longer lists it and clears him
  // just as a removal does.
  EXPECT_FALSE(fake.team(team));
  gone_from_b(inbox);
}

TEST_F(Teams, InvitesAreListedAndWithdrawn) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  // No key for the team here: nothing is sent.
  fake.clear_log();
  // Making an invite means sealing the team key under the code, so without a key here the command
  // stops before any request, whether or not a team is named.
  expect_cloud(b.call("team_invite", {{"team_id", 5}, {"role", "member"}}), "no_team", "You're not in a team on this device.");
  expect_cloud(b.call("team_invites"), "no_team", "You're not in a team on this device.");
  EXPECT_TRUE(fake.requests().empty());

  const std::int64_t team = create(a);
  const Json made = a.done("team_invite", {{"role", "admin"}});
  EXPECT_EQ(made.at("id"), fake.invites().at(0).id);
  EXPECT_EQ(made.at("expires_at"), fake.invites().at(0).expires_at);
  // The request carries a hash and the sealed key, but the code itself does not appear in it. The
  // person who made the invite is the only one who is given it.
  const std::string invite_body = fake.requests().back().body;
  EXPECT_EQ(invite_body.find(made.at("code").get<std::string>()), std::string::npos);
  EXPECT_EQ(invite_body.rfind(R"({"code_hash":")", 0), 0u);
  EXPECT_NE(invite_body.find(R"(","role":"admin","sealed_key":")"), std::string::npos);
  // The code is kept nowhere on this computer.
  for (const auto& [name, value] : a.secrets->items) EXPECT_EQ(value.find(made.at("code").get<std::string>()), std::string::npos);

  const Json listed = a.done("team_invites", {{"team_id", team}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).at("role"), "admin");
  a.done("team_cancel_invite", {{"id", made.at("id")}});
  EXPECT_EQ(a.done("team_invites"), Json::array());
  // A reply without the members copied is passed on as null.
  fake.script("POST", "/team/invites", {CloudReply::json(200, Json::object())});
  const Json bare = a.done("team_invite", {{"role", "member"}});
  EXPECT_TRUE(bare.at("id").is_null());
  EXPECT_TRUE(bare.at("expires_at").is_null());
  fake.script("GET", "/team/invites", {CloudReply::json(200, Json::object())});
  EXPECT_TRUE(a.done("team_invites").is_null());
}

TEST_F(Teams, StatusOfTeamsStoredHereWithOrWithoutTheirKey) {
  Person a(fake, "ann@example.org");
  EXPECT_EQ(a.done("team_status"), (Json{{"status", "none"}}));
  const std::int64_t first = create(a, "First");
  const std::int64_t second = create(a, "Second");
  // A name sealed under another key stores as empty text.
  fake.set_team_name_sealed(second, ok(crypto::vault_seal(crypto::random_hex(32), "Other")));
  ASSERT_TRUE(team::remove_team_key(a.s(), first));
  a.done("team_refresh");

  const Json waiting = a.done("team_status", {{"team_id", "2"}});  // a string names no team
  EXPECT_EQ(waiting.at("team_id"), first);
  // The server still lists Ann as a member, so the team stays, with its role but without a name,
  // until its key is here.
  EXPECT_EQ(waiting.at("status"), "waiting_for_key");
  EXPECT_EQ(waiting.at("name"), "");  // no key, so the name cannot be opened
  EXPECT_EQ(waiting.at("role"), "owner");
  const Json ready = a.done("team_status", {{"team_id", second}});
  // The status depends on holding the key and not on whether the name could be read.
  EXPECT_EQ(ready.at("status"), "ready");
  EXPECT_EQ(ready.at("name"), "");
  // A well-formed id of an unknown team gives no team at all. Only a selector that names nothing
  // falls back to the first one.
  EXPECT_EQ(a.done("team_status", {{"team_id", 999}}), (Json{{"status", "none"}}));
  const Json all = a.done("teams_refresh");
  ASSERT_EQ(all.at("teams").size(), 2u);
  EXPECT_EQ(all.at("teams").at(0).at("team_id"), first);
  EXPECT_EQ(all.at("teams").at(1).at("team_id"), second);
}

// ---------------------------------------------------------------- the shared work on the wire

TEST_F(Teams, SharedWorkRequestsAndTheChangeFeedOnTheWire) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  Person c(fake, "cat@example.org");
  const std::int64_t team = create(a);
  b.done("team_join", {{"code", invite(a, team)}});
  const std::string thread = std::string(64, 'a');
  // A null body becomes a null pointer, so a GET or DELETE goes out with no body and not with the
  // text "null".
  const auto send = [team](Person& p, const std::string& method, const std::string& path, const Json& body) {
    return identity::cloud_send_for_team<Json>(p.s(), method, path, team, body.is_null() ? nullptr : &body);
  };
  const auto on = [&](const std::string& what) { return "/team/threads/" + team::path_segment(thread) + "/" + what; };
  // Reduces a result to "ok" or its error code, so the exchange below reads as a table of who was
  // let through and why not.
  const auto refused = [](const Result<Json>& r) { return r ? std::string("ok") : r.error().code(); };

  EXPECT_EQ(refused(send(a, "POST", on("assign"), {{"assignee", 501}, {"expected", nullptr}})), "ok");
  // Bob still believes that nobody has the conversation, but Ann has just assigned it to 501. His
  // expectation no longer holds, so his change is refused and does not overwrite hers.
  EXPECT_EQ(refused(send(b, "POST", on("assign"), {{"assignee", nullptr}, {"expected", nullptr}})), "team_stale");
  // Ann claims the right to reply, so Bob's claim is refused while hers lasts. Once she reports
  // the reply as sent, the count is 1, and Bob's next claim is refused for another reason: he has
  // seen 0 replies.
  EXPECT_EQ(refused(send(a, "POST", on("sending"), {{"force", false}, {"seen_count", 0}})), "ok");
  EXPECT_EQ(refused(send(b, "POST", on("sending"), {{"force", false}, {"seen_count", 0}})), "teammate_sending");
  EXPECT_EQ(refused(send(a, "POST", on("sent"), {{"sent", true}})), "ok");
  EXPECT_EQ(refused(send(b, "POST", on("sending"), {{"force", false}, {"seen_count", 0}})), "teammate_replied");
  EXPECT_EQ(refused(send(b, "POST", on("presence"), {{"kind", "reading"}})), "ok");
  EXPECT_EQ(refused(send(a, "PUT", "/team/vault", {{"blob", "sealed"}, {"expected_version", 0}})), "ok");
  // Both writes name version 0. Ann's was first and made it version 1, so Bob's is refused. The
  // template requests below follow the same rule.
  EXPECT_EQ(refused(send(b, "PUT", "/team/vault", {{"blob", "sealed"}, {"expected_version", 0}})), "vault_changed");
  EXPECT_EQ(refused(send(a, "PUT", "/team/templates/t1", {{"blob", "sealed"}, {"expected_version", 0}})), "ok");
  EXPECT_EQ(refused(send(b, "PUT", "/team/templates/t1", {{"blob", nullptr}, {"expected_version", 0}})), "team_stale");
  // A text id with a "/" stays one segment: it names the comment, not another endpoint.
  EXPECT_EQ(refused(send(a, "POST", on("comments"), {{"blob", "sealed"}, {"id", "x/../y"}})), "ok");
  EXPECT_EQ(refused(send(a, "DELETE", "/team/comments/" + team::path_segment("x/../y"), nullptr)), "ok");
  // Cat has an account but never joined, and is refused by name. This is the answer a removed
  // member's poll meets as well.
  EXPECT_EQ(refused(send(c, "GET", "/team/changes?after=0&revision=0&wait=false", nullptr)), "not_in_team");

  const auto page = [&](bool wait, std::int64_t after, std::int64_t revision) {
    return identity::cloud_send_for_team<team::Changes>(
        a.s(), "GET", "/team/changes?after=" + std::to_string(after) + "&revision=" + std::to_string(revision) +
                          "&wait=" + (wait ? "true" : "false"),
        team, nullptr);
  };
  // Asking from 0 returns the present state of everything and not its history: one row for the
  // conversation, although it was changed several times.
  const team::Changes all = ok(page(false, 0, 0));
  EXPECT_EQ(all.team_id, team);
  ASSERT_EQ(all.threads.size(), 1u);
  EXPECT_EQ(all.threads[0].sent_count, 1);
  EXPECT_EQ(all.threads[0].assignee, 501);
  // The claim ended when the reply was reported as sent, so nobody is shown as sending.
  EXPECT_FALSE(all.threads[0].sending_by);
  ASSERT_EQ(all.comments.size(), 1u);
  EXPECT_EQ(all.comments[0].id, "x/../y");
  EXPECT_FALSE(all.comments[0].blob);  // deleted
  EXPECT_EQ(all.templates.at(0).version, 1);
  EXPECT_EQ(all.presence.at(0).kind, "reading");
  EXPECT_EQ(all.vault_version, 1);

  fake.set_team_records_as_arrays(true);
  // The same page sent as arrays must decode to an equal record, so both forms stay
  // interchangeable field by field.
  EXPECT_EQ(ok(page(false, 0, 0)), all);
  EXPECT_EQ(ok(identity::cloud_send<team::TeamsReply>(a.s(), "GET", "/teams", nullptr)).teams.at(0).members.size(), 2u);
  fake.set_team_records_as_arrays(false);

  // Nothing new: a long poll is held, then answers the page as it stands.
  fake.set_changes_hold(std::chrono::milliseconds(50));
  // Asked from the latest seq and revision, so the server has nothing to report. It answers after
  // the 50 ms hold with the same seq and no conversations.
  const team::Changes held = ok(page(true, all.seq, all.revision));
  EXPECT_EQ(held.seq, all.seq);
  EXPECT_TRUE(held.threads.empty());
  // A change answers a held poll at once (before the hold would end, whichever comes first).
  fake.set_changes_hold(std::chrono::seconds(60));
  std::optional<Result<team::Changes>> woken;
  // The result is written on this thread and read only after join, so it needs no lock. It does
  // not matter whether the poll or Bob's request arrives first: either way the presence revision
  // is newer than the one asked from, and the poll is answered.
  std::thread poll([&] { woken = page(true, all.seq, all.revision); });
  EXPECT_EQ(refused(send(b, "POST", on("presence"), {{"kind", "replying"}})), "ok");
  poll.join();
  ASSERT_TRUE(woken && *woken);
  EXPECT_EQ((*woken)->presence.at(0).kind, "replying");

  fake.set_changes_fault(testing::ChangesFault::WithoutPresence);
  // A page without its presence list cannot be decoded, so it is reported as being offline and no
  // partial page is handed on.
  auto no_presence = page(false, 0, 0);
  ASSERT_FALSE(no_presence);
  EXPECT_EQ(no_presence.error().code(), "offline");
  fake.set_changes_fault(testing::ChangesFault::OfAnotherTeam);
  EXPECT_NE(ok(page(false, 0, 0)).team_id, team);  // read; telling it apart is the feed's job
  fake.set_changes_fault(testing::ChangesFault::None);
}

}  // namespace
}  // namespace velmio
