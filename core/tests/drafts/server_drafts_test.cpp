// Drafts kept on the server, through Engine::call and the due tick against a throw-away Dovecot
// reached through its recording relay (which can also keep back the answers to APPENDs): the
// settle time and the copy, the replacements and removals, the outcomes by kind of failure, the
// leftover pass, the setting, and local drafts made from server drafts. The engine clock is moved
// forward through Seams past the store's own stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drafts/server_drafts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "support/dovecot_fixture.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"
#include "vault/follow.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Whole seconds since the epoch, the unit in which the store stamps its saves, so the two can be
// compared and added directly.
std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One engine on an in-memory store with one account on `server`, through its relay, with a short
// operation limit so a kept-back APPEND answer times out quickly.
struct Mailbox {
  // Opens the store, builds the engine with its clock and connection replaced, adds the account
  // and runs a first sync so that the store knows the server's folders. The replaced functions
  // capture `this`, so a Mailbox must stay at one address while its engine lives. A constructor
  // cannot use the ASSERT macros, so failures are recorded with EXPECT and a failed account shows
  // as id 0.
  Mailbox(const Dovecot& server, const std::string& name, const std::string& password) : user(name) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store) << store.error().message();
    Seams seams;
    // Reads `now` on each call, so a test moves the engine's time by assigning to it.
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    // Runs the test's hook first, then fetches the password, then connects. A password that cannot
    // be read ends the attempt with its own error.
    seams.connect = [this](const Account& to, const Seams::Secret& secret) -> Result<ImapConnection> {
      if (before_connect) before_connect();
      auto read = secret();
      if (!read) return fail(read.error());
      ImapOptions options;
      // 1.5 s for one operation. A test that keeps back an answer waits this long for each APPEND,
      // so a larger value slows those tests directly.
      options.timeouts.operation = std::chrono::milliseconds(1500);
      return testing::connect_as(to, *read, false, options);
    };
    Host host;
    host.data_dir = data.path();
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host), sync::Limits{}, std::move(seams));
    // The port is the relay's, not Dovecot's own. Without it the relay would see no client lines
    // and could not keep back any answers.
    auto added = engine->call("add_account", Json{{"email", user + "@example.test"},
                                                  {"imap_host", "127.0.0.1"},
                                                  {"imap_port", server.recorded_account(user).imap_port},
                                                  {"security", "plain"},
                                                  {"username", user},
                                                  {"password", password}});
    EXPECT_TRUE(added) << added.error().message();
    account = added ? added->at("id").get<std::int64_t>() : 0;
    auto synced = mailsync::sync_account(engine->services(), engine->sync_state(), account, true);
    EXPECT_TRUE(synced) << synced.error().message();
  }

  const Store& store() const { return engine->store(); }

  // Marks the test failed on an error and returns an empty Json, so a helper that reads a field
  // from it needs the call to have succeeded.
  Json call(std::string_view name, Json args) {
    auto r = engine->call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }

  // A new message saved with these editor fields; answers its id.
  std::int64_t draft(Json fields) {
    const std::int64_t id = call("draft_new", Json{{"account_id", account}, {"mode", "new"}}).at("id");
    save(id, std::move(fields));
    return id;
  }
  // The store stamps saves with the real clock in whole seconds, while the test moves only the
  // engine clock: the draft's stored times go 100 s back first, as if the save came that much
  // later, so it is a later version even within the same real second as the last upload.
  void save(std::int64_t id, Json fields) {
    // Say both times stand at 1000. They go back to 900, and a save in the same second stamps
    // `updated_at` 1000 again: 1000 > 900, so the draft is due, where 1000 > 1000 would not be.
    // MAX stops a small `server_saved_at` from turning negative.
    sql(store(), "UPDATE drafts SET updated_at = updated_at - 100, server_saved_at = MAX(server_saved_at - 100, 0) "
                 "WHERE id = ?1", id);
    // The id and account are set last and override any in `fields`. The save replaces the editor's
    // fields, so recipient lists not given are emptied, while `encrypt` and `sign` keep their
    // values.
    fields["id"] = id;
    fields["account_id"] = account;
    call("draft_save", std::move(fields));
  }

  std::int64_t updated_at(std::int64_t id) { return ok(store::draft(store(), id)).updated_at; }
  // Moves the engine clock to `seconds` after the draft's last save, then runs the due tick.
  void tick_after(std::int64_t id, std::int64_t seconds) {
    // The time is counted from the stored stamp, not from the current `now`, so the result does
    // not depend on how long the test has run. The clock can also go back this way.
    now = updated_at(id) + seconds;
    tick();
  }
  // One tick covers both passes: uploading the due drafts, then deleting the queued leftovers from
  // the server.
  void tick() { call("due_tick", Json{{"quiet_now", true}}); }

  std::optional<std::string> copy_of(std::int64_t id) { return ok(store::draft_server_rfc(store(), id)); }
  std::int64_t leftovers() { return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM draft_leftovers"); }
  // A version counts as handled once `server_saved_at` has reached `updated_at`. That also holds
  // for drafts deliberately left without a copy, so false here does not prove an upload.
  bool due(std::int64_t id) {
    return sql_value<std::int64_t>(store(), "SELECT updated_at > server_saved_at FROM drafts WHERE id = ?1", id) == 1;
  }

  std::string user;
  testing::TempDir data{"velmio-server-drafts"};
  // The engine's clock and connect functions use this field and the next one. Both are declared
  // before `engine`, so they are ready before it is built and outlive it. It is atomic so that a
  // read from another thread is well defined.
  std::atomic<std::int64_t> now{wall_now()};
  // Runs before each connection when set. Tests use it to change the store in the middle of a
  // tick.
  std::function<void()> before_connect;
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0;
};

