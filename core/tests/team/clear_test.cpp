// Clearing a team off this computer, over an encrypted store on disk: its shared inboxes go with
// their mail, drafts, drafts' attachment folders and secrets, and its rows leave the six team
// tables, while another team's inboxes and rows, personal inboxes and inboxes whose team is not
// known yet stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "model/model.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/team.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "team/inboxes.h"
#include "team/keys.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using team::TeamKey;
using testing::ok;
using testing::sql_value;

using testing::kKeyA;
using testing::kKeyB;
// rows_of adds up over these names and team_rows fills each of them once, so a fully stored team
// counts 6 and a cleared one 0. A further team table belongs in both places, or the counts say
// nothing about it.
constexpr const char* kTeamTables[] = {"team_info",      "team_people",   "team_threads",
                                       "team_comments",  "team_templates", "draft_team_base"};

Store encrypted_store(const fs::path& path) {
  auto opened = Store::open_with_key(path, kKeyA);
  if (!opened) ADD_FAILURE() << opened.error().message();
  return std::move(*opened);
}

// Tests build their inboxes with inbox() and their team rows with team_rows(), clear a team
// through engine.services(), then ask gone(), kept(), account_ids() and rows_of() what is left.
// Store, secrets and draft folders are checked separately, because an inbox leaves traces in all
// three.
class ClearTeam : public ::testing::Test {
 protected:
  const Store& store() { return engine.store(); }

  // An inbox with a message, a draft whose attachment folder holds a file, its password and an
  // OpenPGP key; shared with `team` unless that is none.
  std::int64_t inbox(const std::string& email, std::optional<std::int64_t> team) {
    const std::int64_t id = testing::add_account(store(), email, "imap." + email.substr(email.find('@') + 1));
    // Three kinds of inbox come out of this argument: a team number makes a shared one, 0 a shared
    // one whose team is not known yet, and none leaves the account personal.
    if (team) {
      Account a = ok(store::account(store(), id));
      a.prefs.team_shared = true;
      a.prefs.team_id = *team;
      EXPECT_TRUE(store::save_account(store(), a));
    }
    const std::int64_t folder = testing::add_folder(store(), id, "INBOX", "inbox");
    testing::add_message(store(), {.folder_id = folder, .thread_id = "t-" + email});
    Draft d;
    d.account_id = id;
    d.subject = "Draft of " + email;
    const std::int64_t draft = ok(store::insert_draft(store(), d));
    fs::create_directories(draft_dir(data.path(), draft));
    testing::write_file(draft_dir(data.path(), draft) / "note.txt", "attached");
    // Remembered here because the draft's row is deleted with the inbox, and gone() still has to
    // find the folder that belonged to it.
    drafts[id] = draft;
    EXPECT_TRUE(secrets->set("account-" + std::to_string(id), "pw-" + email));
    EXPECT_TRUE(secrets->set("pgp_secret:" + std::to_string(id), "armour"));
    return id;
  }

  // One row of the team in each of the six team tables.
  void team_rows(std::int64_t team, std::int64_t draft) {
    // The number goes into every key, so team 1 gets "tk1", "c1" and "p1" and team 2 gets "tk2",
    // "c2" and "p2". Two teams therefore never share a key, and a row lost from one can't be
    // hidden by a row of the other.
    const std::string t = std::to_string(team);
    const std::vector<store::TeamPerson> people{{11, "ann@team" + t + ".org", "owner"}};
    ASSERT_TRUE(store::save_team_info(store(), team, "Team " + t, 11, "owner", 1, people));
    ASSERT_TRUE(store::save_team_thread(store(), team, store::TeamThreadRow{.thread_key = "tk" + t, .status = "open"}));
    ASSERT_TRUE(store::save_team_comment(store(), team, "c" + t, "tk" + t, 11, std::string("hi"), 1, 1));
    ASSERT_TRUE(store::save_team_template(store(), team, "p" + t, std::string("N"), std::string("B"), 1, 1));
    ASSERT_TRUE(store::save_draft_team_base(store(), team, draft, "tk" + t, 0));
  }

  std::int64_t rows_of(std::int64_t team) {
    std::int64_t n = 0;
    // The table name is joined into the text because SQL can't bind a name as a parameter; the
    // team number is bound.
    for (const char* table : kTeamTables)
      n += sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM " + std::string(table) + " WHERE team_id = ?1", team);
    return n;
  }
  std::vector<std::int64_t> account_ids() {
    std::vector<std::int64_t> ids;
    for (const Account& a : ok(store::list_accounts(store()))) ids.push_back(a.id);
    return ids;
  }
  // True only if both secrets, the draft folder, the messages and the draft rows have all left, so
  // one leftover makes it false. A false answer doesn't mean the inbox is whole; that is what
  // kept() is for. The account row itself is checked through account_ids().
  bool gone(std::int64_t id) {
    return !secrets->items.contains("account-" + std::to_string(id)) &&
           !secrets->items.contains("pgp_secret:" + std::to_string(id)) &&
           !fs::exists(draft_dir(data.path(), drafts.at(id))) &&
           sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE account_id = ?1", id) == 0 &&
           sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE account_id = ?1", id) == 0;
  }
  // Looks for the file inside the folder and not just the folder, so an emptied draft folder
  // counts as a loss too.
  bool kept(std::int64_t id) {
    return secrets->items.contains("account-" + std::to_string(id)) &&
           fs::exists(draft_dir(data.path(), drafts.at(id)) / "note.txt") &&
           sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE account_id = ?1", id) == 1;
  }