// The messages of a folder on the server, each as doveadm prints its flags and text.
std::vector<std::string> server_copies(const Dovecot& server, const std::string& user,
                                       const std::string& folder = "Drafts") {
  // doveadm separates the messages with form feeds, and the loop below cuts the output at them.
  const std::string out = server.doveadm("fetch -u " + user + " 'flags text' mailbox '" + folder + "' all");
  std::vector<std::string> copies;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\f', start);
    if (end == std::string::npos) end = out.size();
    // A piece counts only if "flags:" begins inside it. Empty output and a blank piece at the end
    // therefore add no message, and a match in a later piece lies past `end`.
    if (out.find("flags:", start) < end) copies.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return copies;
}

// Each test takes a mail user of its own from the suite, so the folders it counts hold nothing
// from the other tests.
class ServerDrafts : public testing::DovecotSuite<ServerDrafts> {
 public:
  static constexpr int kUsers = 12;

 protected:
  // The recorded lines are cleared at the end because adding the account and the first sync have
  // already talked to the server through the relay.
  void SetUp() override {
    auto [user, password] = next_user();
    box_ = std::make_unique<Mailbox>(*server_, user, password);
    ASSERT_NE(box_->account, 0);
    server_->clear_client_lines();
  }
  // Turns withholding off even when a test stopped early, so that it cannot reach into the next
  // one.
  void TearDown() override { server_->withhold_append_answers(0); }

  std::vector<std::string> copies() { return server_copies(*server_, box_->user); }
  // The Message-IDs (without brackets) the client wrote into the messages it appended so far.
  std::set<std::string> appended_ids() {
    constexpr std::string_view kHeader = "Message-ID: <";
    std::set<std::string> ids;
    // "Message-ID: <a@b>" has 17 characters, of which 13 are the header and one is the closing
    // bracket, so 3 remain: "a@b". The set counts an id once however often it was sent, which lets
    // tests tell a retry under the same id from a new one.
    for (const std::string& line : server_->client_lines())
      if (line.starts_with(kHeader) && line.ends_with(">"))
        ids.insert(line.substr(kHeader.size(), line.size() - kHeader.size() - 1));
    return ids;
  }

  std::unique_ptr<Mailbox> box_;
};

TEST_F(ServerDrafts, SettledDraftsAreCopiedOnceAsPlainSeenDrafts) {
  Mailbox& b = *box_;
  // The hidden recipient and the sign flag are here for the checks on the copy's text: the Bcc
  // line must be in it and a signature must not.
  const std::int64_t id = b.draft(Json{{"to", Json::array({Json{{"name", "Ann"}, {"address", "ann@example.org"}}})},
                                       {"bcc", Json::array({Json{{"name", ""}, {"address", "hidden@example.org"}}})},
                                       {"subject", "Plans"},
                                       {"text", "See you at noon."},
                                       {"html", "<p>See you at noon.</p>"},
                                       {"sign", true}});
  // The two ticks stand on either side of the settle time: 19 s after the save is too early, 20 s
  // is enough.
  b.tick_after(id, 19);
  EXPECT_TRUE(copies().empty()) << "a draft saved 19 s ago waits";
  EXPECT_EQ(b.copy_of(id), std::nullopt);

  b.tick_after(id, 20);
  const auto rfc = b.copy_of(id);
  ASSERT_TRUE(rfc);
  // The id is "draft-", 32 hex digits and the domain of the account's address.
  EXPECT_TRUE(std::regex_match(*rfc, std::regex("draft-[0-9a-f]{32}@example\\.test"))) << *rfc;
  auto found = copies();
  ASSERT_EQ(found.size(), 1u);
  const std::string& copy = found[0];
  EXPECT_NE(copy.find("\\Seen"), std::string::npos) << copy;
  EXPECT_NE(copy.find("\\Draft"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Message-ID: <" + *rfc + ">"), std::string::npos) << copy;
  // The copy keeps its Bcc line, so a draft opened from the server still has its hidden
  // recipients.
  EXPECT_NE(copy.find("Bcc: hidden@example.org"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("multipart/signed"), std::string::npos) << "no OpenPGP layer: " << copy;
  EXPECT_EQ(copy.find("PGP"), std::string::npos) << copy;
  EXPECT_FALSE(b.due(id));

  // The settle time is long past by now, so only the stored version can hold back a second upload.
  b.now += 60;
  b.tick();
  EXPECT_EQ(copies().size(), 1u) << "an unchanged draft is not uploaded again";
}

TEST_F(ServerDrafts, EditsDiscardsAndExclusionsRemoveTheCopies) {
  Mailbox& b = *box_;
  const Json text{{"subject", "Plans"}, {"text", "First words."}};
  const std::int64_t edited = b.draft(text);
  const std::int64_t discarded = b.draft(text);
  const std::int64_t encrypted = b.draft(text);
  // Counted from the draft saved last, so the two saved earlier have waited at least as long and
  // all three go up in one tick.
  b.tick_after(encrypted, 20);
  ASSERT_EQ(copies().size(), 3u);
  // The old id is kept for comparison: an edited version must be uploaded under a new one.
  const std::string first = *b.copy_of(edited);

  // An edit replaces the copy; the old one goes in the same tick's leftover pass.
  b.save(edited, Json{{"subject", "Plans"}, {"text", "Second words."}});
  b.call("draft_discard", Json{{"id", discarded}});
  b.save(encrypted, Json{{"subject", "Plans"}, {"text", "Secret words."}, {"encrypt", true}});
  b.tick_after(edited, 20);
  // Three copies were on the server and three things happened: one was replaced, one discarded and
  // one excluded. Only the new version of the edited draft may remain.
  auto left = copies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("Second words."), std::string::npos);
  EXPECT_NE(*b.copy_of(edited), first);
  EXPECT_EQ(b.copy_of(encrypted), std::nullopt);
  EXPECT_FALSE(b.due(encrypted)) << "handled without a copy";
  EXPECT_EQ(b.leftovers(), 0);

  // `encrypt` is not given here, so the stored true still applies and the draft stays off the
  // server.
  b.save(encrypted, Json{{"subject", "Plans"}, {"text", "More secret words."}});
  b.tick_after(encrypted, 20);
  EXPECT_EQ(copies().size(), 1u) << "still encrypted: never uploaded";

  // A team shared inbox loses its copy and gets no other.
  Account a = ok(store::account(b.store(), b.account));
  // The change is written straight to the account, so the tick itself has to notice it and take
  // the existing copy off.
  a.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(b.store(), a));
  b.save(edited, Json{{"subject", "Plans"}, {"text", "Third words."}});
  b.tick_after(edited, 20);
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(b.leftovers(), 0);
}

TEST_F(ServerDrafts, ADraftDeletedDuringItsUploadLeavesNoCopy) {
  Mailbox& b = *box_;
  const std::int64_t id = b.draft(Json{{"subject", "Going"}, {"text", "Soon gone."}});
  server_->clear_client_lines();
  bool deleted = false;
  // `std::exchange` returns the old value, so the first connection deletes the draft and later
  // ones return at once. At that point the draft has already been picked for upload but nothing
  // has been appended.
  b.before_connect = [&b, &deleted, id] {
    if (std::exchange(deleted, true)) return;
    ASSERT_TRUE(store::delete_draft(b.store(), id));
  };
  b.tick_after(id, 20);
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(b.leftovers(), 0);
  // Without this check the test would also pass if the draft had simply been skipped.
  EXPECT_EQ(appended_ids().size(), 1u) << "the copy was made, then removed";
}

TEST_F(ServerDrafts, FailuresByKind) {
  Mailbox& b = *box_;
  // A stopped server: the draft stays due, nothing is recorded, and a later tick uploads it.
  const std::int64_t id = b.draft(Json{{"subject", "Retry"}, {"text", "Words."}});
  // The relay's port is read first so that it can be put back after the outage.
  const std::int64_t port = sql_value<std::int64_t>(b.store(), "SELECT imap_port FROM accounts WHERE id = ?1", b.account);
  // Nothing is expected to listen on a free port, so connecting fails before any message is sent.
  // That is why no leftover is queued: the server cannot hold a copy.
  sql(b.store(), "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", b.account,
      static_cast<std::int64_t>(testing::free_port()));
  b.tick_after(id, 20);
  EXPECT_TRUE(b.due(id));
  EXPECT_EQ(b.leftovers(), 0);
  sql(b.store(), "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", b.account, port);
  // 50 s after the save is 30 s after the failed try. The same version goes up without a new edit.
  b.tick_after(id, 50);
  EXPECT_FALSE(b.due(id));
  EXPECT_EQ(copies().size(), 1u);

  // A lasting failure (an attachment file gone) marks the version handled until the next edit.
  const std::int64_t files = b.draft(Json{{"subject", "Files"}, {"text", "See the file."}});
  const Json with = b.call("draft_add_attachment", Json{{"id", files}, {"name", "a.txt"}, {"data", "aGVsbG8="}});
  const std::string file_id = with.at("attachments").at(0).at("id");
  // Deletes the file behind the engine's back. The path is the data folder, "drafts", the draft id
  // and the attachment id.
  fs::remove(b.data.path() / "drafts" / std::to_string(files) / file_id);
  b.tick_after(files, 20);
  // Trying again cannot bring the file back, so this version is marked handled, unlike after the
  // connection failure above. The one message on the server is still the first draft's copy.
  EXPECT_FALSE(b.due(files));
  EXPECT_EQ(b.copy_of(files), std::nullopt);
  EXPECT_EQ(copies().size(), 1u);
  b.save(files, Json{{"subject", "Files"}, {"text", "See the file again."}});
  EXPECT_TRUE(b.due(files)) << "the next edit makes it due again";
}

TEST_F(ServerDrafts, AnUnansweredAppendEndsWithOneCopyAndNoLeftover) {
  Mailbox& b = *box_;
  const std::int64_t id = b.draft(Json{{"subject", "Lost answer"}, {"text", "Words."}});
  server_->clear_client_lines();
  // The relay's count is read before and after and the difference is checked, so answers withheld
  // earlier do not matter.
  const int withheld_before = server_->withheld_append_answers();
  server_->withhold_append_answers(1);
  // The server stores the message, but its answer never arrives and the client gives up after 1.5
  // s. The copy may or may not exist, so its id is queued, and the leftover pass of the same tick
  // removes it.
  b.tick_after(id, 20);
  EXPECT_EQ(server_->withheld_append_answers() - withheld_before, 1);
  EXPECT_TRUE(b.due(id)) << "the draft stays due";
  EXPECT_EQ(b.copy_of(id), std::nullopt);
  EXPECT_TRUE(copies().empty()) << "the copy the server stored was removed by the leftover pass";
  EXPECT_EQ(b.leftovers(), 0);

  // Now 50 s after the save, with answers passing again, so the retry can complete.
  b.now += 30;
  b.tick();
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_EQ(b.leftovers(), 0);
  EXPECT_FALSE(b.due(id));
  // Two APPENDs were sent, yet the set holds one id. With the id kept per version, a leftover from
  // the first try can still be found by it.
  EXPECT_EQ(appended_ids().size(), 1u) << "the retry reuses the id of the version";
}

TEST_F(ServerDrafts, WhileEveryAppendGoesUnansweredOneVersionKeepsAtMostOneLeftover) {
  Mailbox& b = *box_;
  const std::int64_t id = b.draft(Json{{"subject", "Bounded"}, {"text", "Words."}});
  server_->clear_client_lines();
  // -1 keeps back every APPEND answer until another value is set, where a positive number counts
  // them down.
  server_->withhold_append_answers(-1);
  const int withheld_before = server_->withheld_append_answers();
  b.now = b.updated_at(id) + 20;
  for (int i = 0; i < 10; ++i) {
    // Only the upload pass, so the row the failure queued is seen before the leftover pass.
    ASSERT_TRUE(drafts::upload_drafts(b.engine->services()));
    // Each failed try queues the same id again. A new id for each try would let the rows pile up.
    EXPECT_LE(b.leftovers(), 1) << "tick " << i;
    b.tick();
    b.now += 30;
  }
  // Each of the ten rounds tries twice, once in the direct upload pass and once in the tick: 10 x
  // 2 = 20.
  EXPECT_EQ(server_->withheld_append_answers() - withheld_before, 20);
  EXPECT_EQ(appended_ids().size(), 1u);

  // With answers let through again, the next tick must end with one copy under the id used in all
  // the earlier tries.
  server_->withhold_append_answers(0);
  b.tick();
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_EQ(b.leftovers(), 0);
  EXPECT_EQ(b.copy_of(id), std::optional<std::string>(*appended_ids().begin()));
}

TEST_F(ServerDrafts, LeftoversAreFoundByTheirExactIdOrDroppedWhenNothingIsThere) {
  Mailbox& b = *box_;
  // The quoted local part holds a space and quote marks, so the id has to be escaped properly when
  // the server is asked for it. The second message has a similar id and must survive.
  const std::string odd = "\"odd id\"@example.test";
  server_->add_message(b.user, "Drafts",
                       "From: a@example.test\r\nSubject: odd\r\nMessage-ID: <" + odd +
                           ">\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n");
  server_->add_message(b.user, "Drafts",
                       "From: a@example.test\r\nSubject: near\r\nMessage-ID: <odd@example.test>\r\n"
                       "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n");
  // Brings both messages into the local store, so the test can also check that the deleted one's
  // row goes.
  ASSERT_TRUE(mailsync::sync_account(b.engine->services(), b.engine->sync_state(), b.account, true));
  const std::int64_t drafts = sql_value<std::int64_t>(
      b.store(), "SELECT id FROM folders WHERE account_id = ?1 AND role = 'drafts'", b.account);
  // A row that exists here only: the server has no message with this id.
  testing::add_message(b.store(), {.folder_id = drafts, .uid = 900, .rfc_id = "nothing@example.test"});
  ASSERT_TRUE(store::add_draft_leftover(b.store(), b.account, odd));
  ASSERT_TRUE(store::add_draft_leftover(b.store(), b.account, "nothing@example.test"));

  // One tick settles both entries. The odd message is found and deleted, and the other id finds
  // nothing and is dropped instead of being tried for ever.
  b.tick();
  auto left = copies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("Subject: near"), std::string::npos);
  EXPECT_EQ(b.leftovers(), 0);
  // The local rows must go as well, or the folder would go on listing messages the server no
  // longer has.
  EXPECT_EQ(sql_value<std::int64_t>(b.store(), "SELECT COUNT(*) FROM messages WHERE rfc_id IN (?1, ?2)", odd,
                                    std::string("nothing@example.test")),
            0);
}