  // The order of these members matters: the engine is built from the directory and the secrets
  // above it, and since members are destroyed in reverse, it goes before them.
  testing::TempDir data{"velmio-team-clear"};
  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  Engine engine{encrypted_store(data / "mail.db"), secrets, Host{.data_dir = data.path()}};
  std::map<std::int64_t, std::int64_t> drafts;  // account -> its draft
};

TEST_F(ClearTeam, WithTwoTeamsHeldOnlyThatTeamsInboxesAndRowsGo) {
  ASSERT_TRUE(team::set_team_keys(*secrets, {TeamKey{1, SecretText(kKeyA), 5}, TeamKey{2, SecretText(kKeyB), 5}}));
  const std::int64_t one = inbox("help@one.org", 1);
  const std::int64_t one_more = inbox("sales@one.org", 1);
  const std::int64_t two = inbox("help@two.org", 2);
  const std::int64_t unknown = inbox("moved@mine.org", 0);  // team not known yet: with two teams, not ours
  const std::int64_t personal = inbox("me@mine.org", std::nullopt);
  // The draft base row of team 1 points at a draft of an inbox that is about to go, while team 2's
  // points at one that stays.
  team_rows(1, drafts.at(one));
  team_rows(2, drafts.at(two));

  ASSERT_TRUE(team::clear_team_here(engine.services(), 1));
  EXPECT_EQ(account_ids(), (std::vector<std::int64_t>{two, unknown, personal}));
  EXPECT_TRUE(gone(one));
  EXPECT_TRUE(gone(one_more));
  for (std::int64_t id : {two, unknown, personal}) EXPECT_TRUE(kept(id)) << id;
  EXPECT_EQ(rows_of(1), 0);
  EXPECT_EQ(rows_of(2), 6);
  // The keys are not this step's to remove.
  EXPECT_EQ(ok(team::team_keys(*secrets, store())).size(), 2u);
}

// Clearing team 5 takes an inbox marked with team 0 only when no other team could own it. Teams
// {3, 5} stored keep it, since 3 comes before 5; so does a held key of team 9 beside that of team
// 5. With nothing stored, the single held key is enough, and with no key held, the first stored
// team is.
TEST_F(ClearTeam, AnInboxOfNoKnownTeamGoesWithTheOnlyTeamThatComesFirst) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stored;  // teams with a row here
    std::vector<std::int64_t> held;    // teams whose key is held
    bool removed;
  };
  const std::vector<Case> cases = {
      {"only team, stored", {5}, {5}, true},
      {"only team, nothing stored", {}, {5}, true},
      {"no key held, first stored", {5}, {}, true},
      {"a lower team stored first", {3, 5}, {5}, false},
      {"another team's key held too", {5}, {5, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TeamKey> keys;
    for (std::int64_t t : c.held) keys.push_back(TeamKey{t, SecretText(kKeyA), 1});
    ASSERT_TRUE(team::set_team_keys(*secrets, keys));
    for (std::int64_t t : c.stored) ASSERT_TRUE(store::save_team_info(store(), t, "T", 1, "member", 1, {}));
    const std::int64_t unknown = inbox("moved@mine.org", 0);

    ASSERT_TRUE(team::clear_team_here(engine.services(), 5));
    EXPECT_EQ(gone(unknown), c.removed);
    EXPECT_EQ(account_ids().empty(), c.removed);
    // All cases run on one store, so each has to leave it empty. A case that keeps its inbox would
    // otherwise pass it on to the next, and the row of team 3, which clearing team 5 doesn't
    // touch, would still come first in the last case.
    for (const Account& a : ok(store::list_accounts(store()))) ASSERT_TRUE(team::remove_shared_account(engine.services(), a));
    for (std::int64_t t : c.stored) ASSERT_TRUE(store::wipe_team(store(), t));
  }
}

TEST_F(ClearTeam, ASecretThatCannotGoKeepsTheInboxAndTheTeamsRows) {
  ASSERT_TRUE(team::set_team_keys(*secrets, {TeamKey{1, SecretText(kKeyA), 5}}));
  const std::int64_t one = inbox("help@one.org", 1);
  team_rows(1, drafts.at(one));
  // Switched on only now, because storing the team key and setting up the inbox write secrets as
  // well.
  secrets->fail_writes = true;
  auto failed = team::clear_team_here(engine.services(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Secret);
  secrets->fail_writes = false;
  EXPECT_EQ(account_ids(), (std::vector<std::int64_t>{one}));
  EXPECT_TRUE(secrets->items.contains("account-" + std::to_string(one)));
  // All six rows are still there because the failed inbox stops the clearing before the team's
  // tables are emptied.
  EXPECT_EQ(rows_of(1), 6);
  // Its drafts' folders went first; the mail is still there for the next try.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE account_id = ?1", one), 1);
}

}  // namespace
}  // namespace velmio