TEST_F(ServerDrafts, TheSettingStopsUploadsAndTakesCopiesOff) {
  Mailbox& b = *box_;
  const std::int64_t kept = b.draft(Json{{"subject", "Kept"}, {"text", "Words."}});
  b.tick_after(kept, 20);
  ASSERT_EQ(copies().size(), 1u);

  b.call("set_setting", Json{{"key", "drafts_on_server"}, {"value", "off"}});
  // Turning the setting off unlinks the copy and queues it at once. The deletion on the server
  // waits for the next tick.
  EXPECT_EQ(b.copy_of(kept), std::nullopt);
  EXPECT_EQ(b.leftovers(), 1);
  const std::int64_t later = b.draft(Json{{"subject", "Later"}, {"text", "Words."}});
  b.tick_after(later, 20);
  EXPECT_TRUE(copies().empty()) << "the copy deleted, nothing uploaded";
  EXPECT_EQ(b.leftovers(), 0);
  // While the setting is off a draft is passed over and not marked handled, so it can go up later.
  EXPECT_TRUE(b.due(later));

  // Back on: only what changed since is uploaded.
  b.call("set_setting", Json{{"key", "drafts_on_server"}, {"value", "on"}});
  b.now += 30;
  b.tick();
  // Its copy was taken off, but its text has not changed since that upload, so it does not count
  // as due.
  EXPECT_EQ(b.copy_of(kept), std::nullopt);
  ASSERT_TRUE(b.copy_of(later));
  EXPECT_EQ(copies().size(), 1u);

  // "off" from another computer stops uploads here but queues nothing.
  auto [set, time] = ok(vault::shared_settings(b.store(), b.engine->secrets()));
  set["drafts_on_server"] = "off";
  ASSERT_TRUE(vault::apply_shared_settings(b.store(), b.engine->secrets(), set, time + 1));
  b.save(kept, Json{{"subject", "Kept"}, {"text", "New words."}});
  b.tick_after(kept, 20);
  // The existing copy stays linked and on the server, in contrast to "off" set through the command
  // above, which queued it.
  EXPECT_TRUE(b.copy_of(later));
  EXPECT_EQ(b.copy_of(kept), std::nullopt);
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_EQ(b.leftovers(), 0);
}

TEST_F(ServerDrafts, DraftFromMessageMakesOneLinkedDraft) {
  Mailbox& b = *box_;
  Account a = ok(store::account(b.store(), b.account));
  a.prefs.aliases = {{"Help", "help@example.test"}};
  ASSERT_TRUE(store::save_account(b.store(), a));
  // Recipients without a domain: the copy goes to the account itself.
  const std::int64_t id = b.draft(Json{{"to", Json::array({Json{{"name", "X"}, {"address", "nodomain"}}})},
                                       {"from_address", "help@example.test"},
                                       {"subject", "From the server"},
                                       {"text", "Words."}});
  b.call("draft_add_attachment", Json{{"id", id}, {"name", "notes.txt"}, {"data", "bm90ZXM="}});
  b.tick_after(id, 20);
  const std::string rfc = *b.copy_of(id);
  auto found = copies();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("To: " + b.user + "@example.test"), std::string::npos) << found[0];
  // The command works on a stored message, so the uploaded copy has to be synced in before it has
  // a message id.
  ASSERT_TRUE(mailsync::sync_account(b.engine->services(), b.engine->sync_state(), b.account, true));
  const std::int64_t message = sql_value<std::int64_t>(b.store(), "SELECT id FROM messages WHERE rfc_id = ?1", rfc);

  // The copy's Message-ID leads back to the draft it came from, so no second draft is made.
  EXPECT_EQ(b.call("draft_from_message", Json{{"message_id", message}}).at("id"), id) << "the linked draft";

  // Another computer's copy of it: unlinked here.
  sql(b.store(), "UPDATE drafts SET server_rfc_id = NULL WHERE id = ?1", id);
  const Json made = b.call("draft_from_message", Json{{"message_id", message}});
  const std::int64_t made_id = made.at("id");
  EXPECT_NE(made_id, id);
  EXPECT_EQ(made.at("to"), Json::array()) << "the placeholder removed";
  EXPECT_EQ(made.at("from_address"), "help@example.test");
  EXPECT_EQ(made.at("subject"), "From the server");
  ASSERT_EQ(made.at("attachments").size(), 1u);
  EXPECT_EQ(made.at("attachments").at(0).at("name"), "notes.txt");
  const std::string file = made.at("attachments").at(0).at("id");
  // The attachment is written into the new draft's own folder, so the two drafts do not share a
  // file.
  EXPECT_TRUE(fs::exists(b.data.path() / "drafts" / std::to_string(made_id) / file));
  // The new draft takes over the existing copy's id. A later edit can then replace that copy
  // instead of leaving it beside a new one.
  EXPECT_EQ(b.copy_of(made_id), std::optional<std::string>(rfc));
  EXPECT_FALSE(b.due(made_id)) << "counts as uploaded until changed";
  // Asking again finds the link just made and answers the same draft.
  EXPECT_EQ(b.call("draft_from_message", Json{{"message_id", message}}).at("id"), made_id);
}

TEST_F(ServerDrafts, AServerDraftAnsweringAStoredMessageBecomesAReply) {
  Mailbox& b = *box_;
  server_->add_message(b.user, "INBOX",
                       "From: Ann <ann@example.org>\r\nTo: " + b.user + "@example.test\r\nSubject: Question\r\n"
                       "Message-ID: <question@example.org>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nWell?\r\n");
  // In-Reply-To repeats the Message-ID of the inbox message, and that is how the draft finds its
  // parent.
  server_->add_message(b.user, "Drafts",
                       "From: " + b.user + "@example.test\r\nTo: Ann <ann@example.org>\r\nSubject: Re: Question\r\n"
                       "Message-ID: <elsewhere@example.test>\r\nIn-Reply-To: <question@example.org>\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nAnswer.\r\n");
  // Both messages must be stored before the command runs: the draft to be read and the parent to
  // be matched.
  ASSERT_TRUE(mailsync::sync_account(b.engine->services(), b.engine->sync_state(), b.account, true));
  const std::int64_t parent =
      sql_value<std::int64_t>(b.store(), "SELECT id FROM messages WHERE rfc_id = 'question@example.org'");
  const std::int64_t message =
      sql_value<std::int64_t>(b.store(), "SELECT id FROM messages WHERE rfc_id = 'elsewhere@example.test'");
  const Json made = b.call("draft_from_message", Json{{"message_id", message}});
  EXPECT_EQ(made.at("mode"), "reply");
  EXPECT_EQ(made.at("parent_message_id"), parent);
  ASSERT_EQ(made.at("to").size(), 1u) << "a real recipient stays";
  EXPECT_EQ(made.at("to").at(0).at("address"), "ann@example.org");
  // No message has this id, so the command answers with an error and makes no draft.
  EXPECT_FALSE(b.engine->call("draft_from_message", Json{{"message_id", message + 1000}}));
}

// An account whose server has no Drafts folder: its drafts are handled without a copy and its
// leftovers dropped.
TEST(ServerDraftsWithoutDraftsFolder, DraftsAreHandledAndLeftoversDropped) {
  testing::DovecotConfig config;
  // Removes the folder whose special use is \Drafts from the server's configuration before it
  // starts.
  std::erase_if(config.special_use, [](const auto& f) { return f.second == "\\Drafts"; });
  Dovecot server(config);
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("nodrafts", "pw");
  Mailbox b(server, "nodrafts", "pw");
  // Checks the precondition: if the sync had found a drafts folder, the rest would test the
  // ordinary upload.
  ASSERT_EQ(sql_value<std::int64_t>(b.store(), "SELECT COUNT(*) FROM folders WHERE role = 'drafts'"), 0);
  const std::int64_t id = b.draft(Json{{"subject", "Nowhere"}, {"text", "Words."}});
  // Gives the draft a link to an earlier copy, to show that handling it without a folder leaves
  // the link as it was.
  sql(b.store(), "UPDATE drafts SET server_rfc_id = 'older@example.test' WHERE id = ?1", id);
  ASSERT_TRUE(store::add_draft_leftover(b.store(), b.account, "stale@example.test"));
  b.tick_after(id, 20);
  EXPECT_FALSE(b.due(id));
  EXPECT_EQ(b.copy_of(id), std::optional<std::string>("older@example.test")) << "an older copy stays linked";
  // With no folder to look in, the leftover is dropped, so it does not come back on each tick.
  EXPECT_EQ(b.leftovers(), 0);
}

}  // namespace
}  // namespace velmio
